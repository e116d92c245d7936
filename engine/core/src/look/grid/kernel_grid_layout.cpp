// The hair grid's layout kernels: clear the header and block table, bound
// the strands' samples, lay the node box, mark the blocks the samples touch,
// dilate them by a ring, hand out block slots and zero the slots' nodes.

#include "hair_grid_kernels.h"
#include "kernel_helpers.h"
#include "kernel_model.h"
#include "kernels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace quorvane::gpu::kernel {
namespace {

// The largest block box a grid may span; beyond it the grid is too coarse a
// picture of the hair to be worth its memory.
constexpr float kMaxBlockPositions = 8388608.0f;
// Cells this far from the world's origin have no integer node coordinates.
constexpr float kFarCells = 1073741824.0f;

// Words 0 to 2 start at the largest key and words 3 to 5 at 0, the neutral values for the minimum
// and maximum that gridBoundsThread merges in. With zeros throughout, no minimum could ever move.
// The block list behind the table is not touched.
void gridClearThread(const KernelArgs& a, const ThreadId& id) {
    const Look& L = *a.look;
    const uint64_t w = threadIndex(L, id, 64);
    // The first pass of a self-collision starts with no pass having moved.
    if (w == 0 && L.gFlag[3] == 0 && (L.gFlag[0] & 1u) == 0 && a.gOut2.words) a.gOut2.words[0] = 0;
    if (w < 32 + gridCells(L)) a.gOut.words[w] = w < 3 ? 0xFFFFFFFFu : 0u;
}

// Finds the box in ordered keys, unsigned integers that sort like the floats they stand for, so
// integer atomics can merge negative and positive coordinates.
void gridBoundsThread(const KernelArgs& a, const ThreadId& id) {
    const Look& L = *a.look;
    const uint64_t seg = threadIndex(L, id, 64);
    if (seg >= L.gFlag[1]) return;
    const GridSegment g = gridSegment(a, static_cast<uint32_t>(seg));
    if (g.m == 0) return;
    // The segment is reduced locally first, which costs six atomics per segment instead of six per
    // sample. If no sample is finite, the neutral values are merged and change nothing.
    uint32_t lo[3] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}, hi[3] = {0, 0, 0};
    for (uint32_t j = 0; j < g.m; ++j) {
        const Vec3f q = gridSample(g, sampleParam(g, j));
        if (!finitePoint(q)) continue;
        const float c[3] = {q.x, q.y, q.z};
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], orderedOf(c[k]));
            hi[k] = std::max(hi[k], orderedOf(c[k]));
        }
    }
    for (int k = 0; k < 3; ++k) {
        atomicMin(a.gOut.words + k, lo[k]);
        atomicMax(a.gOut.words + 3 + k, hi[k]);
    }
}

// Turns the bounds into an origin, a node count and a block count per axis. One thread does it
// all, after the bounds are complete. When nothing can be laid the sizes stay 0, which makes
// marking return at once.
void gridLayThread(const KernelArgs& a, const ThreadId&) {
    const Look& L = *a.look;
    uint32_t* w = a.gOut.words;
    const float h = L.gValue[1];
    int64_t origin[3] = {0, 0, 0}, nodes[3] = {0, 0, 0}, blocks[3] = {0, 0, 0};
    uint32_t overflow = 0;
    float lo[3], hi[3];
    bool laid = true;
    for (int k = 0; k < 3; ++k) {
        lo[k] = fromOrdered(w[k]);
        hi[k] = fromOrdered(w[3 + k]);
        // NaN (also the state before any sample) lays nothing.
        if (!(lo[k] <= hi[k])) laid = false;
    }
    // Coordinates beyond a node index's reach lay no grid either.
    for (int k = 0; k < 3 && laid; ++k)
        if (!(std::fabs(lo[k] / h) < kFarCells && std::fabs(hi[k] / h) < kFarCells)) {
            laid = false;
            overflow = 2;
        }
    if (laid) {
        const int64_t margin = static_cast<int32_t>(L.gFlag[2]);
        for (int k = 0; k < 3; ++k) {
            // Samples from 0.7 to 4.7 with h = 1 and margin 2 span cells 0 to 4: origin -2, nodes
            // 4 + 4 + 2 = 10, blocks (10 + 3) >> 2 = 3. The 2 covers the upper corner of the last
            // cell and the half-open count.
            const int64_t kLo = floorDiv(lo[k], h).cell, kHi = floorDiv(hi[k], h).cell;
            origin[k] = kLo - margin;
            nodes[k] = kHi + (2 + margin) - origin[k];
            blocks[k] = (nodes[k] + 3) >> 2;
        }
        // Measured on the full box before clipping, and in float because the integer product could
        // overflow. The grid is still laid here, unlike the out-of-reach case above; 1 is added to
        // the 2 if an axis also exceeds its capacity.
        if ((static_cast<float>(blocks[0]) * static_cast<float>(blocks[1])) * static_cast<float>(blocks[2]) >
            kMaxBlockPositions)
            overflow = 2;
        for (int k = 0; k < 3; ++k) {
            const int64_t cap = L.gFlag2[k];
            if (blocks[k] > cap) overflow |= 1;
            blocks[k] = std::min(blocks[k], cap);
            nodes[k] = std::min(nodes[k], 4 * cap);
        }
    }
    for (int k = 0; k < 3; ++k) {
        w[6 + k] = static_cast<uint32_t>(static_cast<int32_t>(origin[k]));
        w[9 + k] = static_cast<uint32_t>(nodes[k]);
        w[12 + k] = static_cast<uint32_t>(blocks[k]);
    }
    w[15] = 0;
    w[16] = overflow;
    // Clears the charge sums in words 18 to 25 and the two colour counters in 26 and 27, which
    // gridUnknownsThread counts up from zero.
    for (int k = 18; k < 28; ++k) w[k] = 0;
}

void gridMarkThread(const KernelArgs& a, const ThreadId& id) {
    const Look& L = *a.look;
    const uint64_t seg = threadIndex(L, id, 64);
    if (seg >= L.gFlag[1]) return;
    const GridHead head = gridHead(a, true);
    if (head.nodes.x <= 0) return;
    const GridSegment g = gridSegment(a, static_cast<uint32_t>(seg));
    for (uint32_t j = 0; j < g.m; ++j) {
        const Vec3f q = gridSample(g, sampleParam(g, j));
        const float h = L.gValue[1];
        // Once a box is laid, its bounds are within reach, so this drops just the samples that the
        // bounds skipped, before they are turned into integers.
        if (!(std::fabs(q.x / h) < kFarCells && std::fabs(q.y / h) < kFarCells && std::fabs(q.z / h) < kFarCells))
            continue;
        Int3 c;
        {
            const CellOf x = floorDiv(q.x, L.gValue[1]), y = floorDiv(q.y, L.gValue[1]), z = floorDiv(q.z, L.gValue[1]);
            c = {x.cell - head.origin.x, y.cell - head.origin.y, z.cell - head.origin.z};
        }
        // All eight corners are marked because the splat deposits on each of them, and they may
        // lie in up to eight different blocks. Corners outside a clipped box are left out. Threads
        // may store the same 1 in any order.
        for (uint32_t d = 0; d < 8; ++d) {
            const Int3 n = c + cornerOf(d);
            if (n.x < 0 || n.y < 0 || n.z < 0 || n.x >= head.nodes.x || n.y >= head.nodes.y || n.z >= head.nodes.z)
                continue;
            atomicStore(a.gOut.words + 32 + gridCellOf(L, {n.x >> 2, n.y >> 2, n.z >> 2}), 1u);
        }
    }
}

// Grows the marked set by one ring of blocks. Only entries of 1 spread and new ones become 2, so a
// repeated dilation starts from the same blocks and adds nothing.
void gridDilateThread(const KernelArgs& a, const ThreadId& id) {
    const Look& L = *a.look;
    const uint64_t b = threadIndex(L, id, 64);
    if (b >= gridCells(L) || atomicLoad(a.gOut.words + 32 + b) != 1) return;
    const int64_t bx = static_cast<int64_t>(b % L.gFlag2[0]),
                  by = static_cast<int64_t>((b / L.gFlag2[0]) % L.gFlag2[1]),
                  bz = static_cast<int64_t>(b / (uint64_t(L.gFlag2[0]) * L.gFlag2[1]));
    const int64_t size[3] = {a.gOut.words[12], a.gOut.words[13], a.gOut.words[14]};
    for (int k = 0; k < 27; ++k) {
        // The base-3 digits of k give the step: k = 5 is (+1, 0, -1) and k = 13 the block itself,
        // which keeps its 1 because the swap acts only on 0. The ring stops at the laid box, not
        // at the capacity.
        const int64_t n[3] = {bx + k % 3 - 1, by + (k / 3) % 3 - 1, bz + k / 9 - 1};
        if (n[0] < 0 || n[1] < 0 || n[2] < 0 || n[0] >= size[0] || n[1] >= size[1] || n[2] >= size[2]) continue;
        const Int3 nb{int32_t(n[0]), int32_t(n[1]), int32_t(n[2])};
        atomicSwap(a.gOut.words + 32 + gridCellOf(L, nb), 0u, 2u);
    }
}

// Replaces each mark by slot + 1, so that 0 goes on meaning no slot, and records the block in the
// list behind the table. Which slot a block gets depends on thread order.
void gridCompactThread(const KernelArgs& a, const ThreadId& id) {
    const Look& L = *a.look;
    const uint64_t b = threadIndex(L, id, 64);
    if (b >= gridCells(L)) return;
    uint32_t* entry = a.gOut.words + 32 + b;
    if (*entry == 0) return;
    // The counter runs on past the capacity, so word 15 tells how many blocks asked for a slot.
    // Whoever uses it as a slot count has to limit it to gFlag2[3], as gridZeroThread does.
    const uint32_t s = atomicAdd(a.gOut.words + 15, 1u);
    if (s >= L.gFlag2[3]) {
        *entry = 0;
        atomicOr(a.gOut.words + 16, 1u);
        return;
    }
    *entry = s + 1;
    a.gOut.words[32 + gridCells(L) + s] = static_cast<uint32_t>(b);
}

void gridZeroThread(const KernelArgs& a, const ThreadId& id) {
    const Look& L = *a.look;
    const uint64_t at = threadIndex(L, id, 64);
    if ((at >> 6) >= std::min(a.gAux1.words[15], L.gFlag2[3])) return;
    const uint64_t e = L.gOctaveSeeds[12];
    std::fill(a.gOut.words + at * e, a.gOut.words + at * e + e, 0u);
    std::fill(a.gOut2.words + at * 12, a.gOut2.words + at * 12 + 12, 0u);
}

}  // namespace

// The group width given to rangeEntry matches the one each thread function passes to threadIndex;
// change them together.
void gridClearRange(const KernelArgs& args, const GroupRange& range) { rangeEntry<64, gridClearThread>(args, range); }
void gridBoundsRange(const KernelArgs& args, const GroupRange& range) { rangeEntry<64, gridBoundsThread>(args, range); }
void gridLayRange(const KernelArgs& args, const GroupRange& range) { rangeEntry<1, gridLayThread>(args, range); }
void gridMarkRange(const KernelArgs& args, const GroupRange& range) { rangeEntry<64, gridMarkThread>(args, range); }
void gridDilateRange(const KernelArgs& args, const GroupRange& range) { rangeEntry<64, gridDilateThread>(args, range); }
void gridCompactRange(const KernelArgs& args, const GroupRange& range) {
    rangeEntry<64, gridCompactThread>(args, range);
}
void gridZeroRange(const KernelArgs& args, const GroupRange& range) { rangeEntry<64, gridZeroThread>(args, range); }

}  // namespace quorvane::gpu::kernel

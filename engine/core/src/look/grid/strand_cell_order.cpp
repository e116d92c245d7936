#include "strand_cell_order.h"

#include "kernel_model.h"

#include <quorvane/foundation/parallel.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvane::gpu {

namespace {

constexpr uint32_t kBlocks = 64;
constexpr uint32_t kDigitBits = 12;
constexpr uint32_t kDigits = 1u << kDigitBits;
constexpr uint32_t kNoCell = (1u << 24) - 1;  // roots not finite, or strands without points: last

// The low 8 bits of v, two zero bits after each.
uint32_t spreadBits(uint32_t v) {
    v &= 0xffu;
    v = (v | (v << 8)) & 0x0300f00fu;
    v = (v | (v << 4)) & 0x030c30c3u;
    v = (v | (v << 2)) & 0x09249249u;
    return v;
}

bool finite(const Vec3f& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// One stable counting pass over a digit of the keys, block by block: counts
// holds each block's count of each digit, then where its first goes.
template <typename Digit, typename Put>
void countingPass(uint32_t n, uint32_t per, std::vector<uint32_t>& counts, const uint64_t* from, Digit digit,
                  Put put) {
    std::fill(counts.begin(), counts.end(), 0u);
    parallelRange(
        0, kBlocks,
        [&](std::size_t b) {
            uint32_t* c = counts.data() + b * kDigits;
            const uint32_t end = std::min<uint32_t>(n, static_cast<uint32_t>((b + 1) * per));
            for (uint32_t i = static_cast<uint32_t>(b * per); i < end; ++i) ++c[digit(from[i])];
        },
        1);
    uint32_t at = 0;
    for (uint32_t d = 0; d < kDigits; ++d)
        for (uint32_t b = 0; b < kBlocks; ++b) {
            uint32_t& c = counts[b * kDigits + d];
            const uint32_t here = c;
            c = at;
            at += here;
        }
    parallelRange(
        0, kBlocks,
        [&](std::size_t b) {
            uint32_t* c = counts.data() + b * kDigits;
            const uint32_t end = std::min<uint32_t>(n, static_cast<uint32_t>((b + 1) * per));
            for (uint32_t i = static_cast<uint32_t>(b * per); i < end; ++i) put(c[digit(from[i])]++, from[i]);
        },
        1);
}

}  // namespace

const uint32_t* StrandCellOrder::orderFor(const KernelArgs& a) {
    const uint32_t n = a.look->gStrandCount;
    if (n < kFewestStrands || !a.gIn.words || !a.gOffsets.words) return nullptr;
    const uint32_t per = (n + kBlocks - 1) / kBlocks;
    roots_.resize(n);
    keyed_.resize(n);
    pass_.resize(n);
    order_.resize(n);
    counts_.resize(kBlocks * kDigits);
    constexpr float kInf = std::numeric_limits<float>::infinity();
    Vec3f lows[kBlocks], highs[kBlocks];
    const uint64_t inPoints = a.gIn.bytes / 12;
    parallelRange(
        0, kBlocks,
        [&](std::size_t b) {
            Vec3f lo(kInf, kInf, kInf), hi(-kInf, -kInf, -kInf);
            const uint32_t end = std::min<uint32_t>(n, static_cast<uint32_t>((b + 1) * per));
            for (uint32_t s = static_cast<uint32_t>(b * per); s < end; ++s) {
                const uint32_t begin = kernel::strandBegin(a, s);
                Vec3f p(kInf, kInf, kInf);
                if (kernel::strandCountOf(a, s) != 0 && begin < inPoints) p = kernel::pointOf(a.gIn, begin);
                roots_[s] = p;
                if (!finite(p)) continue;
                lo = Vec3f(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
                hi = Vec3f(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
            }
            lows[b] = lo;
            highs[b] = hi;
        },
        1);
    Vec3f lo = lows[0], hi = highs[0];
    for (uint32_t b = 1; b < kBlocks; ++b) {
        lo = Vec3f(std::min(lo.x, lows[b].x), std::min(lo.y, lows[b].y), std::min(lo.z, lows[b].z));
        hi = Vec3f(std::max(hi.x, highs[b].x), std::max(hi.y, highs[b].y), std::max(hi.z, highs[b].z));
    }
    // Cubes, so that a thin scalp's cells are not split finer across it.
    const double extent = std::max({static_cast<double>(hi.x) - lo.x, static_cast<double>(hi.y) - lo.y,
                                    static_cast<double>(hi.z) - lo.z, 0.0});
    const double scale = extent > 0.0 && std::isfinite(extent) ? 256.0 / extent : 0.0;
    uint32_t changes[kBlocks] = {};  // strands whose cell is not the one before them
    parallelRange(
        0, kBlocks,
        [&](std::size_t b) {
            auto axis = [&](float v, float from) -> uint32_t {
                const double t = (static_cast<double>(v) - from) * scale;
                return t > 0.0 ? static_cast<uint32_t>(std::min(t, 255.0)) : 0u;
            };
            const uint32_t end = std::min<uint32_t>(n, static_cast<uint32_t>((b + 1) * per));
            for (uint32_t s = static_cast<uint32_t>(b * per); s < end; ++s) {
                const Vec3f& p = roots_[s];
                const uint32_t cell = finite(p) ? spreadBits(axis(p.x, lo.x)) | spreadBits(axis(p.y, lo.y)) << 1 |
                                                      spreadBits(axis(p.z, lo.z)) << 2
                                                : kNoCell;
                keyed_[s] = static_cast<uint64_t>(cell) << 32 | s;
                if (s > b * per && cell != keyed_[s - 1] >> 32) ++changes[b];
            }
        },
        1);
    // Where index order already keeps most neighbours in one cell (strands
    // placed triangle by triangle on a fine scalp), sorting costs more than
    // it saves.
    uint64_t changed = 0;
    for (uint32_t b = 0; b < kBlocks; ++b) changed += changes[b];
    if (changed * 4 < static_cast<uint64_t>(n) * 3) return nullptr;
    // Two stable passes, the key's low digit then its high one: by cell,
    // then by index.
    countingPass(
        n, per, counts_, keyed_.data(), [](uint64_t e) { return static_cast<uint32_t>(e >> 32) & (kDigits - 1); },
        [&](uint32_t at, uint64_t e) { pass_[at] = e; });
    countingPass(
        n, per, counts_, pass_.data(), [](uint64_t e) { return static_cast<uint32_t>(e >> (32 + kDigitBits)); },
        [&](uint32_t at, uint64_t e) { order_[at] = static_cast<uint32_t>(e); });
    return order_.data();
}

}  // namespace quorvane::gpu

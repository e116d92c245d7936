/*
 * Keeps the strands, the grid capacity and the kernel buffers of one test grid, and turns each
 * stage of the grid into a dispatch with the right bindings. The constructor builds the segment
 * list, layout() finds the blocks and gives them slots, zeroAndSplat() fills the node sums, and
 * unknowns() and sor() list and relax the nodes. The stages talk only through the shared buffers,
 * the grid buffer above all, so they must run in that order. The readers at the end fetch those
 * buffers back and decode them for the assertions.
 */
#pragma once

// A test sequencer for the hair grid kernels: strands and a grid capacity
// filled by hand, and the layout, splat and solve dispatches run in the
// order a grid stage runs them, on one CPU look engine.

#include "look/kernels/kernel_test_rig.h"

#include <quorvane/look/look_engine.h>

#include <cstring>
#include <vector>

namespace quorvane::gpu::test {

inline constexpr int32_t kGridBuffer = 50;
inline constexpr int32_t kSegmentList = 51;
inline constexpr int32_t kPassFlag = 52;
inline constexpr int32_t kSumsBuffer = 53;
inline constexpr int32_t kNodeRecords = 54;
inline constexpr int32_t kUnknownList = 55;
inline constexpr int32_t kGridWidths = 56;

// Copies the bits, not the value, because the look block carries some floats in integer words.
inline uint32_t wordOf(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

struct GridRig {
    KernelRig rig;
    std::vector<uint32_t> counts;
    std::vector<float> points;
    // Blocks per axis that the block table can address, and the blocks that can own nodes. A block
    // is 4 x 4 x 4 nodes, so the defaults allow 32 nodes along an axis but storage for only 64 x
    // 64 = 4096 nodes.
    uint32_t cap[3] = {8, 8, 8};
    uint32_t slots = 64;
    uint32_t segments = 0;
    uint64_t gridPut = 0;  // the words of the grid buffer last put

    // A grid of cell h over the strands, samples every `spacing`, `margin` cells around them.
    GridRig(std::vector<uint32_t> c, std::vector<float> p, float h, float spacing, uint32_t margin, bool isStatic)
        : counts(std::move(c)), points(std::move(p)) {
        Look& L = rig.look;
        L.gStrandCount = static_cast<uint32_t>(counts.size());
        L.gPointCount = static_cast<uint32_t>(points.size() / 3);
        L.gValue[1] = h;
        L.gValue[2] = spacing;
        L.gFlag[0] = isStatic ? 1u : 0u;
        L.gFlag[2] = margin;
        // Words per node in the sums buffer: two for the deposit plus two for each moment. A
        // static grid keeps 4 moments (2 + 8 = 10), a moving one 11 (2 + 22 = 24).
        L.gOctaveSeeds[12] = isStatic ? 10u : 24u;
        std::vector<uint32_t> list;
        uint32_t begin = 0;
        for (uint32_t s = 0; s < counts.size(); ++s) {
            // Each pair is a segment's first point and its strand. Counts {3, 2} give (0,0),
            // (1,0), (3,1): point 2 starts no segment because it ends its strand. Writing i + 1 <
            // count keeps a strand of 0 or 1 points from wrapping below zero.
            for (uint32_t i = 0; i + 1 < counts[s]; ++i) list.insert(list.end(), {begin + i, s});
            begin += counts[s];
        }
        // Counted before the padding word below goes in, so an empty list still reports 0
        // segments.
        segments = static_cast<uint32_t>(list.size() / 2);
        L.gFlag[1] = segments;
        if (list.empty()) list.push_back(0);
        rig.put(0, prefixOffsets(counts));
        rig.put(kRigIn, points.empty() ? std::vector<float>{0.0f} : points);
        rig.put(kRigOut, points.empty() ? std::vector<float>{0.0f} : points);
        rig.put(kSegmentList, list);
        // A marker no kernel here writes, so a test can tell a flag that was cleared from one left
        // alone.
        rig.put(kPassFlag, std::vector<uint32_t>{77});
    }

    uint64_t cells() const { return uint64_t(cap[0]) * cap[1] * cap[2]; }
    uint64_t gridWords() const { return 32 + cells() + slots; }

    void setCapacity(uint32_t x, uint32_t y, uint32_t z, uint32_t s) {
        cap[0] = x;
        cap[1] = y;
        cap[2] = z;
        slots = s;
    }

    // Capacity and slots are copied into the look on each dispatch, so setCapacity takes effect at
    // the next one. word11 is the pass number for the clear and the colour for a relaxation sweep.
    // The bindings are replaced whole, so nothing stays bound from the stage before.
    void dispatch(int32_t kernel, uint64_t threads, uint32_t lanes, const KernelBindings& b, uint32_t word11 = 0) {
        Look& L = rig.look;
        for (int k = 0; k < 3; ++k) L.gFlag2[k] = cap[k];
        L.gFlag2[3] = slots;
        L.gFlag[3] = word11;
        rig.bindings = b;
        rig.run(kernel, threads, lanes);
    }

    KernelBindings onGrid() const {
        KernelBindings b;
        b.in0 = kRigIn;
        b.out1 = kGridBuffer;
        b.in4 = kSegmentList;
        return b;
    }

    void clear(uint32_t pass = 0) {
        // The buffer is put again only when its size changes. A repeated layout therefore starts
        // from the words of the previous one, which the clear kernel itself has to reset.
        if (gridPut != gridWords()) rig.put(kGridBuffer, std::vector<uint32_t>(gridWords(), 0xABCDu));
        gridPut = gridWords();
        KernelBindings b = onGrid();
        b.out2 = kPassFlag;
        dispatch(kGridClear, 32 + cells(), 64, b, pass);
    }

    // Steps 1 to 6 of a pass.
    void layout(uint32_t dilations = 0, uint32_t pass = 0) {
        // Bounds merges into the header, so the clear must come first; laying reads those bounds,
        // marking needs the laid origin, and compaction comes last because it replaces the marks
        // with slot numbers.
        clear(pass);
        dispatch(kGridBounds, segments, 64, onGrid());
        dispatch(kGridLay, 1, 1, onGrid());
        dispatch(kGridMark, segments, 64, onGrid());
        for (uint32_t d = 0; d < dilations; ++d) dispatch(kGridDilate, cells(), 64, onGrid());
        dispatch(kGridCompact, cells(), 64, onGrid());
    }

    uint32_t perNode() const { return rig.look.gOctaveSeeds[12]; }

    // The splat's weight and the volume (or charge) of a unit length, as the CPU reads them.
    void setSplat(double weight, double area) {
        // Weight and area are stored twice, as doubles split over two words and as rounded floats.
        // The squared cell size written here is also what gridUnknownsThread uses for the float
        // source of a moving grid.
        putDouble(rig.look.gRamp2, 0, weight);
        putDouble(rig.look.gRamp2, 2, area);
        rig.look.gValue2[1] = static_cast<float>(area);
        rig.look.gValue2[2] = static_cast<float>(weight);
        const float h = rig.look.gValue[1];
        rig.look.gOctaveSeeds[9] = wordOf(h * h);
    }
    void setPacking(double packing) {
        // The float word written below doubles as the alignment factor of a static grid's splat,
        // so this call changes the charges there.
        putDouble(rig.look.gTable2, 0, packing);
        rig.look.gValue2[3] = static_cast<float>(packing);
    }
    static void putDouble(uint32_t* w, int k, double d) {
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        w[k] = static_cast<uint32_t>(bits);
        w[k + 1] = static_cast<uint32_t>(bits >> 32);
    }

    // Steps 7 and 8: the slots' nodes cleared, then the samples splatted.
    void zeroAndSplat(const std::vector<float>* widths = nullptr) {
        rig.put(kSumsBuffer, std::vector<uint32_t>(uint64_t(slots) * 64 * perNode(), 0u));
        rig.put(kNodeRecords, std::vector<uint32_t>(uint64_t(slots) * 64 * 12, 0u));
        KernelBindings z;
        z.out1 = kSumsBuffer;
        z.out2 = kNodeRecords;
        z.in5 = kGridBuffer;
        // Needs a finished layout: the kernel takes the number of slots to clear from the grid
        // header.
        dispatch(kGridZero, uint64_t(slots) * 64, 64, z);
        if (widths) rig.put(kGridWidths, *widths);
        KernelBindings b;
        b.in0 = kRigIn;
        b.out1 = kSumsBuffer;
        b.in4 = kSegmentList;
        b.in5 = kGridBuffer;
        // Binding widths does not switch them on. The splat reads them only when gFlag[0] has bit
        // value 2 on a moving grid, and the constructor sets no more than bit value 1.
        b.in6 = widths ? kGridWidths : -1;
        dispatch(kGridSplat, segments, 64, b);
    }

    void unknowns() {
        // Ten words for each possible node. The records just zeroed have no flags, so bit value 2
        // must be set in word 1 of a node's record before the kernel lists that node.
        rig.put(kUnknownList, std::vector<uint32_t>(uint64_t(slots) * 64 * 10, 0xEEEEEEEEu));
        KernelBindings b;
        b.out1 = kGridBuffer;
        b.out2 = kUnknownList;
        b.in4 = kSumsBuffer;
        b.in5 = kNodeRecords;
        dispatch(kGridUnknowns, uint64_t(slots) * 64, 64, b);
    }

    // Red-black iterations, each half-sweep sized by its colour's counter.
    void sor(uint32_t iterations) {
        KernelBindings b;
        b.out1 = kNodeRecords;
        b.in4 = kUnknownList;
        b.in5 = kGridBuffer;
        // One copy of the counters serves all iterations, since the sweeps write only the node
        // records.
        const std::vector<uint32_t> w = grid();
        for (uint32_t i = 0; i < iterations; ++i)
            for (uint32_t colour = 0; colour < 2; ++colour) dispatch(kGridSor, w[26 + colour], 64, b, colour);
    }

    // The node index of a world node, or 0xFFFFFFFF.
    static uint32_t nodeAt(const std::vector<uint32_t>& w, const uint32_t (&capacity)[3], int32_t x, int32_t y,
                           int32_t z) {
        // The origin is stored as a signed number in an unsigned word, hence the casts.
        const int32_t c[3] = {x - int32_t(w[6]), y - int32_t(w[7]), z - int32_t(w[8])};
        for (int k = 0; k < 3; ++k)
            if (c[k] < 0 || c[k] >= int32_t(w[9 + k])) return 0xFFFFFFFFu;
        // The table strides are the capacity, not the laid box. With capacity 8, local node (5, 2,
        // 9) is in block (1, 0, 2), position 1 + 8 * (0 + 8 * 2) = 129. If that entry is 3, the
        // slot is 2 and the node is 2 * 64 + 1 * 16 + 2 * 4 + 1 = 153.
        const uint64_t b =
            uint64_t(c[0] >> 2) + capacity[0] * (uint64_t(c[1] >> 2) + capacity[1] * uint64_t(c[2] >> 2));
        const uint32_t entry = w[32 + b];
        if (entry == 0) return 0xFFFFFFFFu;
        return (entry - 1) * 64 + uint32_t(c[2] & 3) * 16 + uint32_t(c[1] & 3) * 4 + uint32_t(c[0] & 3);
    }
    // Fetches the whole grid on each call; a loop over many nodes is better served by the static
    // overload and one copy.
    uint32_t nodeAt(int32_t x, int32_t y, int32_t z) { return nodeAt(grid(), cap, x, y, z); }

    // Joins the word pairs, low word first. Value e of node n is then at n * perNode() / 2 + e,
    // with the deposit at e = 0 and the moments after it.
    std::vector<uint64_t> sums() {
        const std::vector<uint32_t> w = rig.get<uint32_t>(kSumsBuffer, uint64_t(slots) * 64 * perNode());
        std::vector<uint64_t> out(w.size() / 2);
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = uint64_t(w[2 * i]) | (uint64_t(w[2 * i + 1]) << 32);
        return out;
    }

    std::vector<uint32_t> grid() { return rig.get<uint32_t>(kGridBuffer, gridWords()); }
    uint32_t passFlag() { return rig.get<uint32_t>(kPassFlag, 1)[0]; }
};

}  // namespace quorvane::gpu::test

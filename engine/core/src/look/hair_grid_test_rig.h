/*
 * Builds the input buffers from per-strand point counts and flat xyz coordinates, then runs
 * kernels one dispatch at a time over a shared grid buffer. Capacities live in the rig and are
 * copied into the look before each dispatch, while the buffer itself is sized only when the grid
 * is cleared. A layout therefore has to come before any kernel that reads the grid, and again
 * after a capacity change.
 */
#pragma once

// A test sequencer for the hair grid kernels: strands and a grid capacity
// filled by hand, and the layout, splat and solve dispatches run in the
// order a grid stage runs them, on one CPU look engine.

#include "kernel_test_rig.h"

#include <quorvane/look_engine.h>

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

inline uint32_t wordOf(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

struct GridRig {
    KernelRig rig;
    std::vector<uint32_t> counts;
    std::vector<float> points;
    uint32_t cap[3] = {8, 8, 8};
    uint32_t slots = 64;
    uint32_t segments = 0;
    // Starts at 0, below the 32 words any grid has, so the first clear puts the buffer.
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
        L.gOctaveSeeds[12] = isStatic ? 10u : 24u;
        std::vector<uint32_t> list;
        uint32_t begin = 0;
        for (uint32_t s = 0; s < counts.size(); ++s) {
            // Each segment is a pair: its first point's index, then its strand. Counts {3, 2} give
            // (0,0), (1,0), (3,1), so no segment joins two strands; a strand of 0 or 1 points adds
            // none.
            for (uint32_t i = 0; i + 1 < counts[s]; ++i) list.insert(list.end(), {begin + i, s});
            begin += counts[s];
        }
        segments = static_cast<uint32_t>(list.size() / 2);
        L.gFlag[1] = segments;
        // Keeps the buffer from being empty; segments stays 0.
        if (list.empty()) list.push_back(0);
        rig.put(0, prefixOffsets(counts));
        rig.put(kRigIn, points.empty() ? std::vector<float>{0.0f} : points);
        rig.put(kSegmentList, list);
        rig.put(kPassFlag, std::vector<uint32_t>{77});
    }

    // Widened before multiplying, so the product is not cut to 32 bits.
    uint64_t cells() const { return uint64_t(cap[0]) * cap[1] * cap[2]; }
    // 32 leading words, one per cell, then the slots: 32 + 512 + 64 = 608 at the default capacity.
    uint64_t gridWords() const { return 32 + cells() + slots; }

    void setCapacity(uint32_t x, uint32_t y, uint32_t z, uint32_t s) {
        cap[0] = x;
        cap[1] = y;
        cap[2] = z;
        slots = s;
    }

    void dispatch(int32_t kernel, uint64_t threads, uint32_t lanes, const KernelBindings& b, uint32_t word11 = 0) {
        Look& L = rig.look;
        for (int k = 0; k < 3; ++k) L.gFlag2[k] = cap[k];
        L.gFlag2[3] = slots;
        // Rewritten on each dispatch, so a pass number given to clear does not carry over to the
        // next kernel.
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
        // Only a change in total size puts a new buffer, filled with a nonzero pattern so
        // unwritten words don't read as zero. Otherwise the last pass's words are still there when
        // the kernel runs.
        if (gridPut != gridWords()) rig.put(kGridBuffer, std::vector<uint32_t>(gridWords(), 0xABCDu));
        gridPut = gridWords();
        KernelBindings b = onGrid();
        b.out2 = kPassFlag;
        dispatch(kGridClear, 32 + cells(), 64, b, pass);
    }

    // Steps 1 to 6 of a pass.
    void layout(uint32_t dilations = 0, uint32_t pass = 0) {
        clear(pass);
        dispatch(kGridBounds, segments, 64, onGrid());
        dispatch(kGridLay, 1, 1, onGrid());
        dispatch(kGridMark, segments, 64, onGrid());
        for (uint32_t d = 0; d < dilations; ++d) dispatch(kGridDilate, cells(), 64, onGrid());
        dispatch(kGridCompact, cells(), 64, onGrid());
    }

    std::vector<uint32_t> grid() { return rig.get<uint32_t>(kGridBuffer, gridWords()); }
    uint32_t passFlag() { return rig.get<uint32_t>(kPassFlag, 1)[0]; }
};

}  // namespace quorvane::gpu::test

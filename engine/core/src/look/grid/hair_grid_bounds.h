#pragma once

// The hair grid a look engine holds for a Static or SelfCollide stage: its
// cells with their margins and the cells it keeps. The engine refuses a
// larger grid before it allocates; the operators and the planner refuse the
// layout first, so that a node never meets the engine's refusal.

#include <quorvane/collision/hair_grid.h>
#include <quorvane/foundation/memory_refusal.h>
#include <quorvane/foundation/size_arithmetic.h>
#include <quorvane/look/look_stage.h>

#include <algorithm>
#include <cstdint>

namespace quorvane {
namespace gpu {

struct HairGridExtent {
    uint64_t dims[3] = {0, 0, 0};
    uint64_t cells = 0;
    uint64_t held = 0;
    bool fits = false;
};

// staticCharge: Static's four sums a cell, else SelfCollide's eleven moments.
inline HairGridExtent hairGridExtent(const HairGridLayout& layout, bool staticCharge) {
    HairGridExtent e;
    for (int a = 0; a < 3; ++a) {
        const uint64_t n = layout.bricks[a] < 1 ? 1 : static_cast<uint64_t>(layout.bricks[a]);
        e.dims[a] = sizeSum(n, 4 + n / 2);
    }
    e.cells = sizeProduct(e.dims[0], e.dims[1], e.dims[2]);
    e.held = std::min<uint64_t>(sizeSum(sizeProduct(2, layout.activeBricks), 256), e.cells);
    const uint64_t perCell = staticCharge ? 2560 : 6144;
    e.fits = e.cells <= 0x4000000ull && sizeProduct(e.held, perCell) <= 0x40000000ull;
    return e;
}

// What a look engine's run of the grid takes beside the strands' own
// buffers: its cell tables and the moments, sums and pushes of the cells it
// holds, its points' scratch, the segments (the layout's, held through the
// run, and the engine's copy), and its copies of the floor's field and the
// scalp band (the floats gathered, then uploaded).
inline uint64_t hairGridEngineBytes(const HairGridInputs& grid, bool staticCharge, uint64_t points) {
    if (!grid.layout) return 0;
    const HairGridLayout& layout = *grid.layout;
    const HairGridExtent e = hairGridExtent(layout, staticCharge);
    uint64_t bytes = heapBlockBytes(sizeSum(sizeProduct(sizeSum(e.cells, e.held), 4), 128));
    bytes = sizeSum(bytes, heapBlockBytes(sizeProduct(points, 12)));
    bytes = sizeSum(bytes, heapBlockBytes(sizeProduct(e.held, 2560)));
    bytes = sizeSum(bytes, heapBlockBytes(sizeProduct(e.held, staticCharge ? 2560 : 6144)));
    bytes = sizeSum(bytes, heapBlockBytes(sizeProduct(e.held, 3072)));
    bytes = sizeSum(bytes, sizeProduct(2, heapBlockBytes(sizeProduct(layout.segments.size(), 4))));
    uint64_t floats = layout.floorFieldData ? layout.floorFieldData->size() : 0;
    if (grid.scalpBand) floats = sizeSum(floats, grid.scalpBand->size());
    return sizeSum(bytes, sizeProduct(2, heapBlockBytes(sizeProduct(floats, 4))));
}

}  // namespace gpu
}  // namespace quorvane

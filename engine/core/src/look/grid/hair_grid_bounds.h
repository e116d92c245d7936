#pragma once

// The hair grid a look engine holds for a Static or SelfCollide stage: its
// cells with their margins and the cells it keeps. The engine refuses a
// larger grid before it allocates; the operators and the planner refuse the
// layout first, so that a node never meets the engine's refusal.

#include <quorvane/collision/hair_grid.h>
#include <quorvane/foundation/memory_refusal.h>
#include <quorvane/foundation/size_arithmetic.h>
#include <quorvane/look/look_engine.h>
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
// scalp band (the floats gathered, then uploaded). With `engine`, the one
// the run is on as its first stage, only what the run takes afresh: the
// buffers it holds from a run before, large enough, are reserved again at
// no cost, and floats it holds of the same floor and band are not uploaded.
inline uint64_t hairGridEngineBytes(const HairGridInputs& grid, bool staticCharge, uint64_t points,
                                    const LookEngine* engine = nullptr) {
    if (!grid.layout) return 0;
    const HairGridLayout& layout = *grid.layout;
    const HairGridExtent e = hairGridExtent(layout, staticCharge);
    const StageKind kind = staticCharge ? StageKind::Static : StageKind::SelfCollide;
    // The scratch buffers as the engine's dispatch of the grid reserves them.
    const auto reserved = [&](int k, uint64_t b) {
        return engine ? engine->reserveTakeBytes(engine->heldScratchBytes(0, kind, k), b) : heapBlockBytes(b);
    };
    uint64_t bytes = reserved(1, sizeSum(sizeProduct(sizeSum(e.cells, e.held), 4), 128));
    bytes = sizeSum(bytes, reserved(6, sizeProduct(points, 12)));
    bytes = sizeSum(bytes, reserved(5, sizeProduct(e.held, 2560)));
    bytes = sizeSum(bytes, reserved(2, sizeProduct(e.held, staticCharge ? 2560 : 6144)));
    bytes = sizeSum(bytes, reserved(3, sizeProduct(e.held, 3072)));
    bytes = sizeSum(bytes, sizeProduct(2, heapBlockBytes(sizeProduct(layout.segments.size(), 4))));
    if (engine && engine->holdsHairGridFloats(0, kind, layout.floorFieldData.get(), grid.scalpBand.get()))
        return bytes;
    uint64_t floats = layout.floorFieldData ? layout.floorFieldData->size() : 0;
    if (grid.scalpBand) floats = sizeSum(floats, grid.scalpBand->size());
    return sizeSum(bytes, sizeProduct(2, heapBlockBytes(sizeProduct(floats, 4))));
}

}  // namespace gpu
}  // namespace quorvane

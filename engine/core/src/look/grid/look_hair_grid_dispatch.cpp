// The dispatches of a hair grid stage: the grid's bounds and cell layout,
// the splat of the strands into it, its solve by over-relaxed sweeps and the
// walk of the strands through the solved grid.

#include <quorvane/collision/hair_grid.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/look/look_engine.h>

#include "look_engine_support.h"

#include <cmath>
#include <cstring>

namespace quorvane {
namespace gpu {

namespace {

// Stores the double's bit pattern over two 32-bit words, k and k + 1, which is why the callers
// step by 2.
void putDouble(Block& b, int k, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    putU64(b, k, bits);
}

}  // namespace

// Appends one record that stands for all sweeps, followed by its two constant blocks, even before
// odd, which differ only in the colour in word 11. An iteration is one sweep of each colour, so 48
// iterations repeat the dispatch 96 times.
void LookEngine::appendGridSor(std::size_t s, const Block& base, const KernelBindings& bindings, uint64_t iterations,
                               int32_t counterId, int32_t counterMinimum) {
    Block even = base;
    even[11] = 0;
    Block odd = base;
    odd[11] = 1;
    DispatchRecord r = dispatchOf(kGridSor, bindings, stageStates_[s].gridCells, -3);
    r.repeat = 2 * iterations;
    // The sweep is sized by the unknowns counted in the grid buffer, where word 26 counts colour 0
    // and word 27 colour 1. These count unknowns, not groups, hence 64 items a group.
    r.indirectId = scratchId(s, 1);
    r.indirectWord = 26;
    r.itemsPerGroup = 64;
    r.counterId = counterId;
    r.counterMinimum = counterMinimum;
    records_.push_back(r);
    blocks_.push_back(even);
    blocks_.push_back(odd);
}

void LookEngine::appendHairGrid(std::size_t s, int32_t inputId, int32_t resultId, bool widthsStarted) {
    const Stage& stage = plan_->stages[s];
    const StageInputs* inputs = inputsOf(s);
    const HairGridInputs& grid = *inputs->hairGrid;
    const HairGridLayout& layout = *grid.layout;
    StageState& state = stageStates_[s];
    const bool isStatic = stage.kind == StageKind::Static;
    // Widened before multiplying, so the product of the three extents is formed in 64 bits.
    // `cells` is the whole box, `held` the number of cells that have node storage.
    const uint64_t cells = static_cast<uint64_t>(state.gridX) * state.gridY * state.gridZ;
    const uint64_t held = state.gridCells;
    const uint64_t pointBytes = pointCount_ * 12;
    auto S = [&](int k) { return scratchId(s, k); };
    // 128 bytes are 32 header words; after them comes one word for each cell of the box and one
    // for each held cell.
    reserve(S(1), (cells + held) * 4 + 128);
    if (!isStatic) reserve(S(7), 4);
    reserve(S(6), pointBytes);
    // Sizes for the 64 nodes of a held cell: an unknown is 10 words, 64 × 10 × 4 = 2560 bytes. The
    // sums are 64-bit, 5 a node for Static (2560) and 12 for SelfCollide (6144). A node record is
    // 12 words (3072). The minimum of 4 keeps a buffer from being empty when no cell is held.
    reserve(S(5), std::max<uint64_t>(held * 2560, 4));
    reserve(S(2), std::max<uint64_t>(held * (isStatic ? 2560 : 6144), 4));
    reserve(S(3), std::max<uint64_t>(held * 3072, 4));

    Block b = stageConstants(s);
    const double g = layout.cell > 0.0 ? layout.cell : layout.requestedCell;
    // A floor mesh without field tables can be answered only by the host, so bits 4 and 8 of the
    // switches below never occur together.
    const bool deformed = layout.floorCollider.mesh != nullptr && !layout.floorFieldData;
    b[4] = stage.constants[0];
    b[5] = bitsOf(static_cast<float>(g));
    b[6] = bitsOf(static_cast<float>(layout.requestedCell * 0.5));
    b[7] = bitsOf(layout.floorLateralLimit);
    b[8] = (isStatic ? 1u : 0u) | (!isStatic && layout.widthsVary ? 2u : 0u) | (layout.floorFieldData ? 4u : 0u) |
           (deformed ? 8u : 0u);
    b[9] = static_cast<uint32_t>(layout.segments.size() / 2);
    b[10] = static_cast<uint32_t>(layout.paddingCells);
    b[11] = 0;
    b[12] = isStatic ? 0 : stage.constants[12];
    b[13] = isStatic ? 0 : stage.constants[13];
    // The over-relaxation factor of the sweeps.
    b[14] = bitsOf(isStatic ? 1.8f : 1.7f);
    b[15] = static_cast<uint32_t>(state.gridSecondPart);
    b[16] = bitsOf(layout.floorOffset);
    b[17] = bitsOf(layout.floorMaxDepth);
    b[18] = bitsOf(layout.floorReach);
    // Diameter of a round strand with this cross-section, the width used where the widths don't
    // vary.
    b[19] = bitsOf(static_cast<float>(std::sqrt(layout.crossSection * 4.0 / 3.141592653589793)));
    b[20] = bitsOf(static_cast<float>(0.5 / g));
    b[21] = bitsOf(static_cast<float>(g * g));
    b[22] = bitsOf(static_cast<float>(4.0 * g * g));
    b[23] = bitsOf(static_cast<float>(g * layout.bandMarginCells));
    b[24] = isStatic ? 10 : 24;
    b[25] = 0;
    b[26] = 0;
    if (runsOnHost()) {
        b[25] = hosts_.add(HostKind::HairGrid, inputs->hairGrid);
    }
    b[27] = 0;
    // Turns a hair volume into fixed-point cells. At g = 0.5 a volume of 0.0625 is half a cell,
    // and 0.0625 × 2^32 × 8 = 2^31.
    b[48] = bitsOf(static_cast<float>(4294967296.0 / (g * g * g)));
    const double area = isStatic ? layout.charge : layout.crossSection;
    b[49] = bitsOf(static_cast<float>(area));
    b[50] = bitsOf(static_cast<float>(layout.strandWeight));
    b[51] = stage.constants[1];
    b[52] = state.gridX;
    b[53] = state.gridY;
    b[54] = state.gridZ;
    b[55] = state.gridCells;
    // Weight and area once more in full precision, beside the float copies in words 50 and 49.
    putDouble(b, 56, layout.strandWeight);
    putDouble(b, 58, area);
    b[60] = isStatic ? 0 : stage.constants[16];
    b[61] = isStatic ? 0 : stage.constants[17];

    // The host walk starts each strand's floor cursor from its entry in the
    // list: a list of other strands would start it from a wrong root.
    if (deformed && (!runsOnHost() || !grid.roots || grid.roots->size() != strandCount_))
        refuse("the hair grid's floor over a deformed scalp is the CPU engine's");

    // Rounds cells + 32 up to groups of 64, so the header words are covered too: 64 cells need (64
    // + 95) / 64 = 2 groups.
    const uint64_t cellGroups = (cells + 95) / 64;
    const uint64_t pairGroups = std::max<uint64_t>(1, ceilDiv(layout.segments.size() / 2, 64));
    const uint64_t strandGroups = ceilDiv(strandCount_, 64);
    const int passes = isStatic ? 1 : 3;
    for (int p = 0; p < passes; ++p) {
        // Later passes splat the strands as the pass before left them. Push and walk keep the
        // input bound in every pass, because the walk takes its rest lengths from it.
        const int32_t src = p == 0 ? inputId : resultId;
        // Passes after the first carry S(7), which the push binds as an output, with the pass
        // number as its minimum. The first pass has nothing before it to depend on and carries no
        // counter.
        const int32_t counterId = p > 0 ? S(7) : -1;
        const int32_t counterMinimum = p > 0 ? p : 0;
        auto add = [&](int32_t kernel, int32_t in0, int32_t out1, int32_t out2, int32_t out3, int32_t in4, int32_t in5,
                       int32_t in6, uint64_t groups, bool indirect, uint32_t word11, int32_t label) {
            KernelBindings k;
            k.in0 = in0;
            k.out1 = out1;
            k.out2 = out2;
            k.out3 = out3;
            k.in4 = in4;
            k.in5 = in5;
            k.in6 = in6;
            DispatchRecord r = dispatchOf(kernel, k, indirect ? held : groups, label);
            r.counterId = counterId;
            r.counterMinimum = counterMinimum;
            // Sized by a count in the grid buffer, one group for each item counted, which suits
            // kernels that handle the 64 nodes of a cell as one group.
            if (indirect) {
                r.indirectId = S(1);
                r.indirectWord = 15;
                r.itemsPerGroup = 1;
            }
            Block copy = b;
            copy[11] = word11;
            appendRecord(r, copy);
        };
        // Everything down to kGridCompact builds the layout in S(1). It has to be complete before
        // the first indirect dispatch, which reads its size from that same buffer.
        add(kGridClear, -1, S(1), isStatic ? -1 : S(7), -1, -1, -1, -1, cellGroups, false, static_cast<uint32_t>(p),
            -3);
        add(kGridBounds, src, S(1), -1, -1, S(0), -1, -1, pairGroups, false, 0, -3);
        add(kGridLay, -1, S(1), -1, -1, -1, -1, -1, 1, false, 0, -3);
        add(kGridMark, src, S(1), -1, -1, S(0), -1, -1, pairGroups, false, 0, -3);
        for (uint32_t d = 0; d < layout.dilation; ++d)
            add(kGridDilate, -1, S(1), -1, -1, -1, -1, -1, cellGroups, false, 0, -3);
        add(kGridCompact, -1, S(1), -1, -1, -1, -1, -1, cellGroups, false, 0, -3);
        add(kGridZero, -1, S(2), S(3), -1, -1, S(1), -1, 0, true, 0, -3);
        add(kGridSplat, src, S(2), -1, -1, S(0), S(1), widthsStarted ? kWidthsResult : kInputWidths, pairGroups, false,
            0, -3);
        KernelBindings sor;
        sor.out1 = S(3);
        sor.in4 = S(5);
        sor.in5 = S(1);
        const int32_t kind = static_cast<int32_t>(stage.kind);
        if (!isStatic) {
            add(kSelfCollideNode, -1, S(3), -1, -1, S(2), S(1), S(4), 0, true, 0, -3);
            // Lists the unknowns from the flags that the node kernel left in S(3), so it runs
            // after that kernel and before the sweeps, which need both the list in S(5) and the
            // counters in S(1).
            add(kGridUnknowns, -1, S(1), S(5), -1, S(2), S(3), -1, 0, true, 0, -3);
            Block sorBase = b;
            appendGridSor(s, sorBase, sor, 48, counterId, counterMinimum);
            add(kSelfCollideGradient, -1, S(3), -1, -1, -1, S(1), -1, 0, true, 0, -3);
            // Reads the solved nodes and leaves the moves in S(6). The walk that follows applies
            // them to the result in place and restores the segment lengths.
            add(kSelfCollidePush, inputId, resultId, S(6), S(7), S(3), S(1), S(4), strandGroups, false,
                static_cast<uint32_t>(p), -3);
            // Only the walk of the last pass carries the stage's kind as its label; the other
            // dispatches are marked −3.
            add(kGridWalk, inputId, resultId, -1, -1, S(6), S(1), S(4), strandGroups, false, 0,
                p == passes - 1 ? kind : -3);
        } else {
            // Three runs in place on S(3), told apart by k in word 11, so their order is part of
            // the result that kStaticNode finds.
            for (uint32_t k = 0; k < 3; ++k) add(kStaticReach, -1, S(3), -1, -1, S(2), S(1), -1, 0, true, k, -3);
            add(kStaticMoments, -1, S(1), -1, -1, S(2), -1, -1, 0, true, 0, -3);
            add(kStaticNode, -1, S(3), -1, -1, S(2), S(1), S(4), 0, true, 0, -3);
            add(kGridUnknowns, -1, S(1), S(5), -1, S(2), S(3), -1, 0, true, 0, -3);
            // Static has a single pass, so its 64 iterations depend on no counter.
            appendGridSor(s, b, sor, 64, -1, 0);
            add(kStaticField, -1, S(3), -1, -1, S(2), S(1), -1, 0, true, 0, -3);
            add(kStaticPush, inputId, resultId, S(6), -1, S(3), S(1), S(4), strandGroups, false, 0, -3);
            add(kGridWalk, inputId, resultId, -1, -1, S(6), S(1), S(4), strandGroups, false, 0, kind);
        }
    }
}

}  // namespace gpu
}  // namespace quorvane

// A stage's records for the run: its ramps in the shared table, its block of
// constants, its mapped fields, the keep of its points and widths, and the
// kernel that runs it with its bindings and groups.

#include <quorvane/foundation/hash.h>
#include <quorvane/look/interpolate_binding.h>
#include <quorvane/look/look_engine.h>

#include "look_engine_support.h"

#include <cstdint>
#include <limits>

namespace quorvane {
namespace gpu {

namespace {

// Spreads one record over five consecutive words from b[k]. stageConstants calls it at 28 and 56,
// so it fills words 28 to 32 and 56 to 60 and leaves word 34, the direction slot, alone.
void putRamp(Block& b, int k, const RampRecord& r) {
    b[k] = static_cast<uint32_t>(r.keyCount);
    b[k + 1] = static_cast<uint32_t>(r.keyOffset);
    b[k + 2] = static_cast<uint32_t>(r.straight);
    b[k + 3] = static_cast<uint32_t>(r.sampleCount);
    b[k + 4] = static_cast<uint32_t>(r.sampleOffset);
}

}  // namespace

// Offsets count floats from the start of the shared table, and each key takes three: its pair and
// its slope. With 10 floats already there, two keys and uniformPoints_ at 5, keyOffset is 10,
// sampleOffset is 16 and the table ends at 21 floats. Because offsets are taken from the current
// size, nothing else may be inserted before them later.
RampRecord LookEngine::appendRamp(const Ramp& ramp, bool sampled) {
    RampRecord record;
    record.keyCount = static_cast<int32_t>(ramp.keys.size());
    record.keyOffset = static_cast<int32_t>(rampTable_.size());
    record.straight = ramp.straight ? 1 : 0;
    for (std::size_t i = 0; i < ramp.keys.size(); ++i) {
        rampTable_.push_back(ramp.keys[i].first);
        rampTable_.push_back(ramp.keys[i].second);
        rampTable_.push_back(ramp.slopeAt(i));
    }
    // A count past a record's word would read as another count, or as none.
    const uint64_t n = uniformPoints_;
    if (sampled && n > 0 && n <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
        record.sampleCount = static_cast<int32_t>(n);
        record.sampleOffset = static_cast<int32_t>(rampTable_.size());
        for (uint64_t i = 0; i < n; ++i) {
            // A single sample is taken at 0, which avoids dividing 0 by 0. Five samples fall at 0,
            // 0.25, 0.5, 0.75 and 1.
            const float u = n < 2 ? 0.0f : static_cast<float>(i) / static_cast<float>(n - 1);
            rampTable_.push_back(ramp.evaluate(u));
        }
    }
    return record;
}

// Fills the block in layers: shared words first, then words that depend on the stage's kind. Some
// later writes deliberately land on words already filled from stage.constants, so the order of the
// steps is part of the layout. Per-stage tables that are too short for s give zeros or an empty
// ramp.
Block LookEngine::stageConstants(std::size_t s) {
    const Stage& stage = plan_->stages[s];
    const StageInputs* inputs = inputsOf(s);
    const StageState* state = s < stageStates_.size() ? &stageStates_[s] : nullptr;
    Block b{};
    b[0] = static_cast<uint32_t>(strandLimitOf(stage));
    b[1] = static_cast<uint32_t>(uniformPoints_);
    b[2] = static_cast<uint32_t>(pointLimitOf(stage));
    // A slot becomes the index of its first row, with one row per strand in each slot: slot 2 with
    // 1000 strands starts at row 2000.
    b[3] = static_cast<uint32_t>((s < stageRowSlot_.size() ? stageRowSlot_[s] : 0) * strandCount_);
    for (int k = 0; k < 8; ++k) b[4 + k] = stage.constants[k];
    b[34] = static_cast<uint32_t>((s < stageDirectionSlot_.size() ? stageDirectionSlot_[s] : 0) * strandCount_);
    // Each stage has six entries in mappedSlots_. The first four go here; appendKeep reads entries
    // 4 and 5 into words 36 and 37 of its own block.
    for (int k = 0; k < 4; ++k)
        b[36 + k] = 6 * s + k < mappedSlots_.size() ? static_cast<uint32_t>(mappedSlots_[6 * s + k]) : 0;
    if (state)
        for (int k = 0; k < 4; ++k) b[40 + k] = static_cast<uint32_t>(state->wordOffsets[k]);

    const InterpolateClearance* clearance = nullptr;
    if (stage.kind == StageKind::Interpolate) {
        const InterpolateInputs* interp = inputs ? inputs->interpolate.get() : nullptr;
        clearance = interp ? interp->clearance.get() : nullptr;
        // Word 11 already holds stage.constants[7], and a clearance also replaces constants 1, 2,
        // 3 and 6 in words 5, 6, 7 and 10. This must therefore follow the loop that copies the
        // constants.
        b[11] = clearance ? 1 : 0;
        if (clearance) {
            if (clearance->hostMode && !runsOnHost())
                refuse("Interpolate's clearance asked through the host is the CPU engine's");
            b[5] = bitsOf(clearance->offset);
            b[6] = bitsOf(clearance->reach);
            b[10] = bitsOf(clearance->band);
            b[7] = bitsOf(clearance->gridStep);
            // Word 24 carries the handle under which the host table holds the clearance. It is
            // registered just for a graph walk or host mode, and just when this engine runs on the
            // host.
            if (runsOnHost() && (clearance->walkGraph || clearance->hostMode)) {
                b[24] = hosts_.add(HostKind::Clearance, interp->clearance);
                b[25] = 0;
                b[26] = clearance->hostMode ? 1 : 0;
            }
        }
    }
    const uint64_t seed = static_cast<uint64_t>(stage.seed);
    // Eight 64-bit hashes of the seed, each with its own index, fill words 12 to 27 as pairs:
    // index 7 lands in words 26 and 27.
    if (stage.kind == StageKind::Noise || stage.kind == StageKind::Flyaway)
        for (int i = 0; i < 8; ++i) putU64(b, 12 + 2 * i, hashCombine(seed, static_cast<uint64_t>(i)));
    // Wind hashes the seed twice, first into three separate streams and then by index within a
    // stream. Four values result, in words 12 to 19.
    if (stage.kind == StageKind::Wind) {
        const uint64_t a = hashCombine(seed, 24663);
        const uint64_t bb = hashCombine(seed, 1447);
        const uint64_t c = hashCombine(seed, 61927);
        putU64(b, 12, hashCombine(a, 0));
        putU64(b, 14, hashCombine(a, 1));
        putU64(b, 16, hashCombine(bb, 0));
        putU64(b, 18, hashCombine(c, 0));
    }
    putRamp(b, 28, s < ramps_.size() ? ramps_[s] : RampRecord{});
    putRamp(b, 56, s < ramps2_.size() ? ramps2_[s] : RampRecord{});
    // Constants 8 to 15 go to words 48 to 55. Interpolate replaces some of them just below, so
    // this copy has to come first.
    for (int k = 0; k < 8; ++k) b[48 + k] = stage.constants[8 + k];
    if (stage.kind == StageKind::Interpolate) {
        if (clearance) {
            b[48] = bitsOf(clearance->coarseStep);
            b[49] = bitsOf(clearance->fineStep);
        }
        b[52] = reservedStrandWords_ ? 1 : 0;
        b[54] = state ? static_cast<uint32_t>(state->wordOffsets[1]) : 0;
    }
    // The clump count takes the place of stage.constants[7], and is 0 when the stage has no clump
    // inputs.
    if (stage.kind == StageKind::Clump)
        b[11] = inputs && inputs->clump ? static_cast<uint32_t>(inputs->clump->clumpCount) : 0;
    if (stage.kind == StageKind::Transform)
        for (int k = 0; k < 16; ++k) b[12 + k] = stage.constants[16 + k];
    return b;
}

// Keeps blocks_ in step with records_: a copy adds no block, a repeat adds the same block twice
// and other records add one. A plain record, a copy and a repeat make three records and three
// blocks, so a block's index is not its record's index.
void LookEngine::appendRecord(DispatchRecord record, const Block& block) {
    records_.push_back(record);
    if (!record.copy) {
        blocks_.push_back(block);
        if (record.repeat) blocks_.push_back(block);
    }
}

void LookEngine::appendMappedFields(std::size_t s, int32_t inputId) {
    // Field programs belong to the preview planner's plans; a record without
    // a program adds nothing.
    for (int j = 0; j < 3; ++j) {
        // Three parameters per stage here against six slots in mappedSlots_: for stage 1 and j = 2
        // the parameter is entry 5 and its slot is entry 11.
        const std::size_t index = 3 * s + j;
        if (index >= mappedParams_.size() || !mappedParams_[index].hasProgram) continue;
        const MappedParamRecord& m = mappedParams_[index];
        const uint32_t L = static_cast<uint32_t>(strandLimitOf(plan_->stages[s]));
        // The longest pass is appended before the field's own record, which binds kLongestBuffer
        // as in6. Fields share that one buffer, so each pass must stay directly ahead of the field
        // that reads it.
        if (m.settings[1]) {
            reserve(kLongestBuffer, 16);
            Block b{};
            b[0] = L;
            b[40] = static_cast<uint32_t>(m.tableOffset);
            b[41] = static_cast<uint32_t>(m.tableCount);
            KernelBindings k;
            k.in0 = inputId;
            k.out1 = kLongestBuffer;
            k.in4 = kFieldPrograms;
            appendRecord(dispatchOf(kLongest, k, 1, -3), b);
        }
        Block b{};
        b[0] = L;
        // The switches are packed as bits: settings 0 and 2 on with the others off give 1 + 4 = 5.
        b[8] = (m.settings[0] ? 1u : 0u) | (m.settings[1] ? 2u : 0u) | (m.settings[2] ? 4u : 0u) |
               (m.usesOpcode14 ? 8u : 0u);
        b[9] = 6 * s + 2 * j + 1 < mappedSlots_.size() ? static_cast<uint32_t>(mappedSlots_[6 * s + 2 * j + 1]) : 0;
        b[40] = static_cast<uint32_t>(m.codeOffset);
        b[41] = static_cast<uint32_t>(m.instructionCount);
        b[42] = static_cast<uint32_t>(m.dataOffset);
        b[43] = static_cast<uint32_t>(m.valuesPerStrand);
        b[48] = static_cast<uint32_t>(m.trailing[0]);
        b[49] = static_cast<uint32_t>(m.trailing[1]);
        KernelBindings k;
        k.in0 = inputId;
        k.out1 = kMappedBuffer;
        k.in4 = kFieldPrograms;
        k.in5 = m.settings[2] ? kStrandWords : -1;
        k.in6 = m.settings[1] ? kLongestBuffer : -1;
        // One group covers 64 strands, rounded up: 130 strands take 3 groups.
        appendRecord(dispatchOf(kField, k, ceilDiv(strandCount_, 64), -3), b);
    }
}

// Adds one record after the last stage of a node that keeps its result. It binds the input of the
// node's first stage, not that of stage s, so the kernel sees what the whole node started from.
// Width stages write widths and need keepWidths as well; other stages write points.
void LookEngine::appendKeep(std::size_t s, int32_t pointsResult, int32_t previousWidths) {
    const Stage& stage = plan_->stages[s];
    const bool last = s + 1 == plan_->stages.size() || plan_->stages[s + 1].node != stage.node;
    const bool width = stage.kind == StageKind::Width;
    if (!stage.keepResult || !last || (width && !stage.keepWidths)) return;
    const std::size_t g = groupStart_[s];
    const int64_t input = plan_->stages[g].input;
    // A negative input means the run's own points; otherwise it is the index of an earlier stage,
    // whose result buffer is looked up.
    const int32_t inId = input < 0 ? kInputPointsBuffer : static_cast<int32_t>(resultOf_[input]);
    Block b{};
    b[0] = static_cast<uint32_t>(strandLimitOf(stage));
    b[1] = static_cast<uint32_t>(uniformPoints_);
    b[2] = static_cast<uint32_t>(pointLimitOf(stage));
    b[4] = bitsOf(stage.keepScale);
    if (width)
        b[9] = 1;
    else
        b[10] = 1;
    b[36] = 6 * g + 4 < mappedSlots_.size() ? static_cast<uint32_t>(mappedSlots_[6 * g + 4]) : 0;
    b[37] = 6 * g + 5 < mappedSlots_.size() ? static_cast<uint32_t>(mappedSlots_[6 * g + 5]) : 0;
    // If the record just before carries this stage's label, the label moves to the new record and
    // the old one gets -3. The label thus stays on one record, the later of the two.
    int32_t label = -3;
    if (!records_.empty() && records_.back().label == static_cast<int32_t>(stage.kind)) {
        records_.back().label = -3;
        label = static_cast<int32_t>(stage.kind);
    }
    KernelBindings k;
    k.in0 = inId;
    if (width) {
        k.out2 = kWidthsResult;
        k.in5 = previousWidths;
    } else {
        k.out1 = pointsResult;
    }
    appendRecord(dispatchOf(kAffect, k, ceilDiv(strandCount_, 64), label), b);
}

// Picks the kernel and fills in the bindings and words that depend on the kind. Only Smooth
// changes groups; for other kinds the caller's value stands.
int32_t LookEngine::stageKernel(std::size_t s, const Stage& stage, const StageInputs* inputs, int32_t secondInput,
                                KernelBindings& bindings, uint64_t& groups, Block& block) {
    const uint64_t n = strandLimitOf(stage);
    switch (stage.kind) {
        case StageKind::Smooth:
            // On the host a group covers 64 strands and needs a scratch buffer; elsewhere each
            // strand is a group. For 130 strands that is 3 groups against 130.
            groups = runsOnHost() ? ceilDiv(n, 64) : n;
            if (runsOnHost()) bindings.in4 = scratchId(s, 0);
            return kSmooth;
        case StageKind::RestoreLength:
            // Mode 2 binds nothing extra. In other modes a stage without a second input (-1) uses
            // two scratch buffers, and one with it binds that input alone.
            if (stage.intWord(4) != 2) {
                bindings.in4 = stage.input2 == -1 ? scratchId(s, 0) : secondInput;
                if (stage.input2 == -1) bindings.in5 = scratchId(s, 1);
            }
            return kRestoreLength;
        case StageKind::BlendNeighbors:
            bindings.in4 = scratchId(s, 0);
            bindings.in5 = scratchId(s, 1);
            bindings.in6 = scratchId(s, 2);
            return kBlendNeighbors;
        case StageKind::Tangle:
            bindings.in4 = scratchId(s, 0);
            return kTangle;
        case StageKind::Flow: {
            const FlowInputs* flow = inputs ? inputs->flow.get() : nullptr;
            // The lines below dereference flow, so they rely on refuse not returning.
            if (!flow) refuse("Flow's field missing");
            bindings.in4 = scratchId(s, 0);
            bindings.in5 = scratchId(s, 1);
            bindings.in6 = scratchId(s, 2);
            // stageConstants writes words 8 to 10 and 52 to 55 too, so running it on this block
            // afterwards would undo these values.
            block[8] = flow->hasField ? 1 : 0;
            // The packed field's counts: per-vertex vectors, pins, sinks.
            block[9] = flow->vertexCount;
            block[10] = flow->sampleCount;
            block[52] = flow->pinCount;
            block[53] = flow->scalp ? 1 : 0;
            block[54] = 0;
            block[55] = 0;
            if (runsOnHost()) {
                block[54] = hosts_.add(HostKind::Flow, inputs->flow);
            }
            return kFlow;
        }
        default:
            refuse("a node this engine does not run");
    }
}

}  // namespace gpu
}  // namespace quorvane

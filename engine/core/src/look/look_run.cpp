/*
 * Turns a plan of hair stages into a list of GPU-style dispatches and buffer copies, then replays
 * that list in order. Planning comes first: ramps are gathered, each result's last reader is
 * found, and each stage is given a result buffer that no later reader still needs. Every stage
 * then appends records with their constant blocks, and the closing passes for frames, shown
 * points, uv widths and the point texture follow. The replay starts after all the blocks are
 * complete, because they are uploaded once and each dispatch finds its own by index. Records and
 * blocks must therefore stay in step: a copy has no block, a repeated dispatch has two, and any
 * other dispatch has one.
 */
#include <quorvane/collision/hair_grid.h>
#include <quorvane/look/interpolate_binding.h>
#include <quorvane/look/look_engine.h>
#include <quorvane/foundation/strand_set.h>

#include "look_engine_support.h"

#include <cmath>
#include <cstring>

namespace quorvane {
namespace gpu {

namespace {

// A dispatch that runs once over all its groups, whatever a counter holds,
// and is timed.
bool timedDirectDispatch(const DispatchRecord& r) {
    // A negative counter or indirect id means the record has none. Label -3 marks work that gets
    // no timestamp of its own, so such a record cannot be one half of a timed pair.
    return !r.copy && r.counterId < 0 && r.indirectId < 0 && r.repeat == 0 && r.label != -3;
}

}  // namespace

// The work falls into two halves. Up to the row shaping, the code reserves buffers and appends to
// records_ and blocks_; after beginTiming it walks records_ once and issues them. A stage's order
// in the plan is its order of execution, so helpers such as appendMappedFields and appendKeep must
// be called exactly where their work has to happen.
void LookEngine::runPlan(const StagePlan& plan, bool frames, const LookOutputs& outputs) {
    if (!strands_) refuse("no strands uploaded");
    // Hidden points matter only when results go to separate outputs. With inPlace set, the shown
    // list is ignored and the run covers all points.
    const bool useShown = !shownPoints_.empty() && !outputs.inPlace;
    if (useShown && outputs.pointTexture) refuse("a point texture of strands with hidden ones");
    const KernelSet need = planKernels(plan);
    for (int32_t k = 0; k < kKernelCount; ++k)
        if (need & kernelBit(k)) kernelReady(k, true);
    // Host objects named by this run's blocks only.
    hosts_.clear();
    prepareRun(plan, frames);
    // plan_ points at the caller's object for the length of this call and is cleared on the last
    // line, so nothing may follow it after the run.
    plan_ = &plan;
    records_.clear();
    blocks_.clear();
    hairGridOverflow_ = 0;

    const uint64_t pointBytes = pointCount_ * 12;
    if (useShown) {
        runPoints_ = shownPoints_.size();
        // The mark is stored as generation plus one, so a mark of zero does not match generation 0
        // and the list is still uploaded then.
        if (shownPointsGeneration_ != generation_ + 1) {
            upload(kShownPointsBuffer, shownPoints_.data(), shownPoints_.size() * 4, false);
            shownPointsGeneration_ = generation_ + 1;
        }
    } else {
        runPoints_ = pointCount_;
    }
    const uint64_t runBytes = runPoints_ * 12;
    // With hidden points the stages end in a separate full-size buffer, because the gather pass
    // later reads all points from it while writing the shown ones to kPointsResult.
    const int32_t finalId = useShown ? kAllPointsResult : kPointsResult;

    const std::size_t count = plan.stages.size();
    // Ramps of all stages share one table, and each stage keeps its own record into it. A second
    // ramp is always tabulated, while the first is tabulated only if the stage asks. A single zero
    // stands in when no stage adds an entry, so the upload is never empty.
    rampTable_.clear();
    ramps_.assign(count, RampRecord{});
    ramps2_.assign(count, RampRecord{});
    for (std::size_t s = 0; s < count; ++s) {
        ramps_[s] = appendRamp(plan.stages[s].ramp, plan.stages[s].tabulateRamp != 0);
        if (plan.stages[s].useRamp2) ramps2_[s] = appendRamp(plan.stages[s].ramp2, true);
    }
    if (rampTable_.empty()) rampTable_.push_back(0.0f);
    upload(kRampBuffer, rampTable_.data(), rampTable_.size() * 4, false);

    // Width stages hand their input points on unchanged, so the last stage of another kind is the
    // one that must write finalId. For the kinds Noise, Width, Width this is stage 0. With only
    // Width stages it stays -1 and no stage matches.
    int64_t lastNonWidth = -1;
    for (std::size_t s = 0; s < count; ++s)
        if (plan.stages[s].kind != StageKind::Width) lastNonWidth = static_cast<int64_t>(s);
    reservedStrandWords_ = false;
    for (const MappedParamRecord& m : mappedParams_)
        if (m.hasProgram && m.settings[2]) reservedStrandWords_ = true;
    if (reservedStrandWords_) reserve(kStrandWords, std::max<uint64_t>(4, strandCount_ * 4));

    const uint64_t strandGroups = ceilDiv(strandCount_, 64);
    const uint64_t pointGroups = ceilDiv(pointCount_, 256);
    // This map is built only for per-point kernels on strands without a uniform point count, and
    // again when the generation changes. It is appended before any stage so that those kernels
    // find it filled, and the end of the run recognises it as the front record.
    if (pointThreads_ && uniformPoints_ == 0 && pointCount_ > 0 && pointStrandsGeneration_ != generation_) {
        reserve(kPointStrandsBuffer, pointCount_ * 4);
        Block b{};
        b[0] = static_cast<uint32_t>(strandCount_);
        b[2] = static_cast<uint32_t>(pointCount_);
        KernelBindings k;
        k.out1 = kPointStrandsBuffer;
        appendRecord(dispatchOf(kPointStrands, k, strandGroups, -6), b);
    }

    // Holds the index of the last stage that reads each result. Zero means no reader, which works
    // because a reader always comes after its source and so has an index of at least 1.
    std::vector<uint64_t> lastReader(count, 0);
    groupStart_.assign(count, 0);
    for (std::size_t s = 0; s < count; ++s) {
        const Stage& stage = plan.stages[s];
        // An input of -1 means the run's input points. Any other index must be lower than the
        // stage's own, since the stages run in list order and a later result would not exist yet.
        for (int64_t in : {stage.input, stage.input2}) {
            if (in == -1) continue;
            if (in < 0 || in >= static_cast<int64_t>(s)) refuse("a node takes the result of one after it");
            lastReader[in] = s;
        }
        // Neighbouring stages with the same node form a group, and each member stores the index of
        // the group's first stage.
        groupStart_[s] = s > 0 && plan.stages[s - 1].node == stage.node ? groupStart_[s - 1] : s;
        const bool lastOfGroup = s + 1 == count || plan.stages[s + 1].node != stage.node;
        // A kept result needs the group's input again at its last stage, so that input is held
        // until then. If stages 3 to 5 form a group fed by stage 2, lastReader[2] becomes at least
        // 5, and the picks of stages 3 to 5 pass over that buffer.
        if (lastOfGroup && stage.keepResult) {
            const int64_t in = plan.stages[groupStart_[s]].input;
            if (in >= 0) lastReader[in] = std::max<uint64_t>(lastReader[in], s);
        }
    }

    resultOf_.assign(count, kInputPointsBuffer);
    // Chooses the buffer a stage writes its points to; a and b are its inputs, or -1. The last
    // stage that changes points gets finalId, which saves a copy at the end. Others get the first
    // of three working buffers that is neither an input nor still awaited.
    auto pick = [&](std::size_t s, int32_t a, int32_t b) {
        if (static_cast<int64_t>(s) == lastNonWidth) {
            if (finalId != kPointsResult) reserve(finalId, pointBytes);
            return finalId;
        }
        for (int32_t id : {5, 6, 23}) {
            if (id == a || id == b) continue;
            bool busy = false;
            // A buffer is busy while any earlier stage's result lies in it with a reader at s or
            // later. Say stage 1's result is in 6 and is last read by stage 7: stage 4, reading
            // from 5, then gets 23. A Width stage lists its input's buffer as its own result, so
            // readers of the Width stage also keep that buffer busy.
            for (std::size_t j = 0; j < s && !busy; ++j)
                busy = resultOf_[j] == static_cast<uint32_t>(id) && lastReader[j] >= s;
            if (!busy) {
                reserve(id, pointBytes);
                return id;
            }
        }
        refuse("no buffer free for a node's result");
    };

    bool widthsStarted = false;
    for (std::size_t s = 0; s < count; ++s) {
        const Stage& stage = plan.stages[s];
        const StageInputs* inputs = inputsOf(s);
        const int32_t inId = stage.input < 0 ? kInputPointsBuffer : static_cast<int32_t>(resultOf_[stage.input]);
        Block block = stageConstants(s);
        // Fields mapped onto this stage's parameters are appended ahead of the stage's own
        // dispatch, as the replay keeps the order of the list.
        appendMappedFields(s, inId);
        const int32_t kind = static_cast<int32_t>(stage.kind);
        const uint64_t L = strandLimitOf(stage);
        switch (stage.kind) {
            case StageKind::Width: {
                int32_t previous = kInputWidths;
                // The width kernel writes over kWidthsResult. If an earlier Width stage has filled
                // it and this stage has to keep part of that, the old widths are copied aside
                // first. For the first Width stage the input widths serve as the previous ones and
                // need no copy.
                if (stage.keepResult && stage.keepWidths && widthsStarted) {
                    reserve(scratchId(s, 0), pointCount_ * 4);
                    DispatchRecord c;
                    c.kernel = kCopyRecord;
                    c.copy = 1;
                    c.label = -3;
                    c.copySource = kWidthsResult;
                    c.copyDestination = scratchId(s, 0);
                    c.copyBytes = pointCount_ * 4;
                    records_.push_back(c);
                    previous = scratchId(s, 0);
                }
                widthsStarted = true;
                // On the host, a caller that supplies its own widths output needs no buffer
                // reserved for them here.
                if (!(runsOnHost() && outputs.widths)) reserve(kWidthsResult, pointCount_ * 4);
                KernelBindings k;
                k.in0 = inId;
                k.out1 = kWidthsResult;
                const bool perPoint = pointThreads_;
                appendRecord(
                    dispatchOf(perPoint ? kWidthPoints : kWidth, k, perPoint ? pointGroups : strandGroups, kind),
                    block);
                appendKeep(s, -1, previous);
                resultOf_[s] = static_cast<uint32_t>(inId);
                break;
            }
            // Joins two point ranges at strand k: points before it come from the stage's input,
            // and points from it on come from the branch or the run's input points. With offsets
            // 0, 10, 20, 30 and k = 2, a is 20, so 240 bytes are the head and the last 120 bytes
            // are the tail. A negative k counts as 0, and one past the end is held to
            // strandCount_.
            case StageKind::Merge: {
                const int32_t word = stage.intWord(4);
                const uint64_t k = word < 0 ? 0 : static_cast<uint64_t>(word);
                const uint64_t a = strands_->offsets()[std::min<uint64_t>(k, strandCount_)];
                const bool branch = inputs && inputs->branch;
                int32_t result = inId;
                // A separate buffer is taken when the result must land in finalId or when a branch
                // would be written into buffer 2. Otherwise result stays inId, the head is already
                // in place and only the tail is copied.
                if ((static_cast<int64_t>(s) == lastNonWidth && inId != finalId) || (branch && inId == 2)) {
                    result = pick(s, inId, -1);
                    // The guard is needed because the replay reads a copy of 0 bytes as a copy of
                    // all points.
                    if (a > 0) {
                        DispatchRecord c;
                        c.kernel = kCopyRecord;
                        c.copy = 1;
                        c.label = -3;
                        c.copySource = inId;
                        c.copyDestination = result;
                        c.copyBytes = a * 12;
                        c.sourceOffset = 0;
                        records_.push_back(c);
                    }
                }
                if (result != 2 && pointCount_ > a) {
                    DispatchRecord c;
                    c.kernel = kCopyRecord;
                    c.copy = 1;
                    c.label = -3;
                    c.copySource = branch ? scratchId(s, 0) : kInputPointsBuffer;
                    c.copyDestination = result;
                    c.copyBytes = (pointCount_ - a) * 12;
                    c.destinationOffset = a * 12;
                    // The offset is given explicitly for the branch, whose points start at 0 in
                    // its own buffer. A negative source offset would be replaced by the
                    // destination offset in the replay.
                    c.sourceOffset = branch ? 0 : static_cast<int64_t>(a * 12);
                    records_.push_back(c);
                }
                resultOf_[s] = static_cast<uint32_t>(result);
                break;
            }
            case StageKind::Cull:
            case StageKind::Split:
            case StageKind::Mirror: {
                // With a branch, the layout kernel places the branch's points, and its widths too
                // if the branch's plan writes any; word 9 tells the kernel that widths are bound.
                if (inputs && inputs->branch && stage.branch) {
                    const int32_t result = pick(s, inId, -1);
                    KernelBindings k;
                    k.in0 = scratchId(s, 0);
                    k.out1 = result;
                    k.in4 = scratchId(s, 2);
                    if (stage.branch->plan && stage.branch->plan->writesWidths()) {
                        k.in5 = scratchId(s, 1);
                        k.out2 = kWidthsResult;
                        block[9] = 1;
                        if (!(runsOnHost() && outputs.widths)) reserve(kWidthsResult, pointCount_ * 4);
                    }
                    appendRecord(dispatchOf(kLayout, k, strandGroups, kind), block);
                    resultOf_[s] = static_cast<uint32_t>(result);
                } else {
                    // Without a branch the result is the run's input points, whatever inId was. If
                    // this is the last stage to give points, they are copied to finalId so that
                    // the closing passes find them there.
                    resultOf_[s] = kInputPointsBuffer;
                    if (static_cast<int64_t>(s) == lastNonWidth) {
                        DispatchRecord c;
                        c.kernel = kCopyRecord;
                        c.copy = 1;
                        c.label = -3;
                        c.copySource = kInputPointsBuffer;
                        c.copyDestination = finalId;
                        c.copyBytes = pointBytes;
                        reserve(finalId, pointBytes);
                        records_.push_back(c);
                        resultOf_[s] = static_cast<uint32_t>(finalId);
                    }
                }
                break;
            }
            case StageKind::SelfCollide:
            case StageKind::Static: {
                if (!inputs || !inputs->hairGrid || !inputs->hairGrid->layout) refuse("the hair grid's layout missing");
                const int32_t result = pick(s, inId, -1);
                appendHairGrid(s, inId, result, widthsStarted);
                appendKeep(s, result, -1);
                resultOf_[s] = static_cast<uint32_t>(result);
                break;
            }
            default: {
                const bool second = stage.kind == StageKind::Blend || stage.input2 != -1;
                // A Blend without a second input blends with the run's input points. For other
                // kinds -1 means there is no second source, and pick then has one buffer fewer to
                // avoid.
                const int32_t o =
                    second ? (stage.input2 == -1 ? kInputPointsBuffer : static_cast<int32_t>(resultOf_[stage.input2]))
                           : -1;
                const int32_t t = pick(s, inId, o);
                KernelBindings k;
                k.in0 = inId;
                k.out1 = t;
                uint64_t groups = strandGroups;
                int32_t kernel = -1;
                switch (stage.kind) {
                    case StageKind::Interpolate: {
                        kernel = kInterpolate;
                        k.in4 = scratchId(s, 0);
                        k.in5 = scratchId(s, 1);
                        const bool clearance = inputs && inputs->interpolate && inputs->interpolate->clearance;
                        if (clearance) k.in6 = scratchId(s, 2);
                        if (reservedStrandWords_) k.out3 = kStrandWords;
                        // The divisor is the number of strands a group takes. For a limit of 100
                        // strands that is 2 groups on the host, and elsewhere 25 groups, or 50
                        // once word 4 reaches 33.
                        groups =
                            runsOnHost() ? ceilDiv(L, 64) : (stage.intWord(4) < 33 ? ceilDiv(L, 4) : ceilDiv(L, 2));
                        break;
                    }
                    case StageKind::Length:
                        kernel = kLength;
                        break;
                    case StageKind::Clump: {
                        const ClumpInputs* clump = inputs ? inputs->clump.get() : nullptr;
                        const uint64_t c = clump ? clump->clumpCount : 0;
                        StageState& state = stageStates_[s];
                        if (c > 0) {
                            const bool curves = clump->centreCurves != nullptr;
                            // Sharing needs more than one clump, an extra list and a positive
                            // amount. It then takes three steps: centres into scratch 5, kShare
                            // from there into scratch 1, and a second centres pass over scratch 1.
                            // The shaping flag in word 9 is held back to that last pass, so
                            // shaping acts on the shared centres.
                            const bool share = !curves && clump->extraList && stage.floatWord(10) > 0.0f && c > 1;
                            const bool shaped = stage.floatWord(2) > 0.0f || stage.floatWord(3) > 0.0f;
                            // Given curves do not depend on the stage's points, so their centres
                            // are made once and the flag in the stage's state skips the pass
                            // afterwards. Centres taken from points must follow the points and are
                            // made in every run.
                            if (!(curves && state.centresDone)) {
                                Block cb = block;
                                cb[8] = static_cast<uint32_t>(c);
                                cb[9] = share ? 0 : (shaped ? 1 : 0);
                                cb[10] = curves ? 1 : 0;
                                cb[11] = share ? 0 : 1;
                                KernelBindings ck;
                                if (clump->centresRun) {
                                    ck.in0 = scratchId(s, 6);
                                    ck.offsets = scratchId(s, 7);
                                } else {
                                    ck.in0 = inId;
                                }
                                ck.out1 = share ? scratchId(s, 5) : scratchId(s, 1);
                                if (!curves) ck.in4 = scratchId(s, 2);
                                appendRecord(dispatchOf(kCenters, ck, ceilDiv(c, 64), -3), cb);
                                if (curves) state.centresDone = true;
                            }
                            if (share) {
                                Block sb = block;
                                sb[8] = static_cast<uint32_t>(c);
                                KernelBindings sk;
                                sk.in0 = scratchId(s, 5);
                                sk.in4 = scratchId(s, 4);
                                sk.out1 = scratchId(s, 1);
                                appendRecord(dispatchOf(kShare, sk, ceilDiv(c, 64), -3), sb);
                                Block cb = block;
                                cb[8] = static_cast<uint32_t>(c);
                                cb[9] = shaped ? 1 : 0;
                                cb[10] = 1;
                                cb[11] = 1;
                                KernelBindings ck;
                                ck.out1 = scratchId(s, 1);
                                appendRecord(dispatchOf(kCenters, ck, ceilDiv(c, 64), -3), cb);
                            }
                        }
                        kernel = kClump;
                        k.in4 = scratchId(s, 0);
                        k.in5 = scratchId(s, 1);
                        break;
                    }
                    case StageKind::Noise: {
                        // Words 5 and 6 both being set calls for the whole-strand kernel, even
                        // where per-point kernels are in use.
                        const bool perPoint = pointThreads_ && !(stage.intWord(5) != 0 && stage.intWord(6) != 0);
                        kernel = perPoint ? kNoisePoints : kNoise;
                        if (perPoint) groups = pointGroups;
                        break;
                    }
                    case StageKind::Curl: {
                        kernel = kCurl;
                        if (runsOnHost()) groups = ceilDiv(L, 256);
                        if (stage.intWord(6) != 0) {
                            const CurlInputs* curl = inputs ? inputs->curl.get() : nullptr;
                            if (!curl) refuse("Curl's clumps missing");
                            if (stage.intWord(4) == 3 && widthsStarted)
                                refuse("a coil by clump on widths the run makes");
                            if (curl->clumpCount > 0) {
                                // The axes are written to scratch 3 before the curl, which reads
                                // them as in5. The pass works on a copy of the block, so the clump
                                // count in word 8 does not reach the curl's own constants.
                                Block ab = block;
                                ab[8] = static_cast<uint32_t>(curl->clumpCount);
                                KernelBindings ak;
                                ak.in0 = inId;
                                ak.out1 = scratchId(s, 3);
                                ak.in4 = scratchId(s, 1);
                                ak.in5 = scratchId(s, 2);
                                appendRecord(dispatchOf(kCurlAxes, ak, ceilDiv(curl->clumpCount, 2), -3), ab);
                            }
                            k.in4 = scratchId(s, 0);
                            k.in5 = scratchId(s, 3);
                            k.in6 = scratchId(s, 2);
                        } else if (stage.intWord(4) == 3 && widthsStarted) {
                            block[11] = 1;
                            k.in4 = kWidthsResult;
                        }
                        break;
                    }
                    case StageKind::Part:
                        kernel = kPart;
                        k.in4 = scratchId(s, 0);
                        break;
                    case StageKind::Gravity:
                        kernel = kGravity;
                        break;
                    case StageKind::Flyaway:
                        kernel = kFlyaway;
                        break;
                    case StageKind::Wind:
                        kernel = kWind;
                        break;
                    case StageKind::Collide: {
                        kernel = kCollide;
                        const CollideInputs* collide = inputs->collide.get();
                        k.in6 = scratchId(s, 0);
                        block[10] = collide->surfaceMask;
                        if (collide->hostMask != 0) {
                            block[11] = collide->hostMask;
                            block[54] = hosts_.add(HostKind::Collider, collide->host);
                            block[55] = 0;
                        }
                        // This setting needs one word per strand from a first pass before the
                        // points can be settled. Off the host, the kernel runs twice from the same
                        // inId: the first pass fills scratch 1, and the second reads it with word
                        // 9 set and writes the points again. The host gets a single dispatch with
                        // that buffer bound.
                        if (stage.floatWord(9) > 0.0f) {
                            reserve(scratchId(s, 1), std::max<uint64_t>(4, strandCount_ * 4));
                            k.out2 = scratchId(s, 1);
                            if (!runsOnHost()) {
                                appendRecord(dispatchOf(kCollide, k, groups, -3), block);
                                Block second2 = block;
                                second2[9] = 1;
                                KernelBindings k2 = k;
                                k2.out2 = -1;
                                k2.in4 = scratchId(s, 1);
                                appendRecord(dispatchOf(kCollide, k2, groups, kind), second2);
                                // Both passes are already appended, and a negative kernel keeps
                                // the shared append below from adding a third.
                                kernel = -2;
                            }
                        }
                        break;
                    }
                    case StageKind::Blend: {
                        const bool perPoint = pointThreads_ && stage.intWord(4) == 0;
                        kernel = perPoint ? kBlendPoints : kBlend;
                        if (perPoint) groups = pointGroups;
                        k.in4 = inputs && inputs->lookB && runsOnHost() ? scratchId(s, 0) : o;
                        break;
                    }
                    case StageKind::Bend:
                        kernel = kBend;
                        k.in4 = scratchId(s, 0);
                        break;
                    case StageKind::Direction:
                        kernel = kDirection;
                        k.in4 = scratchId(s, 0);
                        break;
                    case StageKind::Transform:
                        kernel = kTransform;
                        k.in4 = scratchId(s, 0);
                        break;
                    case StageKind::Displace:
                        kernel = kDisplace;
                        k.in4 = scratchId(s, 0);
                        break;
                    case StageKind::Twist: {
                        kernel = kTwist;
                        const TwistInputs* twist = inputs->twist.get();
                        block[8] = twist->axes ? 1 : 0;
                        block[9] = static_cast<uint32_t>(twist->count);
                        block[48] = bitsOf(1.0f / 31.0f);
                        // Axes that the inputs do not supply are made from the current points and
                        // written to scratch 1, where the twist reads them in either case.
                        if (!twist->axes && twist->count > 0) {
                            KernelBindings ak;
                            ak.in0 = inId;
                            ak.out1 = scratchId(s, 1);
                            ak.in4 = scratchId(s, 2);
                            appendRecord(dispatchOf(kTwistAxes, ak, ceilDiv(twist->count, 2), -3), block);
                        }
                        k.in4 = scratchId(s, 0);
                        k.in5 = scratchId(s, 1);
                        break;
                    }
                    case StageKind::Jiggle:
                        kernel = kJiggle;
                        k.in4 = scratchId(s, 0);
                        k.in5 = scratchId(s, 1);
                        if (runsOnHost() && inputs->jiggle->lagMatrices) k.in6 = scratchId(s, 2);
                        break;
                    case StageKind::MeshCut:
                        kernel = kMeshCut;
                        k.in4 = scratchId(s, 0);
                        block[9] = inputs->meshCut->meshData && !inputs->meshCut->meshData->empty() ? 1 : 0;
                        break;
                    default:
                        kernel = stageKernel(s, stage, inputs, o, k, groups, block);
                        break;
                }
                if (kernel >= 0) appendRecord(dispatchOf(kernel, k, groups, kind), block);
                // The clearance walk must be the very next record after the interpolation and
                // share its out1, since the replay pairs the two only then. Working in place, its
                // scratch buffer shrinks to 4 bytes, and word 55 tells the kernel so.
                if (stage.kind == StageKind::Interpolate && block[11] != 0) {
                    reserve(scratchId(s, 4), outputs.inPlace ? 4 : pointBytes);
                    Block wb = block;
                    wb[53] = stageStates_[s].partialWalk && !outputs.inPlace ? 1 : 0;
                    wb[55] = outputs.inPlace ? 1 : 0;
                    KernelBindings wk = k;
                    wk.in0 = -1;
                    wk.out2 = -1;
                    wk.out3 = scratchId(s, 4);
                    appendRecord(dispatchOf(kClearance, wk, strandGroups, -5), wb);
                }
                appendKeep(s, t, -1);
                resultOf_[s] = static_cast<uint32_t>(t);
                break;
            }
        }
    }

    outputsBound_ = bindOutputs(outputs, frames, runBytes, runPoints_ * 8);
    int32_t lastId = count == 0 ? kInputPointsBuffer : static_cast<int32_t>(resultOf_[count - 1]);
    // The points still lie in the input buffer if there are no stages, or only stages that leave
    // them there. They are copied so that kPointsResult is filled; with hidden points the gather
    // does that, and in place no copy is wanted.
    if (lastId == kInputPointsBuffer && !useShown && !outputs.inPlace) {
        DispatchRecord c;
        c.kernel = kCopyRecord;
        c.copy = 1;
        c.label = -3;
        c.copySource = kInputPointsBuffer;
        c.copyDestination = kPointsResult;
        c.copyBytes = pointBytes;
        records_.push_back(c);
        lastId = kPointsResult;
    }
    resultId_ = lastId;
    if (frames) {
        Block b{};
        b[0] = static_cast<uint32_t>(strandCount_);
        b[1] = static_cast<uint32_t>(uniformPoints_);
        b[2] = static_cast<uint32_t>(pointCount_);
        KernelBindings k;
        k.in0 = lastId;
        // Frames are computed on all points, since a shown point's neighbours may be hidden. They
        // go to 15, 16 and 17 first and are then gathered into 10, 11 and 12.
        if (useShown) {
            for (int32_t id : {15, 16, 17}) reserve(id, pointBytes);
            k.out1 = 15;
            k.out2 = 16;
            k.out3 = 17;
        } else {
            k.out1 = 10;
            k.out2 = 11;
            k.out3 = 12;
        }
        appendRecord(
            dispatchOf(pointThreads_ ? kLinesPoints : kLines, k, pointThreads_ ? pointGroups : strandGroups, -1), b);
    }
    if (useShown) {
        Block b{};
        b[0] = static_cast<uint32_t>(strandCount_);
        b[2] = static_cast<uint32_t>(runPoints_);
        b[8] = frames ? 1 : 0;
        KernelBindings k;
        k.in0 = lastId;
        k.out1 = kPointsResult;
        k.in4 = kShownPointsBuffer;
        if (frames) {
            k.in5 = 15;
            k.in6 = 16;
            k.out2 = 10;
            k.out3 = 11;
        }
        // One gather moves up to three buffers. Points and two of the frame buffers go in the
        // first, and the third frame buffer needs a second gather with word 8 cleared.
        appendRecord(dispatchOf(kGather, k, ceilDiv(runPoints_, 256), -2), b);
        if (frames) {
            Block b2 = b;
            b2[8] = 0;
            KernelBindings k2;
            k2.in0 = 17;
            k2.in4 = kShownPointsBuffer;
            k2.out1 = 12;
            appendRecord(dispatchOf(kGather, k2, ceilDiv(runPoints_, 256), -2), b2);
        }
        lastId = kPointsResult;
    }
    const bool writesWidths = plan.writesWidths();
    uvWidthsWritten_ = false;
    if (writesWidths && outputs.uvWidths && hasBuffer(kUvWidthsBuffer)) {
        Block b{};
        b[0] = static_cast<uint32_t>(strandCount_);
        b[2] = static_cast<uint32_t>(runPoints_);
        b[8] = useShown ? 1 : 0;
        KernelBindings k;
        k.in0 = kWidthsResult;
        if (useShown) k.in4 = kShownPointsBuffer;
        k.out1 = kUvWidthsBuffer;
        appendRecord(dispatchOf(kUvWidths, k, ceilDiv(runPoints_, 256), -2), b);
        uvWidthsWritten_ = true;
    }
    if (outputs.pointTexture) {
        if (outputs.pointTextureWidth <= 0)
            refuse(("the point texture's width is " + std::to_string(outputs.pointTextureWidth)).c_str());
        Block b{};
        b[0] = static_cast<uint32_t>(strandCount_);
        b[1] = static_cast<uint32_t>(uniformPoints_);
        b[2] = static_cast<uint32_t>(pointCount_);
        b[8] = static_cast<uint32_t>(outputs.pointTextureWidth);
        KernelBindings k;
        k.in0 = lastId;
        k.in4 = writesWidths ? kWidthsResult : kInputWidths;
        k.writesTexture = true;
        appendRecord(dispatchOf(pointThreads_ ? kPointsTexturePoints : kPointsTexture, k,
                                pointThreads_ ? pointGroups : strandGroups, -4),
                     b);
    }

    // Rows of groups: every block learns its dispatch's groups per row.
    std::vector<std::pair<uint32_t, uint32_t>> shape(records_.size(), {0, 0});
    std::vector<uint32_t> firstBlock(records_.size(), 0);
    std::size_t used = 0;
    for (std::size_t i = 0; i < records_.size(); ++i) {
        const DispatchRecord& r = records_[i];
        if (r.copy) continue;
        const uint64_t g = r.groups;
        uint64_t x = 0;
        uint64_t y = 0;
        if (g > 0) {
            // Groups are laid out in rows, as one dimension has a limit. With a row limit of
            // 65535, 100000 groups become 65535 by 2, which is more than were asked for. Word 44
            // gives the kernel the row length, from which it can work out a group's running
            // number.
            x = std::min<uint64_t>(maxGroupsPerRow_, g);
            y = ceilDiv(g, x);
            if (y > 65535) refuse("more points than a dispatch takes");
        }
        shape[i] = {static_cast<uint32_t>(x), static_cast<uint32_t>(y)};
        firstBlock[i] = static_cast<uint32_t>(used);
        const std::size_t n = r.repeat ? 2 : 1;
        for (std::size_t j = 0; j < n && used + j < blocks_.size(); ++j)
            blocks_[used + j][44] = static_cast<uint32_t>(x);
        used += n;
    }
    // Catches a record and its blocks getting out of step, which would make every later dispatch
    // read another one's constants.
    if (used != blocks_.size()) refuse("the dispatches' constants are out of step");
    if (view_)
        for (Block& b : blocks_) b[63] = (b[63] & ~0xffu) | 1u;

    beginTiming();
    // All blocks go up in one call, so any change to a block has to be made before this line.
    setConstants(blocks_.data(), blocks_.size(), sizeof(Block));
    timingLabels_.clear();
    timestamp(0);
    // V is the index of the next timestamp. A label spans V - 1 to V, so the time of untimed
    // records counts towards the next labelled one.
    uint64_t V = 1;
    for (std::size_t i = 0; i < records_.size(); ++i) {
        const DispatchRecord& r = records_[i];
        if (r.copy) {
            const uint64_t bytes = r.copyBytes ? r.copyBytes : pointBytes;
            const uint64_t from = r.sourceOffset < 0 ? r.destinationOffset : static_cast<uint64_t>(r.sourceOffset);
            copy(r.copySource, r.copyDestination, bytes, from, r.destinationOffset);
            continue;
        }
        // The clearance walk right behind the blend of the same strands, while
        // they are in cache: each strand's walk reads only its own points.
        if (r.kernel == kInterpolate && i + 1 < records_.size()) {
            const DispatchRecord& w = records_[i + 1];
            const bool pairs = w.kernel == kClearance && timedDirectDispatch(r) && timedDirectDispatch(w) &&
                               shape[i] == shape[i + 1] && w.bindings.out1 == r.bindings.out1;
            // A false return means that nothing was paired, and the record goes on to the ordinary
            // path. On success two labels are used: V, handed to the call, divides them, V + 1
            // closes the second, and the walk's record is skipped.
            if (pairs && dispatchPair(r.kernel, firstBlock[i], r.bindings, w.kernel, firstBlock[i + 1], w.bindings,
                                      shape[i].first, shape[i].second, V)) {
                timingLabels_.push_back({r.label, V - 1, V});
                timingLabels_.push_back({w.label, V, V + 1});
                timestamp(V + 1);
                V += 2;
                ++i;
                continue;
            }
        }
        // A record whose counter is below its minimum is skipped, but its label is still stamped
        // below, so the timings keep the same entries.
        const bool run = r.counterId < 0 || counterAtLeast(r.counterId, static_cast<uint32_t>(r.counterMinimum));
        if (run) {
            const uint32_t x = shape[i].first;
            const uint32_t y = shape[i].second;
            if (r.indirectId < 0) {
                if (r.repeat)
                    dispatchRepeated(r.kernel, firstBlock[i], r.bindings, x, y, r.repeat);
                else
                    dispatch(r.kernel, firstBlock[i], r.bindings, x, y);
            } else {
                const uint64_t times = std::max<uint64_t>(1, r.repeat);
                for (uint64_t j = 0; j < times; ++j) {
                    // Odd rounds use the record's second block and the next counter word. With a
                    // repeat of 3 the blocks go first, second, first. The group count is fetched
                    // anew each round, so a round can depend on what the one before it left.
                    const uint32_t odd = (j % 2 == 1 && r.repeat) ? 1 : 0;
                    const uint64_t n = groupsFromCounter(r.indirectId, r.indirectWord + static_cast<int32_t>(odd),
                                                         r.itemsPerGroup, r.groups);
                    if (n == 0) continue;
                    // Rows must keep the length x that word 44 was given. With x = 1000, 2500
                    // groups run as 1000 by 3, while 300 fit in a single shorter row.
                    const uint64_t xs = std::min<uint64_t>(std::max<uint32_t>(x, 1), n);
                    dispatch(r.kernel, firstBlock[i] + odd, r.bindings, static_cast<uint32_t>(xs),
                             static_cast<uint32_t>(ceilDiv(n, xs)));
                }
            }
        }
        if (r.label != -3) {
            timingLabels_.push_back({r.label, V - 1, V});
            timestamp(V);
            ++V;
        }
    }
    if (!outputsBound_) copyOutputs(frames, runBytes);
    // The map counts as current only after its dispatch has been replayed, so a run refused while
    // planning leaves it to be built again.
    if (!records_.empty() && records_.front().kernel == kPointStrands && !records_.front().copy)
        pointStrandsGeneration_ = generation_;
    // Label -2 closes the timing and takes in the copying of outputs. Stamps 0 to V have been
    // used, hence the count of V + 1.
    timingLabels_.push_back({-2, V - 1, V});
    timestamp(V);
    endTiming(V + 1);
    for (std::size_t s = 0; s < count; ++s) {
        const Stage& stage = plan.stages[s];
        if (stage.kind == StageKind::Interpolate && inputsOf(s) && inputsOf(s)->interpolate &&
            inputsOf(s)->interpolate->clearance && !outputs.inPlace)
            stageStates_[s].walked = true;
        if ((stage.kind == StageKind::SelfCollide || stage.kind == StageKind::Static) && hasBuffer(scratchId(s, 1))) {
            // Word 16 of the grid's header counts what did not fit.
            const std::vector<uint8_t> header = readBack(scratchId(s, 1), 68);
            uint32_t overflow;
            std::memcpy(&overflow, header.data() + 64, 4);
            hairGridOverflow_ = std::max(hairGridOverflow_, overflow);
        }
    }
    timestampCount_ = V + 1;
    // Timings are only marked as pending here, and the old ones are cleared so that they are not
    // taken for this run's.
    timingsPending_ = true;
    lastTimings_ = LookTimings{};
    outputPointsId_ = kPointsResult;
    framesWritten_ = frames;
    widthsWritten_ = writesWidths;
    plan_ = nullptr;
}

}  // namespace gpu
}  // namespace quorvane

// The plan's check before a run: each stage's inputs judged against its kind
// and the strands, and the lists its records point into uploaded when new.

#include <quorvane/look/interpolate_binding.h>
#include <quorvane/look/look_engine.h>
#include <quorvane/look/look_inputs.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/strand_set.h>

#include "look_engine_support.h"

#include <cstring>

namespace quorvane {
namespace gpu {

// Looks through the live states, one per plan position, and then the parked ones of kinds a
// position held before. A match is by the addresses of the two grids, in order, so equal contents
// at other addresses do not count, nor do the same two grids swapped.
bool LookEngine::holdsCollideFields(const void* first, const void* second) const {
    const int32_t kind = static_cast<int32_t>(StageKind::Collide);
    const auto holds = [&](const StageState& state) {
        return state.kind == kind && state.keys[0] == first && state.keys[1] == second;
    };
    for (std::size_t s = 0; s < stageStates_.size(); ++s)
        if (holds(stageStates_[s]) && hasBuffer(scratchId(s, 0))) return true;
    for (const auto& parked : parkedStates_)
        if (holds(parked.second.state) && parked.second.buffers[0].buffer) return true;
    return false;
}

// Answers for slot k, 0 to 7, of position s under the given kind. The live buffer counts only
// while the position has that kind now; otherwise the parked entry for the pair is asked, and 0
// means nothing is held.
uint64_t LookEngine::heldScratchBytes(std::size_t s, StageKind kind, int k) const {
    const int32_t want = static_cast<int32_t>(kind);
    // s may lie past the states sized by the last checkPlan, so the bound is tested before the
    // state is read.
    if (s < stageStates_.size() && stageStates_[s].kind == want) return hostBufferBytes(scratchId(s, k));
    const auto it = parkedStates_.find({s, want});
    return it == parkedStates_.end() ? 0 : it->second.buffers[k].bytes;
}

// Keys 4 and 5 name the two float lists that stand behind slot 4, and both must match by address
// for the buffer there to count as held.
bool LookEngine::holdsHairGridFloats(std::size_t s, StageKind kind, const void* floor, const void* band) const {
    const int32_t want = static_cast<int32_t>(kind);
    const auto holds = [&](const StageState& state) {
        return state.kind == want && state.keys[4] == floor && state.keys[5] == band;
    };
    // A position that has this kind now is answered from its live state alone. Parked entries need
    // no look then, as checkPlan erases the entry of a kind when it brings that kind back.
    if (s < stageStates_.size() && stageStates_[s].kind == want)
        return holds(stageStates_[s]) && hasBuffer(scratchId(s, 4));
    const auto it = parkedStates_.find({s, want});
    return it != parkedStates_.end() && holds(it->second.state) && it->second.buffers[4].buffer;
}

// Walks the stages in order and leaves each one's scratch slots filled for the run. For each
// position it first settles which kind's state and buffers are live, then handles stages that run
// a branch on a sibling engine, then judges the rest by kind. A refusal throws partway, so stages
// before it keep the uploads and keys they were given. The plan is kept by address in plan_, not
// copied.
void LookEngine::checkPlan(const StagePlan& plan) {
    walkPartial_ = false;
    walkChanged_ = 0;
    walkStrands_ = 0;
    plan_ = &plan;
    // States belong to positions in the plan, not to stage objects. They outlive a run, which is
    // what lets an unchanged list be found by its key and not uploaded again.
    stageStates_.resize(plan.stages.size());
    siblings_.resize(plan.stages.size());
    for (std::size_t s = 0; s < plan.stages.size(); ++s) {
        const Stage& stage = plan.stages[s];
        // The inputs list may be shorter than the stages. A stage without an entry gets null, so
        // each case below has to test inputs before reading it.
        const StageInputs* inputs = s < plan.inputs.size() ? &plan.inputs[s] : nullptr;
        // L is the strand count that this stage's per-strand lists are measured against, such as 4
        // * L floats for Part's sides.
        const uint64_t L = strandLimitOf(stage);
        const uint64_t P = pointLimitOf(stage);
        const int32_t kind = static_cast<int32_t>(stage.kind);
        StageState& state = stageStates_[s];
        // The same slot numbers and keys mean different things to different kinds, so a change of
        // kind must not leave the old ones in place.
        if (state.kind != kind) {
            // An engine on the host sets the old kind's state and buffers aside. Going from Curl
            // to Clump and back to Curl at one position then finds Curl's buffers again; any other
            // engine drops them and uploads anew.
            if (runsOnHost()) {
                if (state.kind >= 0) {
                    Parked parked;
                    parked.state = std::move(state);
                    for (int k = 0; k < 8; ++k) parked.buffers[k] = takeBuffer(scratchId(s, k));
                    // The kind is read from parked, since state has been moved from by now. The
                    // entry is keyed by position and kind, so one position can have several kinds
                    // parked.
                    parkedStates_[{s, parked.state.kind}] = std::move(parked);
                }
                // Cleared before the lookup, so that a kind with nothing parked starts with no
                // keys.
                state = StageState();
                state.kind = kind;
                auto it = parkedStates_.find({s, kind});
                if (it != parkedStates_.end()) {
                    // State and buffers come back together, because the keys describe what those
                    // eight buffers hold. The lists are still compared below, and one that changed
                    // meanwhile is uploaded.
                    state = std::move(it->second.state);
                    for (int k = 0; k < 8; ++k) putBuffer(scratchId(s, k), std::move(it->second.buffers[k]));
                    parkedStates_.erase(it);
                }
            } else {
                state = StageState();
                state.kind = kind;
                for (int k = 0; k < 8; ++k) dropBuffer(scratchId(s, k));
            }
        }
        // A sibling engine is let go once its stage has neither a branch nor a run for Clump's
        // centers. While either remains it stays in place.
        const bool hasBranch = kind >= 26 && kind <= 29 && stage.branch;
        const bool hasCentres = stage.kind == StageKind::Clump && inputs && inputs->clump && inputs->clump->centresRun;
        if (!hasBranch && !hasCentres) siblings_[s].reset();

        if (kind >= 27 && kind <= 29 && stage.branch) {
            // Layout and branch are tested before the sibling runs, so a plan lacking one is
            // refused without that work. The first test also covers null inputs for the lines
            // after it.
            if (!inputs || !inputs->layout) refuse("a Cull's, Split's or Mirror's layout missing");
            if (!inputs->branch) refuse("a branch run on a sibling has no strands");
            LookEngine& sibling = runBranch(s, *inputs->branch);
            // The layout has 8 words for each strand of this engine: two strands need 16 words,
            // and 8 are refused.
            if (inputs->layout->size() != 8 * strandCount_)
                refuse("a Cull's, Split's or Mirror's layout is for other strands");
            // The sibling's result is borrowed, not copied, and only after runBranch, as resultId_
            // names the buffer its run ended in.
            borrowBuffer(scratchId(s, 0), sibling, sibling.resultId_);
            if (sibling.widthsWritten_) borrowBuffer(scratchId(s, 1), sibling, kWidthsResult);
            uploadIfNew(s, 2, ownerOf(inputs->layout), inputs->layout->data(), inputs->layout->size() * 4, 4, false);
            // The switch below is skipped, since it judges stages by the inputs they take without
            // a branch.
            continue;
        }
        if (stage.kind == StageKind::Merge && stage.branch) {
            // Integer word 4 gives k, the strand of this engine from which input b's strands
            // begin. A negative word counts as 0.
            const int32_t word = stage.intWord(4);
            const uint64_t k = word < 0 ? 0 : static_cast<uint64_t>(word);
            if (!inputs || !inputs->branch) refuse("a branch run on a sibling has no strands");
            LookEngine& sibling = runBranch(s, *inputs->branch);
            // The first point that belongs to b. Offsets can be read at k equal to the strand
            // count, where they give the end of the points. With no strands, a view in use or k
            // too large, the point count is taken, so only a sibling without points could fit.
            const uint64_t first = strands_ && k <= strandCount_ && !view_ ? strands_->offsets()[k] : pointCount_;
            // With 2 strands of 3 points and k = 1, first is 3 and the sibling must have 1 strand
            // and 3 points. The test of k comes first because the unsigned subtraction after it
            // would wrap for a larger k.
            if (!(strandCount_ >= k && sibling.strandCount_ == strandCount_ - k &&
                  sibling.pointCount_ == pointCount_ - first))
                refuse("a Merge's input b's run is for other strands");
            borrowBuffer(scratchId(s, 0), sibling, sibling.resultId_);
            if (sibling.widthsWritten_) borrowBuffer(scratchId(s, 1), sibling, kWidthsResult);
            continue;
        }

        // The cases follow one pattern: sizes are checked against L or the clump count first, then
        // a list goes up only if its address differs from the key or its buffer is gone.
        switch (stage.kind) {
            case StageKind::Interpolate: {
                const InterpolateInputs* interp = inputs ? inputs->interpolate.get() : nullptr;
                // Has to come before the next line, which reads interp and its guide rows without
                // a test. Missing ones must already be refused in here.
                uploadBinding(s, interp, stage);
                const InterpolateGuideRows& rows = *interp->guideRows;
                if (interp->tubes && !runsOnHost()) refuse("Interpolate's tubes are the CPU engine's");
                // Slot 1 holds guide rows and tubes joined in one buffer, so a change of either
                // rebuilds the whole of it.
                if (state.keys[1] != interp->guideRows.get() || state.keys[3] != interp->tubes.get() ||
                    !hasBuffer(scratchId(s, 1))) {
                    const std::size_t guides = rows.restRoots.size();
                    const std::size_t n = static_cast<std::size_t>(rows.n);
                    // Each guide's record, then its row's words, at places known
                    // beforehand: filled on every core.
                    const std::size_t rowed = n > 0 ? std::min(guides, rows.offsets.size() / n) : 0;
                    const bool host = runsOnHost();
                    // The host's rows are blocks of four samples, 12 floats each, with n rounded
                    // up: n = 5 takes 2 blocks or 24 floats, where the plain layout takes 15.
                    const std::size_t perRow = host ? (n + 3) / 4 * 12 : 3 * n;
                    std::vector<float> words(8 * guides + rowed * perRow, 0.0f);
                    // No lock is needed: guide g writes just its own 8 record words and its own
                    // row, and the vector has its full size already.
                    parallelRange(
                        0, guides,
                        [&](std::size_t g) {
                            writeGuideRecord(rows, g, words.data() + 8 * g);
                            if (g >= rowed) return;
                            const Vec3f* pts = rows.offsets.data() + g * n;
                            float* out = words.data() + 8 * guides + g * perRow;
                            if (host) {
                                for (std::size_t b = 0; b < (n + 3) / 4; ++b)
                                    for (int l = 0; l < 4; ++l) {
                                        // Lanes past the last sample repeat it. For n = 5 the
                                        // second block reads sample 4 in all four lanes, so no
                                        // lane reads beyond the row.
                                        const Vec3f& pt = pts[std::min(n - 1, 4 * b + l)];
                                        out[12 * b + l] = pt.x;
                                        out[12 * b + 4 + l] = pt.y;
                                        out[12 * b + 8 + l] = pt.z;
                                    }
                            } else {
                                for (std::size_t j = 0; j < n; ++j) {
                                    out[3 * j] = pts[j].x;
                                    out[3 * j + 1] = pts[j].y;
                                    out[3 * j + 2] = pts[j].z;
                                }
                            }
                        },
                        64);
                    state.wordOffsets[2] = 0;
                    if (interp->tubes) {
                        // Taken before the tubes are appended, so it is the word where they begin.
                        state.wordOffsets[2] = static_cast<int32_t>(words.size());
                        for (uint32_t w : *interp->tubes) {
                            float f;
                            // The bits are copied, not converted. A cast to float would change the
                            // integers a tube word holds, as large ones have no exact float.
                            std::memcpy(&f, &w, 4);
                            words.push_back(f);
                        }
                    }
                    // Rows begin right after the records: at word 24 for 3 guides.
                    state.wordOffsets[3] = static_cast<int32_t>(8 * guides);
                    if (words.empty()) words.push_back(0.0f);
                    upload(scratchId(s, 1), words.data(), words.size() * 4, false);
                    state.keys[1] = interp->guideRows.get();
                    // The owner is stored beside the address. If the list were freed, a new one
                    // could be given the same address and pass for the old.
                    state.owners[1] = ownerOf(interp->guideRows);
                    state.keys[3] = interp->tubes.get();
                    state.owners[3] = ownerOf(interp->tubes);
                    runMegabytes_ += words.size() * 4.0 / 1e6;
                }
                if (interp->clearance) {
                    const InterpolateClearance& c = *interp->clearance;
                    // A clearance in host mode may come without a grid. It passes here on any
                    // engine, and one that is not on the host refuses it later, in the stage loop.
                    if (!c.grid && !c.hostMode) refuse("Interpolate's clearance field missing");
                    if (c.walkGraph && !interp->walk) refuse("Interpolate's walk over a deformed scalp has no cursors");
                    // The key is the clearance object, not its grid or graph. A new grid needs a
                    // new object, as one changed in place would go unnoticed.
                    if (state.keys[2] != interp->clearance.get() || !hasBuffer(scratchId(s, 2))) {
                        std::vector<uint32_t> words;
                        if (c.grid) words = *c.grid;
                        // The graph follows the grid in one buffer: after a grid of 20 words it
                        // starts at word 20. Without a graph the offset is 0.
                        state.wordOffsets[1] = c.walkGraph ? static_cast<int32_t>(words.size()) : 0;
                        if (c.walkGraph) words.insert(words.end(), c.walkGraph->begin(), c.walkGraph->end());
                        if (words.empty()) words.push_back(0);
                        upload(scratchId(s, 2), words.data(), words.size() * 4, false);
                        state.keys[2] = interp->clearance.get();
                        state.owners[2] = ownerOf(interp->clearance);
                    }
                }
                // Called on each check, also when none of the buffers above had to be replaced.
                walkStep(s, stage, *interp);
                break;
            }
            case StageKind::Clump: {
                const ClumpInputs* clump = inputs ? inputs->clump.get() : nullptr;
                if (!clump || !clump->clumpOfStrand || clump->clumpOfStrand->size() != L)
                    refuse("Clump's centers are for other strands");
                const uint64_t c = clump->clumpCount;
                // Normals are 3 floats a clump and variation is 4, both tightly packed here and
                // spread into the table below.
                if (!clump->normals || clump->normals->size() != 3 * c) refuse("Clump's centers' normals missing");
                if (!clump->variation || clump->variation->size() != 4 * c) refuse("Clump's variation missing");
                uploadIfNew(s, 0, ownerOf(clump->clumpOfStrand), clump->clumpOfStrand->data(),
                            clump->clumpOfStrand->size() * 4, 4, false);
                // Each curve has 96 floats, which is 32 points of three. Without curves, one
                // chosen centre a clump is required instead.
                if (clump->centreCurves && clump->centreCurves->size() != 96 * c)
                    refuse("Clump's centers do not match its curves");
                if (!clump->centreCurves && (!clump->chosenCentres || clump->chosenCentres->size() != c))
                    refuse("Clump's centers chosen missing");
                // The key is the address of whichever source is in use, so changing from chosen
                // centres to curves also rebuilds the table.
                const void* tableKey = clump->centreCurves ? static_cast<const void*>(clump->centreCurves.get())
                                                           : static_cast<const void*>(clump->chosenCentres.get());
                if (state.keys[1] != tableKey || state.keys[5] != clump->variation.get() ||
                    !hasBuffer(scratchId(s, 1))) {
                    // The table has 424 floats a clump, laid out by field. For one clump the curve
                    // is at 0 to 95, the normal at 384 and the variation at 388; the rest stays
                    // zero. At least one float is kept so that no clumps still gives a buffer.
                    std::vector<float> table(std::max<uint64_t>(1, 424 * c), 0.0f);
                    if (clump->centreCurves)
                        std::copy(clump->centreCurves->begin(), clump->centreCurves->end(), table.begin());
                    for (uint64_t k = 0; k < c; ++k) {
                        // Normals go from 3 floats to a stride of 4, and the fourth stays 0.
                        for (int a = 0; a < 3; ++a) table[384 * c + 4 * k + a] = (*clump->normals)[3 * k + a];
                        for (int a = 0; a < 4; ++a) table[388 * c + 4 * k + a] = (*clump->variation)[4 * k + a];
                    }
                    upload(scratchId(s, 1), table.data(), table.size() * 4, true);
                    state.keys[1] = tableKey;
                    state.owners[1] =
                        clump->centreCurves ? ownerOf(clump->centreCurves) : ownerOf(clump->chosenCentres);
                    state.keys[5] = clump->variation.get();
                    state.owners[5] = ownerOf(clump->variation);
                    // The upload has replaced what slot 1 held, so centres worked out from an
                    // earlier table no longer count.
                    state.centresDone = false;
                }
                if (!clump->centreCurves)
                    uploadIfNew(s, 2, ownerOf(clump->chosenCentres), clump->chosenCentres->data(),
                                clump->chosenCentres->size() * 4, 4, false);
                if (clump->extraList) {
                    uploadIfNew(s, 4, ownerOf(clump->extraList), clump->extraList->data(), clump->extraList->size() * 4,
                                4, false);
                    reserve(scratchId(s, 5), std::max<uint64_t>(4, 384 * c));
                }
                // Uses the sibling that hasCentres kept above. Its result and its offsets are
                // borrowed after its run, into slots 6 and 7.
                if (clump->centresRun) {
                    LookEngine& sibling = runBranch(s, *clump->centresRun);
                    borrowBuffer(scratchId(s, 6), sibling, sibling.resultId_);
                    borrowBuffer(scratchId(s, 7), sibling, kOffsetsBuffer);
                }
                // Set on each pass from the clump count, also when the table was kept. One clump
                // gives 96, 388 and 392.
                state.wordOffsets[1] = static_cast<int32_t>(96 * c);
                state.wordOffsets[2] = static_cast<int32_t>(388 * c);
                state.wordOffsets[3] = static_cast<int32_t>(392 * c);
                break;
            }
            case StageKind::Curl:
                // Only a nonzero word 6 makes Curl need clump lists. At 0 the stage passes without
                // inputs and uploads nothing.
                if (stage.intWord(6) != 0) {
                    const CurlInputs* curl = inputs ? inputs->curl.get() : nullptr;
                    if (!curl || !curl->clumpOfStrand || curl->clumpOfStrand->size() != L || !curl->clumpMembers ||
                        !curl->clumpFrames)
                        refuse("Curl's clumps are for other strands");
                    uploadIfNew(s, 0, ownerOf(curl->clumpOfStrand), curl->clumpOfStrand->data(),
                                curl->clumpOfStrand->size() * 4, 4, false);
                    uploadIfNew(s, 1, ownerOf(curl->clumpMembers), curl->clumpMembers->data(),
                                curl->clumpMembers->size() * 4, 4, false);
                    reserve(scratchId(s, 3), std::max<uint64_t>(4, 2304 * curl->clumpCount));
                    uploadIfNew(s, 2, ownerOf(curl->clumpFrames), curl->clumpFrames->data(),
                                curl->clumpFrames->size() * 4, 4, false);
                }
                break;
            case StageKind::Part: {
                const PartInputs* part = inputs ? inputs->part.get() : nullptr;
                if (!part || !part->sides || part->sides->size() != 4 * L) refuse("Part's sides are for other strands");
                uploadIfNew(s, 0, ownerOf(part->sides), part->sides->data(), part->sides->size() * 4, 4, false);
                break;
            }
            case StageKind::Collide: {
                const CollideInputs* collide = inputs ? inputs->collide.get() : nullptr;
                // An empty list of grids is allowed, but missing inputs, more than two grids, or a
                // null or empty grid are not.
                bool ok = collide && collide->grids.size() <= 2;
                if (ok)
                    for (const auto& grid : collide->grids) ok = ok && grid && !grid->empty();
                if (!ok) refuse("Collide's fields missing");
                // Surfaces chosen by hostMask need an engine on the host and one root for each
                // strand.
                if (collide->hostMask != 0 && (!runsOnHost() || !collide->host || !collide->host->strandRoots ||
                                               collide->host->strandRoots->size() != L))
                    refuse("Collide's deformed surfaces are the CPU engine's, with each strand's root");
                if (collide->grids.size() == 1) {
                    uploadIfNew(s, 0, ownerOf(collide->grids[0]), collide->grids[0]->data(),
                                collide->grids[0]->size() * 4, 4, true);
                    state.wordOffsets[0] = 0;
                } else if (collide->grids.size() == 2) {
                    if (state.keys[0] != collide->grids[0].get() || state.keys[1] != collide->grids[1].get() ||
                        !hasBuffer(scratchId(s, 0))) {
                        // Two grids are joined in slot 0, and the second begins at the size of the
                        // first: grids of 20 and 30 words give offset 20.
                        std::vector<uint32_t> both(*collide->grids[0]);
                        both.insert(both.end(), collide->grids[1]->begin(), collide->grids[1]->end());
                        upload(scratchId(s, 0), both.data(), both.size() * 4, false);
                        state.keys[0] = collide->grids[0].get();
                        state.owners[0] = ownerOf(collide->grids[0]);
                        state.keys[1] = collide->grids[1].get();
                        state.owners[1] = ownerOf(collide->grids[1]);
                    }
                    state.wordOffsets[0] = static_cast<int32_t>(collide->grids[0]->size());
                } else {
                    uploadIfNew(s, 0, nullptr, nullptr, 0, 4, false);
                }
                // Records how many grids slot 0 holds, as its first offset is 0 for a single grid
                // and is not set at all for none.
                state.wordOffsets[1] = static_cast<int32_t>(collide->grids.size());
                break;
            }
            case StageKind::SelfCollide:
            case StageKind::Static:
                uploadHairGrid(s, stage, inputs);
                break;
            default: {
                // The remaining kinds are checked here first; those with no branch below need
                // nothing more.
                checkStageInputs(s, stage, inputs);
                const bool shaper = stage.kind == StageKind::Bend || stage.kind == StageKind::Direction ||
                                    stage.kind == StageKind::Transform || stage.kind == StageKind::Displace;
                if (shaper) {
                    const RootInputs* roots = inputs ? inputs->roots.get() : nullptr;
                    if (roots) {
                        if (!roots->rows || roots->rows->size() != 8 * L)
                            refuse("a shaper's roots are for other strands");
                        uploadIfNew(s, 0, ownerOf(roots->rows), roots->rows->data(), roots->rows->size() * 4, 4, false);
                    } else {
                        // Rows can be made here only by an engine on the host, and only when the
                        // stage covers just the strands this engine holds, since they are filled
                        // from strands_.
                        if (!runsOnHost() || L != strandCount_) refuse("a shaper's roots are for other strands");
                        // These rows have no list whose address could be a key. They are made from
                        // the strands, so the generation tells whether they are still current.
                        if (state.rootsGeneration != generation_ || !hasBuffer(scratchId(s, 0))) {
                            float* rows =
                                reinterpret_cast<float*>(mapForWrite(scratchId(s, 0), std::max<uint64_t>(1, L) * 32));
                            std::memset(rows, 0, std::max<uint64_t>(1, L) * 32);
                            // The rows a planned run is given, U direction
                            // included: the operator path and the preview
                            // must build the same root frames.
                            fillRootRows(*strands_, frameScalp_, rows, view_.get());
                            // The buffer no longer holds a list from a plan. An old key left here
                            // could match when that list comes back and keep these rows in its
                            // place.
                            state.keys[0] = nullptr;
                            state.owners[0].reset();
                            state.rootsGeneration = generation_;
                        }
                    }
                } else if (stage.kind == StageKind::Twist) {
                    const TwistInputs* twist = inputs ? inputs->twist.get() : nullptr;
                    if (!twist || !twist->strandAxes || twist->strandAxes->size() != 4 * L ||
                        (!twist->axes && !twist->clumpMembers))
                        refuse("Twist's axes are for other strands");
                    uploadIfNew(s, 0, ownerOf(twist->strandAxes), twist->strandAxes->data(),
                                twist->strandAxes->size() * 4, 16, false);
                    if (twist->axes) {
                        uploadIfNew(s, 1, ownerOf(twist->axes), twist->axes->data(), twist->axes->size() * 4, 4, true);
                        dropBuffer(scratchId(s, 2));
                    } else {
                        // Without ready axes the slot only gets room for them, and the key is
                        // cleared so that a later list of axes is uploaded.
                        reserve(scratchId(s, 1), std::max<uint64_t>(4, 388 * twist->count));
                        state.keys[1] = nullptr;
                        uploadIfNew(s, 2, ownerOf(twist->clumpMembers), twist->clumpMembers->data(),
                                    twist->clumpMembers->size() * 4, 4, true);
                    }
                } else if (stage.kind == StageKind::Jiggle) {
                    const JiggleInputs* jiggle = inputs ? inputs->jiggle.get() : nullptr;
                    if (!jiggle || !jiggle->rootsOnLag || jiggle->rootsOnLag->size() != 4 * L || !jiggle->lagFrames)
                        refuse("Jiggle's lags are for other strands");
                    uploadIfNew(s, 0, ownerOf(jiggle->rootsOnLag), jiggle->rootsOnLag->data(),
                                jiggle->rootsOnLag->size() * 4, 16, false);
                    uploadIfNew(s, 1, ownerOf(jiggle->lagFrames), jiggle->lagFrames->data(),
                                jiggle->lagFrames->size() * 4, 4, false);
                    // The matrices are optional and only taken on the host; elsewhere they are
                    // ignored, not refused.
                    if (runsOnHost() && jiggle->lagMatrices)
                        uploadIfNew(s, 2, ownerOf(jiggle->lagMatrices), jiggle->lagMatrices->data(),
                                    jiggle->lagMatrices->size() * 8, 8, true);
                } else if (stage.kind == StageKind::MeshCut) {
                    const MeshCutInputs* cut = inputs ? inputs->meshCut.get() : nullptr;
                    // The inputs must be there, but their mesh data may be null, which gives an
                    // empty upload.
                    if (!cut) refuse("MeshCut's mesh missing");
                    if (cut->meshData)
                        uploadIfNew(s, 0, ownerOf(cut->meshData), cut->meshData->data(), cut->meshData->size() * 4, 4,
                                    false);
                    else
                        uploadIfNew(s, 0, nullptr, nullptr, 0, 4, false);
                }
                break;
            }
        }
        (void)P;
    }
}

}  // namespace gpu
}  // namespace quorvane

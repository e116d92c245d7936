// The rest-pose inputs of a groom that follows its animated scalp: the graph
// runs on the scalp's rest pose, so while only the pose changes its inputs
// keep their keys and the cached results serve every frame.

#include <quorvane/session/groom_session.h>

#include "corrective_key.h"

#include <quorvane/guides/guide.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/session/part_lines.h>
#include <quorvane/session/pose_carry.h>
#include <quorvane/graph/scalp_history.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <utility>

namespace quorvane {

// Sets following_ and refreshes the rest-pose copy of each graph input. Each copy is guarded by
// its own key or source pointer, so that a change to one input leaves the others standing. The
// early returns leave following_ false and the earlier copies in place. activeParts_ and
// activeFlow_ must be set by then, as both are dereferenced unchecked.
void GroomSession::prepareFollow(std::vector<SessionMessage>& messages) {
    following_ = false;
    if (!data_.followScalp || !evaluatedScalp_) return;
    const ScalpMesh& scalp = *evaluatedScalp_;
    if (!scalp.hasRest()) {
        // The notice is given once. The flag falls again when a scalp with a rest pose arrives, so
        // losing the rest pose later is reported anew.
        if (!saidNoRestPose_)
            messages.push_back(
                SessionMessage{"followScalp: the scalp has no rest pose (give the groom a rest mesh); "
                               "the groom evaluates on the scalp as it is",
                               false});
        saidNoRestPose_ = true;
        return;
    }
    saidNoRestPose_ = false;
    // On a scalp that lies at rest the ordinary inputs are already the rest inputs, so nothing
    // needs carrying.
    if (scalp.points == scalp.restPoints) return;
    following_ = true;

    const uint64_t restKey = scalp.restHash();
    // Only the rest points' hash decides here. A new pose keeps the same restScalp_ object and
    // with it every key below that contains restStamp.
    if (!restScalp_ || restKey != restScalpKey_) {
        restScalp_ = scalpAtRest(scalp);
        restScalpKey_ = restKey;
    }
    const uint64_t restStamp = restScalp_->contentHash;

    const uint64_t hierarchyKey = hashCombine(hierarchySerial_, restStamp);
    if (!workingHierarchy_) {
        restHierarchy_.reset();
        restHierarchyKey_ = hierarchyKey;
    } else if (!restHierarchy_ || hierarchyKey != restHierarchyKey_) {
        // The evaluation moves guides, so it works on a copy and leaves workingHierarchy_ as it is
        // on the posed scalp.
        auto placed = std::make_shared<GuideHierarchy>(*workingHierarchy_);
        placed->evaluate(restScalp_.get());
        restHierarchy_ = std::move(placed);
        restHierarchyKey_ = hierarchyKey;
    }

    // Poses and correctives applied at rest. The poses are given on the scalp
    // as it is, so only with poses does the pose of the scalp enter the key:
    // without them a pose change rebuilds nothing here.
    const bool poses = data_.guidePoses != nullptr;
    const bool correctives = !correctives_.empty();
    uint64_t key = hashCombine(0x6c1b5e0f3a9d2471ull,
                               static_cast<uint64_t>(reinterpret_cast<std::uintptr_t>(restHierarchy_.get())));
    key = hashCombine(key, restHierarchyKey_);
    key = hashCombine(key, poses ? hashCombine(scalp.contentHash, guidePosesHash_) : 0);
    // Time enters the key only when there are correctives; without them playback does not disturb
    // it.
    if (correctives) {
        key = hashCorrectiveState(key, correctivesSerial_, correctiveWeightsSet_, correctiveWeights_, time_);
    }
    if (previewHierarchy_ || !posedRestValid_ || key != posedRestKey_ || posedRestSource_ != restHierarchy_) {
        posedRestKey_ = key;
        posedRestValid_ = true;
        posedRestSource_ = restHierarchy_;
        // A stroke's guides are drawn on the scalp as it is.
        restPreview_ = previewHierarchy_ ? carryHierarchy(*previewHierarchy_, *restScalp_, scalp) : nullptr;
        const std::shared_ptr<const GuideHierarchy> start = previewHierarchy_ ? restPreview_ : restHierarchy_;
        // A final preview already has its poses and correctives in it, so it skips this branch and
        // is used as carried.
        if (start && !previewFinal_ && (poses || correctives)) {
            // Poses and correctives change points in place; the copy keeps the start hierarchy
            // unposed for the next rebuild.
            auto h = std::make_shared<GuideHierarchy>(*start);
            if (poses) {
                const auto carried = carryGuidePoses(data_.guidePoses, *start, *restScalp_, scalp);
                applyGuidePoses(*h, *carried, restScalp_.get());
            }
            if (correctives) {
                // The weights are applied to a copy, otherwise each rebuild would multiply them
                // onto layers that were already weighted.
                Correctives weighted = correctives_;
                if (correctiveWeightsSet_)
                    applyCorrectiveWeights(weighted.layers, [this](int32_t slot) {
                        const auto found = correctiveWeights_.find(slot);
                        // A slot without an entry counts as weight 1, so its layer acts in full.
                        return found == correctiveWeights_.end() ? 1.0f : found->second;
                    });
                weighted.apply(*h, time_, restScalp_.get());
            }
            posedRestHierarchy_ = std::move(h);
        } else {
            posedRestHierarchy_ = start;
        }
    }

    const PartSet& parts = *activeParts_;
    const uint64_t partsKey = hashCombine(parts.contentHash(), restStamp);
    if (parts.empty()) {
        // The key is left alone here. When parts return, the test for a null pointer rebuilds them
        // even if the key is the same as before.
        restPartLines_.reset();
    } else if (!restPartLines_ || partsKey != restPartLinesKey_) {
        restPartLines_ = makePartLines(parts, *restScalp_);
        restPartLinesKey_ = partsKey;
    }
    const FlowSet& flow = *activeFlow_;
    const uint64_t flowKey = hashCombine(flow.contentHash(), restStamp);
    if (flow.empty()) {
        restFlowField_.reset();
    } else if (!restFlowField_ || flowKey != restFlowFieldKey_) {
        restFlowField_ = makeFlowField(flow, *restScalp_);
        restFlowFieldKey_ = flowKey;
    }

    // These guides are pinned to the posed scalp, so unlike the copies above they are carried
    // again for every new pose. Pointers serve as the keys: both sources are replaced as objects
    // when they change.
    if (rootedGuides_ != restGuidesFrom_ || evaluatedScalp_ != restGuidesScalp_ || !restGuides_) {
        restGuides_ = rootedGuides_ ? carryGuides(rootedGuides_, *restScalp_, scalp) : nullptr;
        restGuidesFrom_ = rootedGuides_;
        restGuidesScalp_ = evaluatedScalp_;
    }
    // The history frames are carried by the same rule, and a missing history clears the carried
    // one.
    if (graphHistory_ != restHistoryFrom_ || evaluatedScalp_ != restHistoryScalp_) {
        restHistory_ = graphHistory_ ? carryScalpHistory(*graphHistory_, *restScalp_, scalp) : nullptr;
        restHistoryFrom_ = graphHistory_;
        restHistoryScalp_ = evaluatedScalp_;
    }
}

}  // namespace quorvane

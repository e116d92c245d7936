// The active guide hierarchy: the rooted guides with the host's poses and the
// weighted correctives applied, rebuilt only when its key moves, and the
// guides with the poses alone.

#include <quorvane/session/groom_session.h>

#include "corrective_key.h"

#include <quorvane/guides/correctives.h>
#include <quorvane/guides/guide.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/white_space.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace quorvane {

void applyGuidePoses(GuideHierarchy& hierarchy, const GuideSet& poses, const ScalpMesh* scalp) {
    std::vector<uint64_t> replaced;
    for (const Guide& pose : poses.guides) {
        if (pose.points.size() < 2 || !hierarchy.findGuide(pose.id)) continue;
        hierarchy.replacePoints(pose.id, pose.points);
        replaced.push_back(pose.id);
    }
    if (!replaced.empty()) hierarchy.evaluateDescendants(scalp, replaced);
}

// The active hierarchy is rebuilt only when its key moves (or a preview is
// drawn); without poses or correctives it is the source object itself.
void GroomSession::updateActiveHierarchy() {
    const std::shared_ptr<const GuideHierarchy> source = previewHierarchy_ ? previewHierarchy_ : rootGuides();
    if (previewFinal_) {
        activeHierarchy_ = source;
        activeKeyValid_ = false;
        return;
    }
    const bool applyPoses = data_.guidePoses && source;
    const bool applyCorrectives = source && !correctives_.empty();
    uint64_t key = 0xfa2b2244ade500ebull;
    key = hashCombine(key, static_cast<uint64_t>(reinterpret_cast<std::uintptr_t>(source.get())));
    key = hashCombine(key, rootedSerial_);
    key = hashCombine(key, evaluatedScalp_ ? evaluatedScalp_->shapeHash : 0);
    key = hashCombine(key, applyPoses ? guidePosesHash_ : 0);
    if (applyCorrectives) {
        key = hashCorrectiveState(key, correctivesSerial_, correctiveWeightsSet_, correctiveWeights_, time_);
    }
    if (!previewHierarchy_ && activeKeyValid_ && key == activeKey_ && source == activeSource_) return;
    activeKey_ = key;
    activeKeyValid_ = true;
    activeSource_ = source;
    posedHierarchy_ = source;
    activeHierarchy_ = source;
    if (!applyPoses && !applyCorrectives) return;
    auto h = std::make_shared<GuideHierarchy>(*source);
    if (applyPoses) {
        applyGuidePoses(*h, *data_.guidePoses, evaluatedScalp_.get());
        posedHierarchy_ = applyCorrectives ? nullptr : h;
    }
    if (applyCorrectives) {
        if (correctiveWeightsSet_) {
            Correctives weighted = correctives_;
            applyCorrectiveWeights(weighted.layers, [this](int32_t slot) {
                const auto found = correctiveWeights_.find(slot);
                return found == correctiveWeights_.end() ? 1.0f : found->second;
            });
            weighted.apply(*h, time_, evaluatedScalp_.get());
        } else {
            correctives_.apply(*h, time_, evaluatedScalp_.get());
        }
    }
    activeHierarchy_ = std::move(h);
}

std::shared_ptr<const GuideHierarchy> GroomSession::hierarchy() {
    if (!workingHierarchy_ && !previewHierarchy_) return nullptr;
    if (hierarchyFromText_ && isBlankText(data_.hierarchyJson) && !previewHierarchy_) return nullptr;
    refreshScalp();
    updateActiveHierarchy();
    return activeHierarchy_;
}

std::shared_ptr<const GuideHierarchy> GroomSession::posedGuides() {
    if (!posedHierarchy_ && data_.guidePoses) {
        const auto& source = previewHierarchy_ ? previewHierarchy_ : rootedHierarchy_;
        if (source) {
            auto posed = std::make_shared<GuideHierarchy>(*source);
            applyGuidePoses(*posed, *data_.guidePoses, evaluatedScalp_.get());
            posedHierarchy_ = std::move(posed);
        }
    }
    return posedHierarchy_;
}

}  // namespace quorvane

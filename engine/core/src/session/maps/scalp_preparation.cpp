// The scalp the graph grows on, brought up to date with what the host handed
// in: the named scalps joined, the vertex maps laid on the cage, the cage
// refined, guides and the hierarchy rooted on it, and the parts and flow bound
// to it. Each result keeps what it was made from and is rebuilt only when that
// changed, so a scalp that only moves rebuilds as little as possible.

#include <quorvane/session/groom_session.h>

#include <quorvane/guides/guide.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/session/part_lines.h>
#include <quorvane/graph/scalp_history.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/scalp/joined_scalps.h>
#include <quorvane/scalp/subdivision.h>
#include <quorvane/foundation/white_space.h>

#include <algorithm>
#include <utility>

namespace quorvane {
namespace {

constexpr const char* kTopologyMismatch =
    "the scalp's vertex order or triangles differ from the groom's: strands are rooted again by position";

// Meshes are compared by pointer, not by content, and order counts: the same names in another
// order make the lists differ. The size test runs first and keeps std::equal from reading past the
// end of b.
bool sameNamedScalps(const std::vector<NamedScalp>& a, const std::vector<NamedScalp>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) {
               return x.first == y.first && x.second == y.second;
           });
}

}  // namespace

// Without a rest pose the current points serve as the rest, and a copy is returned, so the result
// does not depend on how long the caller's mesh lives.
std::shared_ptr<const ScalpMesh> scalpAtRest(const ScalpMesh& mesh) {
    if (!mesh.hasRest()) return copyScalpMesh(mesh);
    return std::make_shared<const ScalpMesh>(mesh.withPoints(mesh.restPoints));
}

std::shared_ptr<const ScalpMesh> copyScalpMesh(const ScalpMesh& mesh) {
    return std::make_shared<const ScalpMesh>(mesh);
}

std::shared_ptr<const FlowField> makeFlowField(const FlowSet& flow, const ScalpMesh& scalp) {
    return std::make_shared<const FlowField>(flow, scalp);
}

// With no named scalps, or no main scalp, the stored scalp is passed through as the same pointer
// and the join cache is dropped. Otherwise the result is the cached join, the cached join with new
// points, or a full join, tried in that order.
std::shared_ptr<const ScalpMesh> GroomSession::combinedScalp() {
    if (data_.scalps.empty() || !data_.scalp) {
        combined_.reset();
        combinedFromScalp_.reset();
        combinedFromScalps_.clear();
        return data_.scalp;
    }
    if (combined_ && combinedFromScalp_ == data_.scalp && sameNamedScalps(combinedFromScalps_, data_.scalps))
        return combined_;
    std::shared_ptr<const ScalpMesh> joined;
    // A pose change of the sources moves only the points of the joined mesh.
    bool onlyPoints = combined_ && combinedFromScalp_ && combinedFromScalps_.size() == data_.scalps.size() &&
                      data_.scalp->sameExceptPoints(*combinedFromScalp_);
    // Names must match position by position as well as topology, because the point copy below
    // relies on the pieces following each other as they did in the cached join.
    for (std::size_t i = 0; onlyPoints && i < data_.scalps.size(); ++i)
        onlyPoints = data_.scalps[i].first == combinedFromScalps_[i].first &&
                     data_.scalps[i].second->sameExceptPoints(*combinedFromScalps_[i].second);
    if (onlyPoints) {
        // Points go in as the main scalp's first, then those of each entry in list order. An entry
        // with no piece of its name in the cached join added no points there, so it is passed
        // over.
        std::vector<Vec3f> points = data_.scalp->points;
        for (const NamedScalp& entry : data_.scalps)
            if (combined_->pieceNamed(entry.first))
                points.insert(points.end(), entry.second->points.begin(), entry.second->points.end());
        // A count that does not match means the points cannot be laid on the cached triangles;
        // joined then stays null and the full join runs.
        if (points.size() == combined_->points.size())
            joined = std::make_shared<const ScalpMesh>(combined_->withPoints(std::move(points)));
    }
    combined_ = joined ? joined : combineScalps(data_.scalp, data_.scalps);
    combinedFromScalp_ = data_.scalp;
    combinedFromScalps_ = data_.scalps;
    return combined_;
}

// Runs the stages in order: topology check, join, vertex maps, subdivision. It may be called as
// often as wanted: the error list is rebuilt from kept verdicts and warnings, so a repeated call
// reports the same errors instead of adding them twice.
void GroomSession::refreshScalp() {
    scalpErrors_.clear();
    if (!scalpMapsError_.empty()) scalpErrors_.push_back(scalpMapsError_);

    // The topology is tested again only when it changed.
    if (data_.scalp && data_.scalpFingerprint != 0) {
        // The key describes the mesh alone, so the kept verdict also outlives a change of the
        // stored fingerprint unless topologyKey_ is changed along with it.
        const uint64_t key = hashCombine(data_.scalp->topologyHash, data_.scalp->triangles.size());
        if (key != topologyKey_) {
            topologyKey_ = key;
            topologyMismatch_ = data_.scalp->topologyFingerprint() != data_.scalpFingerprint;
        }
        if (topologyMismatch_) scalpErrors_.push_back(kTopologyMismatch);
    }

    const std::shared_ptr<const ScalpMesh> joined = combinedScalp();
    std::shared_ptr<const ScalpMesh> leveled;
    const int32_t levels = scalpSubdivisionLevels(joined, &leveled);
    if (!joined) {
        cage_.reset();
        cageFrom_.reset();
        cageKey_ = cageMapsKey_ = 0;
    } else {
        const std::vector<float>* preview = previewVertexValues_.get();
        // Zero when the subdivision step hands back the joined mesh itself; otherwise the pieces
        // of the mesh it gave take part in the key, so a change of them lays the maps again.
        const uint64_t pieceKey = leveled != joined ? leveled->piecesHash : 0;
        // The preview enters by its serial, which spares hashing its values on each refresh. This
        // key leaves the shape out, so it can tell a moved scalp from one whose maps changed.
        const uint64_t mapsKey = hashCombine(hashCombine(scalpMapsHash_, preview ? previewSerial_ : 0), pieceKey);
        const uint64_t key = hashCombine(joined->contentHash, mapsKey);
        if (!cage_ || key != cageKey_) {
            // The shortcut needs a cage that is a mesh of its own. When no map was laid the cage
            // can be the joined scalp itself, and copying it here would lose that identity, which
            // spares a second mesh.
            if (cage_ && cage_ != cageFrom_ && cageFrom_ && mapsKey == cageMapsKey_ &&
                joined->sameExceptPoints(*cageFrom_)) {
                // The colour sets stay; only the pose moved.
                cage_ = std::make_shared<const ScalpMesh>(cage_->withPoints(joined->points));
            } else {
                // Warnings are cleared only when the maps are laid again. While the cage is reused
                // they stay and are added to the errors below, so a problem with a map does not
                // vanish on the next view.
                mapWarnings_.clear();
                cage_ =
                    scalpWithVertexMaps(leveled, scalpMaps_, previewMapName_, preview, &mapWarnings_, previewChannels_);
            }
            cageKey_ = key;
            cageMapsKey_ = mapsKey;
            cageFrom_ = joined;
        }
        scalpErrors_.insert(scalpErrors_.end(), mapWarnings_.begin(), mapWarnings_.end());
    }

    if (levels > 0 && cage_) {
        if (!(refinedFrom_ == cage_ && refinedLevels_ == levels && evaluatedScalp_)) {
            // A result that is the same mesh as its cage holds no refinement to reuse, so null is
            // passed for it. The old refinedFrom_ is still needed by the call, which is why it is
            // overwritten only afterwards.
            const std::shared_ptr<const ScalpMesh> previous =
                evaluatedScalp_ != refinedFrom_ ? evaluatedScalp_ : nullptr;
            evaluatedScalp_ = subdivideScalpReusing(cage_, levels, refinedFrom_, previous);
            refinedFrom_ = cage_;
            refinedLevels_ = levels;
        }
    } else {
        // Sharing the pointer matters: the methods below take evaluatedScalp_ != cage_ as the sign
        // that the scalp is refined.
        evaluatedScalp_ = cage_;
        refinedFrom_.reset();
        refinedLevels_ = 0;
    }
}

std::shared_ptr<const ScalpMesh> GroomSession::scalp() {
    refreshScalp();
    return evaluatedScalp_;
}

std::shared_ptr<const ScalpMesh> GroomSession::cageScalp() {
    refreshScalp();
    return cage_;
}

// Works on evaluatedScalp_, cage_ and refinedLevels_ as refreshScalp left them and does not
// refresh them itself, so that call has to come first.
void GroomSession::refineGuidesAndHistory() {
    const bool refined = evaluatedScalp_ && evaluatedScalp_ != cage_;
    if (refined && data_.guides) {
        const uint64_t stamp = evaluatedScalp_->contentHash;
        if (!(rootedGuides_ && rootedGuidesFrom_ == data_.guides && rootedGuidesStamp_ == stamp)) {
            // Rooting moves the guides, so it is done on a copy and the stored guides stay where
            // they were authored. Starting from the stored set each time also keeps one pose's
            // snapping from adding to the next.
            auto snapped = std::make_shared<GuideSet>(*data_.guides);
            rootOnMesh(*snapped, *evaluatedScalp_);
            rootedGuides_ = std::move(snapped);
            rootedGuidesFrom_ = data_.guides;
            rootedGuidesStamp_ = stamp;
        }
    } else {
        rootedGuides_ = data_.guides;
        // Forgetting the source forces a new snap when refinement comes back, since rootedGuides_
        // now holds the unsnapped set.
        rootedGuidesFrom_.reset();
        rootedGuidesStamp_ = 0;
    }

    const std::shared_ptr<const ScalpHistory> history = combinedScalpHistory();
    if (refined && history) {
        if (!(refinedHistory_ && refinedHistoryFrom_ == history && refinedHistoryCage_ == cage_)) {
            const auto plan = SubdivisionPlan::of(*cage_, refinedLevels_);
            std::vector<std::vector<Vec3f>> frames;
            frames.reserve(history->frames.size());
            // A frame of another scalp stays in its place, empty, so the
            // frame count and the times keep their meaning.
            for (const auto& frame : history->frames)
                frames.push_back(frame.size() == plan->cagePointCount ? plan->refinePoints(frame)
                                                                      : std::vector<Vec3f>());
            refinedHistory_ = makeScalpHistory(history->frameSeconds, std::move(frames), history->times);
            refinedHistoryFrom_ = history;
            refinedHistoryCage_ = cage_;
        }
        graphHistory_ = refinedHistory_;
    } else {
        graphHistory_ = history;
        refinedHistory_.reset();
        refinedHistoryFrom_.reset();
        refinedHistoryCage_.reset();
    }
}

// With subdivision off the joined scalp is enough, and neither maps nor cage are touched. With it
// on, the hierarchy is rooted on the refined mesh, which needs a full refresh.
std::shared_ptr<const GuideHierarchy> GroomSession::rootGuides() {
    std::shared_ptr<const ScalpMesh> q = combinedScalp();
    if (scalpSubdivision() > 0) {
        // The refresh rewrites the error list, so it is put back afterwards: asking for the rooted
        // guides leaves the reported errors as they were.
        const std::vector<std::string> kept = scalpErrors_;
        refreshScalp();
        scalpErrors_ = kept;
        q = evaluatedScalp_;
    }
    const uint64_t stamp = q ? q->contentHash : 0;
    // The flag is needed because a null hierarchy and a stamp of 0 are both valid cached answers
    // and could not be told from a cache never filled.
    if (rootedValid_ && rootedSerial_ == hierarchySerial_ && rootedStamp_ == stamp) return rootedHierarchy_;
    rootedValid_ = true;
    rootedSerial_ = hierarchySerial_;
    rootedStamp_ = stamp;
    if (!workingHierarchy_) {
        rootedHierarchy_.reset();
        return rootedHierarchy_;
    }
    std::shared_ptr<const GuideHierarchy> h = workingHierarchy_;
    // Roots bound on another topology are found again on the rest pose first,
    // where the guides were authored.
    if (q && q->hasRest() && h->scalpTopology != 0 && h->scalpTopology != q->topologyHash) {
        // Only the rest shape and topology count here, so a scalp that moves reuses the rest
        // result and pays just for the evaluation on its new pose.
        const uint64_t key = hashCombine(q->restHash(), q->topologyHash);
        if (!(hierarchyAtRest_ && hierarchyAtRestFrom_ == h && hierarchyAtRestKey_ == key)) {
            auto atRest = std::make_shared<GuideHierarchy>(*h);
            atRest->evaluate(scalpAtRest(*q).get());
            hierarchyAtRest_ = std::move(atRest);
            hierarchyAtRestFrom_ = h;
            hierarchyAtRestKey_ = key;
        }
        h = hierarchyAtRest_;
    }
    auto rooted = std::make_shared<GuideHierarchy>(*h);
    rooted->evaluate(q.get());
    rootedHierarchy_ = std::move(rooted);
    return rootedHierarchy_;
}

// Expects refreshScalp to have run. It picks the active parts and flow first, then builds the
// lines and field from them. A preview wins over the stored set and is used as it is, without
// being carried through the plan.
void GroomSession::bindPartsAndFlow() {
    std::shared_ptr<const SubdivisionPlan> plan;
    uint64_t key = 0;
    if (evaluatedScalp_ && cage_ && evaluatedScalp_ != cage_) {
        plan = SubdivisionPlan::planFor(*cage_, *evaluatedScalp_);
        if (plan)
            key = hashCombine(hashCombine(cage_->topologyHash, cage_->piecesHash),
                              static_cast<uint64_t>(reinterpret_cast<std::uintptr_t>(plan.get())));
    }
    // The plan is held beside the key that names it by address.
    if (plan != refinedPlan_) {
        // Keeping the plan alive stops a later one from taking its address, so equal keys cannot
        // stand for two different plans.
        refinedPlan_ = plan;
        refinedPartsValid_ = refinedFlowValid_ = false;
    }

    if (previewParts_) {
        activeParts_ = previewParts_.get();
    } else if (plan && !parts_.empty()) {
        const uint64_t partsKey = hashCombine(parts_.contentHash(), key);
        if (!refinedPartsValid_ || partsKey != refinedPartsKey_) {
            refinedParts_ = parts_.toRefined(*plan);
            refinedPartsKey_ = partsKey;
            refinedPartsValid_ = true;
        }
        activeParts_ = &refinedParts_;
    } else {
        activeParts_ = &parts_;
    }

    if (previewFlow_) {
        activeFlow_ = previewFlow_.get();
    } else if (plan && !flow_.empty()) {
        // Unlike the parts key, this one includes the cage's shape, because carrying the marks
        // reads positions from both meshes and not just the plan.
        const uint64_t flowKey = hashCombine(hashCombine(flow_.contentHash(), key), cage_->shapeKey());
        if (!refinedFlowValid_ || flowKey != refinedFlowKey_) {
            // Marks are carried where the cage was authored: at rest when it has a rest pose.
            if (cage_->hasRest())
                refinedFlow_ = flow_.toRefined(*plan, *scalpAtRest(*cage_), *scalpAtRest(*evaluatedScalp_));
            else
                refinedFlow_ = flow_.toRefined(*plan, *cage_, *evaluatedScalp_);
            refinedFlowKey_ = flowKey;
            refinedFlowValid_ = true;
        }
        activeFlow_ = &refinedFlow_;
    } else {
        activeFlow_ = &flow_;
    }

    const PartSet& parts = *activeParts_;
    if (parts.empty() || !evaluatedScalp_) {
        partLines_.reset();
        partLinesKey_ = 0;
    } else {
        // The key comes from whichever set is active, so starting or clearing a preview rebuilds
        // the lines only if the content differs.
        const uint64_t linesKey = hashCombine(parts.contentHash(), evaluatedScalp_->shapeKey());
        if (!partLines_ || linesKey != partLinesKey_) {
            partLines_ = makePartLines(parts, *evaluatedScalp_);
            partLinesKey_ = linesKey;
        }
    }
    const FlowSet& flow = *activeFlow_;
    if (flow.empty() || !evaluatedScalp_) {
        flowField_.reset();
        flowFieldKey_ = 0;
    } else {
        const uint64_t fieldKey = hashCombine(flow.contentHash(), evaluatedScalp_->shapeKey());
        if (!flowField_ || fieldKey != flowFieldKey_) {
            flowField_ = makeFlowField(flow, *evaluatedScalp_);
            flowFieldKey_ = fieldKey;
        }
    }
}

}  // namespace quorvane

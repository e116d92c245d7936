// Session inputs beyond the graph: the scalps and their points, the groom
// scale and its references, guides, controls, meshes, maps, the path
// resolver, card maps, guide poses and corrective weights, painted scalp maps
// and their live preview, the scalp fingerprint, scaling with the scalp and
// the working hierarchy at the groom scale. Setters compare and store; the
// next view rebuilds what depends on them from its keys.

#include <quorvane/session/groom_session.h>
#include <quorvane/platform/c_number.h>

#include <quorvane/graph/graph_document.h>
#include <quorvane/presets/graph_scale.h>
#include <quorvane/guides/guide.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/graph/scalp_history.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/image/texture.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

namespace quorvane {
namespace {

// A setting that is not a positive finite number means unset.
double settingOrUnset(double value) { return value > 0.0 && std::isfinite(value) ? value : 0.0; }

// True within 0.0001 of 1, so 1.00005 passes and 1.001 does not. NaN gives false.
bool nearOne(double value) { return std::fabs(value - 1.0) <= 1e-4; }

// A missing scalp counts as area 0, which updateScale treats as no usable area.
double scalpArea(const ScalpMesh* scalp) { return scalp ? static_cast<double>(scalp->restTotalArea()) : 0.0; }

}  // namespace

// Text that fails to parse is remembered too: the maps become empty, the error is kept, and
// sending the same text again returns early with that error still standing.
void GroomSession::setScalpMapsJson(const std::string& text) {
    if (scalpMapsSet_ && scalpMapsFromText_ && text == scalpMapsText_) return;
    scalpMapsText_ = text;
    scalpMapsSet_ = scalpMapsFromText_ = true;
    scalpMapsError_.clear();
    try {
        scalpMaps_ = parseScalpMaps(text);
    } catch (const std::exception& error) {
        // The reader's messages already name their data kind.
        scalpMaps_ = ScalpMaps();
        scalpMapsError_ = error.what();
    }
    // Runs after success and failure alike, so hash, serial and catalogue describe the maps now
    // held, even when those are the empty ones.
    scalpMapsHash_ = scalpMaps_.contentHash();
    ++scalpMapsSerial_;
    data_.maps = scalpMaps_.catalog();
}

// Maps given as an object have no text to compare, so their content hash decides. Coming from text
// always replaces, even with equal content, because the stored text must be dropped.
void GroomSession::setScalpMaps(ScalpMaps maps) {
    // Taken before the maps are moved from.
    const uint64_t hash = maps.contentHash();
    if (scalpMapsSet_ && !scalpMapsFromText_ && hash == scalpMapsHash_) return;
    scalpMapsText_.clear();
    scalpMapsSet_ = true;
    scalpMapsFromText_ = false;
    scalpMapsError_.clear();
    scalpMaps_ = std::move(maps);
    scalpMapsHash_ = hash;
    ++scalpMapsSerial_;
    data_.maps = scalpMaps_.catalog();
}

void GroomSession::setPreviewVertexMap(const std::string& name, std::shared_ptr<const std::vector<float>> values,
                                       int32_t channels) {
    previewMapName_ = name;
    previewVertexValues_ = std::move(values);
    // Only 1 and 4 channels exist here; a 3, for example, is stored as 1.
    previewChannels_ = channels == 4 ? 4 : 1;
    ++previewSerial_;
}

// The name is shared with the vertex preview, while the two data pointers are separate: setting a
// texture leaves earlier vertex values in place under the new name. The serial rises on each call,
// even for the same texture.
void GroomSession::setPreviewTexture(const std::string& name, std::shared_ptr<const Texture> texture) {
    previewMapName_ = name;
    previewTexture_ = std::move(texture);
    ++previewSerial_;
}

void GroomSession::setScalpFingerprint(uint64_t fingerprint) {
    if (fingerprint == data_.scalpFingerprint) return;
    data_.scalpFingerprint = fingerprint;
    topologyKey_ = 0;  // the next preparation tests the topology again
}

void GroomSession::setScaleWithScalp(bool on) {
    if (on == scaleWithScalp()) return;
    // Source 0 follows the scalp's area; source 2 holds the scale at 1.
    data_.scaleSource = on ? 0 : 2;
    updateScale();
}

void GroomSession::scaleHierarchy() {
    std::shared_ptr<const GuideHierarchy> scaled = storedHierarchy_;
    // Compared as float because the hierarchy stores a float. A scale such as 1.1 held as double
    // would not equal its own stored value.
    if (storedHierarchy_ && storedHierarchy_->groomScale != static_cast<float>(groomScale_)) {
        // The stored hierarchy stays as it was given, so each rescale starts from it and rounding
        // does not build up.
        auto copy = std::make_shared<GuideHierarchy>(*storedHierarchy_);
        copy->setGroomScale(static_cast<float>(groomScale_));
        scaled = std::move(copy);
    }
    if (scaled == workingHierarchy_) return;
    workingHierarchy_ = std::move(scaled);
    ++hierarchySerial_;
}

// The stroke graph, made on first use. A new one is a new generation, so a
// warm-up taken from a graph that is gone cannot match one made at its address.
std::unique_ptr<GraphDocument>& GroomSession::reducedGraph() {
    if (!reducedGraph_) {
        reducedGraph_ = duplicate(nullptr);
        ++reducedGeneration_;
    }
    return reducedGraph_;
}

void GroomSession::setScalp(std::shared_ptr<const ScalpMesh> scalp) { replaceScalp(std::move(scalp)); }

void GroomSession::replaceScalp(std::shared_ptr<const ScalpMesh> scalp) {
    const bool same = scalp == data_.scalp || (scalp && data_.scalp && scalp->contentHash == data_.scalp->contentHash);
    if (same) {
        // Marks the present transform scale as seen, so that a later area change is measured
        // against it and not against an older one.
        if (scaleMeasured_) lastTransform_ = scaleTransform_;
        return;
    }
    const bool eitherAbsent = !scalp || !data_.scalp;
    // A pose change keeps the area: no rescale. A NaN area always differs.
    const bool areaMoved = eitherAbsent || !(scalp->restTotalArea() == data_.scalp->restTotalArea());
    // Both comparisons above read the old scalp, so it can only be replaced after them. A pose
    // change still stores the new scalp, just without rescaling.
    data_.scalp = std::move(scalp);
    if (areaMoved) updateScale();
}

void GroomSession::updateScalpPoints(std::vector<Vec3f> points, const std::vector<Vec3f>* restPoints) {
    if (!data_.scalp) throw std::runtime_error("updateScalpPoints: the session has no scalp");
    const ScalpMesh& current = *data_.scalp;
    if (points.size() != current.points.size())
        throw std::invalid_argument("updateScalpPoints: " + std::to_string(points.size()) + " points for a scalp of " +
                                    std::to_string(current.points.size()));
    // A null restPoints means the rest shape stays as it is.
    const bool newRest = restPoints && *restPoints != current.restPoints;
    if (points == current.points && !newRest) return;
    // The current scalp is shared and const, so the new points go into a copy and other holders
    // keep the old one.
    auto moved = std::make_shared<ScalpMesh>(current.withPoints(std::move(points)));
    // setRestPoints throws for another count before anything is replaced.
    if (newRest) moved->setRestPoints(*restPoints);
    replaceScalp(std::move(moved));
}

void GroomSession::setScaleSource(int32_t source) {
    // Anything but 1 or 2 falls back to 0, so a 7 is stored as 0.
    const int32_t value = source == 1 || source == 2 ? source : 0;
    if (value == data_.scaleSource) return;
    data_.scaleSource = value;
    updateScale();
}

void GroomSession::setScaleReference(double area) {
    // Zero, negative, infinite and NaN areas become 0, which makes updateScale measure against the
    // first usable area instead.
    const double value = settingOrUnset(area);
    if (value == data_.scaleReference) return;
    data_.scaleReference = value;
    updateScale();
}

void GroomSession::setScaleTransformReference(double scale) {
    const double value = settingOrUnset(scale);
    if (value == data_.scaleTransformReference) return;
    data_.scaleTransformReference = value;
    updateScale();
}

void GroomSession::setScaleTransform(double scale) {
    const double value = settingOrUnset(scale);
    if (value == scaleTransform_) return;
    // The first positive scale stays as the reference for source 1 when none is set. An unset
    // value leaves it at 0, so a later one can still take its place.
    if (firstTransform_ <= 0.0) firstTransform_ = value;
    scaleTransform_ = value;
    // For the other sources the value is only stored; with source 0 it later helps decide whether
    // an area change deserves a notice.
    if (data_.scaleSource == 1) updateScale();
}

// Works out the target scale from the chosen source, then rebuilds the graph, the control factors
// and the working hierarchy at it. An early return keeps the present scale, so removing the scalp
// does not resize the groom.
void GroomSession::updateScale() {
    double a = scalpArea(data_.scalp.get());
    if (!(a > 0.0 && std::isfinite(a))) a = 0.0;
    scaleArea_ = a;
    if (firstArea_ <= 0.0) firstArea_ = a;
    const double c = data_.scaleReference > 0.0 ? data_.scaleReference : firstArea_;
    const bool areaUsable = a > 0.0 && c > 0.0;
    double e = 1.0;
    if (data_.scaleSource == 0) {
        if (!areaUsable) return;
        // Area grows with the square of length: an area of 4 against a reference of 1 gives a
        // scale of 2.
        e = std::sqrt(a / c);
    } else if (data_.scaleSource == 1) {
        if (scaleTransform_ > 0.0) {
            const double f = data_.scaleTransformReference > 0.0 ? data_.scaleTransformReference : firstTransform_;
            if (!(f > 0.0)) return;
            e = scaleTransform_ / f;
        } else {
            // The area stands in until the first transform scale arrives.
            if (scaleMeasured_ || !areaUsable) return;
            // Reached only before the first measurement. Later, a transform scale that is unset
            // again leaves the scale as it stands.
            e = std::sqrt(a / c);
        }
    }
    // Snaps a scale such as 1.00005 to exactly 1, and falls back to 1 when the division overflowed
    // or vanished.
    if (!(e > 0.0 && std::isfinite(e)) || nearOne(e)) e = 1.0;

    // Kept before the fields are overwritten, because the notice below compares against the
    // earlier measurement.
    const double previousArea = lastArea_;
    const double previousTransform = lastTransform_;
    const bool previousMeasured = scaleMeasured_;
    if (data_.scaleSource != 2) {
        lastArea_ = a;
        lastTransform_ = scaleTransform_;
        scaleMeasured_ = true;
    }
    // The change relative to the scale in use. Steps too small to act on are not lost: groomScale_
    // stays put, so they add up until the ratio leaves the tolerance.
    const double h = e / groomScale_;
    if (nearOne(h)) return;

    // A change that comes with a moved transform scale is the host's doing.
    std::string notice;
    if (data_.scaleSource == 0 && previousMeasured && previousArea > 0.0) {
        // Going from area 1 to 4 at scale 1 gives r = 3 and h = 2, reported as 300% and x2.00.
        const double r = std::fabs(a / previousArea - 1.0);
        const bool transformStill =
            std::fabs(scaleTransform_ - previousTransform) <= 1e-4 * std::max(std::fabs(previousTransform), 1e-12);
        if (r > 1e-4 && transformStill) {
            char text[200];
            quorvane::platform::snprintfC(
                text, sizeof text,
                "Quorvane: the scalp's area changed %.0f%%: the groom scaled x%.2f. Set Scale Reference to "
                "keep its sizes.",
                r * 100.0, h);
            notice = text;
        }
    }

    // The graph is rebuilt at the new scale before the scale is taken, so a
    // failed rebuild leaves scale and graph matching and says why.
    if (evaluationGraph_ && graphError_.empty()) {
        const double previousScale = groomScale_;
        // Set before the build because buildGraph takes no scale argument; the catch below puts
        // the old value back.
        groomScale_ = e;
        try {
            CompoundFlattening flattening;
            installGraph(buildGraph(data_.graphJson, &flattening));
            keepFlattening(std::move(flattening));
            scaleError_.clear();
        } catch (const std::exception& error) {
            groomScale_ = previousScale;
            char factor[32];
            quorvane::platform::snprintfC(factor, sizeof factor, "%.2f", e);
            scaleError_ = std::string("groom scale: the graph could not be rebuilt at scale x") + factor +
                          ", so the groom keeps its sizes: " + error.what();
            // Leaves before the notice, control factors and hierarchy are touched, so they still
            // match the old scale. The next call computes the ratio from that scale and tries
            // again.
            return;
        }
    } else {
        groomScale_ = e;
    }
    if (!notice.empty()) {
        // Published only once the scale has been taken. The serial lets a reader tell a repeated
        // notice from an old one with the same text.
        scaleNotice_ = notice;
        ++scaleNoticeSerial_;
    }
    controlScales_ = controlScaleFactors(data_.graphJson, groomScale_);
    scaleHierarchy();
}

void GroomSession::setScalps(std::vector<NamedScalp> scalps) {
    // Null scalps go first, because the comparison below reads the content hash through both
    // pointers.
    scalps.erase(std::remove_if(scalps.begin(), scalps.end(), [](const NamedScalp& entry) { return !entry.second; }),
                 scalps.end());
    const auto same = [](const NamedScalp& a, const NamedScalp& b) {
        return a.first == b.first && (a.second == b.second || a.second->contentHash == b.second->contentHash);
    };
    // Compared position by position, so the same scalps in another order count as a change.
    if (scalps.size() == data_.scalps.size() && std::equal(scalps.begin(), scalps.end(), data_.scalps.begin(), same))
        return;
    data_.scalps = std::move(scalps);
}

void GroomSession::setGuides(std::shared_ptr<const GuideSet> guides) {
    if (guides != data_.guides) data_.guides = std::move(guides);
}

void GroomSession::setControls(std::map<std::string, float> controls) {
    // Ordered comparison, so a NaN always counts as a change.
    const bool same =
        controls.size() == data_.controls.size() &&
        std::equal(controls.begin(), controls.end(), data_.controls.begin(),
                   [](const auto& a, const auto& b) { return a.first == b.first && a.second == b.second; });
    if (!same) data_.controls = std::move(controls);
}

void GroomSession::setMesh(const std::string& name, std::shared_ptr<const ScalpMesh> mesh) {
    if (mesh)
        data_.meshes[name] = std::move(mesh);
    else
        data_.meshes.erase(name);
}

void GroomSession::setMeshes(std::map<std::string, std::shared_ptr<const ScalpMesh>> meshes) {
    // Erasing returns the following entry, so the loop steps forward either way. Dropping null
    // meshes matches setMesh, where null removes the name.
    for (auto it = meshes.begin(); it != meshes.end();) it = it->second ? std::next(it) : meshes.erase(it);
    // Meshes compare by pointer here: an equal mesh in a new object replaces the old one.
    if (meshes != data_.meshes) data_.meshes = std::move(meshes);
}

void GroomSession::setMaps(std::map<std::string, MapCatalogEntry> catalog) {
    // Once painted maps are set, the catalogue follows them.
    if (!scalpMapsSet_) data_.maps = std::move(catalog);
}

void GroomSession::setScalpHistory(std::shared_ptr<const ScalpHistory> history) {
    data_.scalpHistory = std::move(history);
}

void GroomSession::setPathResolver(PathFunction resolver) {
    // An empty function becomes a null pointer, so testing the pointer is enough to know whether a
    // resolver is set.
    pathResolver_ = resolver ? std::make_shared<const PathFunction>(std::move(resolver)) : nullptr;
}

void GroomSession::setPathResolver(std::shared_ptr<const PathFunction> resolver) {
    // Replacing the handle does not disturb a detached evaluation, which holds its own share of
    // the resolver it started with.
    pathResolver_ = std::move(resolver);
}

void GroomSession::setCardMaps(const std::string& text) {
    if (text == cardMapsText_) return;
    cardMapsText_ = text;
    cardBake_ = parseCardBakeRef(text);
}

void GroomSession::setGuidePoses(std::shared_ptr<const GuideSet> poses) {
    if (poses == data_.guidePoses) return;
    const uint64_t hash = poses ? guideSetHash(*poses) : 0;
    // Equal poses in a new object keep the old one. Both must be present, so that the 0 standing
    // for no poses is never matched against a real hash.
    if (poses && data_.guidePoses && hash == guidePosesHash_) return;
    data_.guidePoses = std::move(poses);
    guidePosesHash_ = hash;
}

void GroomSession::setCorrectiveWeights(std::map<int32_t, float> weights) {
    // The flag separates an empty set of weights from none given, so a first call with an empty
    // map still counts.
    if (correctiveWeightsSet_ && weights == correctiveWeights_) return;
    correctiveWeightsSet_ = true;
    correctiveWeights_ = std::move(weights);
}

void GroomSession::clearCorrectiveWeights() {
    correctiveWeightsSet_ = false;
    correctiveWeights_.clear();
}

}  // namespace quorvane

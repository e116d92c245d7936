/*
 * Turns curve data into guide sets keyed by id, and hierarchy text into an evaluated hierarchy.
 * Flat guides go from the node's plugs through a hash check to guidesFromCurves, and are rebuilt
 * only when a curve or the scalp object changes. Poses are gathered first from an Alembic file and
 * then from connected curves, both merged in one map by id. Failures in the cache file or the
 * hierarchy text are caught here and handed back as a note. The NodeInputCache, when given, holds
 * the last guide set and the open Alembic reader between calls.
 */
#include "guide_reading.h"

#include "mesh_hashes.h"
#include "node_plugs.h"
#include "node_settings.h"
#include "scene_folders.h"

#include <maya/MDagPath.h>
#include <maya/MDoubleArray.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnNurbsCurve.h>
#include <maya/MGlobal.h>
#include <maya/MPointArray.h>
#include <maya/MSelectionList.h>

#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/graph/frame_time.h>
#include <quorvane/guides/guide.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/path_nul.h>
#include <quorvane/foundation/strand_set.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

namespace quorvane::maya {

namespace {

constexpr uint64_t kGuideCurvesSeed = 0xe91372b02cedb582ull;
constexpr unsigned int kGuidePoints = 24;

// Reads a decimal id digit by digit. Empty text, a character that is no digit or a number too
// large gives 0, the same value the text "0" gives.
uint64_t parseId(const std::string& text) {
    uint64_t id = 0;
    if (text.empty()) return 0;
    for (char c : text) {
        // Tested before the multiplication, so id * 10 + 9 cannot wrap: the limit is
        // 1844674407370955160, and the greatest id that parses is 18446744073709551609.
        if (c < '0' || c > '9' || id > (UINT64_MAX - 9) / 10) return 0;
        id = id * 10 + static_cast<uint64_t>(c - '0');
    }
    return id;
}

// Walks the array by physical index, since its elements may be sparse, but takes the logical index
// as the id: elements 3 and 7 give ids 3 and 7, not 0 and 1. A null array gives an empty list.
std::vector<IdCurve> guideCurveElements(const MFnDependencyNode& fn) {
    std::vector<IdCurve> curves;
    const MPlug array = nodePlug(fn, "guideCurves");
    for (unsigned int i = 0; !array.isNull() && i < array.numElements(); ++i) {
        const MPlug element = array.elementByPhysicalIndex(i);
        curves.emplace_back(element.logicalIndex(), element.asMObject());
    }
    return curves;
}

}  // namespace

std::vector<Vec3f> sampleCurve(const MObject& curveData, unsigned int count) {
    std::vector<Vec3f> points;
    MStatus status;
    MFnNurbsCurve curve(curveData, &status);
    if (!status || count == 0) return points;
    const double length = curve.length(0.001);
    const MMatrix m = geometryMatrix(curveData);
    points.reserve(count);
    for (unsigned int i = 0; i < count; ++i) {
        // Dividing by count - 1 puts the last point on the curve's end: 24 points on a curve of
        // length 23 lie at 0, 1, up to 23. A count of 1 would divide by zero, so it takes the
        // start.
        const double at = count > 1 ? static_cast<double>(i) * length / static_cast<double>(count - 1) : 0.0;
        MPoint p;
        curve.getPointAtParam(curve.findParamFromLength(at), p, MSpace::kObject);
        const MPoint w = p * m;
        points.emplace_back(static_cast<float>(w.x), static_cast<float>(w.y), static_cast<float>(w.z));
    }
    return points;
}

// Covers what sampleCurve's result depends on, so equal hashes let readGuideCurves keep its
// guides. A new influence on the sampled points has to be mixed in here too, or stale guides would
// be returned.
uint64_t hashCurve(uint64_t h, const MObject& curveData) {
    MStatus status;
    MFnNurbsCurve curve(curveData, &status);
    // Data that is no curve still changes the hash, so an element that loses its curve is noticed.
    if (!status) return mixInt(h, 1);
    MPointArray cvs;
    curve.getCVs(cvs, MSpace::kObject);
    // The length goes in before the values, so that points and knots of differing counts do not
    // run into one another in the hash.
    h = mixInt(h, cvs.length());
    for (unsigned int i = 0; i < cvs.length(); ++i) {
        h = mixDouble(h, cvs[i].x);
        h = mixDouble(h, cvs[i].y);
        h = mixDouble(h, cvs[i].z);
        h = mixDouble(h, cvs[i].w);
    }
    MDoubleArray knots;
    curve.getKnots(knots);
    h = mixInt(h, knots.length());
    for (unsigned int i = 0; i < knots.length(); ++i) h = mixDouble(h, knots[i]);
    h = mixInt(h, curve.degree());
    h = mixInt(h, static_cast<int>(curve.form()));
    // The points are moved by the geometry matrix when sampled, so a curve that is only moved must
    // hash differently.
    return hashGeometryMatrix(h, curveData);
}

// Ids pass through as given. Without a scalp, or with one that has no triangles, there is nothing
// to judge the root by and each curve keeps its own direction.
std::shared_ptr<GuideSet> guidesFromCurves(const std::vector<IdCurve>& curves,
                                           const std::shared_ptr<const ScalpMesh>& scalp) {
    auto guides = std::make_shared<GuideSet>();
    for (const auto& [id, data] : curves) {
        std::vector<Vec3f> points = sampleCurve(data, kGuidePoints);
        // sampleCurve gives either all 24 points or none, so this drops the elements whose data is
        // no curve.
        if (points.size() < 2) continue;
        if (scalp && !scalp->triangles.empty() && isTipFirst(points, *scalp))
            std::reverse(points.begin(), points.end());
        guides->addGuide(id, std::move(points));
    }
    return guides;
}

std::shared_ptr<const GuideSet> readGuideCurves(const MObject& node, const std::shared_ptr<const ScalpMesh>& joinedScalp,
                                                NodeInputCache* cache) {
    MStatus status;
    MFnDependencyNode fn(node, &status);
    if (!status) return nullptr;
    const std::vector<IdCurve> curves = guideCurveElements(fn);
    std::shared_ptr<const GuideSet> guides;
    uint64_t h = kGuideCurvesSeed;
    bool unchanged = false;
    if (cache) {
        // The id is mixed in with each curve, so the same curve plugged into another element
        // rebuilds the guides.
        for (const auto& [id, data] : curves) h = hashCurve(mixInt(h, static_cast<int64_t>(id)), data);
        // The scalp is compared by pointer, not content. The cache holds a shared pointer to it,
        // so its address cannot be reused by another mesh in the meantime.
        unchanged = cache->guidesKnown && h == cache->guidesHash && cache->guidesScalp == joinedScalp;
        if (unchanged) guides = cache->guides;
    }
    if (!unchanged) {
        guides = guidesFromCurves(curves, joinedScalp);
        if (cache) {
            cache->guidesHash = h;
            cache->guidesScalp = joinedScalp;
            // An empty set is stored as well and becomes null only at the return, so a node
            // without curves does not build again at each call.
            cache->guides = guides;
            cache->guidesKnown = true;
        }
    }
    return guides && !guides->guides.empty() ? guides : nullptr;
}

std::shared_ptr<const GuideSet> readGuideCache(const std::vector<IdCurve>& simCurves, const std::string& cachePath,
                                               const std::string& object, double seconds, std::string* note,
                                               std::shared_ptr<GuideCacheReader>* readerSlot) {
    // Keyed by id, so a later pose replaces an earlier one and the set comes out in ascending id
    // order, whatever the order in the file or on the node.
    std::map<uint64_t, std::vector<Vec3f>> poses;
    if (!cachePath.empty()) {
        try {
            const std::string path = resolveDefaultPath(cachePath);
            StrandSet frame;
            if (readerSlot) {
                std::shared_ptr<GuideCacheReader>& slot = *readerSlot;
                if (!slot || slot->path != path || slot->object != object) {
                    // Filled completely before it goes into the slot: when opening the file
                    // throws, the slot keeps its former reader, whose path or object still
                    // differs, and the next call tries again.
                    auto reader = std::make_shared<GuideCacheReader>();
                    reader->path = path;
                    reader->object = object;
                    reader->reader = std::make_shared<AlembicCurvesReader>(path, object);
                    slot = std::move(reader);
                }
                frame = slot->reader->curvesAt(seconds);
                // A frame without strands is no error by itself; it becomes one only when the file
                // lacks the named object.
                if (frame.strandCount() == 0 && !slot->reader->holdsNamedObject())
                    throw std::runtime_error(quotedPath(path) + " holds no object named " + quotedPath(object));
            } else {
                const AlembicCurvesReader reader(path, object);
                frame = reader.curvesAt(seconds);
                if (frame.strandCount() == 0 && !reader.holdsNamedObject())
                    throw std::runtime_error(quotedPath(path) + " holds no object named " + quotedPath(object));
            }
            for (std::size_t i = 0; i < frame.strandCount(); ++i) {
                const Vec3f* points = frame.strandPoints(i);
                poses[frame.ids()[i]] = std::vector<Vec3f>(points, points + frame.strandPointCount(i));
            }
        } catch (const std::exception& error) {
            if (note) *note = std::string("guideCache: ") + error.what();
        }
    }
    for (const auto& [id, data] : simCurves) {
        std::vector<Vec3f> points = sampleCurve(data, kGuidePoints);
        if (points.size() >= 2) poses[id] = std::move(points);
    }
    if (poses.empty()) return nullptr;
    auto set = std::make_shared<GuideSet>();
    for (auto& [id, points] : poses) set->addGuide(id, std::move(points));
    return set;
}

std::shared_ptr<const GuideSet> readGuidePoses(const MObject& node, NodeInputCache* cache, std::string* note) {
    if (note) note->clear();
    MStatus status;
    MFnDependencyNode fn(node, &status);
    if (!status) return nullptr;
    std::vector<std::pair<std::string, MObject>> simCurves;
    const MPlug array = nodePlug(fn, "simGuides");
    for (unsigned int i = 0; !array.isNull() && i < array.numElements(); ++i) {
        const MPlug element = array.elementByPhysicalIndex(i);
        // An element with an id text but no connected curve is skipped, so it neither adds a pose
        // nor hides the cached one of that id.
        if (element.numChildren() < 2 || !isConnectedInput(element.child(0))) continue;
        simCurves.emplace_back(plugText(element.child(1)), element.child(0).asMObject());
    }
    const MPlug timePlug = nodePlug(fn, "time");
    // The time is taken in the scene's own unit, as a frame number; the overload called below
    // turns it into seconds with the scene's frame rate.
    const double frame = timePlug.isNull() ? 0.0 : timePlug.asMTime().as(MTime::uiUnit());
    return readGuidePoses(node, simCurves, plugText(fn, "guideCache"), plugText(fn, "guideCacheObject"), frame, cache,
                          note);
}

std::shared_ptr<const GuideSet> readGuidePoses(const MObject& node,
                                               const std::vector<std::pair<std::string, MObject>>& simCurveTexts,
                                               std::string path, const std::string& object, double frame,
                                               NodeInputCache* cache, std::string* note) {
    if (note) note->clear();
    std::vector<IdCurve> simCurves;
    for (const auto& curve : simCurveTexts) simCurves.emplace_back(parseId(curve.first), curve.second);
    const double seconds = frameToSeconds(frame, sceneFramesPerSecond());
    if (!path.empty()) {
        try {
            path = resolveNodePath(node, path);
        } catch (const std::exception& error) {
            if (note) *note = std::string("guideCache: ") + error.what();
            // With the path emptied, readGuideCache skips the file and leaves this note standing,
            // while the connected curves still give poses.
            path.clear();
        }
    }
    // The slot keeps the file open from one call to the next; without a cache the file is opened
    // anew each time.
    return readGuideCache(simCurves, path, object, seconds, note, cache ? &cache->guideCache : nullptr);
}

namespace {

// The warnings already displayed, shared by all nodes in the process and never cleared: a text
// shown for one groom stays silent for the next.
struct ShownWarnings {
    std::mutex mutex;
    std::set<std::string> texts;
};

ShownWarnings& shownWarnings() {
    static ShownWarnings shown;
    return shown;
}

}  // namespace

// The note is written only on failure, so a caller that reuses one must clear it itself. A null
// scalp is passed on to evaluate as null.
std::shared_ptr<GuideHierarchy> buildHierarchy(const std::string& text, const std::shared_ptr<const ScalpMesh>& scalp,
                                               std::string* note, float correctiveScale) {
    try {
        auto hierarchy = std::make_shared<GuideHierarchy>(GuideHierarchy::fromJson(text));
        for (const std::string& warning : hierarchy->loadWarnings) {
            bool first = false;
            {
                ShownWarnings& shown = shownWarnings();
                std::lock_guard<std::mutex> lock(shown.mutex);
                // insert reports true only for a text not yet in the set. The lock ends with this
                // block, so Maya's warning call runs without the mutex held.
                first = shown.texts.insert(warning).second;
            }
            if (first) MGlobal::displayWarning(MString(("Quorvane: " + warning).c_str()));
        }
        // Set ahead of evaluate, so that the evaluation runs with this scale.
        hierarchy->setGroomScale(correctiveScale);
        hierarchy->evaluate(scalp.get());
        return hierarchy;
    } catch (const std::exception& error) {
        if (note) *note = std::string("guideData: ") + error.what();
        return nullptr;
    }
}

bool findCurveByName(const std::string& name, MObject& curveData) {
    // Reset first, so that a failed lookup never leaves the caller with an earlier curve.
    curveData = MObject();
    if (name.empty()) return false;
    MSelectionList list;
    MDagPath path;
    if (!list.add(MString(name.c_str())) || !list.getDagPath(0, path)) return false;
    if (!path.hasFn(MFn::kNurbsCurve) && !path.extendToShape()) return false;
    if (!path.hasFn(MFn::kNurbsCurve)) return false;
    MFnDependencyNode shape(path.node());
    const MPlug world = nodePlug(shape, "worldSpace");
    if (world.isNull()) return false;
    // worldSpace has one element per instance of the shape; the path's instance number picks the
    // one placed by this very path.
    curveData = world.elementByLogicalIndex(path.instanceNumber()).asMObject();
    return !curveData.isNull();
}

}  // namespace quorvane::maya

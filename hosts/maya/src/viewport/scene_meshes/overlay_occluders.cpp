// Overlay occluders: the scene meshes around the groom that overlays pulled
// toward the camera must not pass. Collected at most twice a second and
// never during playback or scrubbing, bounded in polygons, and reusing every
// mesh whose stamp is unchanged.

#include "overlay_occluders.h"

#include "groom_subscene_override.h"
#include "mesh_stamps.h"
#include "steady_time.h"

#include "groom_shape.h"

#include <maya/MAnimControl.h>
#include <maya/MDagPath.h>
#include <maya/MDagPathArray.h>
#include <maya/MFnAttribute.h>
#include <maya/MFnDagNode.h>
#include <maya/MFnMesh.h>
#include <maya/MIntArray.h>
#include <maya/MItDag.h>
#include <maya/MPlug.h>
#include <maya/MPlugArray.h>
#include <maya/MPointArray.h>

#include <quorvane/scalp/scalp_mesh.h>

#include <cmath>
#include <map>

namespace quorvane::maya {

namespace {

// The item kind drawn with the overlay shader (guides, parts, flow).
constexpr int32_t kOverlayItemKind = 7;

// The mesh in world space with Maya's triangulation; null without triangles.
std::shared_ptr<const ScalpMesh> worldMeshOf(const MFnMesh& mesh) {
    // The vertex list is flat, three indices per triangle over the whole mesh, so the per-polygon
    // counts are not needed here.
    MIntArray counts, vertices;
    if (!mesh.getTriangles(counts, vertices) || vertices.length() < 3) return nullptr;
    MPointArray points;
    if (!mesh.getPoints(points, MSpace::kWorld)) return nullptr;
    std::vector<Vec3f> world(points.length());
    for (unsigned int i = 0; i < points.length(); ++i)
        world[i] = Vec3f(float(points[i].x), float(points[i].y), float(points[i].z));
    std::vector<ScalpMesh::Triangle> triangles;
    triangles.reserve(vertices.length() / 3);
    // Steps by whole triples; a triangle with an index outside the point list is dropped, so the
    // kept ones can index the points directly.
    for (unsigned int i = 0; i + 2 < vertices.length(); i += 3) {
        const ScalpMesh::Triangle t{vertices[i], vertices[i + 1], vertices[i + 2]};
        bool inside = true;
        for (const int32_t v : t) inside = inside && v >= 0 && size_t(v) < world.size();
        if (inside) triangles.push_back(t);
    }
    // Null makes findOverlayOccluders skip the mesh before its polygons count toward the budget.
    if (triangles.empty()) return nullptr;
    return std::make_shared<const ScalpMesh>(std::move(world), std::move(triangles));
}

MBoundingBox pointsBox(const ScalpMesh& mesh) {
    MBoundingBox box;
    for (const Vec3f& p : mesh.points) box.expand(MPoint(p.x, p.y, p.z));
    return box;
}

}  // namespace

std::string scalpMeshPath(const MObject& shapeNode) {
    // The attribute's name is compared, without an element index, so worldMesh[0] matches as well
    // as any other element.
    const MPlug source = MPlug(shapeNode, GroomShape::inMesh).source();
    if (source.isNull() || MFnAttribute(source.attribute()).name() != "worldMesh") return {};
    MDagPath path;
    // An instanced mesh has several paths and this gives one of them; only the scene mesh under
    // that path is matched as the scalp.
    if (!MDagPath::getAPathTo(source.node(), path)) return {};
    return path.fullPathName().asChar();
}

std::set<std::string> cardMeshPaths(const MObject& shapeNode) {
    std::set<std::string> paths;
    MPlugArray targets;
    if (!MPlug(shapeNode, GroomShape::outCards).destinations(targets)) return paths;
    for (unsigned int i = 0; i < targets.length(); ++i) {
        MDagPathArray all;
        // An instanced card mesh has one path per instance, and the search excludes by path, so
        // all of them are needed. A target that is not a DAG node is passed over.
        if (!MDagPath::getAllPathsTo(targets[i].node(), all)) continue;
        for (unsigned int k = 0; k < all.length(); ++k) paths.insert(all[k].fullPathName().asChar());
    }
    return paths;
}

std::vector<OverlayOccluder> findOverlayOccluders(const OccluderSearch& search,
                                                  const std::vector<OverlayOccluder>& previous) {
    // Points into previous, which must stay unchanged until the walk ends. The caller may still
    // assign the result over that same list, since the assignment happens after the return.
    std::map<std::string, const OverlayOccluder*> before;
    for (const OverlayOccluder& o : previous) before.emplace(o.path, &o);
    // A scalp without triangles cannot stand for its scene mesh, which is then read from Maya like
    // any other.
    const bool scalpDrawn = search.scalp && !search.scalp->triangles.empty();
    std::vector<OverlayOccluder> taken;
    // Reaching the budget exactly is allowed. The first mesh that would exceed it ends the walk,
    // so a smaller mesh after it is not tried either.
    uint64_t polygonsTaken = 0;
    for (MItDag it(MItDag::kDepthFirst, MFn::kMesh); !it.isDone(); it.next()) {
        MDagPath path;
        if (!it.getPath(path)) continue;
        MStatus status;
        const MFnMesh mesh(path, &status);
        if (!status || mesh.isIntermediateObject() || !path.isVisible()) continue;
        const std::string name = path.fullPathName().asChar();
        if (search.excluded.count(name)) continue;
        const int polygons = mesh.numPolygons();
        if (polygons <= 0) continue;
        // The shape's box is in object space. Transformed, it becomes an axis-aligned box around
        // the turned one, so a rotated mesh can pass the test without quite touching the search
        // box.
        MBoundingBox world = mesh.boundingBox();
        world.transformUsing(path.inclusiveMatrix());
        if (!world.intersects(search.box)) continue;
        // The walk's order decides what a heavy scene keeps: the meshes found first.
        if (polygonsTaken + uint64_t(polygons) > kOccluderPolygonBudget) break;
        OverlayOccluder occluder;
        occluder.path = name;
        // The scalp keeps stamp 0 and shares the groom's own object; its scene mesh still counts
        // toward the budget.
        if (scalpDrawn && name == search.scalpPath) {
            occluder.mesh = search.scalp;
            occluder.scalp = true;
        } else {
            // The path stamp changes with a world move too, which matters because the kept points
            // are in world space. Stamp 0 means no mesh and is not reused, nor is an entry that
            // held the groom's scalp, as that mesh was not built here.
            occluder.stamp = meshStamp(path);
            const auto kept = before.find(name);
            if (kept != before.end() && occluder.stamp != 0 && kept->second->stamp == occluder.stamp &&
                kept->second->mesh && !kept->second->scalp)
                occluder.mesh = kept->second->mesh;
            else
                occluder.mesh = worldMeshOf(mesh);
            if (!occluder.mesh) continue;
        }
        polygonsTaken += uint64_t(polygons);
        taken.push_back(std::move(occluder));
    }
    return taken;
}

// Works in stages: swap in a new scalp, leave during playback or within the throttle, empty the
// lists when overlays on top are off, otherwise search again. The shared list overlayOccluders_
// has the same order as state.list, so one index serves both.
void GroomSubSceneOverride::collectOverlayOccluders() {
    OverlayOccluderState& state = occluderState_;
    const std::shared_ptr<const ScalpMesh> scalp = shape_->frameScalp();
    const bool scalpHasPoints = scalp && !scalp->points.empty();
    // The scalp follows every frame, also during playback.
    for (size_t i = 0; i < state.list.size(); ++i) {
        OverlayOccluder& occluder = state.list[i];
        // Compares object identity, not content: a scalp that changed in place under the same
        // pointer would not be noticed.
        if (!occluder.scalp || !scalpHasPoints || occluder.mesh == scalp) continue;
        occluder.mesh = scalp;
        if (i < overlayOccluders_.size()) overlayOccluders_[i] = scalp;
    }
    if (MAnimControl::isPlaying() || MAnimControl::isScrubbing()) return;
    const int64_t now = steadyNanoseconds();
    // The sentinel is tested first because subtracting INT64_MIN from the time would overflow.
    if (state.collectedAt != OverlayOccluderState::kNeverCollected && now - state.collectedAt < kOccluderCollectEveryNs)
        return;
    state.collectedAt = now;
    if (!readBoolPlug(GroomShape::displayOverlaysOnTop)) {
        state.list.clear();
        overlayOccluders_.clear();
        return;
    }
    // The box over the scalp's points is computed once per scalp object and kept for later
    // collections.
    if (scalp != state.scalp) {
        state.scalp = scalp;
        state.scalpBox = scalpHasPoints ? pointsBox(*scalp) : MBoundingBox();
    }
    MBoundingBox box = shape_->boundingBox();
    if (scalpHasPoints) box.expand(state.scalpBox);
    const double diagonal =
        std::sqrt(box.width() * box.width() + box.height() * box.height() + box.depth() * box.depth());
    // An overlay point moves at most the pull distance toward the camera, so meshes farther away
    // cannot stop it. The rest is slack: a pull of 2 and a diagonal of 10 give 2.02 + 0.01 = 2.03.
    const double margin = 1.01 * double(overlayPull_) + 0.001 * diagonal;
    const MPoint lo = box.min(), hi = box.max();
    OccluderSearch search;
    search.box = MBoundingBox(MPoint(lo.x - margin, lo.y - margin, lo.z - margin),
                              MPoint(hi.x + margin, hi.y + margin, hi.z + margin));
    search.scalpPath = scalpMeshPath(shapeObject_);
    search.excluded = cardMeshPaths(shapeObject_);
    search.scalp = scalp;
    state.list = findOverlayOccluders(search, state.list);
    // Refilled in list order, which the scalp swap above relies on.
    overlayOccluders_.clear();
    for (const OverlayOccluder& occluder : state.list) overlayOccluders_.push_back(occluder.mesh);
}

// Overlays not rebuilt in this update get their pull shares for this camera.
void GroomSubSceneOverride::pullOverlays() {
    if (overlayOccluders_.empty() || !readBoolPlug(GroomShape::displayOverlaysOnTop)) return;
    const Vec3f camera(cameraPosition_[0], cameraPosition_[1], cameraPosition_[2]);
    for (const auto& overlay : overlayGeometry_) {
        // Names in overlayNames_ are left out here, as are entries without geometry.
        if (!overlay.second || overlayNames_.count(overlay.first)) continue;
        const auto state = itemStates_.find(overlay.first);
        if (state == itemStates_.end() || !state->second.enabled || state->second.kind != kOverlayItemKind) continue;
        writeOverlayColors(state->second, *overlay.second,
                           overlayPullLimitsForGeometry(*overlay.second, camera, overlayPull_, overlayOccluders_));
    }
}

}  // namespace quorvane::maya

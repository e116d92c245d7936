/*
 * Moves scalps between Maya and the engine's mesh type. Reading resolves a name to a mesh shape
 * and takes its world-space output. Making creates and names the nodes through the caller's
 * modifier, builds the geometry in a separate mesh data object, hands that to the new shape and
 * then assigns the shading group. The nodes must exist before they are filled, so the modifier
 * runs twice.
 */
#include "scalp_nodes.h"

#include "scalp_reading.h"

#include <maya/MColorArray.h>
#include <maya/MDagPath.h>
#include <maya/MFloatArray.h>
#include <maya/MFloatPointArray.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnMesh.h>
#include <maya/MFnMeshData.h>
#include <maya/MIntArray.h>
#include <maya/MPlug.h>
#include <maya/MSelectionList.h>

#include <map>
#include <tuple>

namespace quorvane::maya {

std::shared_ptr<const ScalpMesh> scalpFromMeshName(const std::string& name) {
    MSelectionList list;
    MDagPath path;
    if (!list.add(MString(name.c_str())) || !list.getDagPath(0, path)) return nullptr;
    if (!path.node().hasFn(MFn::kMesh)) {
        // A transform is accepted by stepping down to its shape.
        if (!path.extendToShape() || !path.node().hasFn(MFn::kMesh)) return nullptr;
    }
    MStatus status;
    MPlug world = MFnDependencyNode(path.node()).findPlug("worldMesh", false, &status);
    if (!status) return nullptr;
    // worldMesh has one element per instance, so the path's instance number picks the placement
    // that was named.
    const MObject data = world.elementByLogicalIndex(path.instanceNumber()).asMObject();
    return readScalpMesh(data, MObject(), nullptr);
}

// Corner c belongs to triangle c / 3 at position c % 3, so cornerUvs must not hold more than three
// entries per triangle. For triangles {0, 1, 2} and {2, 1, 3} whose shared vertices carry equal
// UVs, the six corners get indices 0, 1, 2, 2, 1, 3 over four UVs. A vertex on a seam, with two
// different UVs, gets two entries.
SharedUvs shareCornerUvs(const ScalpMesh& scalp) {
    SharedUvs shared;
    // Exact float keys: a corner shares a UV only when vertex, u and v agree.
    std::map<std::tuple<int32_t, float, float>, int> seen;
    shared.cornerUv.reserve(scalp.cornerUvs.size());
    for (size_t corner = 0; corner < scalp.cornerUvs.size(); ++corner) {
        const int32_t vertex = scalp.triangles[corner / 3][corner % 3];
        const auto& uv = scalp.cornerUvs[corner];
        const auto key = std::make_tuple(vertex, uv.x, uv.y);
        const auto found = seen.find(key);
        if (found != seen.end()) {
            shared.cornerUv.push_back(found->second);
            continue;
        }
        // The next index is the current length of u, taken before the push; u and v grow together.
        const int index = static_cast<int>(shared.u.size());
        seen.emplace(key, index);
        shared.u.push_back(uv.x);
        shared.v.push_back(uv.y);
        shared.cornerUv.push_back(index);
    }
    return shared;
}

namespace {

MStatus fillMesh(const ScalpToMake& what, const MObject& meshNode) {
    const ScalpMesh& scalp = *what.scalp;
    MFloatPointArray vertices;
    for (const Vec3f& p : scalp.points) vertices.append(MFloatPoint(p.x, p.y, p.z, 1.0f));
    MIntArray counts, connects, faceList;
    for (size_t t = 0; t < scalp.triangles.size(); ++t) {
        counts.append(3);
        for (int32_t corner : scalp.triangles[t]) {
            connects.append(corner);
            faceList.append(static_cast<int>(t));
        }
    }
    // With a missing or partial UV list, u and v stay empty and the mesh is made without UVs.
    const bool withUvs = scalp.cornerUvs.size() == scalp.triangles.size() * 3 && !scalp.cornerUvs.empty();
    SharedUvs uvs;
    MFloatArray u, v;
    if (withUvs) {
        uvs = shareCornerUvs(scalp);
        for (size_t i = 0; i < uvs.u.size(); ++i) {
            u.append(uvs.u[i]);
            v.append(uvs.v[i]);
        }
    }
    MStatus status;
    MFnMeshData dataFn;
    MObject data = dataFn.create(&status);
    if (!status) return status;
    MFnMesh mesh;
    // The mesh is built inside the data object, so a failure before the last step leaves the
    // node's own outMesh unset.
    mesh.create(static_cast<int>(scalp.points.size()), static_cast<int>(scalp.triangles.size()), vertices, counts,
                connects, u, v, data, &status);
    if (!status) return status;
    if (withUvs) {
        MIntArray ids;
        for (int id : uvs.cornerUv) ids.append(id);
        // create only stores the UV values; this ties them to corners, with counts giving three
        // ids per triangle.
        status = mesh.assignUVs(counts, ids);
        if (!status) return status;
    }
    for (const std::string& name : what.colorSets) {
        const std::vector<Rgba>* colors = scalp.colorSet(name);
        // A set that is absent or does not have one colour per corner is skipped without failing
        // the import.
        if (!colors || colors->size() != scalp.triangles.size() * 3) continue;
        // The name Maya returns is the one used from here on, as it can differ from the name asked
        // for.
        MString made = mesh.createColorSet(MString(name.c_str()), &status);
        if (!status) return status;
        status = mesh.setCurrentColorSetName(made);
        if (!status) return status;
        // One colour per corner, opaque black first, then the set's own.
        MColorArray corners(static_cast<unsigned int>(colors->size()), MColor(0.0f, 0.0f, 0.0f, 1.0f));
        MIntArray ids;
        for (size_t i = 0; i < colors->size(); ++i) {
            const Rgba& c = (*colors)[i];
            corners[static_cast<unsigned int>(i)] = MColor(c.r, c.g, c.b, c.a);
            // Colours are not shared between corners, so corner i simply uses colour i.
            ids.append(static_cast<int>(i));
        }
        status = mesh.setColors(corners, &made);
        if (!status) return status;
        // setColors fills the set's colour table; the corners show those colours only once their
        // ids are assigned.
        status = mesh.assignColors(ids, &made);
        if (!status) return status;
    }
    MPlug outMesh = MFnDependencyNode(meshNode).findPlug("outMesh", false, &status);
    if (!status) return status;
    return outMesh.setMObject(data);
}

}  // namespace

MStatus makeScalpMesh(const ScalpToMake& what, MDagModifier& modifier, MObjectHandle& made) {
    MStatus status;
    MObject transform = modifier.createNode("transform", MObject::kNullObj, &status);
    if (!status) return status;
    MObject meshNode = modifier.createNode("mesh", transform, &status);
    if (!status) return status;
    if (!(status = modifier.renameNode(transform, what.name))) return status;
    if (!(status = modifier.renameNode(meshNode, what.name + "Shape"))) return status;
    // Creation and renaming are only queued until this call; the plugs and DAG path used below
    // need the real nodes.
    if (!(status = modifier.doIt())) return status;
    // Set before the filling, so that the caller holds the transform even when a later step fails.
    made = MObjectHandle(transform);
    if (!(status = fillMesh(what, meshNode))) return status;
    MDagPath meshPath;
    if (!(status = MDagPath::getAPathTo(meshNode, meshPath))) return status;
    status =
        modifier.commandToExecute("sets -edit -forceElement initialShadingGroup \"" + meshPath.fullPathName() + "\"");
    if (!status) return status;
    // Runs the newly queued sets command; the nodes made by the first doIt are not made again.
    return modifier.doIt();
}

}  // namespace quorvane::maya

/*
 * Turns the connected meshes of two compound arrays, extraScalps and colliderMeshes, into named
 * ScalpMesh objects, and joins scalp points into one flat list. Both readers gather the kept
 * elements, hash them when there is a cache, and build the meshes only if that hash differs from
 * the stored one. The joined lists hold the main scalp's points first, then those of each extra
 * scalp in list order, either as stored or sampled at a given time. Both forms use the same order
 * and counts for the extra scalps, so an index into that part means the same point in each.
 */
#include "extra_meshes.h"

#include "mesh_hashes.h"
#include "mesh_subdivision.h"
#include "node_plugs.h"
#include "scalp_reading.h"

#include <maya/MDGContextGuard.h>
#include <maya/MFnDagNode.h>
#include <maya/MFnDependencyNode.h>

#include <quorvane/scalp/scalp_mesh.h>

#include <set>

namespace quorvane::maya {

namespace {

constexpr uint64_t kExtraScalpsSeed = 0x2455d27e0f6386e5ull;
constexpr uint64_t kCollidersSeed = 0x511ec1c0d584dcb3ull;
// Folded in between an element's mesh and its rest mesh.
constexpr uint64_t kRestSeparator = 11863;

struct MeshElement {
    std::string name;
    MPlug meshPlug;
    MObject mesh;
    // Stays a null object unless the element has a third child and that child is connected.
    MObject rest;
};

// Kept elements of a (mesh, name, rest mesh) compound array, by physical index.
std::vector<MeshElement> meshElements(const MObject& node, const char* arrayName, bool scalpNames) {
    std::vector<MeshElement> kept;
    MStatus status;
    MFnDependencyNode fn(node, &status);
    if (!status) return kept;
    const MPlug array = nodePlug(fn, arrayName);
    if (array.isNull()) return kept;
    std::set<std::string> seen;
    for (unsigned int i = 0; i < array.numElements(); ++i) {
        const MPlug element = array.elementByPhysicalIndex(i);
        if (element.numChildren() < 2) continue;
        const MPlug meshPlug = element.child(0);
        const std::string name = connectedMeshName(meshPlug, plugText(element.child(1)));
        if (name.empty()) continue;
        // The first element with a given name wins and later ones are dropped. Colliders skip this
        // test, so their names may repeat in the returned list.
        if (scalpNames && (!isValidScalpName(name) || !seen.insert(name).second)) continue;
        MeshElement e;
        e.name = name;
        e.meshPlug = meshPlug;
        e.mesh = meshPlug.asMObject();
        if (element.numChildren() >= 3 && isConnectedInput(element.child(2))) e.rest = element.child(2).asMObject();
        kept.push_back(std::move(e));
    }
    return kept;
}

// Everything elementScalp builds from has to be folded in here, or a cached result would outlive a
// change to its input. The subdivision is read from the plug, just as elementScalp takes it, so it
// is added next to the two meshes.
uint64_t elementsHash(uint64_t seed, const std::vector<MeshElement>& elements) {
    uint64_t h = seed;
    for (const MeshElement& e : elements) {
        h = hashCombine(h, fnv1a64(e.name));
        h = meshHash(h, e.mesh);
        h = hashCombine(h, kRestSeparator);
        h = meshHash(h, e.rest);
        h = mixInt(h, readSubdivision(e.meshPlug, nullptr));
    }
    return h;
}

// The element's scalp, or null when it has no triangles.
std::shared_ptr<const ScalpMesh> elementScalp(const MeshElement& e) {
    std::shared_ptr<const ScalpMesh> scalp = withPlugSubdivision(readScalpMesh(e.mesh, e.rest, nullptr), e.meshPlug);
    return scalp && !scalp->triangles.empty() ? scalp : nullptr;
}

}  // namespace

// An unconnected plug gives an empty name even when a name was typed in, and callers take that as
// a sign to skip the element. A typed name is used as it stands, with its namespace if it has one.
std::string connectedMeshName(const MPlug& meshPlug, const std::string& givenName) {
    if (meshPlug.isNull() || !meshPlug.isConnected()) return std::string();
    if (!givenName.empty()) return givenName;
    const MPlug source = meshPlug.source();
    if (source.isNull()) return std::string();
    MObject named = source.node();
    MStatus status;
    MFnDagNode dag(named, &status);
    // A mesh shape is named after its first parent, the transform that users see. A source that is
    // not a DAG node keeps its own name.
    if (status && dag.parentCount() > 0) named = dag.parent(0);
    std::string name = MFnDependencyNode(named).name().asChar();
    // Only the part after the last colon is kept, so a:b:brows becomes brows.
    const std::size_t colon = name.find_last_of(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

std::vector<NamedScalp> readExtraScalps(const MObject& node, NodeInputCache* cache) {
    const std::vector<MeshElement> elements = meshElements(node, "extraScalps", true);
    uint64_t h = 0;
    if (cache) {
        h = elementsHash(kExtraScalpsSeed, elements);
        // The known flag keeps a fresh cache from matching by chance and lets an empty list count
        // as a valid result. A hit saves building the scalps, but the element meshes have already
        // been read for the hash.
        if (cache->extraScalpsKnown && h == cache->extraScalpsHash) return cache->extraScalps;
    }
    std::vector<NamedScalp> scalps;
    for (const MeshElement& e : elements)
        if (auto scalp = elementScalp(e)) scalps.emplace_back(e.name, std::move(scalp));
    if (cache) {
        cache->extraScalpsHash = h;
        cache->extraScalps = scalps;
        cache->extraScalpsKnown = true;
    }
    return scalps;
}

std::map<std::string, std::shared_ptr<const ScalpMesh>> readColliders(const MObject& node, NodeInputCache* cache) {
    const std::vector<MeshElement> elements = meshElements(node, "colliderMeshes", false);
    uint64_t h = 0;
    if (cache) {
        h = elementsHash(kCollidersSeed, elements);
        if (cache->collidersKnown && h == cache->collidersHash) return cache->colliders;
    }
    std::map<std::string, std::shared_ptr<const ScalpMesh>> meshes;
    // When names repeat, the later element with triangles replaces the earlier one; an element
    // without triangles replaces nothing.
    for (const MeshElement& e : elements)
        if (auto scalp = elementScalp(e)) meshes[e.name] = std::move(scalp);
    if (cache) {
        cache->collidersHash = h;
        cache->colliders = meshes;
        cache->collidersKnown = true;
    }
    return meshes;
}

// With 100 main points, point 5 of the first extra scalp lands at index 105 if that mesh is not
// null. Without a main scalp the result is empty, even if there are extra scalps.
std::vector<Vec3f> joinedScalpPoints(const std::shared_ptr<const ScalpMesh>& scalp,
                                     const std::vector<NamedScalp>& extraScalps) {
    if (!scalp) return {};
    std::vector<Vec3f> points = scalp->points;
    for (const auto& [name, mesh] : extraScalps)
        if (mesh) points.insert(points.end(), mesh->points.begin(), mesh->points.end());
    return points;
}

std::vector<Vec3f> joinedScalpPointsAt(const MObject& node, const MTime& time,
                                       const std::vector<NamedScalp>& extraScalps) {
    std::vector<Vec3f> points = scalpPointsAt(node, time);
    if (points.empty() || extraScalps.empty()) return points;
    std::map<std::string, MPlug> plugs;
    MFnDependencyNode fn(node);
    const MPlug array = nodePlug(fn, "extraScalps");
    for (unsigned int i = 0; !array.isNull() && i < array.numElements(); ++i) {
        const MPlug element = array.elementByPhysicalIndex(i);
        if (element.numChildren() < 2) continue;
        const MPlug meshPlug = element.child(0);
        const std::string name = connectedMeshName(meshPlug, plugText(element.child(1)));
        // emplace keeps the first plug for a name, matching the element meshElements kept when the
        // extra scalps were read.
        if (!name.empty()) plugs.emplace(name, meshPlug);
    }
    // Makes the given time current for the plug reads in the loop below and restores the previous
    // context on leaving the function, so it has to stay a named variable that outlives the loop.
    MDGContextGuard at{MDGContext(time)};
    for (const auto& [name, mesh] : extraScalps) {
        if (!mesh) continue;
        const auto plug = plugs.find(name);
        std::vector<Vec3f> sampled = plug == plugs.end() ? std::vector<Vec3f>() : meshPoints(plug->second.asMObject());
        // Falls back to the stored points when the plug is gone or its point count has changed. If
        // 40 points are stored and 38 are sampled, the stored 40 are used, so the scalps after
        // this one keep their offsets.
        const std::vector<Vec3f>& used = sampled.size() == mesh->points.size() ? sampled : mesh->points;
        points.insert(points.end(), used.begin(), used.end());
    }
    return points;
}

}  // namespace quorvane::maya

// MFnMesh and MItMeshPolygon over the stand-in's mesh geometry.

#include "geometry/polygon_triangles.h"
#include "model/model.h"

#include <maya/MDGContext.h>
#include <maya/MFnMesh.h>
#include <maya/MItMeshPolygon.h>

#include <cmath>

using namespace mayastandin;

namespace {

// Callers may pass a null status when they don't want the result, so the optional status arguments
// here go through this check.
void report(MStatus* status, MStatus::MStatusCode code) {
    if (status) *status = code;
}

// Having an outMesh attribute is what makes a node count as a mesh here. A null node gives null,
// so callers can pass the result of nodeOf unchecked.
const Attribute* outMeshOf(const Node* node) { return node ? node->findAttribute("outMesh") : nullptr; }

// Finds the geometry behind either kind of object: a mesh data object holds it directly, while a
// node has it read from its outMesh plug. Null means the object is no mesh or its plug holds no
// mesh data, and callers turn that into an error status.
std::shared_ptr<MeshGeometry> geometryOf(const MObject& object) {
    if (auto data = std::dynamic_pointer_cast<MeshGeometry>(dataOf(object))) return data;
    Node* node = nodeOf(object);
    const Attribute* out = outMeshOf(node);
    if (!out) return nullptr;
    // The plug is read in the current context, so the answer belongs to the time being evaluated
    // and not to a fixed one.
    const MDGContext context = MDGContext::current();
    const Value v = readPlug(node, PlugPath{Step{out, -1}}, &context);
    return std::dynamic_pointer_cast<MeshGeometry>(v.data);
}

// A null or empty name stands for the current set, of UVs or of colors as uv says. The result is a
// reference, possibly into the mesh, so use it before the mesh's current set is changed.
const std::string& setNameOf(const MeshGeometry& mesh, const MString* name, bool uv) {
    static const std::string none;
    if (name && !name->isEmpty()) return name->standinText();
    return uv ? mesh.currentUvSet : mesh.currentColorSet;
}

// Turns the face sizes into start positions in connects, with one extra entry for the end. Counts
// {4, 3} give {0, 4, 7}: face 1 owns corners 4 to 6, and the end of the last face needs no special
// case.
std::vector<int> faceOffsets(const MeshGeometry& mesh) {
    std::vector<int> offsets{0};
    for (int c : mesh.counts) offsets.push_back(offsets.back() + c);
    return offsets;
}

// A face's triangles as its corner positions, split inside the face.
std::vector<std::array<int, 3>> faceTriangles(const MeshGeometry& mesh, int first, int count) {
    // The points go in by corner order, so the triangles come back as positions within the face, 0
    // to count - 1, and not as vertex ids. Callers add first to reach connects.
    std::vector<MFloatPoint> corners;
    for (int k = 0; k < count; ++k)
        corners.push_back(mesh.points[static_cast<size_t>(mesh.connects[static_cast<size_t>(first + k)])]);
    return polygonTriangles(corners);
}

}  // namespace

MFnMesh::MFnMesh(const MObject& object, MStatus* status) {
    const MStatus s = setObject(object);
    if (status) *status = s;
}

MFnMesh::MFnMesh(const MDagPath& path, MStatus* status) {
    const MStatus s = attachShape(path);
    if (status) *status = s;
}

MStatus MFnMesh::setObject(const MObject& object) {
    return attachGeometry(object, MFn::kMeshData, MFn::kMesh, "a mesh");
}

// Queries call this each time and keep no geometry between calls, so they see edits made since the
// last one.
std::shared_ptr<MeshGeometry> MFnMesh::read() const { return geometryOf(object_); }

// Gives the stored geometry itself, to be edited in place. Unlike read, it doesn't evaluate the
// plug. On null the reason is in failure, which callers return as it is. Callers check their
// arguments before touching the result, then call changed once the edit is complete.
std::shared_ptr<MeshGeometry> MFnMesh::write(MStatus* failure) {
    if (failure) *failure = MStatus::kSuccess;
    // A data object isn't part of the scene, so it is handed out before the scene is asked whether
    // it allows changes.
    if (auto data = std::dynamic_pointer_cast<MeshGeometry>(dataOf(object_))) return data;
    Node* node = nodeOf(object_);
    const Attribute* out = outMeshOf(node);
    if (!out) {
        if (failure) *failure = MStatus(MStatus::kInvalidParameter, "the object is no mesh");
        return nullptr;
    }
    // An edit of a mesh node is a change of the scene: a refused one answers
    // the scene's reason.
    if (sceneChangeRefused(failure)) return nullptr;
    auto& slot = node->values["outMesh"];
    // A node that holds no mesh yet gets an empty one, so the cast below has something to point
    // to.
    if (!std::dynamic_pointer_cast<MeshGeometry>(slot.data)) slot = Value::ofData(std::make_shared<MeshGeometry>());
    return std::static_pointer_cast<MeshGeometry>(slot.data);
}

// Dirties what depends on outMesh first, then announces the node itself. For an object with no
// node behind it, neither step happens. It has to run after the edit, or listeners could read the
// old geometry.
void MFnMesh::changed() {
    Node* node = nodeOf(object_);
    if (const Attribute* out = outMeshOf(node)) dirtyFrom(node, PlugPath{Step{out, -1}});
    // An edit through the function set dirties the node, as a plug write does.
    if (node) fireNodeDirty(node);
}

// Gives the matrix from object space to the asked space. Spaces other than world get the identity.
// For world, a valid path wins because it names one instance; without a path the matrix kept with
// the geometry is used.
MMatrix MFnMesh::spaceMatrix(MSpace::Space space) const {
    if (space != MSpace::kWorld) return MMatrix();
    if (path_.isValid()) return path_.inclusiveMatrix();
    auto mesh = read();
    return mesh ? mesh->matrix : MMatrix();
}

namespace {
// The common end of the create overloads and of copy. It checks all the lists before building
// anything, so bad input leaves the owner and the scene as they were. The owner then decides where
// the geometry goes: into a mesh data object, under a given transform, or under a new transform
// when the owner is null. In each case fn ends up attached to the new mesh.
template <class PointArray>
MObject createMesh(MFnMesh& fn, int numVertices, int numPolygons, const PointArray& vertices, const MIntArray& counts,
                   const MIntArray& connects, MObject owner, MStatus* status,
                   const std::function<void(MeshGeometry&)>& more) {
    if (numVertices < 0 || vertices.length() != static_cast<unsigned int>(numVertices) ||
        counts.length() != static_cast<unsigned int>(numPolygons)) {
        report(status, MStatus::kInvalidParameter);
        return MObject();
    }
    // A face of negative corners, or counts whose sum runs past the list, describe no mesh.
    long long total = 0;
    // The sum is kept in a long long so that large counts can't wrap around to a matching total.
    // Counts {4, 3} pass only with exactly 7 connects.
    for (unsigned int i = 0; i < counts.length(); ++i) {
        if (counts[i] < 0) {
            report(status, MStatus::kInvalidParameter);
            return MObject();
        }
        total += counts[i];
    }
    if (total != static_cast<long long>(connects.length())) {
        report(status, MStatus::kInvalidParameter);
        return MObject();
    }
    // Later code indexes points with these ids unchecked, so an id outside 0 to numVertices - 1
    // has to be stopped here.
    for (unsigned int i = 0; i < connects.length(); ++i)
        if (connects[i] < 0 || connects[i] >= numVertices) {
            report(status, MStatus::kInvalidParameter);
            return MObject();
        }
    auto geometry = std::make_shared<MeshGeometry>();
    for (unsigned int i = 0; i < vertices.length(); ++i)
        geometry->points.emplace_back(static_cast<float>(vertices[i].x), static_cast<float>(vertices[i].y),
                                      static_cast<float>(vertices[i].z));
    geometry->counts = counts.standinItems();
    geometry->connects = connects.standinItems();
    // A new mesh starts with one UV set that has no values, and each corner's id is -1, meaning no
    // UV. The id list has one entry per corner from the start, which the UV queries rely on when
    // they index it.
    geometry->uvSets.push_back(UvSet{"map1", {}, {}, counts.standinItems(), std::vector<int>(connects.length(), -1)});
    geometry->currentUvSet = "map1";
    // The caller's additions run after the defaults are in place, so they can replace them, and
    // before the geometry is stored, so no one sees it half filled.
    if (more) more(*geometry);
    if (auto data = std::dynamic_pointer_cast<MeshGeometry>(dataOf(owner))) {
        // Into the owner data object, keeping its matrix.
        const MMatrix matrix = data->matrix;
        *data = *geometry;
        data->matrix = matrix;
        fn.setObject(owner);
        report(status, MStatus::kSuccess);
        return owner;
    }
    // An owner that isn't null must be a transform node. The isNull test separates a null owner,
    // which asks for a new transform, from an object that simply has no node.
    Node* parent = nodeOf(owner);
    if (!owner.isNull() && (!parent || !parent->nodeType->transform)) {
        report(status, MStatus::kInvalidParameter);
        return MObject();
    }
    // Asked only once the arguments are known to be good and before the first node is made, so a
    // refusal leaves no stray transform behind.
    if (sceneChangeRefused(status)) return MObject();
    const bool made = !parent;
    if (made) parent = createNode(scene().findType("transform"), "polySurface1", nullptr, nullptr).get();
    auto shape = createNode(scene().findType("mesh"), "polySurfaceShape1", parent, nullptr);
    shape->values["outMesh"] = Value::ofData(geometry);
    fn.setObject(objectOf(shape));
    report(status, MStatus::kSuccess);
    // The caller gets the topmost node that was made: the transform if there is a new one, else
    // the shape. The function set is on the shape in both cases.
    return made ? objectOf(parent) : objectOf(shape);
}
}  // namespace

MObject MFnMesh::create(int nv, int np, const MFloatPointArray& v, const MIntArray& c, const MIntArray& f,
                        MObject owner, MStatus* status) {
    return createMesh(*this, nv, np, v, c, f, owner, status, nullptr);
}

MObject MFnMesh::create(int nv, int np, const MPointArray& v, const MIntArray& c, const MIntArray& f, MObject owner,
                        MStatus* status) {
    return createMesh(*this, nv, np, v, c, f, owner, status, nullptr);
}

MObject MFnMesh::create(int nv, int np, const MFloatPointArray& v, const MIntArray& c, const MIntArray& f,
                        const MFloatArray& u, const MFloatArray& vv, MObject owner, MStatus* status) {
    // Checked before createMesh so that a mismatch creates nothing. The lists need not match the
    // vertex count, because corners refer to UVs by id.
    if (u.length() != vv.length()) {
        report(status, MStatus::kInvalidParameter);
        return MObject();
    }
    // Only the values are filled in. The corners keep id -1 until assignUVs links them to these
    // UVs.
    return createMesh(*this, nv, np, v, c, f, owner, status, [&](MeshGeometry& g) {
        g.uvSets.front().u = u.standinItems();
        g.uvSets.front().v = vv.standinItems();
    });
}

// Copies the whole geometry, with its UV sets, color sets and locked normals, but not the matrix,
// which stays that of the destination. A mesh data owner is overwritten directly; other owners go
// through createMesh for its checks and node making.
MObject MFnMesh::copy(const MObject& source, MObject owner, MStatus* status) {
    call("MFnMesh::copy");
    auto from = geometryOf(source);
    if (!from) {
        report(status, MStatus::kInvalidParameter);
        return MObject();
    }
    if (auto data = std::dynamic_pointer_cast<MeshGeometry>(dataOf(owner))) {
        // Into a mesh data object: the whole geometry at once, the owner's matrix kept.
        const MMatrix matrix = data->matrix;
        // Source and owner can be the same data object, and then there is nothing to copy.
        if (data != from) *data = *from;
        data->matrix = matrix;
        setObject(owner);
        report(status, MStatus::kSuccess);
        return owner;
    }
    // A snapshot by value, so making the new nodes can't alter what is being copied. The lists
    // taken from it satisfy createMesh's checks, and the lambda then puts the full geometry in
    // place.
    const MeshGeometry copyOf = *from;
    MFloatPointArray points;
    for (const auto& p : copyOf.points) points.append(p);
    MIntArray counts, connects;
    counts.standinItems() = copyOf.counts;
    connects.standinItems() = copyOf.connects;
    return createMesh(*this, static_cast<int>(points.length()), static_cast<int>(counts.length()), points, counts,
                      connects, owner, status, [&](MeshGeometry& g) {
                          const MMatrix matrix = g.matrix;
                          g = copyOf;
                          g.matrix = matrix;
                      });
}

// Declares mesh in the calling function and returns VALUE early if there is none, so it must stand
// as a statement of its own at the top of a body. It reports success at once; a later check has to
// report its own failure over it.
#define MAYASTANDIN_MESH_OR(VALUE)                                         \
    auto mesh = read();                                                    \
    report(status, mesh ? MStatus::kSuccess : MStatus::kInvalidParameter); \
    if (!mesh) return VALUE;

int MFnMesh::numVertices(MStatus* status) const {
    MAYASTANDIN_MESH_OR(0)
    return static_cast<int>(mesh->points.size());
}

int MFnMesh::numPolygons(MStatus* status) const {
    MAYASTANDIN_MESH_OR(0)
    return static_cast<int>(mesh->counts.size());
}

// Counts corners and not distinct vertices: a cube of six quads has 8 vertices but 24 face
// vertices.
int MFnMesh::numFaceVertices(MStatus* status) const {
    MAYASTANDIN_MESH_OR(0)
    return static_cast<int>(mesh->connects.size());
}

int MFnMesh::numUVs(MStatus* status) const {
    MAYASTANDIN_MESH_OR(0)
    const UvSet* set = mesh->uvSet(mesh->currentUvSet);
    // A set that isn't found counts as 0 UVs while the status stays at success, since the mesh
    // itself was found.
    return set ? static_cast<int>(set->u.size()) : 0;
}

int MFnMesh::numUVs(const MString& uvSet, MStatus* status) const {
    MAYASTANDIN_MESH_OR(0)
    const UvSet* set = mesh->uvSet(uvSet.asChar());
    return set ? static_cast<int>(set->u.size()) : 0;
}

int MFnMesh::polygonVertexCount(int polygon, MStatus* status) const {
    MAYASTANDIN_MESH_OR(0)
    if (polygon < 0 || polygon >= static_cast<int>(mesh->counts.size())) {
        report(status, MStatus::kInvalidParameter);
        return 0;
    }
    return mesh->counts[static_cast<size_t>(polygon)];
}
#undef MAYASTANDIN_MESH_OR

// The slice of connects between the face's offset and the next one. With counts {4, 3}, polygon 1
// gives the entries 4 to 6. On a bad index the caller's array is left untouched.
MStatus MFnMesh::getPolygonVertices(int polygon, MIntArray& vertices) const {
    auto mesh = read();
    if (!mesh || polygon < 0 || polygon >= static_cast<int>(mesh->counts.size())) return MStatus::kInvalidParameter;
    const std::vector<int> offsets = faceOffsets(*mesh);
    vertices.clear();
    for (int i = offsets[static_cast<size_t>(polygon)]; i < offsets[static_cast<size_t>(polygon) + 1]; ++i)
        vertices.append(mesh->connects[static_cast<size_t>(i)]);
    return MStatus::kSuccess;
}

MStatus MFnMesh::getVertices(MIntArray& counts, MIntArray& connects) const {
    auto mesh = read();
    if (!mesh) return MStatus::kInvalidParameter;
    counts.standinItems() = mesh->counts;
    connects.standinItems() = mesh->connects;
    return MStatus::kSuccess;
}

// Points multiply the matrix from the left, which is why setPoints can undo this by multiplying
// with the inverse.
MStatus MFnMesh::getPoints(MPointArray& points, MSpace::Space space) const {
    auto mesh = read();
    if (!mesh) return MStatus::kInvalidParameter;
    const MMatrix m = spaceMatrix(space);
    points.clear();
    for (const auto& p : mesh->points) points.append(MPoint(p.x, p.y, p.z) * m);
    return MStatus::kSuccess;
}

// The transform is done in doubles and narrowed only at the end. If the mesh can't be read, points
// comes back empty with the failure.
MStatus MFnMesh::getPoints(MFloatPointArray& points, MSpace::Space space) const {
    MPointArray doubles;
    const MStatus status = getPoints(doubles, space);
    points.clear();
    for (unsigned int i = 0; i < doubles.length(); ++i) points.append(MFloatPoint(doubles[i]));
    return status;
}

MStatus MFnMesh::getPoint(int vertex, MPoint& point, MSpace::Space space) const {
    auto mesh = read();
    if (!mesh || vertex < 0 || vertex >= static_cast<int>(mesh->points.size())) return MStatus::kInvalidParameter;
    const auto& p = mesh->points[static_cast<size_t>(vertex)];
    point = MPoint(p.x, p.y, p.z) * spaceMatrix(space);
    return MStatus::kSuccess;
}

// Moves the existing vertices only: the number of points must match, so the faces, UVs and colors
// that refer to them by index stay valid. The points are taken back to object space before they
// are stored.
MStatus MFnMesh::setPoints(const MPointArray& points, MSpace::Space space) {
    MStatus failure;
    auto mesh = write(&failure);
    if (!mesh) return failure;
    if (points.length() != mesh->points.size()) return MStatus::kInvalidParameter;
    const MMatrix inverse = spaceMatrix(space).inverse();
    for (unsigned int i = 0; i < points.length(); ++i) mesh->points[i] = MFloatPoint(points[i] * inverse);
    changed();
    return MStatus::kSuccess;
}

MStatus MFnMesh::setPoints(const MFloatPointArray& points, MSpace::Space space) {
    if (space != MSpace::kWorld) {
        // Object space needs no matrix: the points as given, w 1.
        MStatus failure;
        auto mesh = write(&failure);
        if (!mesh) return failure;
        if (points.length() != mesh->points.size()) return MStatus::kInvalidParameter;
        const MFloatPoint* from = points.standinItems().data();
        for (size_t i = 0; i < mesh->points.size(); ++i) mesh->points[i] = MFloatPoint(from[i].x, from[i].y, from[i].z);
        changed();
        return MStatus::kSuccess;
    }
    // World points need the inverse matrix, so they are widened with w 1 and passed to the double
    // version, which also does the checks and the dirtying.
    MPointArray doubles;
    for (unsigned int i = 0; i < points.length(); ++i) doubles.append(MPoint(points[i].x, points[i].y, points[i].z));
    return setPoints(doubles, space);
}

// Locks normals on the listed vertices; getNormals then answers them instead of deriving any. The
// whole list is checked before the first write, so one bad index leaves all normals as they were.
// If a vertex is listed twice, the last entry wins.
MStatus MFnMesh::setVertexNormals(const MVectorArray& normals, const MIntArray& vertexList, MSpace::Space space) {
    MStatus failure;
    auto mesh = write(&failure);
    if (!mesh) return failure;
    if (normals.length() != vertexList.length()) return MStatus::kInvalidParameter;
    for (unsigned int i = 0; i < vertexList.length(); ++i)
        if (vertexList[i] < 0 || static_cast<size_t>(vertexList[i]) >= mesh->points.size())
            return MStatus::kInvalidParameter;
    // lockedNormals runs parallel to points, so the first lock has to fill it for all vertices. It
    // takes the derived normals, and the vertices that aren't listed keep the normal they had.
    // Later calls find the sizes equal and add to the locks already set.
    if (mesh->lockedNormals.size() != mesh->points.size()) {
        MFloatVectorArray derived;
        getNormals(derived, MSpace::kObject);
        mesh->lockedNormals.assign(derived.length(), MVector());
        for (unsigned int i = 0; i < derived.length(); ++i)
            mesh->lockedNormals[i] = MVector(derived[i].x, derived[i].y, derived[i].z);
    }
    const MMatrix toObject = spaceMatrix(space).inverse();
    for (unsigned int i = 0; i < vertexList.length(); ++i)
        mesh->lockedNormals[static_cast<size_t>(vertexList[i])] = (normals[i] * toObject).normal();
    return MStatus::kSuccess;
}

MStatus MFnMesh::getNormals(MFloatVectorArray& normals, MSpace::Space space) const {
    // Per vertex: the area-weighted sum of the face normals around it.
    auto mesh = read();
    if (!mesh) return MStatus::kInvalidParameter;
    // Locked normals count only when there is one per point. They take precedence over the shape
    // of the faces, so they stay as set when setPoints moves the vertices.
    if (mesh->lockedNormals.size() == mesh->points.size() && !mesh->points.empty()) {
        const MMatrix m = spaceMatrix(space);
        normals.clear();
        for (const MVector& n : mesh->lockedNormals) normals.append(MFloatVector((n * m).normal()));
        return MStatus::kSuccess;
    }
    // The face normals are summed at full length and normalized only at the end. Their length
    // grows with the area, so a face of area 2 weighs four times as much as one of area 0.5.
    std::vector<MVector> sums(mesh->points.size());
    const std::vector<int> offsets = faceOffsets(*mesh);
    for (size_t f = 0; f + 1 < offsets.size(); ++f) {
        MVector n;
        const int first = offsets[f], count = offsets[f + 1] - offsets[f];
        for (int k = 0; k < count; ++k) {
            const auto& a = mesh->points[static_cast<size_t>(mesh->connects[static_cast<size_t>(first + k)])];
            const auto& b =
                mesh->points[static_cast<size_t>(mesh->connects[static_cast<size_t>(first + (k + 1) % count)])];
            // Newell's method: each edge adds its share, so concave or slightly bent faces work
            // without choosing three corners. The triangle (0,0,0), (1,0,0), (1,1,0) adds 0, 0 and
            // 1 to z, giving (0,0,1), whose length is twice the area of 0.5. Corners running
            // counterclockwise point the normal at the viewer.
            n.x += (a.y - b.y) * (a.z + b.z);
            n.y += (a.z - b.z) * (a.x + b.x);
            n.z += (a.x - b.x) * (a.y + b.y);
        }
        for (int k = 0; k < count; ++k)
            sums[static_cast<size_t>(mesh->connects[static_cast<size_t>(first + k)])] =
                sums[static_cast<size_t>(mesh->connects[static_cast<size_t>(first + k)])] + n;
    }
    const MMatrix m = spaceMatrix(space);
    normals.clear();
    for (const MVector& s : sums) normals.append(MFloatVector((s * m).normal()));
    return MStatus::kSuccess;
}

// Gives vertex ids, three per triangle, with the triangles of each face together. A quad adds 2 to
// the counts and 6 ids.
MStatus MFnMesh::getTriangles(MIntArray& triangleCounts, MIntArray& triangleVertices) const {
    auto mesh = read();
    if (!mesh) return MStatus::kInvalidParameter;
    triangleCounts.clear();
    triangleVertices.clear();
    const std::vector<int> offsets = faceOffsets(*mesh);
    for (size_t f = 0; f + 1 < offsets.size(); ++f) {
        const int first = offsets[f], count = offsets[f + 1] - offsets[f];
        // The number comes from the corners and not from the list below. Readers walk both arrays
        // in step, so polygonTriangles has to give exactly count - 2 triangles for a face. Faces
        // of fewer than three corners still get an entry, 0, to keep one count per face.
        triangleCounts.append(count >= 3 ? count - 2 : 0);
        for (const auto& triangle : faceTriangles(*mesh, first, count))
            for (int corner : triangle) triangleVertices.append(mesh->connects[static_cast<size_t>(first + corner)]);
    }
    return MStatus::kSuccess;
}

// Like getTriangles, but the result is positions in the mesh's corner list instead of vertex ids,
// as needed to look up UVs or colors per corner. In a face that starts at 4, the triangle 0, 1, 2
// becomes 4, 5, 6.
MStatus MFnMesh::getTriangleOffsets(MIntArray& triangleCounts, MIntArray& triangleIndices) const {
    auto mesh = read();
    if (!mesh) return MStatus::kInvalidParameter;
    triangleCounts.clear();
    triangleIndices.clear();
    const std::vector<int> offsets = faceOffsets(*mesh);
    for (size_t f = 0; f + 1 < offsets.size(); ++f) {
        const int first = offsets[f], count = offsets[f + 1] - offsets[f];
        triangleCounts.append(count >= 3 ? count - 2 : 0);
        for (const auto& triangle : faceTriangles(*mesh, first, count))
            for (int corner : triangle) triangleIndices.append(first + corner);
    }
    return MStatus::kSuccess;
}

MStatus MFnMesh::getUVSetNames(MStringArray& names) const {
    auto mesh = read();
    if (!mesh) return MStatus::kInvalidParameter;
    names.clear();
    for (const auto& s : mesh->uvSets) names.append(MString(s.name));
    return MStatus::kSuccess;
}

MString MFnMesh::currentUVSetName(MStatus* status, int) const {
    auto mesh = read();
    report(status, mesh ? MStatus::kSuccess : MStatus::kInvalidParameter);
    return mesh ? MString(mesh->currentUvSet) : MString();
}

MStatus MFnMesh::setCurrentUVSetName(const MString& name) {
    MStatus failure;
    auto mesh = write(&failure);
    if (!mesh) return failure;
    // A name without a set is refused, so the current name can't be pointed at a set that doesn't
    // exist.
    if (!mesh->uvSet(name.asChar())) return MStatus::kInvalidParameter;
    mesh->currentUvSet = name.asChar();
    changed();
    return MStatus::kSuccess;
}

// The shared first step of creating a UV or color set. Null means the status already holds the
// reason, so callers just return. An empty name is refused because elsewhere it stands for the
// current set.
std::shared_ptr<MeshGeometry> MFnMesh::writeForNewSet(const MString& name, MStatus* status) {
    MStatus failure;
    auto mesh = write(&failure);
    if (!mesh) {
        if (status) *status = failure;
        return nullptr;
    }
    if (name.isEmpty()) {
        report(status, MStatus::kInvalidParameter);
        return nullptr;
    }
    return mesh;
}

MString MFnMesh::createUVSetDataMesh(const MString& name, MStatus* status) {
    auto mesh = writeForNewSet(name, status);
    if (!mesh) return MString();
    std::string unique = name.asChar();
    // A taken name gets a number added to the name as given: with "map1" present, a second "map1"
    // becomes "map11" and a third "map12". Callers must therefore go on with the returned name and
    // not the one they passed.
    for (int n = 1; mesh->uvSet(unique); ++n) unique = std::string(name.asChar()) + std::to_string(n);
    mesh->uvSets.push_back(UvSet{unique, {}, {}, mesh->counts, std::vector<int>(mesh->connects.size(), -1)});
    // The new set becomes current only if there was none; otherwise the current set stays.
    if (mesh->currentUvSet.empty()) mesh->currentUvSet = unique;
    changed();
    report(status, MStatus::kSuccess);
    return MString(unique);
}

MStatus MFnMesh::getUVs(MFloatArray& u, MFloatArray& v, const MString* uvSet) const {
    auto mesh = read();
    const UvSet* set = mesh ? mesh->uvSet(setNameOf(*mesh, uvSet, true)) : nullptr;
    if (!set) return MStatus::kInvalidParameter;
    u.standinItems() = set->u;
    v.standinItems() = set->v;
    return MStatus::kSuccess;
}

// Replaces the values only and leaves the corners' ids alone. Call it before assignUVs, which
// checks its ids against the number of values stored here.
MStatus MFnMesh::setUVs(const MFloatArray& u, const MFloatArray& v, const MString* uvSet) {
    MStatus failure;
    auto mesh = write(&failure);
    if (!mesh) return failure;
    UvSet* set = mesh->uvSet(setNameOf(*mesh, uvSet, true));
    if (!set || u.length() != v.length()) return MStatus::kInvalidParameter;
    set->u = u.standinItems();
    set->v = v.standinItems();
    changed();
    return MStatus::kSuccess;
}

// Links corners to the values from setUVs. The counts must equal the mesh's own face sizes, and
// there must be one id per corner, with -1 for a corner without a UV. Nothing is stored until all
// ids have passed.
MStatus MFnMesh::assignUVs(const MIntArray& uvCounts, const MIntArray& uvIds, const MString* uvSet) {
    MStatus failure;
    auto mesh = write(&failure);
    if (!mesh) return failure;
    UvSet* set = mesh->uvSet(setNameOf(*mesh, uvSet, true));
    if (!set || uvCounts.standinItems() != mesh->counts || uvIds.length() != mesh->connects.size())
        return MStatus::kInvalidParameter;
    for (unsigned int i = 0; i < uvIds.length(); ++i)
        if (uvIds[i] < -1 || uvIds[i] >= static_cast<int>(set->u.size())) return MStatus::kInvalidParameter;
    set->counts = uvCounts.standinItems();
    set->ids = uvIds.standinItems();
    changed();
    return MStatus::kSuccess;
}

// Leaves out corners without a UV: for faces {4, 3} with only the quad mapped, the counts are {4,
// 0} and there are four ids. assignUVs takes the full form instead, with -1 in those places.
MStatus MFnMesh::getAssignedUVs(MIntArray& uvCounts, MIntArray& uvIds, const MString* uvSet) const {
    auto mesh = read();
    const UvSet* set = mesh ? mesh->uvSet(setNameOf(*mesh, uvSet, true)) : nullptr;
    if (!set) return MStatus::kInvalidParameter;
    uvCounts.clear();
    uvIds.clear();
    // Per face, the number of its corners with a UV; only assigned ones are listed.
    const std::vector<int> offsets = faceOffsets(*mesh);
    for (size_t f = 0; f + 1 < offsets.size(); ++f) {
        int n = 0;
        for (int i = offsets[f]; i < offsets[f + 1]; ++i)
            if (set->ids[static_cast<size_t>(i)] >= 0) {
                ++n;
                uvIds.append(set->ids[static_cast<size_t>(i)]);
            }
        uvCounts.append(n);
    }
    return MStatus::kSuccess;
}

MStatus MFnMesh::getColorSetNames(MStringArray& names) const {
    auto mesh = read();
    if (!mesh) return MStatus::kInvalidParameter;
    names.clear();
    for (const auto& s : mesh->colorSets) names.append(MString(s.name));
    return MStatus::kSuccess;
}

int MFnMesh::numColorSets(MStatus* status) const {
    auto mesh = read();
    report(status, mesh ? MStatus::kSuccess : MStatus::kInvalidParameter);
    return mesh ? static_cast<int>(mesh->colorSets.size()) : 0;
}

MString MFnMesh::currentColorSetName(int, MStatus* status) const {
    auto mesh = read();
    report(status, mesh ? MStatus::kSuccess : MStatus::kInvalidParameter);
    return mesh ? MString(mesh->currentColorSet) : MString();
}

MStatus MFnMesh::setCurrentColorSetName(const MString& name) {
    MStatus failure;
    auto mesh = write(&failure);
    if (!mesh) return failure;
    if (!mesh->colorSet(name.asChar())) return MStatus::kInvalidParameter;
    mesh->currentColorSet = name.asChar();
    changed();
    return MStatus::kSuccess;
}

// Takes a free name in the same way as createUVSetDataMesh, and starts with no colors and id -1
// for each corner. The current color set isn't changed, so pass the returned name on or make it
// current with setCurrentColorSetName.
MString MFnMesh::createColorSetDataMesh(const MString& name, bool clamped, MColorRepresentation rep, MStatus* status) {
    auto mesh = writeForNewSet(name, status);
    if (!mesh) return MString();
    std::string unique = name.asChar();
    for (int n = 1; mesh->colorSet(unique); ++n) unique = std::string(name.asChar()) + std::to_string(n);
    ColorSet set;
    set.name = unique;
    set.clamped = clamped;
    set.representation = rep;
    set.ids.assign(mesh->connects.size(), -1);
    mesh->colorSets.push_back(set);
    changed();
    report(status, MStatus::kSuccess);
    return MString(unique);
}

MString MFnMesh::createColorSet(const MString& name, MStatus* status, bool clamped, MColorRepresentation rep) {
    return createColorSetDataMesh(name, clamped, rep, status);
}

MStatus MFnMesh::deleteColorSet(const MString& name) {
    MStatus failure;
    auto mesh = write(&failure);
    if (!mesh) return failure;
    auto& sets = mesh->colorSets;
    for (auto it = sets.begin(); it != sets.end(); ++it)
        if (it->name == name.asChar()) {
            // The erase invalidates the iterator, so the loop must not go on after it. If the
            // current set was deleted, its name is cleared so that it doesn't refer to a missing
            // set; no other set takes its place.
            sets.erase(it);
            if (mesh->currentColorSet == name.asChar()) mesh->currentColorSet.clear();
            changed();
            return MStatus::kSuccess;
        }
    return MStatus::kInvalidParameter;
}

// Stores the list of colors that corners refer to by id. The ids aren't touched, so this comes
// before assignColors, which checks them against the size of this list.
MStatus MFnMesh::setColors(const MColorArray& colors, const MString* colorSet, MColorRepresentation rep) {
    MStatus failure;
    auto mesh = write(&failure);
    if (!mesh) return failure;
    ColorSet* set = mesh->colorSet(setNameOf(*mesh, colorSet, false));
    if (!set) return MStatus::kInvalidParameter;
    set->colors = colors.standinItems();
    set->representation = rep;
    changed();
    return MStatus::kSuccess;
}

// One id per corner, in the order of connects, with -1 for a corner without a color. All ids are
// checked before the old ones are replaced.
MStatus MFnMesh::assignColors(const MIntArray& ids, const MString* colorSet) {
    MStatus failure;
    auto mesh = write(&failure);
    if (!mesh) return failure;
    ColorSet* set = mesh->colorSet(setNameOf(*mesh, colorSet, false));
    if (!set || ids.length() != mesh->connects.size()) return MStatus::kInvalidParameter;
    for (unsigned int i = 0; i < ids.length(); ++i)
        if (ids[i] < -1 || ids[i] >= static_cast<int>(set->colors.size())) return MStatus::kInvalidParameter;
    set->ids = ids.standinItems();
    changed();
    return MStatus::kSuccess;
}

// Gives one color per corner, with the ids already resolved. A corner without a color gets unset
// if the caller passed it, else -1 in all four channels, so the array stays in step with the
// mesh's corners.
MStatus MFnMesh::getFaceVertexColors(MColorArray& colors, const MString* colorSet, const MColor* unset) const {
    auto mesh = read();
    const ColorSet* set = mesh ? mesh->colorSet(setNameOf(*mesh, colorSet, false)) : nullptr;
    if (!set) return MStatus::kInvalidParameter;
    colors.clear();
    const MColor fallback = unset ? *unset : MColor(-1.0f, -1.0f, -1.0f, -1.0f);
    for (int id : set->ids) colors.append(id >= 0 ? set->colors[static_cast<size_t>(id)] : fallback);
    return MStatus::kSuccess;
}

MFnMesh::MColorRepresentation MFnMesh::getColorRepresentation(const MString& colorSet, MStatus* status) const {
    auto mesh = read();
    const ColorSet* set = mesh ? mesh->colorSet(colorSet.asChar()) : nullptr;
    report(status, set ? MStatus::kSuccess : MStatus::kInvalidParameter);
    return set ? static_cast<MColorRepresentation>(set->representation) : kRGBA;
}

bool MFnMesh::isColorClamped(const MString& colorSet, MStatus* status) const {
    auto mesh = read();
    const ColorSet* set = mesh ? mesh->colorSet(colorSet.asChar()) : nullptr;
    report(status, set ? MStatus::kSuccess : MStatus::kInvalidParameter);
    return set && set->clamped;
}

MStatus MFnMesh::getConnectedShaders(unsigned int instance, MObjectArray& shaders, MIntArray& indices) const {
    // Whole-object assignments: instObjGroups[instance] into a shading engine.
    Node* node = nodeOf(object_);
    auto mesh = read();
    // Assignments are connections of a node, so a mesh data object, which has no node, can't
    // answer this.
    if (!node || !mesh) return MStatus::kInvalidParameter;
    shaders.clear();
    const Attribute* groups = node->findAttribute("instObjGroups");
    for (const Connection& c : scene().connections)
        if (c.src.get() == node && c.srcPath.size() == 1 && c.srcPath[0].attr == groups &&
            c.srcPath[0].index == static_cast<int>(instance) && c.dst->type == MFn::kShadingEngine)
            shaders.append(objectOf(c.dst));
    // One entry per face, as the assignment is for the whole object: 0, the first shader found,
    // for all faces, or -1 for all if there is none.
    indices.standinItems().assign(mesh->counts.size(), shaders.length() ? 0 : -1);
    return MStatus::kSuccess;
}

// Takes hold of the geometry and works out the face offsets once. The shared pointer keeps the
// geometry alive while the iterator exists, but the offsets aren't renewed, so the face sizes must
// not change during the walk.
MItMeshPolygon::MItMeshPolygon(const MObject& mesh, MStatus* status) : mesh_(geometryOf(mesh)) {
    if (mesh_) offsets_ = faceOffsets(*mesh_);
    report(status, mesh_ ? MStatus::kSuccess : MStatus::kInvalidParameter);
}

MItMeshPolygon::MItMeshPolygon(const MDagPath& mesh, const MObject&, MStatus* status)
    : MItMeshPolygon(mesh.node(), status) {}

// A missing mesh counts as done. The methods that test isDone first can therefore use mesh_ and
// index its counts without a null check of their own.
bool MItMeshPolygon::isDone(MStatus*) const { return !mesh_ || position_ >= static_cast<int>(mesh_->counts.size()); }

MStatus MItMeshPolygon::next() {
    // The position stops at the number of faces, so calling next after the end changes nothing.
    if (!isDone()) ++position_;
    return MStatus::kSuccess;
}

MStatus MItMeshPolygon::reset() {
    position_ = 0;
    return MStatus::kSuccess;
}

unsigned int MItMeshPolygon::index(MStatus* status) const {
    report(status, isDone() ? MStatus::kFailure : MStatus::kSuccess);
    return static_cast<unsigned int>(position_);
}

// The number of faces in the whole mesh, wherever the iterator stands, so it fails only without a
// mesh and not at the end of the walk.
int MItMeshPolygon::count(MStatus* status) const {
    report(status, mesh_ ? MStatus::kSuccess : MStatus::kFailure);
    return mesh_ ? static_cast<int>(mesh_->counts.size()) : 0;
}

unsigned int MItMeshPolygon::polygonVertexCount(MStatus* status) const {
    report(status, isDone() ? MStatus::kFailure : MStatus::kSuccess);
    return isDone() ? 0u : static_cast<unsigned int>(mesh_->counts[static_cast<size_t>(position_)]);
}

// Turns a corner of the current face into a vertex id of the mesh. With counts {4, 3} and the
// iterator on face 1, index 2 reads connects[6]. The -1 on failure can't be a real id, and point
// tests for it.
int MItMeshPolygon::vertexIndex(int index, MStatus* status) const {
    if (isDone() || index < 0 || index >= mesh_->counts[static_cast<size_t>(position_)]) {
        report(status, MStatus::kInvalidParameter);
        return -1;
    }
    report(status, MStatus::kSuccess);
    return mesh_->connects[static_cast<size_t>(offsets_[static_cast<size_t>(position_)] + index)];
}

MStatus MItMeshPolygon::getVertices(MIntArray& vertices) const {
    if (isDone()) return MStatus::kFailure;
    vertices.clear();
    for (unsigned int i = 0; i < polygonVertexCount(); ++i) vertices.append(vertexIndex(static_cast<int>(i)));
    return MStatus::kSuccess;
}

MPoint MItMeshPolygon::point(int index, MSpace::Space, MStatus* status) const {
    // vertexIndex does the range check and sets the status, so only its -1 needs handling here.
    const int vertex = vertexIndex(index, status);
    if (vertex < 0) return MPoint();
    const auto& p = mesh_->points[static_cast<size_t>(vertex)];
    return MPoint(p.x, p.y, p.z);
}

MStatus MItMeshPolygon::getPoints(MPointArray& points, MSpace::Space space) const {
    if (isDone()) return MStatus::kFailure;
    points.clear();
    for (unsigned int i = 0; i < polygonVertexCount(); ++i) points.append(point(static_cast<int>(i), space));
    return MStatus::kSuccess;
}

// True only if no corner of the face lacks a UV in the current set; a single -1 is enough for
// false. A mesh without a current set answers false with a success status.
bool MItMeshPolygon::hasUVs(MStatus* status) const {
    report(status, isDone() ? MStatus::kFailure : MStatus::kSuccess);
    if (isDone()) return false;
    const UvSet* set = mesh_->uvSet(mesh_->currentUvSet);
    if (!set) return false;
    for (unsigned int i = 0; i < polygonVertexCount(); ++i)
        if (set->ids[static_cast<size_t>(offsets_[static_cast<size_t>(position_)]) + i] < 0) return false;
    return true;
}

MStatus MItMeshPolygon::getUV(int vertex, float2& uv, const MString* uvSet) const {
    if (isDone() || vertex < 0 || vertex >= mesh_->counts[static_cast<size_t>(position_)])
        return MStatus::kInvalidParameter;
    const UvSet* set = mesh_->uvSet(setNameOf(*mesh_, uvSet, true));
    if (!set) return MStatus::kInvalidParameter;
    const int id = set->ids[static_cast<size_t>(offsets_[static_cast<size_t>(position_)] + vertex)];
    // A corner without a UV is an ordinary state and not a bad argument, so it gets kFailure,
    // while a wrong corner or set name gets kInvalidParameter. uv is left unchanged in both cases.
    if (id < 0) return MStatus::kFailure;
    uv[0] = set->u[static_cast<size_t>(id)];
    uv[1] = set->v[static_cast<size_t>(id)];
    return MStatus::kSuccess;
}

MPoint MItMeshPolygon::center(MSpace::Space space, MStatus* status) const {
    MPointArray points;
    if (!getPoints(points, space)) {
        report(status, MStatus::kFailure);
        return MPoint();
    }
    MPoint c(0, 0, 0);
    // The plain average of the corners, not weighted by area: (0,0,0), (3,0,0) and (0,3,0) give
    // (1,1,0). The division sits inside the loop, so a face without corners never divides by zero.
    for (unsigned int i = 0; i < points.length(); ++i) c = c + MVector(points[i]) * (1.0 / points.length());
    report(status, MStatus::kSuccess);
    return c;
}

// The same edge sum as in MFnMesh::getNormals, for one face and scaled to length 1. The modulo
// joins the last corner to the first; without that closing edge the sum would be wrong.
MStatus MItMeshPolygon::getNormal(MVector& normal, MSpace::Space space) const {
    MPointArray points;
    if (!getPoints(points, space)) return MStatus::kFailure;
    double x = 0.0, y = 0.0, z = 0.0;
    for (unsigned int i = 0; i < points.length(); ++i) {
        const MPoint& a = points[i];
        const MPoint& b = points[(i + 1) % points.length()];
        x += (a.y - b.y) * (a.z + b.z);
        y += (a.z - b.z) * (a.x + b.x);
        z += (a.x - b.x) * (a.y + b.y);
    }
    normal = MVector(x, y, z).normal();
    return MStatus::kSuccess;
}

// A face of n corners splits into n - 2 triangles, so a pentagon has 3. getTriangle uses this as
// the limit for its index.
MStatus MItMeshPolygon::numTriangles(int& count) const {
    if (isDone()) return MStatus::kFailure;
    const int corners = static_cast<int>(polygonVertexCount());
    count = corners >= 3 ? corners - 2 : 0;
    return MStatus::kSuccess;
}

MStatus MItMeshPolygon::getTriangle(int index, MPointArray& points, MIntArray& vertexList,
                                    MSpace::Space space) const {
    int count = 0;
    // numTriangles fails at the end of the walk, so this one test covers both a finished iterator
    // and a bad index before the outputs are cleared.
    if (!numTriangles(count) || index < 0 || index >= count) return MStatus::kInvalidParameter;
    points.clear();
    vertexList.clear();
    const int first = offsets_[static_cast<size_t>(position_)];
    // The face is split anew on each call and nothing is kept. The corners are positions in the
    // face, which is what point and vertexIndex expect, so first isn't added to them. Both outputs
    // get three entries in the same order.
    const auto triangles = faceTriangles(*mesh_, first, mesh_->counts[static_cast<size_t>(position_)]);
    for (int corner : triangles[static_cast<size_t>(index)]) {
        points.append(point(corner, space));
        vertexList.append(vertexIndex(corner));
    }
    return MStatus::kSuccess;
}

MStatus MItMeshPolygon::getNormal(unsigned int corner, MVector& normal, MSpace::Space space) const {
    if (isDone() || corner >= polygonVertexCount()) return MStatus::kInvalidParameter;
    // The corner is only checked for range; the answer is the normal of the face, the same for
    // each of its corners.
    return getNormal(normal, space);
}

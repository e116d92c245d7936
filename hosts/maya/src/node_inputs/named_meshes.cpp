/*
 * Resolves a name to a mesh path and flattens that mesh into unshared corners, one point and
 * normal per polygon corner, with triangles indexing them.
 */
#include "named_meshes.h"

#include <maya/MFloatPointArray.h>
#include <maya/MFnMesh.h>
#include <maya/MIntArray.h>
#include <maya/MItMeshPolygon.h>
#include <maya/MPointArray.h>
#include <maya/MSelectionList.h>
#include <maya/MVector.h>

namespace quorvane::maya {

// A path that is not a mesh itself is extended to its shape, so the path may have changed even
// when false is returned.
bool findMeshPath(const std::string& name, MDagPath& path) {
    if (name.empty()) return false;
    MSelectionList list;
    if (!list.add(MString(name.c_str())) || !list.getDagPath(0, path)) return false;
    if (path.hasFn(MFn::kMesh)) return true;
    return path.extendToShape() && path.hasFn(MFn::kMesh);
}

// The result is reset first, so a reused one keeps nothing from an earlier mesh, and an unknown
// name leaves it empty with found false.
void readNamedMesh(const std::string& name, NamedMesh& result) {
    result = NamedMesh();
    MDagPath path;
    if (!findMeshPath(name, path)) return;
    result.found = true;
    MFnMesh mesh(path);
    MFloatPointArray points;
    mesh.getPoints(points, MSpace::kObject);
    const bool withUvs = mesh.numUVs() > 0;
    for (MItMeshPolygon polygon(path); !polygon.isDone(); polygon.next()) {
        // Index of this polygon's first corner in the output; its corner i lands at before + i.
        const int before = static_cast<int>(result.points.size());
        MIntArray vertices;
        polygon.getVertices(vertices);
        for (unsigned int i = 0; i < vertices.length(); ++i) {
            const MFloatPoint& p = points[static_cast<unsigned int>(vertices[i])];
            MVector normal;
            polygon.getNormal(i, normal, MSpace::kObject);
            result.points.emplace_back(p.x, p.y, p.z);
            result.normals.emplace_back(static_cast<float>(normal.x), static_cast<float>(normal.y),
                                        static_cast<float>(normal.z));
            if (withUvs) {
                float2 uv = {0.0f, 0.0f};
                // A corner without a UV still gets an entry, which keeps uvs parallel to points.
                if (!polygon.getUV(static_cast<int>(i), uv)) uv[0] = uv[1] = 0.0f;
                result.uvs.emplace_back(uv[0], uv[1]);
            }
        }
        int triangles = 0;
        polygon.numTriangles(triangles);
        for (int t = 0; t < triangles; ++t) {
            MPointArray corners;
            MIntArray ids;
            if (!polygon.getTriangle(t, corners, ids, MSpace::kObject) || ids.length() != 3) continue;
            std::array<int, 3> triangle{};
            bool all = true;
            for (unsigned int k = 0; k < 3 && all; ++k) {
                // The triangle comes as mesh vertex ids, which are looked up among the polygon's
                // corners. With before 4, vertices {7, 9, 4, 2} and ids {7, 4, 2}, the triangle
                // becomes {4, 6, 7}. If a vertex occurs twice, its first corner is taken.
                int at = -1;
                for (unsigned int i = 0; i < vertices.length() && at < 0; ++i)
                    if (vertices[i] == ids[k]) at = static_cast<int>(i);
                all = at >= 0;
                triangle[k] = before + at;
            }
            // A triangle with an id that is not among the corners is dropped, so the -1 never
            // reaches the output.
            if (all) result.triangles.push_back(triangle);
        }
    }
}

}  // namespace quorvane::maya

#pragma once

// The faces of a mesh, in order.

#include <maya/MDagPath.h>
#include <maya/MIntArray.h>
#include <maya/MObject.h>
#include <maya/MPointArray.h>
#include <maya/MString.h>
#include <maya/MTypes.h>
#include <maya/MVector.h>

#include <memory>

namespace mayastandin {
struct MeshGeometry;
}

class MItMeshPolygon {
public:
    explicit MItMeshPolygon(const MObject& mesh, MStatus* status = nullptr);
    explicit MItMeshPolygon(const MDagPath& mesh, const MObject& component = MObject::kNullObj,
                            MStatus* status = nullptr);
    bool isDone(MStatus* = nullptr) const;
    MStatus next();
    MStatus reset();
    unsigned int index(MStatus* status = nullptr) const;
    int count(MStatus* status = nullptr) const;
    unsigned int polygonVertexCount(MStatus* status = nullptr) const;
    int vertexIndex(int index, MStatus* status = nullptr) const;
    MStatus getVertices(MIntArray& vertices) const;
    MPoint point(int index, MSpace::Space space = MSpace::kObject, MStatus* status = nullptr) const;
    MStatus getPoints(MPointArray& points, MSpace::Space space = MSpace::kObject) const;
    bool hasUVs(MStatus* status = nullptr) const;
    MStatus getUV(int vertex, float2& uv, const MString* uvSet = nullptr) const;
    MPoint center(MSpace::Space space = MSpace::kObject, MStatus* status = nullptr) const;
    // The face's normal (Newell's, normalised).
    MStatus getNormal(MVector& normal, MSpace::Space space = MSpace::kObject) const;
    // A corner's normal; the stand-in's meshes are flat, so the face's.
    MStatus getNormal(unsigned int corner, MVector& normal, MSpace::Space space = MSpace::kObject) const;
    MStatus numTriangles(int& count) const;
    // One of the face's triangles (as MFnMesh::getTriangles splits it): its points and mesh vertex ids.
    MStatus getTriangle(int index, MPointArray& points, MIntArray& vertexList,
                        MSpace::Space space = MSpace::kObject) const;

private:
    std::shared_ptr<mayastandin::MeshGeometry> mesh_;
    std::vector<int> offsets_;
    int position_ = 0;
};

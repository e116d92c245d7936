/*
 * Reads, builds and edits polygon meshes. A mesh is a point list plus flat polygon lists: counts
 * says how many corners each polygon has, and connects runs through their vertex ids. UVs and
 * colours follow a like scheme, kept in named sets: a list of values is set first, then ids assign
 * those values to corners. The private read and write fetch the shared geometry for queries and
 * for edits, and write can refuse a change.
 */
#pragma once

// Polygon meshes: a mesh node's geometry (its outMesh) or a mesh data object.

#include <maya/MColorArray.h>
#include <maya/MDagPath.h>
#include <maya/MFloatPointArray.h>
#include <maya/MFloatVectorArray.h>
#include <maya/MFnDagNode.h>
#include <maya/MIntArray.h>
#include <maya/MObjectArray.h>
#include <maya/MPointArray.h>
#include <maya/MStringArray.h>
#include <maya/MTypes.h>
#include <maya/MVectorArray.h>

#include <mayastandin/array.h>

#include <maya/MFloatArray.h>

namespace mayastandin {
struct MeshGeometry;
}

class MFnMesh : public MFnDagNode {
public:
    // Values equal the channel count: 1, 3 or 4.
    enum MColorRepresentation { kAlpha = 1, kRGB = 3, kRGBA = 4 };
    MFnMesh() = default;
    explicit MFnMesh(const MObject& object, MStatus* status = nullptr);
    explicit MFnMesh(const MDagPath& path, MStatus* status = nullptr);
    MFn::Type type() const override { return MFn::kMesh; }
    // Hides MFnDagNode's setObject for a path; use the path constructor instead.
    MStatus setObject(const MObject& object) override;

    // Under a transform (a new one when the owner is null, which is then
    // returned) or into a mesh data object.
    MObject create(int numVertices, int numPolygons, const MFloatPointArray& vertices, const MIntArray& counts,
                   const MIntArray& connects, MObject parentOrOwner = MObject::kNullObj, MStatus* status = nullptr);
    // A quad and a triangle sharing an edge take 5 vertices, 2 polygons, counts {4, 3} and
    // connects {0, 1, 2, 3, 2, 1, 4}, whose length is the sum of counts, 7.
    MObject create(int numVertices, int numPolygons, const MPointArray& vertices, const MIntArray& counts,
                   const MIntArray& connects, MObject parentOrOwner = MObject::kNullObj, MStatus* status = nullptr);
    MObject create(int numVertices, int numPolygons, const MFloatPointArray& vertices, const MIntArray& counts,
                   const MIntArray& connects, const MFloatArray& u, const MFloatArray& v,
                   MObject parentOrOwner = MObject::kNullObj, MStatus* status = nullptr);
    MObject copy(const MObject& source, MObject parentOrOwner = MObject::kNullObj, MStatus* status = nullptr);

    int numVertices(MStatus* status = nullptr) const;
    int numPolygons(MStatus* status = nullptr) const;
    // Counts corners, so shared vertices repeat: a quad and a triangle built on 5 vertices have 7.
    int numFaceVertices(MStatus* status = nullptr) const;
    int numUVs(MStatus* status = nullptr) const;
    int numUVs(const MString& uvSet, MStatus* status = nullptr) const;
    int polygonVertexCount(int polygon, MStatus* status = nullptr) const;
    MStatus getPolygonVertices(int polygon, MIntArray& vertices) const;
    MStatus getVertices(MIntArray& counts, MIntArray& connects) const;
    MStatus getPoints(MPointArray& points, MSpace::Space space = MSpace::kObject) const;
    MStatus getPoints(MFloatPointArray& points, MSpace::Space space = MSpace::kObject) const;
    MStatus getPoint(int vertex, MPoint& point, MSpace::Space space = MSpace::kObject) const;
    MStatus setPoints(const MPointArray& points, MSpace::Space space = MSpace::kObject);
    MStatus setPoints(const MFloatPointArray& points, MSpace::Space space = MSpace::kObject);
    MStatus getNormals(MFloatVectorArray& normals, MSpace::Space space = MSpace::kObject) const;
    // Locks the listed vertices' normals; getNormals then answers them.
    MStatus setVertexNormals(const MVectorArray& normals, const MIntArray& vertexList,
                             MSpace::Space space = MSpace::kObject);
    // A quad counts as 2 triangles and adds 6 vertex ids, while a triangle counts as 1 and adds 3.
    MStatus getTriangles(MIntArray& triangleCounts, MIntArray& triangleVertices) const;
    // In Maya these are corner positions in the connects list of getVertices, not vertex ids: a
    // triangle following a quad has corners 4, 5 and 6.
    MStatus getTriangleOffsets(MIntArray& triangleCounts, MIntArray& triangleIndices) const;

    MStatus getUVSetNames(MStringArray& names) const;
    MString currentUVSetName(MStatus* status = nullptr, int instance = -1) const;
    MStatus setCurrentUVSetName(const MString& name);
    MString createUVSetDataMesh(const MString& name, MStatus* status = nullptr);
    MString createUVSet(const MString& name, MStatus* status = nullptr) { return createUVSetDataMesh(name, status); }
    MStatus getUVs(MFloatArray& u, MFloatArray& v, const MString* uvSet = nullptr) const;
    MStatus setUVs(const MFloatArray& u, const MFloatArray& v, const MString* uvSet = nullptr);
    // Ids index the u and v arrays, so call setUVs first. In Maya a count of 0 leaves a polygon
    // unmapped: counts {4, 0} need 4 ids.
    MStatus assignUVs(const MIntArray& uvCounts, const MIntArray& uvIds, const MString* uvSet = nullptr);
    MStatus getAssignedUVs(MIntArray& uvCounts, MIntArray& uvIds, const MString* uvSet = nullptr) const;

    MStatus getColorSetNames(MStringArray& names) const;
    int numColorSets(MStatus* status = nullptr) const;
    // Instance comes before status here, the reverse of currentUVSetName.
    MString currentColorSetName(int instance = -1, MStatus* status = nullptr) const;
    MStatus setCurrentColorSetName(const MString& name);
    MString createColorSetDataMesh(const MString& name, bool clamped = false,
                                   MColorRepresentation representation = kRGBA, MStatus* status = nullptr);
    // Status comes second here but last in createColorSetDataMesh.
    MString createColorSet(const MString& name, MStatus* status = nullptr, bool clamped = false,
                           MColorRepresentation representation = kRGBA);
    MStatus deleteColorSet(const MString& name);
    MStatus setColors(const MColorArray& colors, const MString* colorSet = nullptr,
                      MColorRepresentation representation = kRGBA);
    // Takes one id per corner, into the colours given to setColors; in Maya -1 leaves a corner
    // uncoloured.
    MStatus assignColors(const MIntArray& colorIds, const MString* colorSet = nullptr);
    // Gives one colour per corner, so a quad and a triangle give 7; in Maya defaultUnsetColor
    // fills the corners without a colour.
    MStatus getFaceVertexColors(MColorArray& colors, const MString* colorSet = nullptr,
                                const MColor* defaultUnsetColor = nullptr) const;
    MColorRepresentation getColorRepresentation(const MString& colorSet, MStatus* status = nullptr) const;
    bool isColorClamped(const MString& colorSet, MStatus* status = nullptr) const;

    // In Maya indices has one entry per polygon, a position in shaders or -1 for none: {0, 0, -1}
    // leaves the third polygon unshaded.
    MStatus getConnectedShaders(unsigned int instance, MObjectArray& shaders, MIntArray& indices) const;
    MStatus updateSurface() { return MStatus::kSuccess; }

private:
    // For queries. The pointer type would allow edits, but those belong to write, which reports
    // when the scene refuses them.
    std::shared_ptr<mayastandin::MeshGeometry> read() const;
    // The mesh to edit; null, with the reason in failure, when there is none
    // or the scene refuses the change.
    std::shared_ptr<mayastandin::MeshGeometry> write(MStatus* failure = nullptr);
    // The mesh to add a set of that name to; null, with the status set, when
    // write gives none or the name is empty.
    std::shared_ptr<mayastandin::MeshGeometry> writeForNewSet(const MString& name, MStatus* status);
    void changed();
    MMatrix spaceMatrix(MSpace::Space space) const;
};

#pragma once
// The polygon mesh schema ("AbcGeom_PolyMesh_v1"): points, face corner
// indices, corners per face, UVs and normals, self bounds.
#include <quorvane/alembic/geom_schema.h>

namespace quorvane::alembic {

struct PolyMeshSample {
    const float* positions = nullptr;  // xyz per point
    uint64_t pointCount = 0;
    // Topology; a later sample without it repeats the previous one.
    bool hasTopology = true;
    const int32_t* faceIndices = nullptr;
    uint64_t faceIndexCount = 0;
    const int32_t* faceCounts = nullptr;
    uint64_t faceCount = 0;
    // Without UVs (or normals) on a later sample the previous ones repeat.
    bool hasUvs = false;
    const float* uvs = nullptr;  // uv pairs
    uint64_t uvCount = 0;
    const uint32_t* uvIndices = nullptr;  // indexed UVs when set
    uint64_t uvIndexCount = 0;
    GeometryScope uvScope = GeometryScope::FaceVarying;
    bool hasNormals = false;
    const float* normals = nullptr;  // xyz
    uint64_t normalCount = 0;
    const uint32_t* normalIndices = nullptr;
    uint64_t normalIndexCount = 0;
    GeometryScope normalScope = GeometryScope::FaceVarying;
    Box3d selfBounds;
};

bool isPolyMesh(const ObjectHeader& header);

class PolyMeshWriter : public GeomSchemaWriter {
public:
    PolyMeshWriter() = default;
    PolyMeshWriter(ObjectWriter parent, const std::string& name, uint32_t timeSampling);
    // The first sample needs points and topology ("Sample 0 must have valid
    // data for all mesh components" otherwise).
    void set(const PolyMeshSample& sample);

private:
    ArrayWriter faceIndices_;
    ArrayWriter faceCounts_;
    GeomParamWriter uvs_;
    GeomParamWriter normals_;
};

class PolyMeshReader : public GeomSchemaReader {
public:
    PolyMeshReader() = default;
    explicit PolyMeshReader(const ObjectReader& object);
    bool isConstant() const { return positions_.header().isConstant(); }
    std::vector<int32_t> faceIndices(uint64_t index) const;
    std::vector<int32_t> faceCounts(uint64_t index) const;

private:
    ArrayReader faceIndices_;
    ArrayReader faceCounts_;
};

}  // namespace quorvane::alembic

#include <quorvane/alembic/error.h>
#include <quorvane/alembic/poly_mesh.h>

#include "geom/schema_common.h"

namespace quorvane::alembic {

namespace {
const char* kMeshSchema = "AbcGeom_PolyMesh_v1";
const char* kMeshTitle = "AbcGeom_PolyMesh_v1:.geom";
}  // namespace

bool isPolyMesh(const ObjectHeader& header) { return detail::matchesSchema(header.metaData, kMeshTitle); }

PolyMeshWriter::PolyMeshWriter(ObjectWriter parent, const std::string& name, uint32_t timeSampling)
    : timeSampling_(timeSampling) {
    schema_ = detail::createGeomObject(parent, name, kMeshSchema, object_);
    selfBounds_ = detail::createSelfBounds(schema_, timeSampling);
    positions_ = detail::createPositions(schema_, timeSampling);
    faceIndices_ = schema_.createArray(".faceIndices", {Pod::Int32, 1}, {}, timeSampling);
    faceCounts_ = schema_.createArray(".faceCounts", {Pod::Int32, 1}, {}, timeSampling);
}

namespace {

void setParam(GeomParamWriter& param, bool given, const float* values, uint64_t count, const uint32_t* indices,
              uint64_t indexCount) {
    if (!given) {
        param.setFromPrevious();
    } else if (param.isIndexed()) {
        param.setIndexed(values, count, indices, indexCount);
    } else {
        param.set(values, count);
    }
}

}  // namespace

void PolyMeshWriter::set(const PolyMeshSample& s) {
    if (samples_ == 0 && (s.pointCount == 0 || !s.hasTopology || s.faceIndexCount == 0 || s.faceCount == 0)) {
        throw AlembicError("Alembic: cannot set the first sample of '" + object_.fullName() +
                           "': Sample 0 must have valid data for all mesh components");
    }
    if (s.hasUvs && !uvs_.valid()) {
        uvs_ = GeomParamWriter(schema_, "uv", GeomParamType::v2f(), s.uvScope, s.uvIndices != nullptr, timeSampling_);
        for (uint32_t i = 0; i < samples_; ++i) {
            if (uvs_.isIndexed())
                uvs_.setIndexed(nullptr, 0, nullptr, 0);
            else
                uvs_.set(nullptr, 0);
        }
    }
    if (s.hasNormals && !normals_.valid()) {
        normals_ = GeomParamWriter(schema_, "N", GeomParamType::n3f(), s.normalScope, s.normalIndices != nullptr,
                                   timeSampling_);
        for (uint32_t i = 0; i < samples_; ++i) {
            if (normals_.isIndexed())
                normals_.setIndexed(nullptr, 0, nullptr, 0);
            else
                normals_.set(nullptr, 0);
        }
    }
    positions_.set(s.positions, s.pointCount);
    if (s.hasTopology) {
        faceIndices_.set(s.faceIndices, s.faceIndexCount);
        faceCounts_.set(s.faceCounts, s.faceCount);
    } else {
        faceIndices_.setFromPrevious();
        faceCounts_.setFromPrevious();
    }
    const Box3d bounds = s.selfBounds.isEmpty() ? detail::boundsOf(s.positions, s.pointCount) : s.selfBounds;
    selfBounds_.set(&bounds);
    if (uvs_.valid()) setParam(uvs_, s.hasUvs, s.uvs, s.uvCount, s.uvIndices, s.uvIndexCount);
    if (normals_.valid()) setParam(normals_, s.hasNormals, s.normals, s.normalCount, s.normalIndices, s.normalIndexCount);
    ++samples_;
}

CompoundWriter PolyMeshWriter::arbGeomParams() { return schema_.compound(".arbGeomParams"); }
CompoundWriter PolyMeshWriter::userProperties() { return schema_.compound(".userProperties"); }

// --- reading ----------------------------------------------------------------

namespace {

ArrayReader typedArray(const CompoundReader& schema, const char* name, DataType type, const std::string& object) {
    const PropertyHeader* h = schema.findHeader(name);
    if (!h) throw AlembicError("Alembic: '" + object + "' has no '" + name + "' property");
    if (!h->isArray() || h->dataType != type) {
        throw AlembicError("Alembic: property '" + std::string(name) + "' of '" + object + "' holds " +
                           toString(h->dataType) + ", not an array of " + toString(type));
    }
    return schema.array(name);
}

}  // namespace

PolyMeshReader::PolyMeshReader(const ObjectReader& object) : object_(object) {
    if (!isPolyMesh(object.header())) {
        throw AlembicError("Alembic: '" + object.fullName() + "' is not a polygon mesh");
    }
    schema_ = object.properties().compound(".geom");
    if (!schema_.valid()) throw AlembicError("Alembic: mesh '" + object.fullName() + "' has no '.geom'");
    positions_ = typedArray(schema_, "P", {Pod::Float32, 3}, object.fullName());
    faceIndices_ = typedArray(schema_, ".faceIndices", {Pod::Int32, 1}, object.fullName());
    faceCounts_ = typedArray(schema_, ".faceCounts", {Pod::Int32, 1}, object.fullName());
    if (const PropertyHeader* h = schema_.findHeader(".selfBnds");
        h && h->isScalar() && h->dataType == DataType{Pod::Float64, 6}) {
        selfBounds_ = schema_.scalar(".selfBnds");
    }
    uvs_ = GeomParamReader(schema_, "uv");
    if (uvs_.valid() && uvs_.dataType() != DataType{Pod::Float32, 2}) uvs_ = GeomParamReader();
    normals_ = GeomParamReader(schema_, "N");
    if (normals_.valid() && normals_.dataType() != DataType{Pod::Float32, 3}) normals_ = GeomParamReader();
}

std::vector<float> PolyMeshReader::positions(uint64_t index) const { return positions_.values<float>(index); }

std::vector<int32_t> PolyMeshReader::faceIndices(uint64_t index) const {
    return faceIndices_.values<int32_t>(index);
}

std::vector<int32_t> PolyMeshReader::faceCounts(uint64_t index) const { return faceCounts_.values<int32_t>(index); }

Box3d PolyMeshReader::selfBounds(uint64_t index) const {
    Box3d box;
    if (selfBounds_.valid() && selfBounds_.sampleCount() > 0) {
        double v[6];
        selfBounds_.read(std::min<uint64_t>(index, selfBounds_.sampleCount() - 1), v);
        for (int i = 0; i < 3; ++i) {
            box.min[i] = v[i];
            box.max[i] = v[3 + i];
        }
    }
    return box;
}

CompoundReader PolyMeshReader::arbGeomParams() const {
    const PropertyHeader* h = schema_.findHeader(".arbGeomParams");
    return h && h->isCompound() ? schema_.compound(".arbGeomParams") : CompoundReader();
}

CompoundReader PolyMeshReader::userProperties() const {
    const PropertyHeader* h = schema_.findHeader(".userProperties");
    return h && h->isCompound() ? schema_.compound(".userProperties") : CompoundReader();
}

}  // namespace quorvane::alembic

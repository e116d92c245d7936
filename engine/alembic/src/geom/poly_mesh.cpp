/*
 * Writes and reads polygon meshes on top of the shared geometry classes, adding face indices and
 * face counts. Each call to set checks its sample, creates UVs or normals when they first appear,
 * and then gives every existing property one more sample. On reading, the object's schema is
 * checked before the base class opens anything.
 */
#include <quorvane/alembic/error.h>
#include <quorvane/alembic/poly_mesh.h>

#include "geom/schema_common.h"

namespace quorvane::alembic {

namespace {
// Writing hands this bare name to the base class, while isPolyMesh matches against the longer
// title.
const char* kMeshSchema = "AbcGeom_PolyMesh_v1";
const char* kMeshTitle = "AbcGeom_PolyMesh_v1:.geom";
}  // namespace

bool isPolyMesh(const ObjectHeader& header) { return detail::matchesSchema(header.metaData, kMeshTitle); }

PolyMeshWriter::PolyMeshWriter(ObjectWriter parent, const std::string& name, uint32_t timeSampling)
    : GeomSchemaWriter(parent, name, kMeshSchema, timeSampling) {
    faceIndices_ = schema_.createArray(".faceIndices", {Pod::Int32, 1}, {}, timeSampling);
    faceCounts_ = schema_.createArray(".faceCounts", {Pod::Int32, 1}, {}, timeSampling);
}

// The checks up to the first-sample test run before anything is created or written, so a sample
// they reject leaves the mesh as it was.
void PolyMeshWriter::set(const PolyMeshSample& s) {
    const std::string& name = object_.fullName();
    detail::requireData(s.positions, s.pointCount, "points", name);
    if (s.hasTopology) {
        detail::requireData(s.faceIndices, s.faceIndexCount, "face indices", name);
        detail::requireData(s.faceCounts, s.faceCount, "face counts", name);
    }
    if (s.hasUvs) {
        detail::requireData(s.uvs, s.uvCount, "UVs", name);
        detail::requireData(s.uvIndices, s.uvIndexCount, "UV indices", name);
    }
    if (s.hasNormals) {
        detail::requireData(s.normals, s.normalCount, "normals", name);
        detail::requireData(s.normalIndices, s.normalIndexCount, "normal indices", name);
    }
    // The first sample needs faces because a later one without topology repeats the previous
    // faces, and here there are none to repeat.
    if (samples_ == 0 && (s.pointCount == 0 || !s.hasTopology || s.faceIndexCount == 0 || s.faceCount == 0)) {
        throw AlembicError("Alembic: cannot set the first sample of '" + object_.fullName() +
                           "': Sample 0 must have valid data for all mesh components");
    }
    // The parameter is created by the first sample that has UVs, and that sample settles whether
    // it is indexed. samples_ tells how many samples came before: 2 if UVs first appear in the
    // third.
    if (s.hasUvs && !uvs_.valid()) {
        uvs_ = detail::createLateParam(schema_, "uv", GeomParamType::v2f(), s.uvScope, s.uvIndices != nullptr,
                                       timeSampling_, samples_);
    }
    if (s.hasNormals && !normals_.valid()) {
        normals_ = detail::createLateParam(schema_, "N", GeomParamType::n3f(), s.normalScope,
                                           s.normalIndices != nullptr, timeSampling_, samples_);
    }
    positions_.set(s.positions, s.pointCount);
    if (s.hasTopology) {
        faceIndices_.set(s.faceIndices, s.faceIndexCount);
        faceCounts_.set(s.faceCounts, s.faceCount);
    } else {
        // Repeating the faces keeps one sample per call, so that sample k of the faces belongs to
        // sample k of the positions.
        faceIndices_.setFromPrevious();
        faceCounts_.setFromPrevious();
    }
    const Box3d bounds = detail::boundsOr(s.selfBounds, s.positions, s.pointCount);
    selfBounds_.set(&bounds);
    // Once the parameter exists it is updated on every call, even when this sample brings no UVs,
    // so it does not fall behind the positions.
    if (uvs_.valid()) detail::setParamSample(uvs_, s.hasUvs, s.uvs, s.uvCount, s.uvIndices, s.uvIndexCount);
    if (normals_.valid()) {
        detail::setParamSample(normals_, s.hasNormals, s.normals, s.normalCount, s.normalIndices, s.normalIndexCount);
    }
    // Counted last, because the checks and the late creation above need the number of earlier
    // samples.
    ++samples_;
}

// --- reading ----------------------------------------------------------------

namespace {

// Runs while the base class is being initialised, so an object of another kind is refused with a
// clear message before its positions are looked up.
CompoundReader meshSchema(const ObjectReader& object) {
    if (!isPolyMesh(object.header())) {
        throw AlembicError("Alembic: '" + object.fullName() + "' is not a polygon mesh");
    }
    CompoundReader schema = object.properties().compound(".geom");
    if (!schema.valid()) throw AlembicError("Alembic: mesh '" + object.fullName() + "' has no '.geom'");
    return schema;
}

}  // namespace

PolyMeshReader::PolyMeshReader(const ObjectReader& object) : GeomSchemaReader(object, meshSchema(object)) {
    // Relies on schema_, which the base constructor has already set.
    faceIndices_ = detail::requiredArray(schema_, ".faceIndices", {Pod::Int32, 1}, object.fullName());
    faceCounts_ = detail::requiredArray(schema_, ".faceCounts", {Pod::Int32, 1}, object.fullName());
}

std::vector<int32_t> PolyMeshReader::faceIndices(uint64_t index) const { return faceIndices_.values<int32_t>(index); }

std::vector<int32_t> PolyMeshReader::faceCounts(uint64_t index) const { return faceCounts_.values<int32_t>(index); }

}  // namespace quorvane::alembic

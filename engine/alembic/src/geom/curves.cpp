#include <quorvane/alembic/curves.h>
#include <quorvane/alembic/error.h>

#include "geom/schema_common.h"

namespace quorvane::alembic {

namespace {
const char* kCurvesSchema = "AbcGeom_Curve_v2";
const char* kCurvesTitle = "AbcGeom_Curve_v2:.geom";
}  // namespace

bool isCurves(const ObjectHeader& header) { return detail::matchesSchema(header.metaData, kCurvesTitle); }

CurvesWriter::CurvesWriter(ObjectWriter parent, const std::string& name, uint32_t timeSampling)
    : timeSampling_(timeSampling) {
    schema_ = detail::createGeomObject(parent, name, kCurvesSchema, object_);
    selfBounds_ = detail::createSelfBounds(schema_, timeSampling);
    positions_ = detail::createPositions(schema_, timeSampling);
    vertexCounts_ = schema_.createArray("nVertices", {Pod::Int32, 1}, {}, timeSampling);
    basisAndType_ = schema_.createScalar("curveBasisAndType", {Pod::Uint8, 4}, {}, timeSampling);
}

void CurvesWriter::set(const CurvesSample& sample) {
    uint64_t total = 0;
    for (uint64_t i = 0; i < sample.curveCount; ++i) {
        if (sample.vertexCounts[i] < 0) {
            throw AlembicError("Alembic: curve " + std::to_string(i) + " of '" + object_.fullName() +
                               "' has a negative point count");
        }
        total += static_cast<uint64_t>(sample.vertexCounts[i]);
    }
    if (total > sample.pointCount) {
        throw AlembicError("Alembic: the curves of '" + object_.fullName() + "' need " + std::to_string(total) +
                           " points but the sample holds " + std::to_string(sample.pointCount));
    }
    if (sample.hasUvs && !uvs_.valid()) {
        uvs_ = GeomParamWriter(schema_, "uv", GeomParamType::v2f(), sample.uvScope, false, timeSampling_);
        for (uint32_t i = 0; i < samples_; ++i) uvs_.set(nullptr, 0);
    }
    if (sample.hasWidths && !widths_.valid()) {
        widths_ = GeomParamWriter(schema_, "width", GeomParamType::floats(), sample.widthScope, false, timeSampling_);
        for (uint32_t i = 0; i < samples_; ++i) widths_.set(nullptr, 0);
    }
    const uint8_t basisAndType[4] = {static_cast<uint8_t>(sample.type), static_cast<uint8_t>(sample.wrap),
                                     static_cast<uint8_t>(sample.basis), static_cast<uint8_t>(sample.basis)};
    positions_.set(sample.positions, sample.pointCount);
    vertexCounts_.set(sample.vertexCounts, sample.curveCount);
    basisAndType_.set(basisAndType);
    const Box3d bounds =
        sample.selfBounds.isEmpty() ? detail::boundsOf(sample.positions, sample.pointCount) : sample.selfBounds;
    selfBounds_.set(&bounds);
    if (uvs_.valid()) {
        if (sample.hasUvs)
            uvs_.set(sample.uvs, sample.uvCount);
        else
            uvs_.setFromPrevious();
    }
    if (widths_.valid()) {
        if (sample.hasWidths)
            widths_.set(sample.widths, sample.widthCount);
        else
            widths_.setFromPrevious();
    }
    ++samples_;
}

void CurvesWriter::setFromPrevious() {
    if (samples_ == 0) throw AlembicError("Alembic: '" + object_.fullName() + "' has no sample to repeat");
    positions_.setFromPrevious();
    vertexCounts_.setFromPrevious();
    basisAndType_.setFromPrevious();
    selfBounds_.setFromPrevious();
    if (uvs_.valid()) uvs_.setFromPrevious();
    if (widths_.valid()) widths_.setFromPrevious();
    ++samples_;
}

CompoundWriter CurvesWriter::arbGeomParams() { return schema_.compound(".arbGeomParams"); }
CompoundWriter CurvesWriter::userProperties() { return schema_.compound(".userProperties"); }

// --- reading ----------------------------------------------------------------

namespace {

ArrayReader typedArray(const CompoundReader& schema, const char* name, DataType type, const std::string& object,
                       bool required) {
    const PropertyHeader* h = schema.findHeader(name);
    if (!h) {
        if (required) throw AlembicError("Alembic: '" + object + "' has no '" + name + "' property");
        return ArrayReader();
    }
    if (!h->isArray() || h->dataType != type) {
        throw AlembicError("Alembic: property '" + std::string(name) + "' of '" + object + "' holds " +
                           toString(h->dataType) + ", not an array of " + toString(type));
    }
    return schema.array(name);
}

}  // namespace

CurvesReader::CurvesReader(const ObjectReader& object) : object_(object) {
    if (!isCurves(object.header())) throw AlembicError("Alembic: '" + object.fullName() + "' is not a curves object");
    schema_ = object.properties().compound(".geom");
    if (!schema_.valid()) throw AlembicError("Alembic: curves '" + object.fullName() + "' have no '.geom'");
    positions_ = typedArray(schema_, "P", {Pod::Float32, 3}, object.fullName(), true);
    vertexCounts_ = typedArray(schema_, "nVertices", {Pod::Int32, 1}, object.fullName(), true);
    if (const PropertyHeader* h = schema_.findHeader("curveBasisAndType");
        h && h->isScalar() && h->dataType == DataType{Pod::Uint8, 4}) {
        basisAndType_ = schema_.scalar("curveBasisAndType");
    }
    if (const PropertyHeader* h = schema_.findHeader(".selfBnds");
        h && h->isScalar() && h->dataType == DataType{Pod::Float64, 6}) {
        selfBounds_ = schema_.scalar(".selfBnds");
    }
    widths_ = GeomParamReader(schema_, "width");
    if (widths_.valid() && widths_.dataType() != DataType{Pod::Float32, 1}) widths_ = GeomParamReader();
    uvs_ = GeomParamReader(schema_, "uv");
    if (uvs_.valid() && uvs_.dataType() != DataType{Pod::Float32, 2}) uvs_ = GeomParamReader();
    normals_ = GeomParamReader(schema_, "N");
    if (normals_.valid() && normals_.dataType() != DataType{Pod::Float32, 3}) normals_ = GeomParamReader();
}

bool CurvesReader::isConstant() const {
    return positions_.header().isConstant() && vertexCounts_.header().isConstant();
}

std::vector<float> CurvesReader::positions(uint64_t index) const { return positions_.values<float>(index); }

std::vector<int32_t> CurvesReader::vertexCounts(uint64_t index) const {
    const uint64_t n = vertexCounts_.sampleCount();
    if (n == 0) return {};
    return vertexCounts_.values<int32_t>(std::min(index, n - 1));
}

namespace {
uint8_t basisByte(const ScalarReader& prop, uint64_t index, int which, uint8_t fallback) {
    if (!prop.valid() || prop.sampleCount() == 0) return fallback;
    uint8_t v[4] = {0, 0, 0, 0};
    prop.read(std::min<uint64_t>(index, prop.sampleCount() - 1), v);
    return v[which];
}
}  // namespace

CurveType CurvesReader::type(uint64_t index) const {
    const uint8_t v = basisByte(basisAndType_, index, 0, 0);
    return v <= 2 ? static_cast<CurveType>(v) : CurveType::Cubic;
}

CurvePeriodicity CurvesReader::wrap(uint64_t index) const {
    return basisByte(basisAndType_, index, 1, 0) == 1 ? CurvePeriodicity::Periodic : CurvePeriodicity::NonPeriodic;
}

BasisType CurvesReader::basis(uint64_t index) const {
    const uint8_t v = basisByte(basisAndType_, index, 2, 0);
    return v <= 5 ? static_cast<BasisType>(v) : BasisType::NoBasis;
}

Box3d CurvesReader::selfBounds(uint64_t index) const {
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

CompoundReader CurvesReader::arbGeomParams() const {
    const PropertyHeader* h = schema_.findHeader(".arbGeomParams");
    return h && h->isCompound() ? schema_.compound(".arbGeomParams") : CompoundReader();
}

CompoundReader CurvesReader::userProperties() const {
    const PropertyHeader* h = schema_.findHeader(".userProperties");
    return h && h->isCompound() ? schema_.compound(".userProperties") : CompoundReader();
}

}  // namespace quorvane::alembic

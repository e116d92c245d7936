/*
 * Stores curves as points, a point count per curve and optional UVs and widths, and reads them
 * back from the object's '.geom' compound. The writer checks a whole sample before it stores any
 * of it, then gives each property its entry and counts the sample, so the properties advance
 * together; setFromPrevious advances them in the same way. In the reader, the counts and the basis
 * bytes clamp a late index to their last stored sample, and bytes out of range read as defaults.
 */
#include <quorvane/alembic/curves.h>
#include <quorvane/alembic/error.h>

#include "geom/schema_common.h"

#include <algorithm>

namespace quorvane::alembic {

namespace {
const char* kCurvesSchema = "AbcGeom_Curve_v2";
const char* kCurvesTitle = "AbcGeom_Curve_v2:.geom";
}  // namespace

bool isCurves(const ObjectHeader& header) { return detail::matchesSchema(header.metaData, kCurvesTitle); }

CurvesWriter::CurvesWriter(ObjectWriter parent, const std::string& name, uint32_t timeSampling)
    : GeomSchemaWriter(parent, name, kCurvesSchema, timeSampling) {
    vertexCounts_ = schema_.createArray("nVertices", {Pod::Int32, 1}, {}, timeSampling);
    basisAndType_ = schema_.createScalar("curveBasisAndType", {Pod::Uint8, 4}, {}, timeSampling);
}

void CurvesWriter::set(const CurvesSample& sample) {
    const std::string& name = object_.fullName();
    // The checks down to the point total run before any property is created or set, so a refused
    // sample leaves nothing half written.
    detail::requireData(sample.positions, sample.pointCount, "points", name);
    detail::requireData(sample.vertexCounts, sample.curveCount, "curve counts", name);
    if (sample.hasWidths) detail::requireData(sample.widths, sample.widthCount, "widths", name);
    if (sample.hasUvs) detail::requireData(sample.uvs, sample.uvCount, "UVs", name);
    uint64_t total = 0;
    for (uint64_t i = 0; i < sample.curveCount; ++i) {
        // Refused before the cast below, which would turn -1 into a huge unsigned count.
        if (sample.vertexCounts[i] < 0) {
            throw AlembicError("Alembic: curve " + std::to_string(i) + " of '" + object_.fullName() +
                               "' has a negative point count");
        }
        total += static_cast<uint64_t>(sample.vertexCounts[i]);
    }
    // Counts of 3 and 4 need 7 points: a sample with 6 is refused, one with 8 passes and its last
    // point belongs to no curve.
    if (total > sample.pointCount) {
        throw AlembicError("Alembic: the curves of '" + object_.fullName() + "' need " + std::to_string(total) +
                           " points but the sample holds " + std::to_string(sample.pointCount));
    }
    // UVs may first appear in a later sample; samples_ tells the helper how many came before. The
    // scope is taken here once, so a different uvScope in a later sample has no effect.
    if (sample.hasUvs && !uvs_.valid()) {
        uvs_ = detail::createLateParam(schema_, "uv", GeomParamType::v2f(), sample.uvScope, false, timeSampling_,
                                       samples_);
    }
    if (sample.hasWidths && !widths_.valid()) {
        widths_ = detail::createLateParam(schema_, "width", GeomParamType::floats(), sample.widthScope, false,
                                          timeSampling_, samples_);
    }
    // The basis fills both of the last two bytes; the reader takes its basis from the third.
    const uint8_t basisAndType[4] = {static_cast<uint8_t>(sample.type), static_cast<uint8_t>(sample.wrap),
                                     static_cast<uint8_t>(sample.basis), static_cast<uint8_t>(sample.basis)};
    // These jobs refer to the sample and the properties by reference, so they must be done before
    // set returns. They are listed after the late properties are created, since hashing ahead
    // needs those to exist.
    std::vector<std::function<void()>> keys = {
        [&] { positions_.hashAhead(sample.positions, sample.pointCount); },
        [&] { vertexCounts_.hashAhead(sample.vertexCounts, sample.curveCount); }};
    if (sample.hasUvs) keys.push_back([&] { uvs_.hashAhead(sample.uvs, sample.uvCount); });
    if (sample.hasWidths) keys.push_back([&] { widths_.hashAhead(sample.widths, sample.widthCount); });
    const Box3d bounds = detail::prepareSample(object_, keys, sample.selfBounds, sample.positions, sample.pointCount);
    positions_.set(sample.positions, sample.pointCount);
    vertexCounts_.set(sample.vertexCounts, sample.curveCount);
    basisAndType_.set(basisAndType);
    selfBounds_.set(&bounds);
    // Once the property exists it is handled for each sample, even one without UVs, and hasUvs
    // tells the helper which case it is.
    if (uvs_.valid()) detail::setParamSample(uvs_, sample.hasUvs, sample.uvs, sample.uvCount);
    if (widths_.valid()) detail::setParamSample(widths_, sample.hasWidths, sample.widths, sample.widthCount);
    // Counted last, so a sample that throws on the way is not counted.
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

// --- reading ----------------------------------------------------------------

namespace {

// Runs while the base class is being built, so a wrong object is refused before a member property
// is looked up.
CompoundReader curvesSchema(const ObjectReader& object) {
    if (!isCurves(object.header())) throw AlembicError("Alembic: '" + object.fullName() + "' is not a curves object");
    CompoundReader schema = object.properties().compound(".geom");
    if (!schema.valid()) throw AlembicError("Alembic: curves '" + object.fullName() + "' have no '.geom'");
    return schema;
}

// Reads one of the four stored bytes: 0 is the type, 1 the wrap, 2 the basis. A missing or empty
// property gives the fallback, and that check also keeps the count minus one from wrapping around.
// With one stored sample, index 5 reads sample 0.
uint8_t basisByte(const ScalarReader& prop, uint64_t index, int which, uint8_t fallback) {
    if (!prop.valid() || prop.sampleCount() == 0) return fallback;
    uint8_t v[4] = {0, 0, 0, 0};
    prop.read(std::min<uint64_t>(index, prop.sampleCount() - 1), v);
    return v[which];
}

}  // namespace

CurvesReader::CurvesReader(const ObjectReader& object) : GeomSchemaReader(object, curvesSchema(object)) {
    vertexCounts_ = detail::requiredArray(schema_, "nVertices", {Pod::Int32, 1}, object.fullName());
    basisAndType_ = detail::optionalScalar(schema_, "curveBasisAndType", {Pod::Uint8, 4});
    widths_ = detail::optionalParam(schema_, "width", {Pod::Float32, 1});
}

// Looks at points and counts only; widths or UVs may still change over time when this is true.
bool CurvesReader::isConstant() const {
    return positions_.header().isConstant() && vertexCounts_.header().isConstant();
}

std::vector<int32_t> CurvesReader::vertexCounts(uint64_t index) const {
    const uint64_t n = vertexCounts_.sampleCount();
    if (n == 0) return {};
    return vertexCounts_.values<int32_t>(std::min(index, n - 1));
}

// Counts stored fewer times than the points (a topology that never changes)
// serve every later sample, as vertexCounts reads them.
uint64_t CurvesReader::curveCount(uint64_t index) const {
    const uint64_t n = vertexCounts_.sampleCount();
    if (n == 0) return 0;
    return vertexCounts_.valueCount(std::min(index, n - 1));
}

CurveType CurvesReader::type(uint64_t index) const {
    const uint8_t v = basisByte(basisAndType_, index, 0, 0);
    // The byte comes from the file, so it is checked before the cast: 7 reads as Cubic.
    return v <= 2 ? static_cast<CurveType>(v) : CurveType::Cubic;
}

CurvePeriodicity CurvesReader::wrap(uint64_t index) const {
    return basisByte(basisAndType_, index, 1, 0) == 1 ? CurvePeriodicity::Periodic : CurvePeriodicity::NonPeriodic;
}

BasisType CurvesReader::basis(uint64_t index) const {
    const uint8_t v = basisByte(basisAndType_, index, 2, 0);
    return v <= 5 ? static_cast<BasisType>(v) : BasisType::NoBasis;
}

}  // namespace quorvane::alembic

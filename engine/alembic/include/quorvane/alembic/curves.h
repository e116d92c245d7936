#pragma once
// The curves schema ("AbcGeom_Curve_v2"): points, points per curve, type,
// wrap and basis, widths, UVs, self bounds and arbitrary parameters.
#include <quorvane/alembic/geom_schema.h>

namespace quorvane::alembic {

enum class CurveType : uint8_t { Cubic = 0, Linear = 1, VariableOrder = 2 };
enum class CurvePeriodicity : uint8_t { NonPeriodic = 0, Periodic = 1 };
enum class BasisType : uint8_t { NoBasis = 0, Bezier = 1, Bspline = 2, CatmullRom = 3, Hermite = 4, Power = 5 };

// One sample to write. Arrays are read in place, never kept.
struct CurvesSample {
    const float* positions = nullptr;  // xyz per point
    uint64_t pointCount = 0;
    const int32_t* vertexCounts = nullptr;  // points of each curve
    uint64_t curveCount = 0;
    CurveType type = CurveType::Linear;
    CurvePeriodicity wrap = CurvePeriodicity::NonPeriodic;
    BasisType basis = BasisType::NoBasis;
    // Without widths (or UVs) on a later sample the previous ones repeat.
    bool hasWidths = false;
    const float* widths = nullptr;
    uint64_t widthCount = 0;
    GeometryScope widthScope = GeometryScope::Vertex;
    bool hasUvs = false;
    const float* uvs = nullptr;  // uv pairs
    uint64_t uvCount = 0;
    GeometryScope uvScope = GeometryScope::Uniform;
    // Computed from the positions when empty.
    Box3d selfBounds;
};

bool isCurves(const ObjectHeader& header);

class CurvesWriter : public GeomSchemaWriter {
public:
    CurvesWriter() = default;
    CurvesWriter(ObjectWriter parent, const std::string& name, uint32_t timeSampling);
    // Points and counts are always stored (possibly empty). The first sample
    // that carries widths or UVs creates them; before it they hold empty
    // samples, after it a sample without them repeats the previous ones, as
    // the format's own writer does.
    void set(const CurvesSample& sample);
    void setFromPrevious();
    uint32_t timeSampling() const { return timeSampling_; }

private:
    ArrayWriter vertexCounts_;
    ScalarWriter basisAndType_;
    GeomParamWriter uvs_;
    GeomParamWriter widths_;
};

class CurvesReader : public GeomSchemaReader {
public:
    CurvesReader() = default;
    // AlembicError when the object is not a curves object.
    explicit CurvesReader(const ObjectReader& object);
    bool isConstant() const;
    std::vector<int32_t> vertexCounts(uint64_t index) const;
    // The number of curves of a sample, without reading their counts: the
    // size of what vertexCounts(index) gives.
    uint64_t curveCount(uint64_t index) const;
    // The counts at a time by their own sampling (ArrayReader::indexAt): a
    // topology stored once serves every time of the points.
    std::vector<int32_t> vertexCountsAt(double seconds) const { return vertexCounts(vertexCounts_.indexAt(seconds)); }
    uint64_t curveCountAt(double seconds) const { return curveCount(vertexCounts_.indexAt(seconds)); }
    CurveType type(uint64_t index) const;
    CurvePeriodicity wrap(uint64_t index) const;
    BasisType basis(uint64_t index) const;
    const GeomParamReader& widths() const { return widths_; }

private:
    ArrayReader vertexCounts_;
    ScalarReader basisAndType_;
    GeomParamReader widths_;
};

}  // namespace quorvane::alembic

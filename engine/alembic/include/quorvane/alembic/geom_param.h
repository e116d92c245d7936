#pragma once
// Geometry parameters: typed arrays with a scope, stored either as one array
// property or, when indexed, as a compound of ".vals" and ".indices".
#include <quorvane/alembic/archive_reader.h>
#include <quorvane/alembic/archive_writer.h>
#include <quorvane/alembic/geom_types.h>

#include <string>
#include <vector>

namespace quorvane::alembic {

// The element type and interpretation of one kind of parameter.
struct GeomParamType {
    DataType dataType;
    const char* interpretation = "";

    static GeomParamType floats() { return {{Pod::Float32, 1}, ""}; }
    static GeomParamType int32s() { return {{Pod::Int32, 1}, ""}; }
    static GeomParamType uint32s() { return {{Pod::Uint32, 1}, ""}; }
    static GeomParamType uint64s() { return {{Pod::Uint64, 1}, ""}; }
    static GeomParamType strings() { return {{Pod::String, 1}, ""}; }
    static GeomParamType v2f() { return {{Pod::Float32, 2}, "vector"}; }
    static GeomParamType v3f() { return {{Pod::Float32, 3}, "vector"}; }
    static GeomParamType n3f() { return {{Pod::Float32, 3}, "normal"}; }
    static GeomParamType c3f() { return {{Pod::Float32, 3}, "rgb"}; }
    static GeomParamType p3f() { return {{Pod::Float32, 3}, "point"}; }
};

class GeomParamWriter {
public:
    GeomParamWriter() = default;
    GeomParamWriter(CompoundWriter parent, const std::string& name, GeomParamType type, GeometryScope scope,
                    bool indexed, uint32_t timeSampling, uint32_t arrayExtent = 1);
    bool valid() const { return values_.valid(); }
    bool isIndexed() const { return indices_.valid(); }
    GeometryScope scope() const { return scope_; }
    // count values of the type (each extent elements).
    void set(const void* values, uint64_t count);
    // Indexed parameters only.
    void setIndexed(const void* values, uint64_t count, const uint32_t* indices, uint64_t indexCount);
    void setFromPrevious();
    // The content key of the next set() of a parameter that is not indexed,
    // worked out now (ArrayWriter::hashAhead); indexed ones hash at set().
    void hashAhead(const void* values, uint64_t count);
    uint32_t sampleCount() const { return values_.valid() ? values_.sampleCount() : 0; }

private:
    ArrayWriter values_;
    ArrayWriter indices_;
    GeometryScope scope_ = GeometryScope::Unknown;
};

class GeomParamReader {
public:
    GeomParamReader() = default;
    // Finds the parameter of that name under parent (array or indexed
    // compound); invalid when absent.
    GeomParamReader(const CompoundReader& parent, const std::string& name);
    // As above, and AlembicError when a parameter of that name exists but is
    // not of the expected type (another pod, extent or interpretation, or a
    // scalar property).
    GeomParamReader(const CompoundReader& parent, const std::string& name, GeomParamType expected);
    bool valid() const { return values_.valid(); }
    bool isIndexed() const { return indices_.valid(); }
    GeometryScope scope() const { return scope_; }
    const PropertyHeader& header() const { return header_; }
    const DataType& dataType() const { return values_.header().dataType; }
    std::string interpretation() const { return values_.header().metaData.get("interpretation"); }
    uint32_t sampleCount() const { return values_.sampleCount(); }
    const TimeSampling& timeSampling() const { return values_.timeSampling(); }
    bool isConstant() const;
    ArraySample values(uint64_t index) const;
    // The stored indices, or 0, 1, 2 ... for an unindexed parameter.
    std::vector<uint32_t> indices(uint64_t index) const;
    // Values looked up through the indices (AlembicError for an index past
    // the values).
    ArraySample expanded(uint64_t index) const;
    // The expanded values as elements of T (one copy when unindexed).
    template <class T>
    std::vector<T> expandedAs(uint64_t index) const {
        return indices_.valid() ? expanded(index).as<T>() : values_.values<T>(index);
    }
    // The parameter at a time: its values and its indices each at the sample
    // that stands for the time by its own sampling (ArrayReader::indexAt),
    // so one stored once, or with times of its own, reads beside animated
    // points as it was written.
    ArraySample valuesAt(double seconds) const { return values(values_.indexAt(seconds)); }
    std::vector<uint32_t> indicesAt(double seconds) const;
    ArraySample expandedAt(double seconds) const;
    template <class T>
    std::vector<T> expandedAsAt(double seconds) const {
        return indices_.valid() ? expandedAt(seconds).as<T>() : values_.values<T>(values_.indexAt(seconds));
    }

private:
    std::vector<uint32_t> indicesOf(uint64_t valuesIndex, uint64_t indicesIndex) const;
    ArraySample expand(uint64_t valuesIndex, uint64_t indicesIndex) const;

    PropertyHeader header_;
    ArrayReader values_;
    ArrayReader indices_;
    GeometryScope scope_ = GeometryScope::Unknown;
};

// Whether a property header holds a parameter of exactly that type: pod,
// extent and interpretation, array or indexed compound.
bool matchesGeomParam(const PropertyHeader& header, GeomParamType type);

}  // namespace quorvane::alembic

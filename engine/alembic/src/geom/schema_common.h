#pragma once
// What the geometry schemas share: their object and compound metadata, the
// self-bounds property, bounds of points and the typed lookups of readers.
#include <quorvane/alembic/archive_reader.h>
#include <quorvane/alembic/archive_writer.h>
#include <quorvane/alembic/geom_param.h>
#include <quorvane/alembic/geom_types.h>

#include <functional>
#include <string>
#include <vector>

namespace quorvane::alembic::detail {

// Creates the object with the schema's metadata and returns its ".geom".
CompoundWriter createGeomObject(ObjectWriter parent, const std::string& name, const char* schema, ObjectWriter& object);
ScalarWriter createSelfBounds(CompoundWriter schema, uint32_t timeSampling);
ArrayWriter createPositions(CompoundWriter schema, uint32_t timeSampling);
Box3d boundsOf(const float* xyz, uint64_t count);
// The given bounds, or those of the points when the given ones are empty.
Box3d boundsOr(const Box3d& given, const float* xyz, uint64_t count);
// The work a schema's set() does before storing anything, on the task runner
// of the object's archive: the keys (tasks that call hashAhead) and, when the
// given bounds are empty, the bounds of the points, in pieces joined in order
// so that they equal boundsOf. Returns the bounds to store.
Box3d prepareSample(const ObjectWriter& object, const std::vector<std::function<void()>>& keys, const Box3d& given,
                    const float* xyz, uint64_t count);
bool matchesSchema(const MetaData& objectMetaData, const std::string& title);

// AlembicError when count values are claimed without data; checked for the
// whole sample before any of it is stored, so a refused sample leaves every
// property of the schema with the same number of samples.
void requireData(const void* data, uint64_t count, const char* what, const std::string& object);

// A parameter first given after some samples: it gets an empty sample for
// each of them, so its samples line up with the schema's.
GeomParamWriter createLateParam(CompoundWriter schema, const std::string& name, GeomParamType type, GeometryScope scope,
                                bool indexed, uint32_t timeSampling, uint32_t priorSamples);
// One sample of an existing parameter; without values the previous repeats.
void setParamSample(GeomParamWriter& param, bool given, const void* values, uint64_t count,
                    const uint32_t* indices = nullptr, uint64_t indexCount = 0);

// An array of exactly that type; AlembicError naming the property and the
// object when it is missing or of another kind or type.
ArrayReader requiredArray(const CompoundReader& schema, const char* name, DataType type, const std::string& object);
// A scalar of exactly that type, or an invalid reader.
ScalarReader optionalScalar(const CompoundReader& schema, const char* name, DataType type);
// A compound, or an invalid reader when absent or of another kind.
CompoundReader optionalCompound(const CompoundReader& schema, const char* name);
// A parameter of that data type, or an invalid reader.
GeomParamReader optionalParam(const CompoundReader& schema, const char* name, DataType type);
// The stored box of a ".selfBnds" scalar (the last one past its samples),
// empty when there is none.
Box3d readBounds(const ScalarReader& prop, uint64_t index);

}  // namespace quorvane::alembic::detail

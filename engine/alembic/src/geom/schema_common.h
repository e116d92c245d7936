#pragma once
// What the geometry schemas share: their object and compound metadata, the
// self-bounds property and bounds of points.
#include <quorvane/alembic/archive_writer.h>
#include <quorvane/alembic/geom_types.h>

#include <string>

namespace quorvane::alembic::detail {

// Creates the object with the schema's metadata and returns its ".geom".
CompoundWriter createGeomObject(ObjectWriter parent, const std::string& name, const char* schema,
                                ObjectWriter& object);
ScalarWriter createSelfBounds(CompoundWriter schema, uint32_t timeSampling);
ArrayWriter createPositions(CompoundWriter schema, uint32_t timeSampling);
Box3d boundsOf(const float* xyz, uint64_t count);
bool matchesSchema(const MetaData& objectMetaData, const std::string& title);

}  // namespace quorvane::alembic::detail

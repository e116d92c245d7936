/*
 * Holds the part of writing and reading that geometry schemas share. The writer creates the object
 * with its schema compound, bounds and positions, and the reader opens the same properties and
 * also looks for UVs and normals. Derived classes add their own properties to schema_, which the
 * base constructors set up first.
 */
#include <quorvane/alembic/geom_schema.h>

#include "geom/schema_common.h"

namespace quorvane::alembic {

GeomSchemaWriter::GeomSchemaWriter(ObjectWriter parent, const std::string& name, const char* schema,
                                   uint32_t timeSampling)
    : timeSampling_(timeSampling) {
    // Has to come first, since the bounds and positions are created inside schema_.
    schema_ = detail::createGeomObject(parent, name, schema, object_);
    selfBounds_ = detail::createSelfBounds(schema_, timeSampling);
    positions_ = detail::createPositions(schema_, timeSampling);
}

CompoundWriter GeomSchemaWriter::arbGeomParams() { return schema_.compound(".arbGeomParams"); }
CompoundWriter GeomSchemaWriter::userProperties() { return schema_.compound(".userProperties"); }

GeomSchemaReader::GeomSchemaReader(const ObjectReader& object, const CompoundReader& schema)
    : object_(object), schema_(schema) {
    // Positions are the one property required here; the others below go through the optional
    // lookups.
    positions_ = detail::requiredArray(schema_, "P", {Pod::Float32, 3}, object.fullName());
    // Six doubles hold the box: three for the minimum corner and three for the maximum.
    selfBounds_ = detail::optionalScalar(schema_, ".selfBnds", {Pod::Float64, 6});
    uvs_ = detail::optionalParam(schema_, "uv", {Pod::Float32, 2});
    normals_ = detail::optionalParam(schema_, "N", {Pod::Float32, 3});
}

std::vector<float> GeomSchemaReader::positions(uint64_t index) const { return positions_.values<float>(index); }

Box3d GeomSchemaReader::selfBounds(uint64_t index) const { return detail::readBounds(selfBounds_, index); }

CompoundReader GeomSchemaReader::arbGeomParams() const { return detail::optionalCompound(schema_, ".arbGeomParams"); }

CompoundReader GeomSchemaReader::userProperties() const { return detail::optionalCompound(schema_, ".userProperties"); }

}  // namespace quorvane::alembic

#pragma once
// What the point-based geometry schemas (curves, polygon meshes) have in
// common: an object with a ".geom" compound holding points "P", self bounds,
// optional UVs and normals, and arbitrary and user parameters.
#include <quorvane/alembic/geom_param.h>

#include <string>
#include <vector>

namespace quorvane::alembic {

class GeomSchemaWriter {
public:
    bool valid() const { return object_.valid(); }
    ObjectWriter object() const { return object_; }
    uint32_t sampleCount() const { return samples_; }
    CompoundWriter arbGeomParams();
    CompoundWriter userProperties();

protected:
    GeomSchemaWriter() = default;
    // Creates the object with the schema's metadata, its ".geom", then
    // ".selfBnds" and "P", in the order the format's writer does.
    GeomSchemaWriter(ObjectWriter parent, const std::string& name, const char* schema, uint32_t timeSampling);

    ObjectWriter object_;
    CompoundWriter schema_;
    ScalarWriter selfBounds_;
    ArrayWriter positions_;
    uint32_t timeSampling_ = 0;
    uint32_t samples_ = 0;
};

class GeomSchemaReader {
public:
    bool valid() const { return object_.valid(); }
    const ObjectReader& object() const { return object_; }
    uint32_t sampleCount() const { return positions_.sampleCount(); }
    const TimeSampling& timeSampling() const { return positions_.timeSampling(); }
    // xyz per point.
    std::vector<float> positions(uint64_t index) const;
    Box3d selfBounds(uint64_t index) const;
    const ArrayReader& positionsProperty() const { return positions_; }
    const GeomParamReader& uvs() const { return uvs_; }
    const GeomParamReader& normals() const { return normals_; }
    // Invalid when the object has none.
    CompoundReader arbGeomParams() const;
    CompoundReader userProperties() const;

protected:
    GeomSchemaReader() = default;
    // Reads "P" (AlembicError when missing or of another type), the self
    // bounds, UVs and normals of a ".geom" compound.
    GeomSchemaReader(const ObjectReader& object, const CompoundReader& schema);

    ObjectReader object_;
    CompoundReader schema_;
    ArrayReader positions_;
    ScalarReader selfBounds_;
    GeomParamReader uvs_;
    GeomParamReader normals_;
};

}  // namespace quorvane::alembic

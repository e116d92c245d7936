#include "geom/schema_common.h"

namespace quorvane::alembic::detail {

CompoundWriter createGeomObject(ObjectWriter parent, const std::string& name, const char* schema,
                                ObjectWriter& object) {
    MetaData md;
    md.set("schema", schema);
    md.set("schemaBaseType", "AbcGeom_GeomBase_v1");
    MetaData objectMd = md;
    objectMd.set("schemaObjTitle", std::string(schema) + ":.geom");
    object = parent.createChild(name, objectMd);
    return object.properties().createCompound(".geom", md);
}

ScalarWriter createSelfBounds(CompoundWriter schema, uint32_t timeSampling) {
    MetaData md;
    md.set("interpretation", "box");
    return schema.createScalar(".selfBnds", {Pod::Float64, 6}, md, timeSampling);
}

ArrayWriter createPositions(CompoundWriter schema, uint32_t timeSampling) {
    MetaData md;
    md.set("geoScope", "vtx");
    md.set("interpretation", "point");
    return schema.createArray("P", {Pod::Float32, 3}, md, timeSampling);
}

Box3d boundsOf(const float* xyz, uint64_t count) {
    Box3d box;
    for (uint64_t i = 0; i < count; ++i) box.extendBy(xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]);
    return box;
}

bool matchesSchema(const MetaData& md, const std::string& title) {
    return md.get("schemaObjTitle") == title || md.get("schema") == title;
}

}  // namespace quorvane::alembic::detail

/*
 * Shared steps for writing and reading geometry samples. A writer first makes the object with its
 * ".geom" compound and hangs the bounds and positions properties off it; prepareSample then does
 * the hashing and bounds work of a sample before anything is stored. Lookups for readers check a
 * property's header before opening it, and a mismatch ends in an invalid reader or, for a required
 * array, in an AlembicError. No state is kept here between calls.
 */
#include <quorvane/alembic/error.h>

#include "geom/schema_common.h"

#include <algorithm>

namespace quorvane::alembic::detail {

CompoundWriter createGeomObject(ObjectWriter parent, const std::string& name, const char* schema,
                                ObjectWriter& object) {
    MetaData md;
    md.set("schema", schema);
    md.set("schemaBaseType", "AbcGeom_GeomBase_v1");
    // The copy is made before the title is added, so the object carries three entries and the
    // compound only the first two. A schema "X" gets the title "X:.geom".
    MetaData objectMd = md;
    objectMd.set("schemaObjTitle", std::string(schema) + ":.geom");
    object = parent.createChild(name, objectMd);
    return object.properties().createCompound(".geom", md);
}

ScalarWriter createSelfBounds(CompoundWriter schema, uint32_t timeSampling) {
    MetaData md;
    md.set("interpretation", "box");
    // Six doubles hold the minimum corner and then the maximum, the order in which readBounds
    // unpacks them.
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
    // A count of zero never touches xyz, which may then be null, and leaves the box as
    // constructed.
    for (uint64_t i = 0; i < count; ++i) box.extendBy(xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]);
    return box;
}

Box3d boundsOr(const Box3d& given, const float* xyz, uint64_t count) {
    return given.isEmpty() ? boundsOf(xyz, count) : given;
}

Box3d prepareSample(const ObjectWriter& object, const std::vector<std::function<void()>>& keys, const Box3d& given,
                    const float* xyz, uint64_t count) {
    constexpr uint64_t kPiece = 1 << 18;
    // Rounded up so that a partial last piece counts: 640000 points in pieces of 262144 make 3.
    // Given bounds need no pieces, and then only the keys run.
    const uint64_t pieces = given.isEmpty() ? (count + kPiece - 1) / kPiece : 0;
    std::vector<Box3d> parts(pieces);
    // Key tasks take the first numbers and the pieces follow. Each piece writes only its own
    // element of parts, so the tasks need no lock, but they must all have ended before the pieces
    // are joined below.
    object.runTasks(keys.size() + pieces, [&](std::size_t t) {
        if (t < keys.size()) {
            keys[t]();
            return;
        }
        const uint64_t from = (t - keys.size()) * kPiece;
        // The last piece is cut short: of 640000 points the third piece starts at 524288 and
        // covers 115712.
        parts[t - keys.size()] = boundsOf(xyz + 3 * from, std::min(kPiece, count - from));
    });
    if (!given.isEmpty()) return given;
    // A bound moves only on a strictly smaller (greater) value, within a piece
    // and from piece to piece, so the first of equal extremes wins as it does
    // in one pass.
    Box3d box;
    for (const Box3d& part : parts) {
        for (int i = 0; i < 3; ++i) {
            if (part.min[i] < box.min[i]) box.min[i] = part.min[i];
            if (part.max[i] > box.max[i]) box.max[i] = part.max[i];
        }
    }
    return box;
}

bool matchesSchema(const MetaData& md, const std::string& title) {
    // createGeomObject stores the title under "schemaObjTitle"; an object that has it under
    // "schema" is accepted too.
    return md.get("schemaObjTitle") == title || md.get("schema") == title;
}

void requireData(const void* data, uint64_t count, const char* what, const std::string& object) {
    // A null pointer with a count of zero passes, since that is an ordinary empty sample.
    if (count > 0 && !data) {
        throw AlembicError("Alembic: a sample of '" + object + "' claims " + std::to_string(count) + " " + what +
                           " without their data");
    }
}

GeomParamWriter createLateParam(CompoundWriter schema, const std::string& name, GeomParamType type, GeometryScope scope,
                                bool indexed, uint32_t timeSampling, uint32_t priorSamples) {
    GeomParamWriter param(schema, name, type, scope, indexed, timeSampling);
    // With 3 prior samples the parameter gets empty samples 0 to 2, and the caller's first values
    // land at index 3. The call must fit the form of the parameter, as set() refuses an indexed
    // one.
    for (uint32_t i = 0; i < priorSamples; ++i) {
        if (indexed)
            param.setIndexed(nullptr, 0, nullptr, 0);
        else
            param.set(nullptr, 0);
    }
    return param;
}

void setParamSample(GeomParamWriter& param, bool given, const void* values, uint64_t count, const uint32_t* indices,
                    uint64_t indexCount) {
    // The form chosen at creation decides which call is made; indices passed for a parameter that
    // is not indexed are ignored.
    if (!given) {
        param.setFromPrevious();
    } else if (param.isIndexed()) {
        param.setIndexed(values, count, indices, indexCount);
    } else {
        param.set(values, count);
    }
}

ArrayReader requiredArray(const CompoundReader& schema, const char* name, DataType type, const std::string& object) {
    const PropertyHeader* h = schema.findHeader(name);
    if (!h) throw AlembicError("Alembic: '" + object + "' has no '" + name + "' property");
    // A missing property was reported above, so this message can name the type that was found.
    if (!h->isArray() || h->dataType != type) {
        throw AlembicError("Alembic: property '" + std::string(name) + "' of '" + object + "' holds " +
                           toString(h->dataType) + ", not an array of " + toString(type));
    }
    return schema.array(name);
}

ScalarReader optionalScalar(const CompoundReader& schema, const char* name, DataType type) {
    const PropertyHeader* h = schema.findHeader(name);
    // A wrong kind or type counts as absent here and raises no error.
    return h && h->isScalar() && h->dataType == type ? schema.scalar(name) : ScalarReader();
}

CompoundReader optionalCompound(const CompoundReader& schema, const char* name) {
    const PropertyHeader* h = schema.findHeader(name);
    return h && h->isCompound() ? schema.compound(name) : CompoundReader();
}

GeomParamReader optionalParam(const CompoundReader& schema, const char* name, DataType type) {
    GeomParamReader param(schema, name);
    return param.valid() && param.dataType() == type ? param : GeomParamReader();
}

Box3d readBounds(const ScalarReader& prop, uint64_t index) {
    Box3d box;
    if (prop.valid() && prop.sampleCount() > 0) {
        double v[6];
        // Past the end the last sample is taken: index 9 of 2 samples reads index 1. The buffer
        // holds six doubles, so the property must be of that type.
        prop.read(std::min<uint64_t>(index, prop.sampleCount() - 1), v);
        for (int i = 0; i < 3; ++i) {
            box.min[i] = v[i];
            box.max[i] = v[3 + i];
        }
    }
    return box;
}

}  // namespace quorvane::alembic::detail

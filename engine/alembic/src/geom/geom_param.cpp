/*
 * Writes and reads geometry parameters, which are arrays with a scope. A parameter is stored
 * either as a plain array or, when indexed, as a compound holding ".vals" and ".indices". Whether
 * indices_ is valid tells the writer and the reader which layout they have, and their methods
 * branch on it. The reader's typed constructor checks the stored header with matchesGeomParam
 * before it hands over to the untyped one.
 */
#include <quorvane/alembic/error.h>
#include <quorvane/alembic/geom_param.h>

#include <cstdlib>
#include <cstring>

namespace quorvane::alembic {

const char* scopeToken(GeometryScope scope) {
    switch (scope) {
        case GeometryScope::Constant:
            return "con";
        case GeometryScope::Uniform:
            return "uni";
        case GeometryScope::Varying:
            return "var";
        case GeometryScope::Vertex:
            return "vtx";
        case GeometryScope::FaceVarying:
            return "fvr";
        default:
            return "";
    }
}

GeometryScope scopeFromToken(const std::string& token) {
    // An empty token counts as Constant, while text outside the five known tokens gives Unknown
    // instead of an error.
    if (token.empty() || token == "con") return GeometryScope::Constant;
    if (token == "uni") return GeometryScope::Uniform;
    if (token == "var") return GeometryScope::Varying;
    if (token == "vtx") return GeometryScope::Vertex;
    if (token == "fvr") return GeometryScope::FaceVarying;
    return GeometryScope::Unknown;
}

namespace {

// Describes the element type in strings, so that it can be checked on a compound, whose header is
// matched through its metadata. The interpretation is left out when it is null or empty, and the
// scope when it is Unknown.
MetaData paramMetaData(GeomParamType type, GeometryScope scope, uint32_t arrayExtent) {
    MetaData md;
    if (scope != GeometryScope::Unknown) md.set("geoScope", scopeToken(scope));
    md.set("isGeomParam", "true");
    md.set("podName", podName(type.dataType.pod));
    md.set("podExtent", std::to_string(type.dataType.extent));
    md.set("arrayExtent", std::to_string(arrayExtent));
    if (type.interpretation && *type.interpretation) md.set("interpretation", type.interpretation);
    return md;
}

}  // namespace

GeomParamWriter::GeomParamWriter(CompoundWriter parent, const std::string& name, GeomParamType type,
                                 GeometryScope scope, bool indexed, uint32_t timeSampling, uint32_t arrayExtent)
    : scope_(scope) {
    const MetaData md = paramMetaData(type, scope, arrayExtent);
    if (indexed) {
        // The compound carries the same metadata as its values because a lookup by parameter name
        // finds the compound's header, and matchesGeomParam reads the type there. Both arrays use
        // one time sampling so that their samples pair up.
        CompoundWriter compound = parent.createCompound(name, md);
        values_ = compound.createArray(".vals", type.dataType, md, timeSampling);
        indices_ = compound.createArray(".indices", {Pod::Uint32, 1}, {}, timeSampling);
    } else {
        values_ = parent.createArray(name, type.dataType, md, timeSampling);
    }
}

void GeomParamWriter::set(const void* values, uint64_t count) {
    // Values alone would leave ".indices" one sample behind, and reads by index use the same
    // sample number for both arrays.
    if (indices_.valid()) {
        throw AlembicError("Alembic: parameter '" + values_.name() + "' is indexed and needs indices");
    }
    values_.set(values, count);
}

void GeomParamWriter::setIndexed(const void* values, uint64_t count, const uint32_t* indices, uint64_t indexCount) {
    if (!indices_.valid()) throw AlembicError("Alembic: parameter '" + values_.name() + "' is not indexed");
    values_.set(values, count);
    indices_.set(indices, indexCount);
}

// For an indexed parameter this does nothing, so a caller can use it without knowing the layout.
void GeomParamWriter::hashAhead(const void* values, uint64_t count) {
    if (!indices_.valid()) values_.hashAhead(values, count);
}

// Repeats both arrays, which keeps their sample counts equal.
void GeomParamWriter::setFromPrevious() {
    values_.setFromPrevious();
    if (indices_.valid()) indices_.setFromPrevious();
}

// Does not throw for a missing name, a scalar or a compound without a ".vals" array; it returns
// early with values_ and scope_ untouched. In the last two cases header_ is already filled in, so
// a filled header does not prove that there are values.
GeomParamReader::GeomParamReader(const CompoundReader& parent, const std::string& name) {
    const PropertyHeader* h = parent.findHeader(name);
    if (!h) return;
    header_ = *h;
    if (h->isCompound()) {
        CompoundReader c = parent.compound(name);
        const PropertyHeader* vals = c.findHeader(".vals");
        if (!vals || !vals->isArray()) return;
        values_ = c.array(".vals");
        const PropertyHeader* idx = c.findHeader(".indices");
        // Indices are optional. A compound without them is read like a plain array.
        if (idx && idx->isArray()) indices_ = c.array(".indices");
    } else if (h->isArray()) {
        values_ = parent.array(name);
    } else {
        return;
    }
    scope_ = scopeFromToken(h->metaData.get("geoScope"));
}

// Tells two failures apart: a missing parameter leaves the reader invalid, while one of the wrong
// type throws and names the held and the expected type.
GeomParamReader::GeomParamReader(const CompoundReader& parent, const std::string& name, GeomParamType expected) {
    const PropertyHeader* h = parent.findHeader(name);
    if (!h) return;
    if (!matchesGeomParam(*h, expected)) {
        // For a compound the held type comes from the podName metadata, not from the header's data
        // type.
        std::string held = h->isCompound() ? "a compound of " + h->metaData.get("podName") : toString(h->dataType);
        if (h->isScalar()) held = "a scalar " + held;
        throw AlembicError("Alembic: parameter '" + name + "' of '" + parent.objectPath() + "' holds " + held +
                           ", not " + toString(expected.dataType) +
                           (expected.interpretation && *expected.interpretation
                                ? std::string(" (") + expected.interpretation + ")"
                                : std::string()));
    }
    *this = GeomParamReader(parent, name);
}

// Changing indices alone can change the expanded result, so an indexed parameter is constant only
// if both arrays are.
bool GeomParamReader::isConstant() const {
    return values_.header().isConstant() && (!indices_.valid() || indices_.header().isConstant());
}

ArraySample GeomParamReader::values(uint64_t index) const { return values_.read(index); }

std::vector<uint32_t> GeomParamReader::indices(uint64_t index) const { return indicesOf(index, index); }

std::vector<uint32_t> GeomParamReader::indicesAt(double seconds) const {
    return indicesOf(values_.indexAt(seconds), indices_.indexAt(seconds));
}

ArraySample GeomParamReader::expanded(uint64_t index) const { return expand(index, index); }

ArraySample GeomParamReader::expandedAt(double seconds) const {
    return expand(values_.indexAt(seconds), indices_.indexAt(seconds));
}

// Takes two sample numbers because a lookup by time resolves each array separately. Without
// indices it returns the identity list, sized by the values sample: three values give 0, 1, 2.
std::vector<uint32_t> GeomParamReader::indicesOf(uint64_t valuesIndex, uint64_t indicesIndex) const {
    if (indices_.valid()) return indices_.values<uint32_t>(indicesIndex);
    const uint64_t n = values_.read(valuesIndex).count;
    std::vector<uint32_t> out(static_cast<size_t>(n));
    for (uint64_t i = 0; i < n; ++i) out[i] = static_cast<uint32_t>(i);
    return out;
}

// Produces one element per index. With two-float values of 8 bytes and indices 0, 1, 2, 3, 1,
// output element 4 is copied from byte 8 to byte 32. Without indices the values are returned as
// read, and indicesIndex is ignored.
ArraySample GeomParamReader::expand(uint64_t valuesIndex, uint64_t indicesIndex) const {
    ArraySample vals = values_.read(valuesIndex);
    if (!indices_.valid()) return vals;
    const std::vector<uint32_t> idx = indices_.values<uint32_t>(indicesIndex);
    ArraySample out;
    out.dataType = vals.dataType;
    out.count = idx.size();
    // The expanded sample is one-dimensional, whatever dimensions the stored values have.
    out.dimensions = {out.count};
    const size_t vb = vals.dataType.byteSize();
    if (vals.dataType.isString()) {
        out.strings.reserve(idx.size() * vals.dataType.extent);
    } else {
        out.bytes.resize(idx.size() * vb);
    }
    for (size_t i = 0; i < idx.size(); ++i) {
        // Must come before the copy, which would otherwise read past the values. With six values,
        // index 5 is the last one accepted.
        if (idx[i] >= vals.count) {
            throw AlembicError("Alembic: index " + std::to_string(idx[i]) + " of parameter '" + header_.name +
                               "' is past its " + std::to_string(vals.count) + " values");
        }
        if (vals.dataType.isString()) {
            // Strings lie flat, extent of them per element: with extent 2, index 3 takes strings 6
            // and 7.
            for (uint8_t e = 0; e < vals.dataType.extent; ++e)
                out.strings.push_back(vals.strings[idx[i] * vals.dataType.extent + e]);
        } else {
            std::memcpy(out.bytes.data() + i * vb, vals.bytes.data() + idx[i] * vb, vb);
        }
    }
    return out;
}

// A compound is judged by its metadata: pod name and isGeomParam mark must agree, and the extent
// counts only when the wanted type has an interpretation. A plain array must have the same data
// type and interpretation, with a null interpretation treated as empty. Scalars never match.
bool matchesGeomParam(const PropertyHeader& header, GeomParamType type) {
    const std::string interp = type.interpretation ? type.interpretation : "";
    if (header.isCompound()) {
        const MetaData& md = header.metaData;
        return md.get("podName") == podName(type.dataType.pod) &&
               (interp.empty() || std::atoi(md.get("podExtent").c_str()) == type.dataType.extent) &&
               md.get("isGeomParam") == "true";
    }
    if (!header.isArray()) return false;
    return header.dataType == type.dataType && header.metaData.get("interpretation") == interp;
}

}  // namespace quorvane::alembic

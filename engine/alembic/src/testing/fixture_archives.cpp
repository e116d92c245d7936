/*
 * Writes four small archives with fixed contents and renders an opened archive as text that can be
 * compared. Each write function nests its writers the same way, archive, then transform, then
 * shape, sets the samples and ends with close. describe goes the other way: it prints the library
 * version and the time samplings, then walks the object tree from the top, each object's
 * properties before its children. The values written here show up in that text, so changing one
 * changes the description of its archive.
 */
#include "testing/fixture_archives.h"

#include <quorvane/alembic/archive_writer.h>
#include <quorvane/alembic/curves.h>
#include <quorvane/alembic/poly_mesh.h>
#include <quorvane/alembic/xform.h>

#include <cstdio>
#include <sstream>

namespace quorvane::alembic::testing {

std::string fixturePath(const std::string& name) { return std::string(QUORVANE_FIXTURES_DIR) + "/alembic/" + name; }

// Drops the first line, which is where describe puts the library version. Text without a newline
// comes back whole, since npos + 1 wraps to 0.
std::string withoutVersionLine(const std::string& text) { return text.substr(text.find('\n') + 1); }

void writeCurvesStatic(const std::string& path) {
    ArchiveWriter archive(path);
    XformWriter xform(archive.top(), "groom", 0);
    xform.setIdentity();
    CurvesWriter curves(xform.object(), "groomShape", 0);
    // Seven points of three floats: the first three make one curve along y at x = 0, the other
    // four a curve at x = 1 that also rises in z. The counts below, 3 and 4, must add up to
    // pointCount.
    const std::vector<float> points = {0, 0, 0, 0, 1, 0, 0, 2, 0, 1, 0, 0, 1, 1, 0.5f, 1, 2, 1, 1, 3, 1.5f};
    const std::vector<int32_t> counts = {3, 4};
    // One width for each of the seven points, hence the Vertex scope below.
    const std::vector<float> widths = {0.1f, 0.05f, 0.01f, 0.2f, 0.15f, 0.1f, 0.05f};
    // Two pairs, one for each curve, hence the Uniform scope below.
    const std::vector<float> uvs = {0.25f, 0.5f, 0.75f, 0.5f};
    // The sample takes bare pointers into the vectors above, so they must stay alive and unresized
    // until set has been called.
    CurvesSample sample;
    sample.positions = points.data();
    sample.pointCount = 7;
    sample.vertexCounts = counts.data();
    sample.curveCount = 2;
    sample.hasWidths = true;
    sample.widths = widths.data();
    sample.widthCount = widths.size();
    sample.widthScope = GeometryScope::Vertex;
    sample.hasUvs = true;
    sample.uvs = uvs.data();
    // Counts pairs, not floats: four floats make 2.
    sample.uvCount = 2;
    sample.uvScope = GeometryScope::Uniform;
    curves.set(sample);

    CompoundWriter arb = curves.arbGeomParams();
    const std::vector<uint64_t> ids = {7, 9};
    // Written as a plain array property, so unlike length and Cd below it is given no geometry
    // scope.
    arb.createArray("strandId", {Pod::Uint64, 1}).set(ids.data(), ids.size());
    const std::vector<float> lengths = {2.0f, 3.3f};
    GeomParamWriter(arb, "length", GeomParamType::floats(), GeometryScope::Uniform, false, 0)
        .set(lengths.data(), lengths.size());
    std::vector<float> colors;
    // Builds 21 floats, while the set below is told 7, the number of colours. The three components
    // are exact in binary.
    for (int i = 0; i < 7; ++i) colors.insert(colors.end(), {0.5f, 0.25f, 0.125f});
    GeomParamWriter(arb, "Cd", GeomParamType::c3f(), GeometryScope::Vertex, false, 0).set(colors.data(), 7);
    const std::string source = "fixture";
    // A string value is passed as the address of a std::string, not of its characters.
    curves.userProperties().createScalar("source", {Pod::String, 1}).set(&source);
    const int8_t hidden = 0;
    curves.object().properties().createScalar("visible", {Pod::Int8, 1}).set(&hidden);
    archive.close();
}

void writeCurvesAnimated(const std::string& path) {
    ArchiveWriter archive(path);
    // The index ties the curves and wetness to this sampling; the transform stays on index 0 and
    // is set just once.
    const uint32_t ts = archive.addTimeSampling(TimeSampling::uniform(1.0 / 24.0, 1.0 / 24.0));
    XformWriter xform(archive.top(), "sim", 0);
    xform.setIdentity();
    CurvesWriter curves(xform.object(), "simShape", ts);
    // Declared outside the loop so that all three passes add their sample to the same property.
    GeomParamWriter wetness;
    const std::vector<int32_t> counts = {4, 4};
    for (int k = 0; k < 3; ++k) {
        std::vector<float> points;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 4; ++i) points.insert(points.end(), {float(c), float(i), 0.1f * k * i});
        CurvesSample sample;
        sample.positions = points.data();
        sample.pointCount = 8;
        // The same counts go in on every pass, so the samples differ in positions alone.
        sample.vertexCounts = counts.data();
        sample.curveCount = 2;
        curves.set(sample);
        // The property is created on the first pass only; creating it on each pass would ask for
        // the same name again under one parent.
        if (k == 0) {
            wetness = GeomParamWriter(curves.arbGeomParams(), "wetness", GeomParamType::floats(), GeometryScope::Vertex,
                                      false, ts);
        }
        // One value for each of the eight points: 0, then 0.25, then 0.5.
        const std::vector<float> wet(8, 0.25f * k);
        wetness.set(wet.data(), wet.size());
    }
    archive.close();
}

void writeMeshAnimated(const std::string& path) {
    ArchiveWriter archive(path);
    const uint32_t ts = archive.addTimeSampling(TimeSampling::uniform(1.0 / 24.0, 0.0));
    XformWriter xform(archive.top(), "scalp", ts);
    PolyMeshWriter mesh(xform.object(), "scalpShape", ts);
    const std::vector<int32_t> faceCounts = {4, 4};
    // Two quads sharing the edge between points 1 and 2, so eight face corners use six points.
    const std::vector<int32_t> faceIndices = {0, 1, 2, 3, 1, 4, 5, 2};
    const std::vector<float> uvs = {0, 0, 0.5f, 0, 0.5f, 1, 0, 1, 1, 0, 1, 1};
    // One index for each face corner, choosing among the six pairs above; this is what the
    // FaceVarying scope below describes.
    const std::vector<uint32_t> uvIndices = {0, 1, 2, 3, 1, 4, 5, 2};
    for (int k = 0; k < 2; ++k) {
        XformSample xs;
        xs.ops.push_back(XformOp::translate(0, 0, 2.0 * k));
        // The transform is animated as well as the mesh: it moves from z = 0 to z = 2 while the
        // points rise from y = 0 to y = 0.5.
        xform.set(xs);
        const float y = 0.5f * k;
        const std::vector<float> points = {0, y, 0, 1, y, 0, 1, y, 1, 0, y, 1, 2, y, 0, 2, y, 1};
        PolyMeshSample sample;
        sample.positions = points.data();
        sample.pointCount = 6;
        // Faces and uvs are given with the first sample alone. The second carries positions only,
        // so it must keep the six points that the first sample's indices refer to.
        if (k == 0) {
            sample.faceIndices = faceIndices.data();
            sample.faceIndexCount = faceIndices.size();
            sample.faceCounts = faceCounts.data();
            sample.faceCount = faceCounts.size();
            sample.hasUvs = true;
            sample.uvs = uvs.data();
            sample.uvCount = 6;
            sample.uvIndices = uvIndices.data();
            sample.uvIndexCount = uvIndices.size();
            sample.uvScope = GeometryScope::FaceVarying;
        } else {
            sample.hasTopology = false;
        }
        mesh.set(sample);
    }
    archive.close();
}

// An instance is a child object without geometry of its own: the metadata entry marks it and the
// .instanceSource string holds the full path of the object it stands for. The path is written as
// given, with no check here that such an object exists.
ObjectWriter addInstance(ObjectWriter parent, const std::string& name, const std::string& sourcePath) {
    MetaData md;
    md.set("isInstance", "1");
    ObjectWriter instance = parent.createChild(name, md);
    instance.properties().createScalar(".instanceSource", {Pod::String, 1}).set(&sourcePath);
    return instance;
}

void writeInstances(const std::string& path) {
    ArchiveWriter archive(path);
    XformWriter groom(archive.top(), "groom", 0);
    groom.setIdentity();
    CurvesWriter curves(groom.object(), "groomShape", 0);
    const std::vector<float> points = {0, 0, 0, 0, 1, 0, 1, 0, 0, 1, 1, 0, 1, 2, 0};
    const std::vector<int32_t> counts = {2, 3};
    CurvesSample sample;
    sample.positions = points.data();
    sample.pointCount = 5;
    sample.vertexCounts = counts.data();
    sample.curveCount = 2;
    curves.set(sample);
    XformWriter copy(archive.top(), "copy", 0);
    copy.set(XformSample{{XformOp::translate(10, 0, 0)}, true});
    // The instance has its source's name under another parent: /copy/groomShape stands for
    // /groom/groomShape, moved by 10 along x.
    addInstance(copy.object(), "groomShape", "/groom/groomShape");

    XformWriter scalp(archive.top(), "scalp", 0);
    scalp.setIdentity();
    PolyMeshWriter mesh(scalp.object(), "scalpShape", 0);
    // Four corners of a unit square in the y = 0 plane, used in order by the single face.
    const std::vector<float> corners = {0, 0, 0, 0, 0, 1, 1, 0, 1, 1, 0, 0};
    const std::vector<int32_t> faceCounts = {4};
    const std::vector<int32_t> faceIndices = {0, 1, 2, 3};
    PolyMeshSample quad;
    quad.positions = corners.data();
    quad.pointCount = 4;
    quad.faceIndices = faceIndices.data();
    quad.faceIndexCount = 4;
    quad.faceCounts = faceCounts.data();
    quad.faceCount = 1;
    mesh.set(quad);
    XformWriter scalpCopy(archive.top(), "scalpCopy", 0);
    scalpCopy.set(XformSample{{XformOp::translate(0, 0, 5)}, true});
    addInstance(scalpCopy.object(), "scalpShape", "/scalp/scalpShape");
    // A whole transform and what it holds, under the top.
    addInstance(archive.top(), "groomAgain", "/groom");
    archive.close();
}

namespace {

// Prints one line for each property and one for each sample, in index order. Compounds recurse
// with two more spaces of indent, so nesting can be read from the text.
void describeProperties(const CompoundReader& c, const std::string& indent, std::ostringstream& out) {
    for (size_t i = 0; i < c.propertyCount(); ++i) {
        const PropertyHeader& h = c.propertyHeader(i);
        out << indent << h.name << " kind=" << int(h.kind) << " md=" << h.metaData.serialize();
        if (h.isCompound()) {
            out << "\n";
            describeProperties(c.compound(i), indent + "  ", out);
            // A compound has no type line or samples to print, so the rest of the loop is for
            // arrays and scalars.
            continue;
        }
        out << " type=" << toString(h.dataType) << " ts=" << h.timeSamplingIndex << " n=" << h.sampleCount
            << " changed=" << h.firstChanged << ".." << h.lastChanged << " scalarLike=" << h.isScalarLike
            << " homogenous=" << h.isHomogenous << "\n";
        for (uint32_t s = 0; s < h.sampleCount; ++s) {
            out << indent << "  [" << s << "]";
            if (h.isArray()) {
                const ArraySample sample = c.array(i).read(s);
                // Two hex digits and the terminator; a uint8_t never needs more.
                char buf[3];
                out << " key=";
                for (uint8_t b : c.array(i).key(s)) {
                    std::snprintf(buf, sizeof buf, "%02x", b);
                    out << buf;
                }
                out << " count=" << sample.count << " data=";
                // Raw bytes show a value exactly, where decimal text could round it: a
                // little-endian 0.5f prints as 0000003f.
                for (uint8_t b : sample.bytes) {
                    std::snprintf(buf, sizeof buf, "%02x", b);
                    out << buf;
                }
                for (const std::string& s2 : sample.strings) out << "'" << s2 << "'";
            } else if (h.dataType.isString()) {
                for (const std::string& s2 : c.scalar(i).strings(s)) out << " '" << s2 << "'";
            } else {
                // Sized for one whole sample of the type, all its components included. Strings are
                // handled in the branch before, as they are read through strings().
                std::vector<uint8_t> bytes(h.dataType.byteSize());
                c.scalar(i).read(s, bytes.data());
                char buf[3];
                out << " data=";
                for (uint8_t b : bytes) {
                    std::snprintf(buf, sizeof buf, "%02x", b);
                    out << buf;
                }
            }
            out << "\n";
        }
    }
}

void describeObject(const ObjectReader& o, std::ostringstream& out) {
    // The top object gets no line of its own, but its properties are still printed.
    if (o.fullName() != "/") out << "object " << o.fullName() << " md=" << o.metaData().serialize() << "\n";
    describeProperties(o.properties(), "  ", out);
    // Children are not indented further; the full name on each object line tells where it sits.
    for (size_t i = 0; i < o.childCount(); ++i) describeObject(o.child(i), out);
}

}  // namespace

std::string describe(const ArchiveReader& archive) {
    std::ostringstream out;
    // Kept on a line of its own, and first, so that withoutVersionLine can cut it off.
    out << "library " << archive.libraryVersion() << "\n";
    for (uint32_t i = 0; i < archive.timeSamplingCount(); ++i) {
        const TimeSampling& ts = archive.timeSampling(i);
        out << "sampling " << i << " perCycle=" << ts.timePerCycle() << " max=" << archive.maxSamplesForTimeSampling(i);
        // Times print with the stream's default six significant digits, so 1/24 reads 0.0416667
        // and smaller differences do not show.
        for (double t : ts.storedTimes()) out << " " << t;
        out << "\n";
    }
    describeObject(archive.top(), out);
    return out.str();
}

}  // namespace quorvane::alembic::testing

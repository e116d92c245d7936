// Properties that keep samples of their own beside animated points: written
// once (as exporters write what does not move) or on times of their own.

#include <quorvane/alembic/archive_writer.h>
#include <quorvane/alembic/poly_mesh.h>
#include <quorvane/alembic/xform.h>
#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/alembic_io/alembic_mesh.h>
#include <quorvane/scalp/scalp_mesh.h>

#include "alembic_test_support.h"

namespace quorvane {
namespace {

using namespace abctest;
using namespace alembic;

MetaData schemaMetaData(const char* schema, const char* title) {
    MetaData md;
    md.set("schema", schema);
    md.set("schemaObjTitle", title);
    return md;
}

// A translation whose channels and inheritance flag are stored on samplings
// of their own: xs[k] on channelTimes, inherits[k] on inheritTimes.
ObjectWriter rawTranslation(ObjectWriter parent, const std::string& name, uint32_t channelTimes,
                            const std::vector<double>& xs, uint32_t inheritTimes, const std::vector<bool>& inherits) {
    ObjectWriter object = parent.createChild(name, schemaMetaData("AbcGeom_Xform_v3", "AbcGeom_Xform_v3:.xform"));
    MetaData md;
    md.set("schema", "AbcGeom_Xform_v3");
    CompoundWriter xform = object.properties().createCompound(".xform", md);
    ScalarWriter flag = xform.createScalar(".inherits", {Pod::Boolean, 1}, {}, inheritTimes);
    for (const bool v : inherits) {
        const uint8_t b = v ? 1 : 0;
        flag.set(&b);
    }
    const uint8_t op = XformOp::translate(0, 0, 0).encoded();
    xform.createScalar(".ops", {Pod::Uint8, 1}).set(&op);
    ScalarWriter vals = xform.createScalar(".vals", {Pod::Float64, 3}, {}, channelTimes);
    for (const double x : xs) {
        const double v[3] = {x, 0.0, 0.0};
        vals.set(v);
    }
    const uint8_t yes = 1;
    xform.createScalar("isNotConstantIdentity", {Pod::Boolean, 1}).set(&yes);
    return object;
}

MetaData paramMetaData(const char* scope) {
    MetaData md;
    md.set("geoScope", scope);
    return md;
}

// Two curves of two points whose points move on `uniform` (sample s lifts
// them to z = s) while their counts, UVs and ids are written once, their
// widths' values once with indices on `uniform`, and a "wetness" on times of
// its own (`acyclic`, value 10 k at its sample k); under a transform
// moving x on `uniform` whose inheritance flag keeps the acyclic times.
std::string ownSamplesCurves(const std::string& file) {
    const std::string path = scratch(file);
    ArchiveWriter archive(path);
    const uint32_t uniform = archive.addTimeSampling(TimeSampling::uniform(1.0, 0.0));
    const uint32_t acyclic = archive.addTimeSampling(TimeSampling::acyclic({0.0, 0.1, 1.0}));
    XformWriter root(archive.top(), "root", 0);
    root.set(XformSample{{XformOp::translate(0, 10, 0)}, true});
    ObjectWriter hair = rawTranslation(root.object(), "hair", uniform, {0, 1, 2}, acyclic, {true, true, false});

    MetaData md = schemaMetaData("AbcGeom_Curve_v2", "AbcGeom_Curve_v2:.geom");
    md.set("schemaBaseType", "AbcGeom_GeomBase_v1");
    ObjectWriter shape = hair.createChild("hairShape", md);
    MetaData geomMd;
    geomMd.set("schema", "AbcGeom_Curve_v2");
    CompoundWriter geom = shape.properties().createCompound(".geom", geomMd);
    MetaData pmd = paramMetaData("vtx");
    pmd.set("interpretation", "point");
    ArrayWriter positions = geom.createArray("P", {Pod::Float32, 3}, pmd, uniform);
    for (int s = 0; s < 3; ++s) {
        const float z = static_cast<float>(s);
        positions.setValues(std::vector<float>{0, 0, z, 0, 1, z, 1, 0, z, 1, 1, z});
    }
    geom.createArray("nVertices", {Pod::Int32, 1}).setValues(std::vector<int32_t>{2, 2});
    MetaData indexed = paramMetaData("vtx");
    indexed.set("isGeomParam", "true");
    indexed.set("podName", "float32_t");
    indexed.set("podExtent", "1");
    CompoundWriter width = geom.createCompound("width", indexed);
    width.createArray(".vals", {Pod::Float32, 1}).setValues(std::vector<float>{0.1f, 0.2f, 0.3f});
    ArrayWriter widthIndices = width.createArray(".indices", {Pod::Uint32, 1}, {}, uniform);
    for (const std::vector<uint32_t>& at : {std::vector<uint32_t>{0, 0, 1, 1}, {1, 1, 2, 2}, {2, 2, 0, 0}})
        widthIndices.setValues(at);
    MetaData uvMd = paramMetaData("uni");
    uvMd.set("interpretation", "vector");
    geom.createArray("uv", {Pod::Float32, 2}, uvMd).setValues(std::vector<float>{0.25f, 0.5f, 0.75f, 0.5f});
    CompoundWriter arb = geom.createCompound(".arbGeomParams");
    arb.createArray("strandId", {Pod::Uint64, 1}, paramMetaData("uni")).setValues(std::vector<uint64_t>{7, 9});
    ArrayWriter wetness = arb.createArray("wetness", {Pod::Float32, 1}, paramMetaData("vtx"), acyclic);
    for (int k = 0; k < 3; ++k) wetness.setValues(std::vector<float>(4, 10.0f * k));
    archive.close();
    return path;
}

TEST(AlembicOwnSamples, EveryCurvesPropertyAtItsOwnSampleForTheTime) {
    const std::string path = ownSamplesCurves("own_samples_curves.abc");
    const std::vector<std::vector<float>> widthsAt = {
        {0.1f, 0.1f, 0.2f, 0.2f}, {0.2f, 0.2f, 0.3f, 0.3f}, {0.3f, 0.3f, 0.1f, 0.1f}};

    // Every sample of the points, the rest at their samples for its time.
    const std::vector<AlembicCurvesFrame> frames = readAlembicCurves(path, "hair");
    ASSERT_EQ(frames.size(), 3u);
    for (int s = 0; s < 3; ++s) {
        SCOPED_TRACE("frame " + std::to_string(s));
        EXPECT_EQ(frames[s].seconds, s);
        EXPECT_EQ(frames[s].strands.ids(), (std::vector<uint64_t>{7, 9}));
        EXPECT_EQ(frames[s].strands.widths(), widthsAt[s]);
        ASSERT_EQ(frames[s].uvs.size(), 2u);
        EXPECT_EQ(frames[s].uvs[1].x, 0.75f);
        EXPECT_EQ(frames[s].strands.positions()[3], Vec3f(1, 1, static_cast<float>(s)));
    }

    // At a time: the points blend between their samples, the transform's
    // channels and flag, the widths' indices and the wetness each take their
    // own nearest sample (the floor on a tie).
    struct At {
        double seconds;
        float z, x, y;  // the first point
        std::size_t widths;
        float wetness;
    };
    const std::vector<At> times = {
        {0.0, 0.0f, 0.0f, 10.0f, 0, 0.0f},   // every property's first sample
        {0.5, 0.5f, 0.0f, 10.0f, 0, 10.0f},  // flag and wetness at 0.1, channels and indices at 0
        {1.0, 1.0f, 1.0f, 0.0f, 1, 20.0f},   // flag and wetness at 1.0: no inheritance
        {2.0, 2.0f, 2.0f, 0.0f, 2, 20.0f},   // past the acyclic times: their last
    };
    const AlembicCurvesReader reader(path, "");
    for (const At& at : times) {
        SCOPED_TRACE("at " + std::to_string(at.seconds));
        for (const StrandSet& s : {reader.curvesAt(at.seconds), readAlembicCurvesAt(path, at.seconds, "hair")}) {
            ASSERT_EQ(s.strandCount(), 2u);
            EXPECT_EQ(s.ids(), (std::vector<uint64_t>{7, 9}));
            EXPECT_EQ(s.positions()[0], Vec3f(at.x, at.y, at.z));
            EXPECT_EQ(s.widths(), widthsAt[at.widths]);
            ASSERT_NE(s.pointChannel("wetness"), nullptr);
            EXPECT_EQ(*s.pointChannel("wetness"), std::vector<float>(4, at.wetness));
        }
    }
}

// A still mesh under a transform whose channels move on their own samples
// while its inheritance flag is written once.
TEST(AlembicOwnSamples, MeshTransformsMoveOnTheirChannelsSamples) {
    const std::string path = scratch("own_samples_mesh.abc");
    {
        ArchiveWriter archive(path);
        const uint32_t uniform = archive.addTimeSampling(TimeSampling::uniform(1.0, 0.0));
        ObjectWriter scalp = rawTranslation(archive.top(), "scalp", uniform, {0, 1, 2}, 0, {true});
        PolyMeshWriter mesh(scalp, "scalpShape", 0);
        const float xyz[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
        const int32_t indices[] = {0, 2, 1}, counts[] = {3};
        PolyMeshSample sample;
        sample.positions = xyz;
        sample.pointCount = 3;
        sample.faceIndices = indices;
        sample.faceIndexCount = 3;
        sample.faceCounts = counts;
        sample.faceCount = 1;
        mesh.set(sample);
        archive.close();
    }
    const AlembicMeshReader reader(path, "scalp");
    EXPECT_TRUE(reader.isAnimated());
    double start = -1.0, end = -1.0;
    ASSERT_TRUE(reader.timeRange(&start, &end));
    EXPECT_EQ(start, 0.0);
    EXPECT_EQ(end, 2.0);
    for (const double t : {0.0, 1.0, 1.5, 2.0}) {
        SCOPED_TRACE("at " + std::to_string(t));
        EXPECT_EQ(reader.pointsAt(t)[1], Vec3f(1.0f + static_cast<float>(t), 0, 0));
        EXPECT_EQ(reader.meshAt(t)->points[1], Vec3f(1.0f + static_cast<float>(t), 0, 0));
    }
}

}  // namespace
}  // namespace quorvane

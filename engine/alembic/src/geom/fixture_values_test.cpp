// The reference archives read through the schemas give exactly the values
// their README states.
#include <quorvane/alembic/archive_reader.h>
#include <quorvane/alembic/curves.h>
#include <quorvane/alembic/error.h>
#include <quorvane/alembic/poly_mesh.h>
#include <quorvane/alembic/xform.h>

#include "testing/fixture_archives.h"

#include <gtest/gtest.h>

namespace quorvane::alembic {
namespace {

using testing::fixturePath;

// Builds the points of sample k for two curves of four points: curve c stands at x = c, and point
// i at y = i with z = 0.1 * k * i. For k = 2 the last point is about (1, 3, 0.6). The test
// compares exactly, so the order of the float products matters: regrouping them could round
// differently.
std::vector<float> expectedAnimatedPoints(int k) {
    std::vector<float> p;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 4; ++i) p.insert(p.end(), {float(c), float(i), 0.1f * k * i});
    return p;
}

TEST(FixtureValues, CurvesStatic) {
    ArchiveReader archive(fixturePath("curves_static.abc"));
    ObjectReader groom = archive.top().child("groom");
    // ASSERT ends the test on failure, which keeps the readers below from being built on a missing
    // object.
    ASSERT_TRUE(groom.valid());
    ASSERT_TRUE(isXform(groom.header()));
    XformReader xform(groom);
    EXPECT_EQ(xform.sampleCount(), 1u);
    EXPECT_TRUE(xform.inherits(0));
    EXPECT_TRUE(xform.matrix(0).isIdentity());
    EXPECT_TRUE(xform.isConstantIdentity());

    ObjectReader shape = groom.child("groomShape");
    ASSERT_TRUE(isCurves(shape.header()));
    EXPECT_FALSE(isPolyMesh(shape.header()));
    CurvesReader curves(shape);
    ASSERT_EQ(curves.sampleCount(), 1u);
    EXPECT_EQ(curves.positions(0),
              (std::vector<float>{0, 0, 0, 0, 1, 0, 0, 2, 0, 1, 0, 0, 1, 1, 0.5f, 1, 2, 1, 1, 3, 1.5f}));
    // The counts split the seven points above: the first three belong to curve 0 and the other
    // four to curve 1.
    EXPECT_EQ(curves.vertexCounts(0), (std::vector<int32_t>{3, 4}));
    EXPECT_EQ(curves.type(0), CurveType::Linear);
    EXPECT_EQ(curves.wrap(0), CurvePeriodicity::NonPeriodic);
    EXPECT_EQ(curves.basis(0), BasisType::NoBasis);
    // The upper bounds checked here come from the last point, (1, 3, 1.5).
    const Box3d bounds = curves.selfBounds(0);
    EXPECT_EQ(bounds.min[0], 0.0);
    EXPECT_EQ(bounds.max[1], 3.0);
    EXPECT_EQ(bounds.max[2], 1.5);

    ASSERT_TRUE(curves.widths().valid());
    // Vertex scope means one width per point, hence seven values for curves of 3 and 4 points.
    EXPECT_EQ(curves.widths().scope(), GeometryScope::Vertex);
    EXPECT_EQ(curves.widths().expanded(0).as<float>(),
              (std::vector<float>{0.1f, 0.05f, 0.01f, 0.2f, 0.15f, 0.1f, 0.05f}));
    ASSERT_TRUE(curves.uvs().valid());
    // Uniform scope means one value per curve, so two curves give two UV pairs.
    EXPECT_EQ(curves.uvs().scope(), GeometryScope::Uniform);
    EXPECT_FALSE(curves.uvs().isIndexed());
    EXPECT_EQ(curves.uvs().interpretation(), "vector");
    EXPECT_EQ(curves.uvs().expanded(0).as<float>(), (std::vector<float>{0.25f, 0.5f, 0.75f, 0.5f}));

    CompoundReader arb = curves.arbGeomParams();
    ASSERT_TRUE(arb.valid());
    const PropertyHeader* strandId = arb.findHeader("strandId");
    ASSERT_NE(strandId, nullptr);
    // This parameter is a plain array without metadata. It still matches below, because a plain
    // array is compared by data type and interpretation, and the isGeomParam mark is asked only of
    // compounds.
    EXPECT_TRUE(strandId->metaData.empty());
    EXPECT_EQ(arb.array("strandId").read(0).as<uint64_t>(), (std::vector<uint64_t>{7, 9}));
    EXPECT_TRUE(matchesGeomParam(*strandId, GeomParamType::uint64s()));
    EXPECT_EQ(GeomParamReader(arb, "strandId", GeomParamType::uint64s()).expanded(0).as<uint64_t>(),
              (std::vector<uint64_t>{7, 9}));
    // The exact message is part of the check, so the exception is caught by hand. FAIL ends the
    // test if the constructor returns normally.
    try {
        GeomParamReader(arb, "length", GeomParamType::uint64s());
        FAIL();
    } catch (const AlembicError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Alembic: parameter 'length' of '/groom/groomShape' holds float32_t, not uint64_t");
    }
    // The typed constructor throws when the parameter exists with another type. Cd is a colour,
    // and a plain array must agree in interpretation as well as in data type.
    EXPECT_THROW(GeomParamReader(arb, "Cd", GeomParamType::v3f()), AlembicError);
    // A name that is not there is no error, even with an expected type: the reader is just
    // invalid.
    EXPECT_FALSE(GeomParamReader(arb, "absent", GeomParamType::floats()).valid());
    GeomParamReader length(arb, "length");
    EXPECT_EQ(length.scope(), GeometryScope::Uniform);
    EXPECT_TRUE(matchesGeomParam(length.header(), GeomParamType::floats()));
    EXPECT_EQ(length.expanded(0).as<float>(), (std::vector<float>{2.0f, 3.3f}));
    GeomParamReader cd(arb, "Cd");
    EXPECT_EQ(cd.scope(), GeometryScope::Vertex);
    EXPECT_TRUE(matchesGeomParam(cd.header(), GeomParamType::c3f()));
    EXPECT_FALSE(matchesGeomParam(cd.header(), GeomParamType::v3f()));
    const std::vector<float> colors = cd.expanded(0).as<float>();
    // Seven points with three colour components each make 21 floats.
    ASSERT_EQ(colors.size(), 21u);
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(colors[3 * i], 0.5f);
        EXPECT_EQ(colors[3 * i + 1], 0.25f);
        EXPECT_EQ(colors[3 * i + 2], 0.125f);
    }
    EXPECT_EQ(curves.userProperties().scalar("source").strings(0), (std::vector<std::string>{"fixture"}));
    // The property is read from the object's own properties, not through the curves schema.
    EXPECT_EQ(shape.properties().scalar("visible").value<int8_t>(0), 0);
}

TEST(FixtureValues, CurvesAnimated) {
    ArchiveReader archive(fixturePath("curves_animated.abc"));
    XformReader xform(archive.top().child("sim"));
    // The transform has a single sample although the curves below it have three; sample counts are
    // kept per property.
    EXPECT_EQ(xform.sampleCount(), 1u);
    EXPECT_TRUE(xform.matrix(0).isIdentity());

    CurvesReader curves(archive.top().child("sim").child("simShape"));
    ASSERT_EQ(curves.sampleCount(), 3u);
    const TimeSampling& ts = curves.timeSampling();
    EXPECT_TRUE(ts.isUniform());
    GeomParamReader wetness(curves.arbGeomParams(), "wetness");
    ASSERT_TRUE(wetness.valid());
    EXPECT_EQ(wetness.scope(), GeometryScope::Vertex);
    for (int k = 0; k < 3; ++k) {
        // Sampling starts one frame in, so the three samples lie at 1/24, 2/24 and 3/24 of a
        // second.
        EXPECT_DOUBLE_EQ(ts.sampleTime(k), (k + 1) / 24.0);
        EXPECT_EQ(curves.positions(k), expectedAnimatedPoints(k));
        EXPECT_EQ(curves.vertexCounts(k), (std::vector<int32_t>{4, 4}));
        // All eight points share one value per sample: 0, then 0.25, then 0.5.
        EXPECT_EQ(wetness.expanded(k).as<float>(), std::vector<float>(8, 0.25f * k));
    }
    EXPECT_FALSE(curves.isConstant());
    // Index 0 is the default time sampling of an Alembic archive, so a nonzero index shows that
    // the parameter uses one that was added.
    EXPECT_TRUE(curves.arbGeomParams().array("wetness").header().timeSamplingIndex != 0);
}

TEST(FixtureValues, MeshAnimated) {
    ArchiveReader archive(fixturePath("mesh_animated.abc"));
    XformReader xform(archive.top().child("scalp"));
    ASSERT_EQ(xform.sampleCount(), 2u);
    EXPECT_FALSE(xform.isConstant());
    EXPECT_FALSE(xform.isConstantIdentity());
    PolyMeshReader mesh(archive.top().child("scalp").child("scalpShape"));
    ASSERT_EQ(mesh.sampleCount(), 2u);
    ASSERT_TRUE(mesh.uvs().valid());
    EXPECT_TRUE(mesh.uvs().isIndexed());
    EXPECT_EQ(mesh.uvs().scope(), GeometryScope::FaceVarying);
    for (int k = 0; k < 2; ++k) {
        // Unlike the animated curves, the mesh starts at time zero: its samples lie at 0 and 1/24.
        EXPECT_DOUBLE_EQ(mesh.timeSampling().sampleTime(k), k / 24.0);
        const XformSample xs = xform.sample(k);
        ASSERT_EQ(xs.ops.size(), 1u);
        EXPECT_EQ(xs.ops[0].type, XformOpType::Translate);
        const M44d m = xs.matrix();
        // The translation sits in the last row of the matrix. Only z moves, from 0 in the first
        // sample to 2 in the second.
        EXPECT_EQ(m.m[3][0], 0.0);
        EXPECT_EQ(m.m[3][1], 0.0);
        EXPECT_EQ(m.m[3][2], 2.0 * k);
        const float y = 0.5f * k;
        // Six points form two quads side by side, and the whole sheet rises by 0.5 in y from the
        // first sample to the second.
        EXPECT_EQ(mesh.positions(k), (std::vector<float>{0, y, 0, 1, y, 0, 1, y, 1, 0, y, 1, 2, y, 0, 2, y, 1}));
        EXPECT_EQ(mesh.faceCounts(k), (std::vector<int32_t>{4, 4}));
        // Eight corners use six points, because both quads share the edge between points 1 and 2.
        EXPECT_EQ(mesh.faceIndices(k), (std::vector<int32_t>{0, 1, 2, 3, 1, 4, 5, 2}));
        EXPECT_EQ(mesh.uvs().values(k).as<float>(), (std::vector<float>{0, 0, 0.5f, 0, 0.5f, 1, 0, 1, 1, 0, 1, 1}));
        EXPECT_EQ(mesh.uvs().indices(k), (std::vector<uint32_t>{0, 1, 2, 3, 1, 4, 5, 2}));
    }
    // The expanded UVs follow the indices corner by corner.
    const std::vector<float> corners = mesh.uvs().expanded(0).as<float>();
    // Eight corners with two floats each, so corner n starts at float 2 * n.
    ASSERT_EQ(corners.size(), 16u);
    EXPECT_EQ(corners[8], 0.5f);  // corner 4 uses value 1
    EXPECT_EQ(corners[9], 0.0f);
}

}  // namespace
}  // namespace quorvane::alembic

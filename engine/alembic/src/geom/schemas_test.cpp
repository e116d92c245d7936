// Transform, curves, mesh and parameter schemas written and read back.
#include <quorvane/alembic/archive_reader.h>
#include <quorvane/alembic/archive_writer.h>
#include <quorvane/alembic/curves.h>
#include <quorvane/alembic/error.h>
#include <quorvane/alembic/poly_mesh.h>
#include <quorvane/alembic/xform.h>

#include "testing/fixture_archives.h"
#include "testing/scratch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

namespace quorvane::alembic {
namespace {

using testing::scratchPath;

// Multiplies the point as a row vector, so the translation is taken from row 3 of the matrix.
void applyRow(const M44d& m, double x, double y, double z, double out[3]) {
    for (int c = 0; c < 3; ++c) out[c] = x * m.m[0][c] + y * m.m[1][c] + z * m.m[2][c] + m.m[3][c];
}

// Each case goes through a file before its matrix is applied to a point, so the encoding of the
// operations is checked along with their order.
TEST(XformSchema, OpsComposeFirstOpOutermost) {
    struct Case {
        XformSample sample;
        double point[3];
        double expected[3];
    };
    XformSample translateThenScale;  // scale applies to the point first
    // The point (1,1,1) is scaled to (2,2,2) and then moved by (1,2,3) to (3,4,5). In the other
    // order it would end at (4,6,8).
    translateThenScale.ops = {XformOp::translate(1, 2, 3), XformOp::scale(2, 2, 2)};
    XformSample rotateZ;
    // Filled in member by member: the type, a hint of 0 and the single channel, an angle in
    // degrees.
    rotateZ.ops = {{XformOpType::RotateZ, 0, {90.0}}};
    XformSample rotateAxis;
    // The axis has length 2 on purpose: it must be normalised to give the same result as the
    // rotation about z above.
    rotateAxis.ops = {XformOp::rotate(0, 0, 2, 90.0)};
    M44d raw;
    // Only the x translation is changed, so (1,1,1) must arrive at (6,1,1).
    raw.m[3][0] = 5;
    XformSample matrix;
    matrix.ops = {XformOp::matrixOp(raw)};
    const std::vector<Case> cases = {
        {translateThenScale, {1, 1, 1}, {3, 4, 5}},
        {rotateZ, {1, 0, 0}, {0, 1, 0}},
        {rotateAxis, {1, 0, 0}, {0, 1, 0}},
        {matrix, {1, 1, 1}, {6, 1, 1}},
    };
    const std::string path = scratchPath("xform_ops.abc");
    {
        ArchiveWriter archive(path);
        for (size_t i = 0; i < cases.size(); ++i) {
            XformWriter x(archive.top(), "x" + std::to_string(i), 0);
            x.set(cases[i].sample);
        }
        archive.close();
    }
    ArchiveReader reader(path);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        // Child i is case i, because children are read back in the order they were created.
        const XformSample read = XformReader(reader.top().child(i)).sample(0);
        ASSERT_EQ(read.ops.size(), cases[i].sample.ops.size());
        double out[3];
        applyRow(read.matrix(), cases[i].point[0], cases[i].point[1], cases[i].point[2], out);
        // The tolerance is needed for the rotations, as the cosine of 90 degrees computed in
        // doubles is not exactly zero.
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(out[c], cases[i].expected[c], 1e-12);
    }
}

TEST(XformSchema, AnimationInheritanceAndChannels) {
    const std::string path = scratchPath("xform_anim.abc");
    {
        ArchiveWriter archive(path);
        // Samples are 0.5 apart starting at 1.0, which puts sample 2 at 2.0.
        const uint32_t ts = archive.addTimeSampling(TimeSampling::uniform(0.5, 1.0));
        XformWriter x(archive.top(), "x", ts);
        for (int k = 0; k < 3; ++k) {
            XformSample s;
            // Sample 1 alone does not inherit, so the flag has to be stored per sample.
            s.inherits = k != 1;
            // The y channel runs through 0, 10 and 20 while x and z stay put, so channel 1 is the
            // only one that moves.
            s.ops = {XformOp::translate(1.0, 10.0 * k, 0.0)};
            x.set(s);
        }
        XformSample otherOps;
        otherOps.ops = {XformOp::scale(1, 1, 1)};
        // A scale cannot follow a translation in the same transform. The sample is refused before
        // its inherit flag is stored, which keeps the count at three.
        EXPECT_THROW(x.set(otherOps), AlembicError);
        XformWriter still(archive.top(), "still", ts);
        // This transform has no operations, so it has no channels and no operation list to store.
        still.setIdentity();
        still.setIdentity();
        archive.close();
    }
    ArchiveReader reader(path);
    XformReader x(reader.top().child("x"));
    EXPECT_EQ(x.sampleCount(), 3u);
    EXPECT_FALSE(x.isConstant());
    EXPECT_FALSE(x.isConstantIdentity());
    EXPECT_TRUE(x.inherits(0));
    EXPECT_FALSE(x.inherits(1));
    EXPECT_EQ(x.matrix(2).m[3][1], 20.0);
    EXPECT_EQ(x.timeSampling().sampleTime(2), 2.0);
    CompoundReader schema = reader.top().child("x").properties().compound(".xform");
    // Only the y channel moved.
    EXPECT_EQ(schema.array(".animChans").read(0).as<uint32_t>(), (std::vector<uint32_t>{1}));
    XformReader still(reader.top().child("still"));
    EXPECT_TRUE(still.isConstant());
    EXPECT_TRUE(still.isConstantIdentity());
    EXPECT_EQ(still.sampleCount(), 2u);
    // The one property is ".inherits", from which the reader also takes the sample count of 2.
    EXPECT_EQ(reader.top().child("still").properties().compound(".xform").propertyCount(), 1u);
}

TEST(XformSchema, ARefusedFirstSampleLeavesTheTransformUnset) {
    const std::string path = scratchPath("xform_refused.abc");
    {
        ArchiveWriter archive(path);
        XformWriter x(archive.top(), "x", 0);
        XformSample tooMany;
        // The extent of ".ops" is one byte, so 255 operations are the limit and 256 is the first
        // count refused.
        tooMany.ops.assign(256, XformOp::translate(1, 0, 0));
        EXPECT_THROW(x.set(tooMany), AlembicError);
        // The refusal comes before ".inherits" is created, and a valid ".inherits" is what marks
        // the first sample as taken. The next sample may therefore bring quite different
        // operations.
        EXPECT_EQ(x.sampleCount(), 0u);
        XformSample one;
        one.ops = {XformOp::translate(0, 2, 0)};
        x.set(one);
        archive.close();
    }
    ArchiveReader reader(path);
    XformReader x(reader.top().child("x"));
    ASSERT_EQ(x.sampleCount(), 1u);
    EXPECT_EQ(x.matrix(0).m[3][1], 2.0);
}

// Five samples are accepted and two refused. Widths are first given with the second sample, and
// UVs are never given.
TEST(CurvesSchema, WidthsAndUvsAppearLateAndRepeat) {
    const std::string path = scratchPath("curves_late.abc");
    const std::vector<float> points = {0, 0, 0, 0, 1, 0, 1, 0, 0, 1, 1, 0};
    const std::vector<int32_t> counts = {2, 2};
    const std::vector<float> widths = {1, 2, 3, 4};
    {
        ArchiveWriter archive(path);
        const uint32_t ts = archive.addTimeSampling(TimeSampling::uniform(1.0 / 24, 0.0));
        CurvesWriter curves(archive.top(), "c", ts);
        CurvesSample s;
        s.positions = points.data();
        s.pointCount = 4;
        s.vertexCounts = counts.data();
        s.curveCount = 2;
        curves.set(s);  // no widths yet
        s.hasWidths = true;
        s.widths = widths.data();
        s.widthCount = 4;
        curves.set(s);
        // The pointer and count are still set, but with the flag off they are not used and the
        // previous widths repeat.
        s.hasWidths = false;
        curves.set(s);  // repeats the widths
        CurvesSample empty;
        curves.set(empty);  // no curves at all
        curves.setFromPrevious();
        // A negative vertex count is refused even though the sample has no points.
        const int32_t bad[1] = {-1};
        CurvesSample negative;
        negative.vertexCounts = bad;
        negative.curveCount = 1;
        EXPECT_THROW(curves.set(negative), AlembicError);
        // One curve of 9 vertices cannot be made from 4 points.
        const int32_t tooMany[1] = {9};
        CurvesSample short_;
        short_.positions = points.data();
        short_.pointCount = 4;
        short_.vertexCounts = tooMany;
        short_.curveCount = 1;
        EXPECT_THROW(curves.set(short_), AlembicError);
        archive.close();
    }
    ArchiveReader reader(path);
    CurvesReader curves(reader.top().child("c"));
    // Three full samples, the empty one and its repeat; neither refused sample adds to the count.
    ASSERT_EQ(curves.sampleCount(), 5u);
    ASSERT_TRUE(curves.widths().valid());
    EXPECT_EQ(curves.widths().sampleCount(), 5u);
    // Sample 0 came before the widths existed and was filled in as empty, which keeps later widths
    // at the index of their own sample.
    EXPECT_TRUE(curves.widths().expanded(0).as<float>().empty());
    EXPECT_EQ(curves.widths().expanded(1).as<float>(), widths);
    EXPECT_EQ(curves.widths().expanded(2).as<float>(), widths);
    // The sample without curves gave no widths either, so it too repeats the last ones.
    EXPECT_EQ(curves.widths().expanded(3).as<float>(), widths);
    EXPECT_TRUE(curves.positions(3).empty());
    // Sample 4 repeats sample 3, which had no curves.
    EXPECT_TRUE(curves.vertexCounts(4).empty());
    EXPECT_EQ(curves.positions(2), points);
    // Without points there is nothing to bound, and the empty box must survive the round trip.
    EXPECT_TRUE(curves.selfBounds(3).isEmpty());
    EXPECT_EQ(curves.selfBounds(0).max[0], 1.0);
    EXPECT_FALSE(curves.uvs().valid());
}

// Every task on a thread of its own, all at once.
void runOnThreads(std::size_t count, const std::function<void(std::size_t)>& task) {
    std::vector<std::thread> threads;
    // The index is copied because the loop goes on changing it; the task can be held by reference
    // since each thread is joined before the function returns.
    for (std::size_t i = 0; i < count; ++i) threads.emplace_back([&task, i] { task(i); });
    // The caller reads what the tasks produced as soon as this returns, so no thread may still be
    // running.
    for (std::thread& t : threads) t.join();
}

// Writes the same curves with and without a task runner and with a key for the wrong data; the
// files must agree byte for byte. The 640000 points fill three bounds pieces of at most 262144.
TEST(CurvesSchema, TheTaskRunnerAndKeysWorkedOutAheadLeaveTheBytes) {
    // Points in several bounds pieces, with a NaN that no bound may take and
    // the lowest z twice, +0 first and -0 in a later piece: the first stays.
    const uint64_t curves = 40000, perCurve = 16, points = curves * perCurve;
    std::vector<float> xyz(points * 3);
    // The coordinates cycle through 1999 values from -499.5 to 499.5 in steps of 0.5, all exact as
    // floats, so the bounds can be compared exactly.
    for (uint64_t i = 0; i < xyz.size(); ++i) xyz[i] = float(int64_t(i % 1999) - 999) * 0.5f;
    // Lifts each z to at least 1, which makes the zeros planted below the lowest.
    for (uint64_t p = 0; p < points; ++p) xyz[3 * p + 2] = std::fabs(xyz[3 * p + 2]) + 1.0f;
    xyz[2] = 0.0f;
    // Point 300000 lies in the second piece, which starts at 262144, so the two zeros meet only
    // when the pieces are joined.
    xyz[3 * 300000 + 2] = -0.0f;
    xyz[3 * 400000 + 1] = std::nanf("");
    std::vector<int32_t> counts(curves, int32_t(perCurve));
    // Both arrays have the same length and differ only in value, so a stale key cannot be told by
    // its size.
    std::vector<float> widths(points, 0.25f), other(points, 0.5f);
    std::vector<float> uvs(curves * 2, 0.125f);
    const auto write = [&](const std::string& name, bool threaded, bool staleKey) {
        const std::string path = scratchPath(name);
        ArchiveWriter archive(path);
        if (threaded) archive.setTaskRunner(runOnThreads);
        CurvesWriter writer(archive.top(), "c", 0);
        // A parameter outside the curve schema's own, so that the test can call hashAhead on it
        // directly.
        GeomParamWriter extra(writer.arbGeomParams(), "extra", GeomParamType::floats(), GeometryScope::Vertex, false,
                              0);
        // The second frame passes the same data again, so repeated samples are compared between
        // the files as well.
        for (int frame = 0; frame < 2; ++frame) {
            CurvesSample s;
            s.positions = xyz.data();
            s.pointCount = points;
            s.vertexCounts = counts.data();
            s.curveCount = curves;
            s.hasWidths = true;
            s.widths = widths.data();
            s.widthCount = points;
            s.hasUvs = true;
            s.uvs = uvs.data();
            s.uvCount = curves;
            s.uvScope = GeometryScope::Uniform;
            writer.set(s);
            // A key worked out for other data is not taken for these.
            if (staleKey) extra.hashAhead(other.data(), points);
            extra.set(widths.data(), points);
        }
        archive.close();
        return testing::readBytes(path);
    };
    const std::vector<uint8_t> plain = write("plain.abc", false, false);
    // Comparing whole files also catches a change in the order or sharing of the stored data,
    // which reading values back would not show.
    EXPECT_EQ(write("threaded.abc", true, false), plain);
    EXPECT_EQ(write("stale.abc", true, true), plain);
    const ArchiveReader reader(scratchPath("threaded.abc"));
    const Box3d bounds = CurvesReader(reader.top().child(0)).selfBounds(0);
    EXPECT_EQ(bounds.min[0], -499.5);
    EXPECT_EQ(bounds.max[1], 499.5);
    EXPECT_EQ(bounds.min[2], 0.0);
    // The comparison above holds for -0 as well, so the sign is checked separately to prove that
    // the first zero was kept.
    EXPECT_FALSE(std::signbit(bounds.min[2]));
}

TEST(CurvesSchema, ASampleMissingItsDataIsRefusedWhole) {
    // Refused before anything is stored: the points, counts and bounds keep
    // one sample per accepted sample.
    const std::string path = scratchPath("curves_refused.abc");
    const std::vector<float> points = {0, 0, 0, 0, 1, 0};
    const std::vector<int32_t> counts = {2};
    {
        ArchiveWriter archive(path);
        CurvesWriter curves(archive.top(), "c", 0);
        CurvesSample s;
        s.positions = points.data();
        s.pointCount = 2;
        s.vertexCounts = counts.data();
        s.curveCount = 1;
        curves.set(s);
        // A copy of a good sample with one thing wrong, so the missing UVs are the only reason to
        // refuse it.
        CurvesSample noUvs = s;
        noUvs.hasUvs = true;
        noUvs.uvCount = 2;
        try {
            curves.set(noUvs);
            // Reached only if the sample was accepted.
            FAIL();
        } catch (const AlembicError& e) {
            // The message names the object by its full path and gives the claimed count, here 2.
            EXPECT_EQ(std::string(e.what()), "Alembic: a sample of '/c' claims 2 UVs without their data");
        }
        CurvesSample noCounts = s;
        // One curve is still claimed, so its vertex count is missing.
        noCounts.vertexCounts = nullptr;
        EXPECT_THROW(curves.set(noCounts), AlembicError);
        curves.set(s);
        EXPECT_EQ(curves.sampleCount(), 2u);
        archive.close();
    }
    ArchiveReader reader(path);
    CurvesReader curves(reader.top().child("c"));
    EXPECT_EQ(curves.sampleCount(), 2u);
    EXPECT_EQ(curves.positions(1), points);
    EXPECT_FALSE(curves.uvs().valid());
    CompoundReader geom = reader.top().child("c").properties().compound(".geom");
    // Four calls were made and two accepted. A third sample here or in "nVertices" would mean that
    // a refused call had already stored part of its data.
    EXPECT_EQ(geom.scalar(".selfBnds").sampleCount(), 2u);
    EXPECT_EQ(geom.array("nVertices").sampleCount(), 2u);
}

// The first sample must bring the topology; later samples may leave it out and repeat it. The same
// sample without topology is refused at the start and accepted as the second.
TEST(PolyMeshSchema, TopologyFromTheFirstSampleRepeats) {
    const std::string path = scratchPath("mesh.abc");
    const std::vector<float> points = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const std::vector<int32_t> indices = {0, 2, 1};
    const std::vector<int32_t> counts = {3};
    const std::vector<float> normals = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    {
        ArchiveWriter archive(path);
        const uint32_t ts = archive.addTimeSampling(TimeSampling::uniform(0.5, 1.0));
        PolyMeshWriter mesh(archive.top(), "m", ts);
        PolyMeshSample noTopology;
        noTopology.positions = points.data();
        noTopology.pointCount = 3;
        noTopology.hasTopology = false;
        try {
            mesh.set(noTopology);
            FAIL();
        } catch (const AlembicError& e) {
            // Only part of the message is compared, so the text around it may change.
            EXPECT_NE(std::string(e.what()).find("Sample 0 must have valid data for all mesh components"),
                      std::string::npos);
        }
        // Starts from the refused sample, which already has the positions.
        PolyMeshSample first = noTopology;
        first.hasTopology = true;
        first.faceIndices = indices.data();
        first.faceIndexCount = 3;
        first.faceCounts = counts.data();
        first.faceCount = 1;
        first.hasNormals = true;
        first.normals = normals.data();
        first.normalCount = 3;
        mesh.set(first);
        mesh.set(noTopology);
        archive.close();
    }
    ArchiveReader reader(path);
    PolyMeshReader mesh(reader.top().child("m"));
    ASSERT_EQ(mesh.sampleCount(), 2u);
    EXPECT_EQ(mesh.faceIndices(1), indices);
    // The second sample repeated the first, so the property must count as constant.
    EXPECT_TRUE(reader.top().child("m").properties().compound(".geom").findHeader(".faceIndices")->isConstant());
    ASSERT_TRUE(mesh.normals().valid());
    EXPECT_EQ(mesh.normals().interpretation(), "normal");
    // The second sample brought no normals, and the first ones repeat.
    EXPECT_EQ(mesh.normals().expanded(1).as<float>(), normals);
    EXPECT_FALSE(mesh.uvs().valid());
    // An absent parameter counts no samples rather than failing.
    EXPECT_EQ(mesh.uvs().sampleCount(), 0u);
    // A reader built without an object also counts no samples.
    EXPECT_EQ(PolyMeshReader().sampleCount(), 0u);
}

TEST(GeomParam, IndexedValuesExpandAndCheckTheirIndices) {
    const std::string path = scratchPath("params.abc");
    {
        ArchiveWriter archive(path);
        CompoundWriter p = archive.top().createChild("o").properties();
        GeomParamWriter good(p, "good", GeomParamType::v2f(), GeometryScope::FaceVarying, true, 0);
        const float values[4] = {1, 2, 3, 4};
        // Two pairs, (1,2) and (3,4), are picked in the order 1, 0, 1 and expand to 3, 4, 1, 2, 3,
        // 4.
        const uint32_t idx[3] = {1, 0, 1};
        good.setIndexed(values, 2, idx, 3);
        // A parameter created as indexed does not accept values without indices.
        EXPECT_THROW(good.set(values, 2), AlembicError);
        GeomParamWriter bad(p, "bad", GeomParamType::floats(), GeometryScope::Vertex, true, 0);
        // Index 5 is past the 4 values. Writing accepts it; the error comes only when a reader
        // expands the sample.
        const uint32_t past[2] = {0, 5};
        bad.setIndexed(values, 4, past, 2);
        GeomParamWriter names(p, "names", GeomParamType::strings(), GeometryScope::Uniform, false, 0);
        const std::string texts[2] = {"left", "right"};
        names.set(texts, 2);
        archive.close();
    }
    ArchiveReader reader(path);
    CompoundReader p = reader.top().child("o").properties();
    GeomParamReader good(p, "good");
    ASSERT_TRUE(good.isIndexed());
    EXPECT_EQ(good.scope(), GeometryScope::FaceVarying);
    EXPECT_EQ(good.expanded(0).as<float>(), (std::vector<float>{3, 4, 1, 2, 3, 4}));
    EXPECT_EQ(good.expandedAs<float>(0), (std::vector<float>{3, 4, 1, 2, 3, 4}));
    // The stored values are read without applying the indices, so the bad index does no harm here.
    EXPECT_EQ(GeomParamReader(p, "bad").values(0).as<float>(), (std::vector<float>{1, 2, 3, 4}));
    EXPECT_EQ(p.compound("bad").array(".vals").values<float>(0), (std::vector<float>{1, 2, 3, 4}));
    // The stored type must match the requested one; floats are not converted to doubles.
    EXPECT_THROW(p.compound("bad").array(".vals").values<double>(0), AlembicError);
    EXPECT_THROW(p.array("names").values<uint8_t>(0), AlembicError);
    EXPECT_TRUE(matchesGeomParam(good.header(), GeomParamType::v2f()));
    GeomParamReader bad(p, "bad");
    try {
        bad.expanded(0);
        FAIL();
    } catch (const AlembicError& e) {
        EXPECT_EQ(std::string(e.what()), "Alembic: index 5 of parameter 'bad' is past its 4 values");
    }
    GeomParamReader names(p, "names");
    EXPECT_EQ(names.expanded(0).strings, (std::vector<std::string>{"left", "right"}));
    // A parameter without indices reports one index per value, counting up from 0.
    EXPECT_EQ(names.indices(0), (std::vector<uint32_t>{0, 1}));
    EXPECT_FALSE(GeomParamReader(p, "absent").valid());
}

}  // namespace
}  // namespace quorvane::alembic

/*
 * Checks how curves and polygon meshes are read from Alembic archives, and how the mesh writer
 * stores its frames. Tests open fixture archives or first write a small archive to a scratch path,
 * closing it before a reader opens that path. Curves are read through functions that take a path
 * on every call and through a reader object that stays open; meshes only through a reader object.
 * Names, transforms, sample times, fallbacks and the exact error texts are all compared, so
 * rewording a message breaks a test here.
 */
#include <quorvane/alembic/archive_writer.h>
#include <quorvane/alembic/curves.h>
#include <quorvane/alembic/poly_mesh.h>
#include <quorvane/alembic/xform.h>
#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/alembic_io/alembic_mesh.h>
#include <quorvane/scalp/scalp_mesh.h>

#include "alembic_test_support.h"

#include <limits>
#include <thread>

namespace quorvane {
namespace {

using namespace abctest;
using namespace alembic;

// A curves object written past the layer's own checks, as another program
// might have written it.
void rawCurves(ObjectWriter parent, const std::string& name, const std::vector<float>& xyz,
               const std::vector<int32_t>& counts) {
    MetaData md;
    md.set("schema", "AbcGeom_Curve_v2");
    md.set("schemaBaseType", "AbcGeom_GeomBase_v1");
    // The object's metadata starts as a copy of the compound's, so both name the schema and only
    // the object carries the title added next.
    MetaData objectMd = md;
    objectMd.set("schemaObjTitle", "AbcGeom_Curve_v2:.geom");
    ObjectWriter object = parent.createChild(name, objectMd);
    CompoundWriter geom = object.properties().createCompound(".geom", md);
    MetaData pmd;
    pmd.set("geoScope", "vtx");
    pmd.set("interpretation", "point");
    // P holds three floats a point, so the sample length is the float count over 3. Nothing here
    // compares it with nVertices, which is what lets callers store counts that do not add up. An
    // empty list is stored as a null pointer with length 0.
    geom.createArray("P", {Pod::Float32, 3}, pmd).set(xyz.empty() ? nullptr : xyz.data(), xyz.size() / 3);
    geom.createArray("nVertices", {Pod::Int32, 1}).set(counts.empty() ? nullptr : counts.data(), counts.size());
}

// Puts the raw curves under a transform, so the object's path is /hair/hairShape, the one the
// expected messages spell out. The archive is closed before the path is returned, so the caller
// can open it at once.
std::string badCurvesFile(const std::string& file, const std::vector<float>& xyz, const std::vector<int32_t>& counts) {
    const std::string path = scratch(file);
    ArchiveWriter archive(path);
    XformWriter hair(archive.top(), "hair", 0);
    rawCurves(hair.object(), "hairShape", xyz, counts);
    archive.close();
    return path;
}

TEST(AlembicCurvesReader, ReferenceArchives) {
    const std::vector<AlembicCurvesFrame> frames = readAlembicCurves(fixture("curves_static.abc"), "groom");
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].strands.ids(), (std::vector<uint64_t>{7, 9}));
    // Widths lie in one flat list over the points of both strands, seven in all, while the UVs
    // below are one for each strand.
    EXPECT_EQ(frames[0].strands.widths(), (std::vector<float>{0.1f, 0.05f, 0.01f, 0.2f, 0.15f, 0.1f, 0.05f}));
    ASSERT_EQ(frames[0].uvs.size(), 2u);
    EXPECT_EQ(frames[0].uvs[1].x, 0.75f);
    EXPECT_EQ(frames[0].strands.strandPoints(1)[3], Vec3f(1, 3, 1.5f));

    const AlembicCurvesReader reader(fixture("curves_animated.abc"), "");
    double first = 0.0, last = 0.0;
    ASSERT_TRUE(reader.timeRange(&first, &last));
    EXPECT_DOUBLE_EQ(first, 1.0 / 24.0);
    EXPECT_DOUBLE_EQ(last, 3.0 / 24.0);
    // The queries fall on the stored times 1/24, 2/24 and 3/24, so each gives sample k itself. For
    // k = 2 the last point of strand 1 has z = 0.1 * 2 * 3 = 0.6 and wetness value 5 is 0.5.
    for (int k = 0; k < 3; ++k) {
        const StrandSet s = reader.curvesAt((k + 1) / 24.0);
        ASSERT_EQ(s.pointCount(), 8u);
        EXPECT_EQ(s.strandPoints(1)[3], Vec3f(1, 3, 0.1f * k * 3)) << k;
        // Asserted rather than expected, because the next line dereferences the channel and a
        // missing one comes back as null.
        ASSERT_NE(s.pointChannel("wetness"), nullptr);
        EXPECT_EQ((*s.pointChannel("wetness"))[5], 0.25f * k);
    }
    // No stored ids: stable fallbacks, the same at every time.
    EXPECT_EQ(reader.curvesAt(0.0).ids(), reader.curvesAt(1.0).ids());
    // Fallback ids must also tell the strands of one object apart, not merely stay the same over
    // time.
    EXPECT_NE(reader.curvesAt(0.0).ids()[0], reader.curvesAt(0.0).ids()[1]);
    EXPECT_EQ(readAlembicCurves(fixture("curves_animated.abc"), "sim")[2].strands.ids(), (std::vector<uint64_t>{0, 1}));
    // A name that matches nothing gives an empty set when reading at a time, whereas
    // readAlembicCurves throws for it, as EveryMessageOnce checks.
    EXPECT_EQ(readAlembicCurvesAt(fixture("curves_animated.abc"), 0.0, "nothing").strandCount(), 0u);
    // An archive without animated curves has no range and returns false. Either output pointer may
    // be null.
    EXPECT_FALSE(AlembicCurvesReader(fixture("curves_static.abc"), "").timeRange(&first, nullptr));
}

TEST(AlembicCurvesReader, TransformsAboveTheCurves) {
    const std::string path = scratch("moved.abc");
    {
        ArchiveWriter archive(path);
        const uint32_t ts = archive.addTimeSampling(TimeSampling::uniform(1.0, 0.0));
        XformWriter parent(archive.top(), "parent", ts);
        parent.set(XformSample{{XformOp::translate(0, 10, 0)}, true});
        XformWriter child(parent.object(), "child", ts);
        child.setIdentity();
        XformWriter loose(parent.object(), "loose", ts);
        // The false flag turns inheritance off for this transform, so its own translation is
        // applied and that of its parent is not.
        loose.set(XformSample{{XformOp::translate(1, 0, 0)}, false});
        // Both transforms get the same curve, (0, 0, 0) to (0, 1, 0), so a difference between the
        // results can only come from the transforms above it.
        for (XformWriter* x : {&child, &loose}) {
            CurvesWriter curves(x->object(), "curvesShape", ts);
            const float xyz[] = {0, 0, 0, 0, 1, 0};
            const int32_t counts[] = {2};
            CurvesSample sample;
            sample.positions = xyz;
            sample.pointCount = 2;
            sample.vertexCounts = counts;
            sample.curveCount = 1;
            curves.set(sample);
        }
        archive.close();
    }
    const StrandSet all = readAlembicCurvesAt(path, 0.0, "");
    ASSERT_EQ(all.strandCount(), 2u);
    // Points 0 and 1 belong to the curve under child and points 2 and 3 to the one under loose.
    // Point 1 is (0, 1, 0) moved by the parent's 10 in y, and point 2 is (0, 0, 0) moved by 1 in
    // x.
    EXPECT_EQ(all.positions()[1], Vec3f(0, 11, 0));  // the parent's translation counts
    EXPECT_EQ(all.positions()[2], Vec3f(1, 0, 0));   // inheritance off ignores the parent
    // The name given is the transform's, not the shape's; it selects the curves below it and
    // leaves out those of its sibling.
    const StrandSet named = readAlembicCurvesAt(path, 0.0, "child");
    ASSERT_EQ(named.strandCount(), 1u);
    EXPECT_EQ(named.positions()[0], Vec3f(0, 10, 0));
    EXPECT_NE(all.ids()[0], all.ids()[1]);  // fallback ids differ between objects
}

TEST(AlembicCurvesReader, BlendsOnlyMatchingSamples) {
    // Samples at 1 s and 2 s: the same counts blend, other counts give the nearest.
    const std::string path = scratch("blend.abc");
    {
        ArchiveWriter archive(path);
        const uint32_t ts = archive.addTimeSampling(TimeSampling::uniform(1.0, 1.0));
        CurvesWriter same(archive.top(), "sameShape", ts);
        CurvesWriter other(archive.top(), "otherShape", ts);
        // The two samples differ only in x, 0 against 2, so a blended point shows its weight
        // directly in x.
        const float a[] = {0, 0, 0, 0, 2, 0, 0, 4, 0}, b[] = {2, 0, 0, 2, 2, 0, 2, 4, 0};
        const int32_t three[] = {3}, twoAndOne[] = {2, 1};
        for (int k = 0; k < 2; ++k) {
            CurvesSample sample;
            sample.positions = k ? b : a;
            sample.pointCount = 3;
            sample.vertexCounts = three;
            sample.curveCount = 1;
            same.set(sample);
            // Both samples of this object hold three points, first as one curve of 3 and then as
            // curves of 2 and 1. An equal point total is therefore not enough for blending: the
            // counts for each curve must match.
            sample.vertexCounts = k ? twoAndOne : three;
            sample.curveCount = k ? 2 : 1;
            other.set(sample);
        }
        archive.close();
    }
    const AlembicCurvesReader reader(path, "");
    // Halfway between the samples, the first object blends (0, 2, 0) and (2, 2, 0) into (1, 2, 0).
    // The second cannot blend and gives its sample at 1 s, which has one curve, so there are two
    // strands in all.
    const StrandSet half = reader.curvesAt(1.5);
    ASSERT_EQ(half.strandCount(), 2u);
    EXPECT_EQ(half.positions()[1], Vec3f(1, 2, 0));
    EXPECT_EQ(half.positions()[3], Vec3f(0, 0, 0));     // the floor sample, unblended
    // One blended strand from the first object plus the two curves the second has at 2 s.
    EXPECT_EQ(reader.curvesAt(1.6).strandCount(), 3u);  // nearer the ceiling: its counts
    // Just past the last sample and far past it, the result is that sample exactly; nothing is
    // extrapolated.
    EXPECT_EQ(reader.curvesAt(2.0 + 5e-8).positions()[0], Vec3f(2, 0, 0));
    EXPECT_EQ(reader.curvesAt(9.0).positions()[0], Vec3f(2, 0, 0));
}

TEST(AlembicCurvesReader, EveryMessageOnce) {
    // Two counts of this size add up to 4294967294, which a signed 32-bit sum cannot hold, so the
    // message shows the true total only if the reader adds in a wider type.
    const int32_t big = std::numeric_limits<int32_t>::max();
    // Three floats make a point. The four files hold 3, 6, 4 and 9 points against the counts given
    // beside them; only the last holds more points than its counts of 3 + 4 = 7 ask for, and that
    // one is readable.
    const std::string negative = badCurvesFile("negative.abc", std::vector<float>(9, 0.0f), {2, -1});
    const std::string over = badCurvesFile("over.abc", std::vector<float>(18, 0.0f), {3, 4});
    const std::string huge = badCurvesFile("huge.abc", std::vector<float>(12, 0.0f), {big, big});
    const std::string extra = badCurvesFile("extra.abc", std::vector<float>(27, 0.0f), {3, 4});
    const std::string missing = scratch("missing.abc");
    const std::string noCurves = fixture("mesh_animated.abc");
    const std::string idPath = scratch("scalar_id.abc");
    {
        ArchiveWriter archive(idPath);
        CurvesWriter curves(archive.top(), "hairShape", 0);
        CurvesSample sample;
        curves.set(sample);
        const uint64_t id = 3;
        // The id is written as a scalar property beside an empty curves sample, so the error comes
        // from the kind of property and not from the geometry.
        curves.arbGeomParams().createScalar("strandId", {Pod::Uint64, 1}).set(&id);
        archive.close();
    }
    // Each call has to throw an AlembicError whose whole text equals the message, path and
    // punctuation included.
    struct Case {
        std::function<void()> call;
        std::string message;
    };
    const auto prefix = [](const std::string& p) { return "cannot read '" + p + "': "; };
    // Reading every sample names the sample in the message, as in "sample 0:", while reading at a
    // time names only the object. The same broken file is used both ways to pin down that
    // difference.
    const std::vector<Case> cases = {
        {[&] { readAlembicCurves(negative, "hair"); },
         prefix(negative) + "/hair/hairShape sample 0: curve 1 has a negative vertex count"},
        {[&] { readAlembicCurves(over, ""); },
         prefix(over) + "/hair/hairShape sample 0: the vertex counts add up to 7 points but the sample holds 6"},
        {[&] { readAlembicCurves(huge, "hair"); },
         prefix(huge) +
             "/hair/hairShape sample 0: the vertex counts add up to 4294967294 points but the sample holds 4"},
        {[&] { AlembicCurvesReader(huge, "").curvesAt(0.0); },
         prefix(huge) + "/hair/hairShape: the vertex counts add up to 4294967294 points but the sample holds 4"},
        {[&] { readAlembicCurvesAt(negative, 0.0, "hair"); },
         prefix(negative) + "/hair/hairShape: curve 1 has a negative vertex count"},
        {[&] { readAlembicCurves(fixture("curves_static.abc"), "hair"); },
         prefix(fixture("curves_static.abc")) + "no curves named 'hairShape'"},
        {[&] { readAlembicCurves(noCurves, ""); }, prefix(noCurves) + "no curves"},
    };
    for (const Case& c : cases) EXPECT_EQ(errorOf<AlembicError>(c.call), c.message);
    // The library's own words follow the prefix.
    for (const std::function<void()>& call : std::vector<std::function<void()>>{
             [&] { readAlembicCurves(missing, ""); }, [&] { AlembicCurvesReader(missing, ""); },
             [&] { readAlembicCurves(idPath, ""); }, [&] { readAlembicCurvesAt(idPath, 0.0, ""); }}) {
        const std::string message = errorOf<AlembicError>(call);
        // A search with rfind from position 0 can match only at the start, so a result of 0 means
        // the message begins with the prefix.
        EXPECT_EQ(message.rfind(message.find(missing) != std::string::npos ? prefix(missing) : prefix(idPath), 0), 0u)
            << message;
        const std::string named = message.find(missing) != std::string::npos ? missing : idPath;
        // The second search starts one character after the first hit, so finding nothing proves
        // that the path is not repeated when the library's message is joined to the prefix.
        EXPECT_EQ(message.find(named, message.find(named) + 1), std::string::npos) << "named twice: " << message;
    }
    EXPECT_EQ(errorOf<AlembicError>([&] { readAlembicCurves(missing, ""); }),
              prefix(missing) + "cannot open the file: No such file or directory");
    EXPECT_EQ(readAlembicCurves(extra, "hair")[0].strands.pointCount(), 7u);  // extra positions ignored

    // A failed query leaves the reader usable.
    const AlembicCurvesReader reader(huge, "");
    // The reader could be constructed on this file because the counts are checked when curves are
    // asked for. The calls after the failure show that the object still answers.
    EXPECT_NE(errorOf<AlembicError>([&] { reader.curvesAt(0.0); }), "no error");
    EXPECT_FALSE(reader.timeRange(nullptr, nullptr));
    EXPECT_EQ(reader.path(), huge);
}

// Works out every answer on one thread first, then has eight threads put the same questions to the
// same two readers. Any state the readers changed without protection during a query could show up
// as a different answer.
TEST(AlembicCurvesReader, ThreadsShareOneReader) {
    const AlembicCurvesReader reader(fixture("curves_animated.abc"), "");
    const AlembicMeshReader mesh(fixture("mesh_animated.abc"), "");
    std::vector<double> times;
    // Steps of 1/96 s are a quarter of the 1/24 s between samples and run from 0 to 15/96. For the
    // curves, sampled from 4/96 to 12/96, that covers times before, on, between and after the
    // samples.
    for (int i = 0; i < 16; ++i) times.push_back(i / 96.0);
    std::vector<std::vector<Vec3f>> curves, points;
    for (double t : times) {
        curves.push_back(reader.curvesAt(t).positions());
        points.push_back(mesh.pointsAt(t));
    }
    // Each thread adds only to its own element, so the counters need no lock, and they are read
    // after every thread has been joined.
    std::vector<int> mismatches(8, 0);
    std::vector<std::thread> threads;
    for (int k = 0; k < 8; ++k) {
        // The thread's number is captured by value because the loop goes on changing k. The rest
        // is captured by reference and stays alive until the joins below.
        threads.emplace_back([&, k] {
            for (int round = 0; round < 20; ++round)
                for (std::size_t i = 0; i < times.size(); ++i)
                    if (reader.curvesAt(times[i]).positions() != curves[i] || mesh.pointsAt(times[i]) != points[i])
                        ++mismatches[k];
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(mismatches, std::vector<int>(8, 0));
}

TEST(AlembicMesh, ReferenceArchive) {
    const AlembicMeshReader reader(fixture("mesh_animated.abc"), "");
    EXPECT_EQ(reader.meshName(), "scalpShape");
    EXPECT_TRUE(reader.isAnimated());
    double start = -1.0, end = -1.0;
    ASSERT_TRUE(reader.timeRange(&start, &end));
    EXPECT_EQ(start, 0.0);
    EXPECT_DOUBLE_EQ(end, 1.0 / 24.0);
    // Halfway between the samples at 0 and 1/24, so the points are an even blend of the two.
    const std::vector<Vec3f> mid = reader.pointsAt(1.0 / 48.0);
    ASSERT_EQ(mid.size(), 6u);
    EXPECT_EQ(mid[2], Vec3f(1, 0.25f, 2));
    const std::shared_ptr<ScalpMesh> mesh = reader.meshAt(0.0);
    // Each quad (a, b, c, d) becomes (a, c, b) and (a, d, c), which turns the winding round. The
    // quad (0, 1, 2, 3) gives the first two triangles and (1, 4, 5, 2) the last two.
    EXPECT_EQ(mesh->triangles, (std::vector<ScalpMesh::Triangle>{{0, 2, 1}, {0, 3, 2}, {1, 5, 4}, {1, 2, 5}}));
    // UVs are held for each triangle corner, not for each point: 4 triangles of 3 corners make 12.
    ASSERT_EQ(mesh->cornerUvs.size(), 12u);
    EXPECT_EQ(mesh->cornerUvs[1].x, 0.5f);  // corner 2 of the first quad: (0.5, 1)
    EXPECT_EQ(mesh->cornerUvs[1].y, 1.0f);
    EXPECT_EQ(mesh->cornerUvs[11].x, 1.0f);
    // meshName() gives the name of the shape that was found, not the name that was asked for.
    EXPECT_EQ(AlembicMeshReader(fixture("mesh_animated.abc"), "scalp").meshName(), "scalpShape");
    EXPECT_EQ(reader.pointsAt(-5.0), reader.pointsAt(0.0));  // no extrapolation
}

TEST(AlembicMesh, WriterRoundTrip) {
    const std::string path = scratch("mesh.abc");
    ScalpMesh first({Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0), Vec3f(1, 1, 0)}, {ScalpMesh::Triangle{0, 1, 2}});
    first.setCornerUvs({Vec2f(0, 0), Vec2f(1, 0), Vec2f(0, 1)});
    {
        // The last two arguments are the start time and the step, so frames 0, 1 and 2 fall at
        // 1.0, 1.5 and 2.0 s.
        AlembicMeshWriter writer(path, "scalp", 1.0, 0.5);
        writer.writeFrame(first);
        ScalpMesh five({Vec3f(), Vec3f(), Vec3f(), Vec3f(), Vec3f()}, {ScalpMesh::Triangle{0, 1, 2}});
        // The message numbers the frame by the place it would have taken. The refusal uses up no
        // place, so the next accepted frame becomes frame 1 and the count ends at 3.
        EXPECT_EQ(errorOf<AlembicError>([&] { writer.writeFrame(five); }),
                  "frame 1 has 5 points; the first frame has 4");
        writer.writeFrame(first.withPoints({Vec3f(0, 0, 1), Vec3f(1, 0, 1), Vec3f(0, 1, 1), Vec3f(1, 1, 1)}));
        writer.writeFrame(first.withPoints({Vec3f(0, 0, 2), Vec3f(1, 0, 2), Vec3f(0, 1, 2), Vec3f(1, 1, 2)}));
        EXPECT_EQ(writer.frameCount(), 3u);
        // Nothing appears under the final path while the writer is open. The block has to end,
        // destroying the writer, before the file can be read.
        EXPECT_FALSE(exists(path));
    }
    {
        const ArchiveReader archive(path);
        const PolyMeshReader raw(archive.top().child("scalp").child("scalpShape"));
        // The writer turns the winding round and reorders the UVs with it: corners 0, 1, 2 are
        // stored as 0, 2, 1. The reader turns them back, which is why the triangles read further
        // down equal the originals.
        EXPECT_EQ(raw.faceIndices(0), (std::vector<int32_t>{0, 2, 1}));
        EXPECT_EQ(raw.uvs().expandedAs<float>(0), (std::vector<float>{0, 0, 0, 1, 1, 0}));
        EXPECT_EQ(raw.timeSampling().sampleTime(2), 2.0);
    }
    const AlembicMeshReader reader(path, "scalp");
    const std::shared_ptr<ScalpMesh> back = reader.meshAt(2.0);
    EXPECT_EQ(back->triangles, first.triangles);
    EXPECT_EQ(back->cornerUvs[1].x, 1.0f);
    EXPECT_EQ(back->points[3], Vec3f(1, 1, 2));
    // 1.25 s lies midway between frame 0 with z = 0 and frame 1 with z = 1.
    EXPECT_EQ(reader.pointsAt(1.25)[0], Vec3f(0, 0, 0.5f));

    const std::string closedPath = scratch("closed.abc");
    AlembicMeshWriter closed(closedPath, "m", 0.0, 1.0);
    closed.close();
    EXPECT_TRUE(exists(closedPath));  // no frame: the objects without samples
    // Closing a second time must do no harm, while writing after a close is an error.
    closed.close();
    EXPECT_EQ(closed.frameCount(), 0u);
    EXPECT_EQ(errorOf<AlembicError>([&] { closed.writeFrame(first); }), "the mesh writer is closed");
    const std::string bad = scratch("bad_mesh.abc");
    // The step of 0 is what is refused here. Only the start of the message is compared, since the
    // reason after it is not this test's concern.
    EXPECT_EQ(
        errorOf<AlembicError>([&] { AlembicMeshWriter(bad, "m", 0.0, 0.0); }).rfind("cannot create '" + bad + "': ", 0),
        0u);
    AlembicMeshWriter empty(scratch("empty_mesh.abc"), "m", 0.0, 1.0);
    // A mesh without points is refused, and the refused frame is not counted.
    const std::string refused = errorOf<AlembicError>([&] { empty.writeFrame(ScalpMesh()); });
    EXPECT_EQ(refused.rfind("cannot write '" + scratch("empty_mesh.abc") + "': ", 0), 0u) << refused;
    EXPECT_EQ(empty.frameCount(), 0u);
}

// As the curves writers do, the mesh writer refuses a point (any frame) or a
// UV (the first frame, the one that writes them) that is not finite before
// writing, and stays usable.
TEST(AlembicMesh, WriterRefusesNumbersThatAreNotFinite) {
    const std::string path = scratch("not_finite_mesh.abc");
    const ScalpMesh good({Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0)}, {ScalpMesh::Triangle{0, 1, 2}});
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    {
        AlembicMeshWriter writer(path, "scalp", 0.0, 1.0);
        // The three values cover NaN and both infinities, each in a different component, so a
        // check that skips a component or a kind of value fails. The bad point is always the
        // third, hence index 2 in the message.
        for (const Vec3f bad : {Vec3f(nan, 0, 0), Vec3f(0, inf, 0), Vec3f(0, 0, -inf)}) {
            EXPECT_EQ(errorOf<AlembicError>([&] {
                          writer.writeFrame(good.withPoints({Vec3f(0, 0, 0), Vec3f(1, 0, 0), bad}));
                      }),
                      "point 2 of the mesh is not finite");
        }
        for (const Vec2f bad : {Vec2f(nan, 0), Vec2f(0, -inf)}) {
            // Works on a copy, because setCornerUvs changes the mesh and good must stay free of
            // UVs for the later frames.
            ScalpMesh badUvs = good;
            badUvs.setCornerUvs({Vec2f(0, 0), bad, Vec2f(0, 1)});
            EXPECT_EQ(errorOf<AlembicError>([&] { writer.writeFrame(badUvs); }), "UV 1 of the mesh is not finite");
        }
        EXPECT_EQ(writer.frameCount(), 0u);
        // After five refusals this is still the first frame, so the refusal below tests a later
        // frame.
        writer.writeFrame(good);
        EXPECT_EQ(errorOf<AlembicError>([&] {
                      writer.writeFrame(good.withPoints({Vec3f(), Vec3f(), Vec3f(0, nan, 0)}));
                  }),
                  "point 2 of the mesh is not finite");
        writer.writeFrame(good);
        EXPECT_EQ(writer.frameCount(), 2u);
    }
    const AlembicMeshReader reader(path, "scalp");
    // The second accepted frame is at 1.0 s although another was refused in between, so a refusal
    // leaves no gap in the times.
    EXPECT_EQ(reader.meshAt(1.0)->points, good.points);
}

TEST(AlembicMesh, PerPointUvsAndAnimatedTransforms) {
    const std::string path = scratch("per_point.abc");
    {
        ArchiveWriter archive(path);
        const uint32_t ts = archive.addTimeSampling(TimeSampling::uniform(1.0, 0.0));
        // The transform gets two samples and the mesh only one, so the animation and the time
        // range of 0 to 1 come from the transform alone.
        XformWriter moving(archive.top(), "rig", ts);
        PolyMeshWriter mesh(moving.object(), "skinShape", ts);
        const float xyz[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
        const float uvs[] = {0, 0, 0.1f, 0, 0.2f, 0, 0.3f, 0};
        const int32_t indices[] = {0, 1, 3, 2}, counts[] = {4};
        PolyMeshSample sample;
        sample.positions = xyz;
        sample.pointCount = 4;
        sample.faceIndices = indices;
        sample.faceIndexCount = 4;
        sample.faceCounts = counts;
        sample.faceCount = 1;
        sample.hasUvs = true;
        sample.uvs = uvs;
        sample.uvCount = 4;
        sample.uvScope = GeometryScope::Vertex;
        mesh.set(sample);
        moving.set(XformSample{{XformOp::translate(0, 0, 0)}, true});
        moving.set(XformSample{{XformOp::translate(0, 10, 0)}, true});
        archive.close();
    }
    const AlembicMeshReader reader(path, "rig");
    EXPECT_TRUE(reader.isAnimated());
    double start = -1.0, end = -1.0;
    ASSERT_TRUE(reader.timeRange(&start, &end));
    EXPECT_EQ(start, 0.0);
    EXPECT_EQ(end, 1.0);
    const std::shared_ptr<ScalpMesh> mesh = reader.meshAt(0.5);
    // The quad (0, 1, 3, 2) fans into (0, 3, 1) and (0, 2, 3).
    EXPECT_EQ(mesh->triangles, (std::vector<ScalpMesh::Triangle>{{0, 3, 1}, {0, 2, 3}}));
    ASSERT_EQ(mesh->cornerUvs.size(), 6u);
    // Corner 1 is point 3, so its UV is 0.3. Looked up by place in the face instead, point 3 is
    // third in (0, 1, 3, 2) and would give 0.2. Corner 4 is point 2, which gives 0.2.
    EXPECT_EQ(mesh->cornerUvs[1].x, 0.3f);  // looked up by the corner's point
    EXPECT_EQ(mesh->cornerUvs[4].x, 0.2f);
    EXPECT_EQ(mesh->points[0], Vec3f(0, 5, 0));  // transforms blend between samples
}

TEST(AlembicMesh, EveryMessageOnce) {
    // Writes four points with whatever face lists it is given. The vectors are parameters held by
    // value, so the pointers put in the sample stay valid until the archive is closed.
    const auto meshFile = [](const std::string& file, std::vector<int32_t> counts, std::vector<int32_t> indices,
                             std::vector<uint32_t> uvIndices) {
        const std::string path = scratch(file);
        ArchiveWriter archive(path);
        PolyMeshWriter mesh(archive.top(), "meshShape", 0);
        const float xyz[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
        const float uvs[] = {0, 0, 1, 0, 0, 1};
        PolyMeshSample sample;
        sample.positions = xyz;
        sample.pointCount = 4;
        sample.faceIndices = indices.data();
        sample.faceIndexCount = indices.size();
        sample.faceCounts = counts.data();
        sample.faceCount = counts.size();
        // No UV indices means no UVs at all; otherwise the indices pick from three stored UVs.
        if (!uvIndices.empty()) {
            sample.hasUvs = true;
            sample.uvs = uvs;
            sample.uvCount = 3;
            sample.uvIndices = uvIndices.data();
            sample.uvIndexCount = uvIndices.size();
        }
        mesh.set(sample);
        archive.close();
        return path;
    };
    struct Case {
        std::string path;
        std::string message;
    };
    // In past.abc the faces ask for 3 + 3 = 6 indices and 4 are stored. Index 9 is beyond the four
    // points, and UV index 7 beyond the three UVs.
    const std::vector<Case> cases = {
        {meshFile("two_corners.abc", {2}, {0, 1}, {}), "a face with fewer than 3 corners"},
        {meshFile("negative_face.abc", {-3}, {0, 1, 2}, {}), "a face with fewer than 3 corners"},
        {meshFile("past.abc", {3, 3}, {0, 1, 2, 3}, {}), "face counts past the indices"},
        {meshFile("index.abc", {3}, {0, 1, 9}, {}), "a face index out of range"},
        {meshFile("uv_index.abc", {3}, {0, 1, 2}, {0, 1, 7}), "a UV index out of range"},
    };
    for (const Case& c : cases) {
        // Opening these files succeeds: the faces are checked only when a mesh is built. pointsAt
        // needs no faces, so it still gives the four points after the failure.
        const AlembicMeshReader reader(c.path, "");
        EXPECT_EQ(errorOf<AlembicError>([&] { reader.meshAt(0.0); }), c.message);
        EXPECT_EQ(reader.pointsAt(0.0).size(), 4u);  // still usable
    }
    // Two UV indices for three corners fit no layout, so the mesh is read without UVs instead of
    // being refused. That differs from an index out of range, which is an error.
    const std::string wrongLength = meshFile("uv_length.abc", {3}, {0, 1, 2}, {0, 1});
    EXPECT_TRUE(AlembicMeshReader(wrongLength, "").meshAt(0.0)->cornerUvs.empty());
    const std::string curves = fixture("curves_static.abc");
    // Here the constructor itself throws, since a mesh reader has to find its mesh on opening.
    EXPECT_EQ(errorOf<AlembicError>([&] { AlembicMeshReader(curves, "groom"); }),
              "'" + curves + "': no polygon mesh named 'groom'");
    EXPECT_EQ(errorOf<AlembicError>([&] { AlembicMeshReader(curves, ""); }), "'" + curves + "': no polygon mesh");
    const std::string missing = scratch("no_such_mesh.abc");
    EXPECT_EQ(errorOf<AlembicError>([&] { AlembicMeshReader(missing, ""); }),
              "cannot read '" + missing + "': cannot open the file: No such file or directory");
    const AlembicMeshReader still(wrongLength, "");
    EXPECT_FALSE(still.isAnimated());
    // The starting value shows that a false result leaves the output as it was.
    double start = 7.0;
    EXPECT_FALSE(still.timeRange(&start, nullptr));
    EXPECT_EQ(start, 7.0);
}

}  // namespace
}  // namespace quorvane

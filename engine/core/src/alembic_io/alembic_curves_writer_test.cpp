/*
 * Checks the Alembic writers by writing small strand sets, strand groups and scale meshes to
 * scratch files and reading the archives back. The usual path is to set options, construct a
 * writer, give it frames, let close or the destructor publish the file, and then open it. Reading
 * goes through readAlembicCurves for whole strand sets, or through ArchiveReader for the object
 * tree, parameter scopes and raw samples. A finished archive takes its final name only at close,
 * so writers sit in inner blocks that end before their file is read. Refusals are checked by
 * comparing the message that errorOf returns.
 */
#include <quorvane/alembic/curves.h>
#include <quorvane/alembic/poly_mesh.h>
#include <quorvane/alembic/xform.h>
#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/alembic_io/alembic_mesh.h>
#include <quorvane/export/export_channels.h>
#include <quorvane/alembic_io/unreal_groom.h>
#include <quorvane/foundation/hair_color.h>
#include <quorvane/foundation/instance_set.h>
#include <quorvane/scales/scales.h>
#include <quorvane/scalp/scalp_mesh.h>

#include "alembic_test_support.h"

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>

namespace quorvane {
namespace {

using namespace abctest;
using namespace alembic;

// Follows one archive from its temporary name to its published one, then checks sample times and a
// read between two frames. The argument of twoStrands shows up as the z of the points, which gives
// the two frames something to blend.
TEST(AlembicCurvesWriter, TwoFramesReadBackAsWritten) {
    const std::string path = scratch("two_frames.abc");
    {
        AlembicCurvesWriter writer(path, "groom", 0.0, 1.0 / 24.0);
        writer.writeFrame(twoStrands(0.0f));
        EXPECT_FALSE(exists(path));  // only the temporary file until closed
        EXPECT_TRUE(exists(path + ".tmp"));
        writer.writeFrame(twoStrands(1.0f));
        EXPECT_EQ(writer.frameCount(), 2u);
        EXPECT_EQ(writer.objectPaths(), std::vector<std::string>{"/groom/groomShape"});
    }  // the destructor publishes
    EXPECT_TRUE(exists(path));
    EXPECT_FALSE(exists(path + ".tmp"));

    const std::vector<AlembicCurvesFrame> frames = readAlembicCurves(path, "groom");
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].seconds, 0.0);
    // Frame n is stamped start + n * step, so frame 1 lies at 0.0 + 1/24 = 0.041666666666666664.
    // The comparison is exact, so a time that had been rounded on the way through the file would
    // fail.
    EXPECT_EQ(frames[1].seconds, 0.041666666666666664);
    EXPECT_EQ(frames[1].strands.ids(), (std::vector<uint64_t>{7, 9}));
    EXPECT_EQ(frames[1].strands.widths(), twoStrands().widths());
    EXPECT_TRUE(frames[0].uvs.empty());

    // 1/48 is half of the 1/24 step, so z blends from 0 and 1 to 0.5. With three points per
    // strand, point 4 is the second point of the second strand. The ids are equal in both frames
    // and must come through the blend unchanged.
    const StrandSet mid = AlembicCurvesReader(path, "").curvesAt(1.0 / 48.0);
    ASSERT_EQ(mid.pointCount(), 6u);
    EXPECT_EQ(mid.positions()[4], Vec3f(1, 1, 0.5f));
    EXPECT_EQ(mid.ids(), (std::vector<uint64_t>{7, 9}));
}

// Looks below the strand reader at object types, scopes and stored values. The first frame carries
// extra channels, instances and scales and the second carries none of them, which shows how a
// parameter that already exists is filled when its source is missing.
TEST(AlembicCurvesWriter, LayoutAndParametersThroughTheLayer) {
    const std::string path = scratch("layout.abc");
    StrandSet strands = twoStrands();
    strands.addStrandChannel("length", 2.0f);
    // The three colour channels are gathered into the single "Cd" parameter, one colour per
    // strand.
    strands.addStrandChannel("colorR", 1.0f);
    strands.addStrandChannel("colorG", 1.0f);
    strands.addStrandChannel("colorB", 1.0f);
    strands.addStrandChannel("strandId", 5.0f);  // the dedicated parameter keeps the name
    strands.addPointChannel("wet", 0.25f);
    strands.addPointChannel("length", 1.0f);  // written per curve only
    auto instances = std::make_shared<InstanceSet>();
    // Hiding the strands does not remove the curves; it is stored as the shape's "visible"
    // property, read back below.
    instances->hideStrands = true;
    strands.setInstances(instances);

    ScaleMesh scales;
    scales.points = {Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0)};
    scales.normals.assign(3, Vec3f(0, 0, 1));
    scales.uvs = {Vec2f(0, 0), Vec2f(1, 0), Vec2f(0, 1)};
    scales.colors.assign(3, Vec3f(0.5f, 0.5f, 0.5f));
    scales.triangles = {0, 1, 2};
    ScaleMesh::Scale scale;
    scale.triangleCount = 1;
    scale.random = 0.75f;
    scale.variant = 3;
    scale.rootUv = Vec2f(0.25f, 0.5f);
    scales.scales.push_back(scale);

    AlembicCurvesWriter::Options options;
    options.pointAttributes = true;
    {
        AlembicCurvesWriter writer(path, "groom", 0.0, 1.0 / 24.0, options);
        writer.writeFrame(strands, nullptr, &scales);
        StrandSet shown = twoStrands();
        writer.writeFrame(shown);  // no scales: an empty mesh; channels missing: zeros
        writer.close();
        // A second close is accepted without an error. After closing, the count falls from 2 to 0
        // and further frames are refused, so a caller who needs the count must ask before closing.
        writer.close();
        EXPECT_EQ(writer.frameCount(), 0u);
        EXPECT_EQ(errorOf([&] { writer.writeFrame(shown); }), "writer is closed");
    }

    const ArchiveReader archive(path);
    const ObjectReader groom = archive.top().child("groom");
    ASSERT_TRUE(groom.valid());
    EXPECT_TRUE(isXform(groom.header()));
    const ObjectReader shape = groom.child("groomShape");
    ASSERT_TRUE(isCurves(shape.header()));
    const CurvesReader curves(shape);
    EXPECT_EQ(curves.sampleCount(), 2u);
    EXPECT_EQ(curves.basis(0), BasisType::NoBasis);
    EXPECT_EQ(curves.type(0), CurveType::Linear);
    const CompoundReader arb = curves.arbGeomParams();

    // Reading with an explicit 64-bit type shows that the ids are stored as integers. The values
    // are the strands' own 7 and 9, not the 5.0 of the user channel that has the same name.
    const GeomParamReader ids(arb, "strandId", GeomParamType::uint64s());
    EXPECT_EQ(ids.scope(), GeometryScope::Uniform);
    EXPECT_EQ(ids.expandedAs<uint64_t>(1), (std::vector<uint64_t>{7, 9}));
    const GeomParamReader cd(arb, "Cd", GeomParamType::c3f());
    EXPECT_EQ(cd.scope(), GeometryScope::Uniform);
    // Colours are stored after displayHairColor, so the expected value is computed with it instead
    // of being written as 1. Two strands with three components each give six floats, and the frame
    // without colour channels gives six zeros.
    const Vec3f white = displayHairColor(Vec3f(1, 1, 1));
    EXPECT_EQ(cd.expandedAs<float>(0), (std::vector<float>{white.x, white.y, white.z, white.x, white.y, white.z}));
    EXPECT_EQ(cd.expandedAs<float>(1), std::vector<float>(6, 0.0f));
    EXPECT_EQ(paramValues<float>(arb, "length", 0), (std::vector<float>{2.0f, 2.0f}));
    EXPECT_EQ(paramValues<float>(arb, "length", 1), (std::vector<float>{0.0f, 0.0f}));
    // Uniform scope means one value per curve, Vertex one per point. "length" was added both ways,
    // with 2.0 per strand and 1.0 per point; the strand channel wins, so there are two values of
    // 2.0 and not six of 1.0.
    EXPECT_EQ(GeomParamReader(arb, "length").scope(), GeometryScope::Uniform);
    EXPECT_EQ(GeomParamReader(arb, "wet").scope(), GeometryScope::Vertex);
    EXPECT_EQ(paramValues<float>(arb, "wet", 0), std::vector<float>(6, 0.25f));
    // Sample 1 belongs to the second frame, whose strands have no instance set. It still reads 0,
    // which is hidden in Alembic, so the state set by the first frame holds.
    EXPECT_EQ(shape.properties().scalar("visible").value<int8_t>(1), 0);

    const ObjectReader scalesXform = groom.child("scales");
    ASSERT_TRUE(isXform(scalesXform.header()));
    const PolyMeshReader mesh(scalesXform.child("scalesShape"));
    // The winding is reversed on writing: corners 0, 1, 2 are stored as 0, 2, 1. The uvs are per
    // corner and must be reordered with them, giving (0,0), (0,1), (1,0); swapping only the
    // indices would attach uvs to the wrong corners.
    EXPECT_EQ(mesh.faceIndices(0), (std::vector<int32_t>{0, 2, 1}));
    EXPECT_EQ(mesh.uvs().expandedAs<float>(0), (std::vector<float>{0, 0, 0, 1, 1, 0}));
    EXPECT_EQ(mesh.positions(1).size(), 0u);
    const CompoundReader meshArb = mesh.arbGeomParams();
    // Per-scale data gets its own parameters: the scale's random value is stored as "scaleId", its
    // variant as "scaleVariant" and its root uv as "scaleUV".
    EXPECT_EQ(paramValues<float>(meshArb, "scaleId"), std::vector<float>{0.75f});
    EXPECT_EQ(paramValues<int32_t>(meshArb, "scaleVariant"), std::vector<int32_t>{3});
    EXPECT_EQ(paramValues<float>(meshArb, "scaleUV"), (std::vector<float>{0.25f, 0.5f}));
}

// One frame of the strands as object "groom", point channels included.
void writeWithPointAttributes(const std::string& path, const StrandSet& strands) {
    AlembicCurvesWriter::Options options;
    options.pointAttributes = true;
    AlembicCurvesWriter writer(path, "groom", 0.0, 1.0 / 24.0, options);
    writer.writeFrame(strands);
    writer.close();
}

// Channel names are user text; the archive takes no property name that is
// empty or holds '/'.
TEST(AlembicCurvesWriter, ChannelNamesBecomeNamesTheArchiveTakes) {
    const std::string path = scratch("channel_names.abc");
    StrandSet strands = twoStrands();
    // Replacing '/' with '_' would turn this name into "a_b", which the next channel already holds
    // as a valid name. The valid name stays with its owner and this one moves on to "a_b_2".
    strands.addStrandChannel("a/b", 1.0f);
    strands.addStrandChannel("a_b", 2.0f);
    strands.addStrandChannel("", 3.0f);
    // Collisions are settled across both kinds of channel: this strand channel becomes "x_y_2"
    // because a point channel is called "x_y".
    strands.addStrandChannel("x/y", 4.0f);
    strands.addPointChannel("a/b", 5.0f);  // written per curve only
    strands.addPointChannel("x_y", 6.0f);  // valid: keeps its name
    strands.addPointChannel("p/q", 7.0f);
    writeWithPointAttributes(path, strands);
    const ArchiveReader archive(path);
    const CompoundReader arb = CurvesReader(archive.top().child("groom").child("groomShape")).arbGeomParams();
    std::vector<std::string> names;
    for (std::size_t i = 0; i < arb.propertyCount(); ++i) names.push_back(arb.propertyHeader(i).name);
    // The writer's own parameter comes first, then the strand channels, then the point channels.
    // Within the point channels the order follows the original names, not the order of adding:
    // "p/q" comes before "x_y" although it was added later.
    EXPECT_EQ(names, (std::vector<std::string>{"strandId", "_", "a_b_2", "a_b", "x_y_2", "p_q", "x_y"}));
    // The distinct values tell which channel ended up under which name. "a_b_2" must hold the 1 of
    // "a/b", and "a_b" the 2 of the channel that had that name from the start.
    const struct {
        const char* property;
        float value;
    } values[] = {{"_", 3}, {"a_b_2", 1}, {"a_b", 2}, {"x_y_2", 4}};
    for (const auto& v : values) EXPECT_EQ(paramValues<float>(arb, v.property), std::vector<float>(2, v.value)) << v.property;
    EXPECT_EQ(paramValues<float>(arb, "x_y"), std::vector<float>(6, 6.0f));
    EXPECT_EQ(paramValues<float>(arb, "p_q"), std::vector<float>(6, 7.0f));
}

// Channels named like the writer's own parameters are renamed, not dropped,
// as the .usda writer renames them.
TEST(AlembicCurvesWriter, ChannelsNamedLikeTheWritersOwnParametersAreRenamed) {
    const std::string path = scratch("reserved_names.abc");
    StrandSet strands = twoStrands();
    // With all three colour channels present the writer produces its own "Cd", so the user channel
    // of that name has to give way.
    for (const char* channel : {"colorR", "colorG", "colorB"}) strands.addStrandChannel(channel, 1.0f);
    strands.addStrandChannel("strandId", 5.0f);
    strands.addStrandChannel("Cd", 6.0f);
    strands.addPointChannel("Cd_2", 7.0f);
    writeWithPointAttributes(path, strands);
    const ArchiveReader archive(path);
    const CompoundReader arb = CurvesReader(archive.top().child("groom").child("groomShape")).arbGeomParams();
    EXPECT_EQ(GeomParamReader(arb, "strandId", GeomParamType::uint64s()).expandedAs<uint64_t>(0),
              (std::vector<uint64_t>{7, 9}));
    EXPECT_EQ(GeomParamReader(arb, "Cd", GeomParamType::c3f()).expandedAs<float>(0).size(), 6u);
    EXPECT_EQ(paramValues<float>(arb, "strandId_2"), std::vector<float>(2, 5.0f));
    // The suffix counts up until a name is free. "Cd" belongs to the writer and "Cd_2" to a point
    // channel, so the strand channel lands on "Cd_3".
    EXPECT_EQ(paramValues<float>(arb, "Cd_3"), std::vector<float>(2, 6.0f));  // Cd_2 is a channel's own name
    EXPECT_EQ(paramValues<float>(arb, "Cd_2"), std::vector<float>(6, 7.0f));
    EXPECT_EQ(usdPrimvarNames({"strandId"}), std::vector<std::string>{"strandId_2"});
}

// Optional data is settled by the first frame: uvs were present there and continue, while colours
// were absent and stay out. Callers whose data changes over time must therefore start with a frame
// that has what they want stored.
TEST(AlembicCurvesWriter, FirstFrameDecidesOptionalData) {
    const std::string path = scratch("first_decides.abc");
    ScalpMesh scalp({Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0)}, {ScalpMesh::Triangle{0, 1, 2}});
    scalp.setCornerUvs({Vec2f(0, 0), Vec2f(1, 0), Vec2f(0, 1)});
    StrandSet rooted = twoStrands();
    // The root lies on triangle 0 with coordinates (1, 0), which selects corner 1 and its uv (1,
    // 0). The first strand should therefore read x = 1.
    rooted.mutableRoots()[0] = StrandRoot{0, 1.0f, 0.0f};
    StrandSet coloured = twoStrands();
    coloured.addStrandChannel("colorR", 1.0f);
    coloured.addStrandChannel("colorG", 1.0f);
    coloured.addStrandChannel("colorB", 1.0f);
    AlembicCurvesWriter::Options options;
    options.vertexUVs = true;
    {
        AlembicCurvesWriter writer(path, "hair", 0.0, 1.0, options);
        writer.writeFrame(rooted, &scalp);
        writer.writeFrame(coloured);  // colours after the first frame: never written
        // A frame without strands still takes its place in time, so three frames are read back and
        // the last has zero strands.
        writer.writeFrame(StrandSet());
        writer.close();
    }
    const std::vector<AlembicCurvesFrame> frames = readAlembicCurves(path, "hair");
    ASSERT_EQ(frames.size(), 3u);
    ASSERT_EQ(frames[0].uvs.size(), 6u);  // one per point
    // The root's uv is repeated along the strand: index 2 is the last point of the first strand
    // and index 3 the first point of the second.
    EXPECT_EQ(frames[0].uvs[2].x, 1.0f);
    EXPECT_EQ(frames[0].uvs[3].x, 0.0f);
    EXPECT_EQ(frames[1].uvs.size(), 6u);  // (0, 0) without a scalp
    EXPECT_EQ(frames[2].strands.strandCount(), 0u);
    const ArchiveReader archive(path);
    const CurvesReader curves(archive.top().child("hair").child("hairShape"));
    EXPECT_EQ(curves.arbGeomParams().findHeader("Cd"), nullptr);
}

// Covers the options that change the geometry on its way to the file: scaling, repair of root
// widths and resampling to a fixed number of points.
TEST(AlembicCurvesWriter, ScaleResampleAndRootWidths) {
    const std::string path = scratch("options.abc");
    StrandSet bare;
    bare.addStrand(1, {Vec3f(0, 0, 0), Vec3f(0, 1, 0)});
    // Strands without widths are accepted. They read back as 2.0 with a scale of 2, which
    // corresponds to a default width of 1.
    bare.mutableWidths().clear();
    StrandSet thin;
    thin.addStrand(2, {Vec3f(0, 0, 0), Vec3f(0, 1, 0), Vec3f(0, 2, 0)}, {0.0f, 0.3f, 0.2f});
    AlembicCurvesWriter::Options options;
    options.scale = 2.0f;
    options.fixRootWidths = true;
    {
        AlembicCurvesWriter writer(path, "hair", 0.0, 1.0, options);
        writer.writeFrame(bare);
        writer.writeFrame(thin);
    }
    const std::vector<AlembicCurvesFrame> frames = readAlembicCurves(path, "hair");
    EXPECT_EQ(frames[0].strands.positions()[1], Vec3f(0, 2, 0));
    EXPECT_EQ(frames[0].strands.widths(), (std::vector<float>{2.0f, 2.0f}));
    // The root width of 0 is replaced by that of the next point, then scaled: 0.3 * 2 = 0.6.
    // Widths are scaled along with the positions.
    EXPECT_FLOAT_EQ(frames[1].strands.widths()[0], 0.6f);
    EXPECT_EQ(bare.positions()[1], Vec3f(0, 1, 0));  // the caller's set is not changed

    const std::string resampled = scratch("resampled.abc");
    AlembicCurvesWriter::Options four;
    four.pointsPerStrand = 4;
    {
        AlembicCurvesWriter writer(resampled, "hair", 0.0, 1.0, four);
        writer.writeFrame(twoStrands());
    }
    // Two strands resampled to 4 points each give 8 points, up from 6.
    EXPECT_EQ(readAlembicCurves(resampled, "hair")[0].strands.pointCount(), 8u);
}

// Options are checked before anything touches the disk, so a refused writer leaves neither a
// temporary file nor a target.
TEST(AlembicCurvesWriter, BadOptionsFailBeforeAFileExists) {
    const std::string path = scratch("refused.abc");
    struct Case {
        float scale;
        uint64_t points;
        const char* message;
    };
    // NaN has its own case because it compares false with everything: a test written as scale <= 0
    // would let it through. Infinity is positive and needs a separate check too.
    for (const Case& c : {Case{0.0f, 0, "the scale must be positive"}, Case{-1.0f, 0, "the scale must be positive"},
                          Case{INFINITY, 0, "the scale must be positive"}, Case{NAN, 0, "the scale must be positive"},
                          Case{1.0f, 1, "strands need at least 2 points"}}) {
        AlembicCurvesWriter::Options options;
        options.scale = c.scale;
        options.pointsPerStrand = c.points;
        EXPECT_EQ(errorOf<AlembicError>([&] { AlembicCurvesWriter(path, "hair", 0.0, 1.0, options); }), c.message);
        EXPECT_FALSE(exists(path + ".tmp"));
    }
    // A time step of zero is refused as a failure to create the file. Searching with rfind from
    // position 0 asks whether the message starts with the given text; the rest of it is left open.
    const std::string created = errorOf<AlembicError>([&] { AlembicCurvesWriter(path, "hair", 0.0, 0.0); });
    EXPECT_EQ(created.rfind("cannot create '" + path + "': ", 0), 0u) << created;
    EXPECT_FALSE(exists(path + ".tmp"));
    EXPECT_FALSE(exists(path));
}

// Each writer names the path once, and refuses a folder when it is made
// rather than when the finished archive would replace it.
TEST(AlembicCurvesWriter, WritersThatCannotStartNameThePathOnce) {
    const std::string missing = scratch("no_such_folder/x.abc");
    const std::string folder = scratch("a_folder.abc");
    // The folder stands exactly where the archive should go. The neighbouring ".tmp" name is still
    // free, so opening the temporary file alone would not reveal the problem; the target itself
    // has to be checked.
    std::filesystem::create_directories(folder);
    const std::function<void(const std::string&)> writers[] = {
        [](const std::string& path) { AlembicCurvesWriter(path, "hair", 0.0, 1.0); },
        [](const std::string& path) { UnrealGroomWriter(path, "groom", "", 0.0, 1.0); },
        [](const std::string& path) { AlembicMeshWriter(path, "m", 0.0, 1.0); },
    };
    for (const auto& make : writers) {
        EXPECT_EQ(errorOf<AlembicError>([&] { make(missing); }),
                  "cannot create '" + missing + "': No such file or directory");
        EXPECT_EQ(errorOf<AlembicError>([&] { make(folder); }), "cannot create '" + folder + "': Is a directory");
        EXPECT_FALSE(exists(folder + ".tmp"));
        EXPECT_TRUE(std::filesystem::is_directory(folder));
    }
}

// Covers how group names become object names, how later frames are matched to the groups of the
// first one, and why grouped and plain frames cannot be mixed in one writer.
TEST(AlembicCurvesWriter, GroupsNameTheirObjects) {
    const std::string path = scratch("groups.abc");
    const StrandSet a = twoStrands(), b = twoStrands(1.0f);
    {
        AlembicCurvesWriter writer(path, "groom", 0.0, 1.0);
        // Both names reduce to "left_side". Here the earlier group gets the plain form and the
        // later one a suffix, even though the later name needed no change. A group with a null
        // strand set still gets its object.
        writer.writeGroups({{"left side", &a, 0}, {"left_side", &b, 8}, {"", nullptr, 0}});
        EXPECT_EQ(writer.objectPaths(),
                  (std::vector<std::string>{"/groom/left_side/left_sideShape", "/groom/left_side_2/left_side_2Shape",
                                            "/groom/group/groupShape"}));
        // Later frames are matched by the group's original name, so "left_side" continues the
        // object left_side_2. "left side" is absent from this call, and a name not seen before,
        // "new", raises no error.
        writer.writeGroups({{"left_side", &a, 0}, {"new", &b, 0}});
        EXPECT_EQ(errorOf<AlembicError>([&] { writer.writeFrame(a); }), "the strands were written in groups");
    }
    const std::vector<AlembicCurvesFrame> second = readAlembicCurves(path, "left_side_2");
    ASSERT_EQ(second.size(), 2u);
    // Two strands at 8 points give 16. The second call passed 0 for this group, yet its frame also
    // has 16 points, so the count from the first call stays in force.
    EXPECT_EQ(second[0].strands.pointCount(), 16u);  // resampled to 8 points by its group
    EXPECT_EQ(second[1].strands.pointCount(), 16u);
    EXPECT_EQ(readAlembicCurves(path, "left_side")[1].strands.strandCount(), 0u);  // missing: an empty sample
    EXPECT_EQ(groupObjectName("guides/main"), "guides_main");
    // The replacement works byte by byte: two bytes outside the permitted set become two
    // underscores.
    EXPECT_EQ(groupObjectName("\xc3\xa9"), "__");

    AlembicCurvesWriter one(scratch("one_group.abc"), "groom", 0.0, 1.0);
    // A single group is laid out like ungrouped strands, and its name does not appear in the path.
    one.writeGroups({{"hair", &a, 0}});
    EXPECT_EQ(one.objectPaths(), std::vector<std::string>{"/groom/groomShape"});
    EXPECT_EQ(errorOf<AlembicError>([&] {
                  // Identical names are an error, unlike names that only meet after their
                  // characters are replaced, because later frames could not tell such groups
                  // apart.
                  AlembicCurvesWriter(scratch("dup.abc"), "g", 0.0, 1.0).writeGroups({{"x", &a, 0}, {"x", &b, 0}});
              }),
              "two groups named 'x'");
    AlembicCurvesWriter plain(scratch("plain.abc"), "groom", 0.0, 1.0);
    plain.writeFrame(a);
    EXPECT_EQ(errorOf<AlembicError>([&] {
                  plain.writeGroups({{"hair", &a, 0}});
              }),
              "the strands were written without groups");
}

// The rule of every curves writer: a point or width that is not finite is
// refused before anything is written, and the writer stays usable. Walks the
// system's own layout and the Unreal groom layout, plain and grouped, strands
// and guides.
TEST(AlembicCurvesWriter, PointsAndWidthsThatAreNotFiniteAreRefused) {
    const std::string path = scratch("not_finite.abc"), unrealPath = scratch("not_finite_unreal.abc");
    const StrandSet good = twoStrands();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Six broken sets, each paired with its message. The bad strand is added after the two good
    // ones, so it is number 2 counting from zero; the message gives that position and not the id
    // 11.
    std::vector<std::pair<StrandSet, std::string>> cases;
    for (const Vec3f bad : {Vec3f(nan, 0, 0), Vec3f(0, INFINITY, 0), Vec3f(0, 0, -INFINITY)}) {
        cases.emplace_back(good, "a point of strand 2 is not finite");
        cases.back().first.addStrand(11, {Vec3f(0, 0, 0), bad}, {0.1f, 0.1f});
    }
    for (const float bad : {nan, INFINITY, -INFINITY}) {
        cases.emplace_back(good, "a width of strand 2 is not finite");
        cases.back().first.addStrand(11, {Vec3f(0, 0, 0), Vec3f(0, 1, 0)}, {0.1f, bad});
    }
    {
        // The four writers are shared by all the cases, so each has to survive a row of refusals
        // before it receives its single good frame.
        AlembicCurvesWriter writer(path, "groom", 0.0, 1.0 / 24.0);
        AlembicCurvesWriter grouped(scratch("not_finite_groups.abc"), "groom", 0.0, 1.0 / 24.0);
        UnrealGroomWriter unreal(unrealPath, "groom", "hair", 0.0, 1.0 / 24.0);
        UnrealGroomWriter unrealGrouped(scratch("not_finite_unreal_groups.abc"), "groom", "", 0.0, 1.0 / 24.0);
        for (const auto& c : cases) {
            const StrandSet& broken = c.first;
            const std::string& message = c.second;
            EXPECT_EQ(errorOf<AlembicError>([&] { writer.writeFrame(broken); }), message);
            EXPECT_EQ(errorOf<AlembicError>([&] {
                          // The broken group comes second on purpose. If groups were checked and
                          // written one at a time, "a" would already have a sample when "b" is
                          // refused.
                          grouped.writeGroups({{"a", &good, 0}, {"b", &broken, 0}});
                      }),
                      "group 'b': " + message);
            EXPECT_EQ(errorOf<AlembicError>([&] { unreal.writeFrame(broken, &good); }), message);
            EXPECT_EQ(errorOf<AlembicError>([&] { unreal.writeFrame(good, &broken); }), "guides: " + message);
            EXPECT_EQ(errorOf<AlembicError>([&] {
                          unrealGrouped.writeGroups({{1, "a", &good, &good}, {2, "b", &broken, nullptr}});
                      }),
                      "group 'b': " + message);
            // Prefixes are nested from the outside in: first the group, then "guides: " if the
            // guides are at fault, then the point or width message.
            EXPECT_EQ(errorOf<AlembicError>([&] {
                          unrealGrouped.writeGroups({{1, "a", &good, &broken}, {2, "b", &good, nullptr}});
                      }),
                      "group 'a': guides: " + message);
        }
        writer.writeFrame(good);
        grouped.writeGroups({{"a", &good, 0}, {"b", &good, 0}});
        unreal.writeFrame(good, &good);
        unrealGrouped.writeGroups({{1, "a", &good, &good}, {2, "b", &good, nullptr}});
        // A count of 1 shows that none of the refused frames was counted. The files are read
        // afterwards to confirm that no sample was left behind either.
        EXPECT_EQ(writer.frameCount(), 1u);
        EXPECT_EQ(grouped.frameCount(), 1u);
        EXPECT_EQ(unreal.frameCount(), 1u);
        EXPECT_EQ(unrealGrouped.frameCount(), 1u);
    }
    const std::vector<AlembicCurvesFrame> frames = readAlembicCurves(path, "groom");
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].strands.positions(), good.positions());
    const ArchiveReader archive(unrealPath);
    for (const char* object : {"strands", "guides"}) {
        const CurvesReader curves(archive.top().child("groom").child(object));
        ASSERT_EQ(curves.sampleCount(), 1u) << object;
        EXPECT_EQ(curves.vertexCounts(0), (std::vector<int32_t>{3, 3})) << object;
        for (const float v : curves.positions(0)) EXPECT_TRUE(std::isfinite(v)) << object;
    }
}

// Each case damages a copy of one valid mesh in one place and expects the message to name the
// first bad triangle or vertex.
TEST(AlembicCurvesWriter, BrokenScaleMeshesAreRefused) {
    ScaleMesh good;
    // Ten vertices but only one triangle: vertices 3 to 9 belong to no triangle, and they are
    // still checked.
    good.points.assign(10, Vec3f());
    good.normals.assign(10, Vec3f(0, 0, 1));
    good.uvs.assign(10, Vec2f());
    good.colors.assign(10, Vec3f());
    good.triangles = {0, 1, 2};
    good.scales.resize(1);
    good.scales[0].triangleCount = 1;
    struct Case {
        std::function<void(ScaleMesh&)> damage;
        const char* message;
    };
    // Indices in the messages count from zero. Index 10 is one past the end of 10 vertices, and
    // cutting the colours to 4 leaves vertices 0 to 3 covered, so vertex 4 is the first without
    // one.
    const Case cases[] = {
        {[](ScaleMesh& m) { m.triangles[1] = 10; }, "cannot write the scales: triangle 0 names vertex 10 of 10"},
        {[](ScaleMesh& m) { m.normals.pop_back(); }, "cannot write the scales: vertex 9 has no normal"},
        {[](ScaleMesh& m) { m.uvs.clear(); }, "cannot write the scales: vertex 0 has no uv"},
        {[](ScaleMesh& m) { m.colors.resize(4); }, "cannot write the scales: vertex 4 has no colour"},
        {[](ScaleMesh& m) { m.points[3].y = NAN; }, "cannot write the scales: vertex 3 is not finite"},
        {[](ScaleMesh& m) { m.normals[5].z = INFINITY; }, "cannot write the scales: vertex 5 is not finite"},
        {[](ScaleMesh& m) { m.uvs[0].x = -INFINITY; }, "cannot write the scales: vertex 0 is not finite"},
        {[](ScaleMesh& m) { m.colors[9].x = NAN; }, "cannot write the scales: vertex 9 is not finite"},
    };
    for (const Case& c : cases) {
        const std::string path = scratch("broken_scales.abc");
        {
            AlembicCurvesWriter writer(path, "groom", 0.0, 1.0);
            ScaleMesh broken = good;
            c.damage(broken);
            EXPECT_EQ(errorOf<AlembicError>([&] { writer.writeFrame(twoStrands(), nullptr, &broken); }), c.message);
            // The strands of the refused frame were valid, but they are not written either: the
            // scales are checked before any part of the frame goes out. Otherwise the curves would
            // hold one more sample than the scales.
            EXPECT_EQ(writer.frameCount(), 0u);
            writer.writeFrame(twoStrands(), nullptr, &good);
        }
        // The refused frame left nothing behind: the curves and the scales
        // hold the one good frame each.
        const ArchiveReader archive(path);
        const ObjectReader groom = archive.top().child("groom");
        EXPECT_EQ(CurvesReader(groom.child("groomShape")).sampleCount(), 1u) << c.message;
        EXPECT_EQ(PolyMeshReader(groom.child("scales").child("scalesShape")).sampleCount(), 1u) << c.message;
    }
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

using namespace abctest;

// Runs the same failure through the curves, groom and mesh writers: the target becomes unusable
// after construction, so the check made at construction cannot catch it.
TEST(AlembicWriters, FailedMoveOverAnOldTargetRemovesTheTemporaryFile) {
    // A folder put in the target's place after the writer is made: the move
    // at close fails.
    const std::string path = scratch("occupied.abc");
    // The inner folder makes the target non-empty, so it cannot simply be replaced by the finished
    // file.
    const auto occupy = [&] { std::filesystem::create_directories(std::filesystem::path(path) / "inside"); };
    const std::string expected = "cannot replace '" + path + "': ";
    const std::vector<std::function<void()>> writers = {
        [&] {
            AlembicCurvesWriter writer(path, "hair", 0.0, 1.0);
            writer.writeFrame(twoStrands());
            occupy();
            // Closing explicitly lets the failure reach errorOf as an exception. Destructors are
            // noexcept by default, so one could not report it this way.
            writer.close();
        },
        [&] {
            UnrealGroomWriter writer(path, "groom", "hair", 0.0, 1.0);
            writer.writeFrame(twoStrands());
            occupy();
            writer.close();
        },
        [&] {
            AlembicMeshWriter writer(path, "scalp", 0.0, 1.0);
            writer.writeFrame(ScalpMesh({Vec3f(), Vec3f(1, 0, 0), Vec3f(0, 1, 0)}, {ScalpMesh::Triangle{0, 1, 2}}));
            occupy();
            writer.close();
            EXPECT_EQ(writer.frameCount(), 0u);
        },
    };
    for (const auto& write : writers) {
        std::filesystem::remove(path + ".tmp");
        // All three writers share one path, so the folder left by the previous round has to go
        // first. Otherwise the next constructor would refuse it and the move at close would never
        // be tried.
        std::filesystem::remove_all(path);
        const std::string message = errorOf<AlembicError>(write);
        EXPECT_EQ(message.rfind(expected, 0), 0u) << message;
        // The old target is whole, so the temporary goes.
        EXPECT_FALSE(exists(path + ".tmp"));
        EXPECT_TRUE(std::filesystem::is_directory(path));
    }
}

}  // namespace
}  // namespace quorvane

/*
 * Exercises GameCurvesWriter by writing small archives into a temporary folder and checking three
 * things: the per-object report, the curves read back with AlembicCurvesReader, and the bytes on
 * disk. Most tests follow the same path of open, writeFrame, close and then inspection, while one
 * leaves out close on purpose. strandsOf supplies plain hair with predictable point counts, and
 * hairAndFeather supplies a mix of hair, shaft and barbs with the channels that grouping and shaft
 * removal depend on.
 */
#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/cards/feather_layer.h>
#include <quorvane/game_export/game_curves_writer.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <unistd.h>

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using Options = GameCurvesWriter::Options;

// Gives a path at which no file exists yet, so a later existence check speaks for the test itself.
// The folder is created on the first call and shared by the whole process; the process id in its
// name keeps test runs in parallel apart.
fs::path scratch(const std::string& name) {
    static const fs::path folder = [] {
        fs::path p = fs::temp_directory_path() / ("qv_game_curves_" + std::to_string(::getpid()));
        // Process ids are reused, so a folder left by an earlier run may carry the same name.
        fs::remove_all(p);
        fs::create_directories(p);
        return p;
    }();
    // Constructed after folder and therefore destroyed before it, which is why the destructor can
    // still read the path at exit. Swapping the two declarations would break that.
    static const struct Cleanup {
        ~Cleanup() {
            // The error_code overload keeps a failed removal from throwing out of a destructor,
            // which would end the process.
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    } cleanup;
    fs::remove(folder / name);
    return folder / name;
}

// Binary mode keeps the bytes untranslated. A file that cannot be opened gives an empty string, so
// a caller comparing two results should first check that one is not empty.
std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Strands of `points` points each (strand i of points + i % extra points).
StrandSet strandsOf(std::size_t count, std::size_t points, std::size_t extra = 1) {
    // strandsOf(10, 4, 3) gives point counts 4, 5, 6, 4, 5 and so on, so the smallest is 4 and the
    // largest 6. With the default extra of 1, i % 1 is 0 and each strand has exactly `points`
    // points.
    StrandSet strands;
    for (std::size_t i = 0; i < count; ++i) {
        std::vector<Vec3f> line;
        const std::size_t n = points + i % extra;
        // Roots lie on a grid 100 strands wide, so that no two share a place: strand 250 stands at
        // x 0.5 and z 0.02.
        for (std::size_t k = 0; k < n; ++k) line.push_back({float(i % 100) * 0.01f, float(k) * 0.1f, float(i / 100) * 0.01f});
        strands.addStrand(i + 1, line);
    }
    return strands;
}

// Each case starts from default options, applies one edit and compares the whole message; an empty
// message means the options are accepted. The accepted limits 2 and 4096 are paired with the
// refused neighbours 1 and 4097.
TEST(GameCurvesOptions, ChecksInOrderWithTheirMessages) {
    struct Case {
        const char* label;
        std::function<void(Options&)> edit;
        const char* message;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<Case> cases = {
        {"defaults", [](Options&) {}, ""},
        {"density 0", [](Options& o) { o.barbDensity = 0.0f; }, "the barb density must be above 0 and at most 1"},
        {"density 1.5", [](Options& o) { o.barbDensity = 1.5f; }, "the barb density must be above 0 and at most 1"},
        {"density NaN", [](Options& o) { o.barbDensity = std::nanf(""); },
         "the barb density must be above 0 and at most 1"},
        {"width scale", [](Options& o) { o.barbWidthScale = 0.0f; }, "the barb width scale must be positive"},
        {"scale", [](Options& o) { o.scale = -1.0f; }, "the scale must be positive"},
        {"points 1", [](Options& o) { o.pointsPerStrand = 1; }, "points per strand must be 0 or 2 to 4096"},
        {"points 4097", [](Options& o) { o.pointsPerStrand = 4097; }, "points per strand must be 0 or 2 to 4096"},
        {"points 2", [](Options& o) { o.pointsPerStrand = 2; }, ""},
        {"points 4096", [](Options& o) { o.pointsPerStrand = 4096; }, ""},
        {"barb points", [](Options& o) { o.barbPoints = 1; }, "barb points must be 0 or 2 to 4096"},
        {"up y", [](Options& o) { o.upAxis = "y"; }, "the up axis must be Y or Z"},
        {"up Z", [](Options& o) { o.upAxis = "Z"; }, ""},
        {"cm infinite", [=](Options& o) { o.centimetersPerUnit = inf; }, "the centimeters per unit must be positive"},
        {"cm 0", [](Options& o) { o.centimetersPerUnit = 0.0; }, "the centimeters per unit must be positive"},
        {"first wins",
         [](Options& o) {
             // Both values are bad, and the scale is tested before the axis, so its message is the
             // one returned.
             o.scale = 0.0f;
             o.upAxis = "X";
         },
         "the scale must be positive"},
    };
    for (const Case& c : cases) {
        Options options;
        c.edit(options);
        EXPECT_EQ(options.check(), c.message) << c.label;
    }

    Options bad;
    // Lower case is refused, since the axis is compared exactly.
    bad.upAxis = "y";
    bad.mode = 1;  // checked in either layout
    const fs::path path = scratch("refused.abc");
    try {
        GameCurvesWriter::open(path.string(), "hair", 0.0, 1.0 / 24.0, bad);
        // Reached if open does not throw; without it a missing exception would pass unnoticed.
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "the up axis must be Y or Z");
    }
    // The refusal has to come before an archive writer gets the path, so not even an empty file
    // may appear.
    EXPECT_FALSE(fs::exists(path));
}

// Writes the same strands twice to show that the report comes from the first frame and does not
// grow with the second, while frames counts both.
TEST(GameCurvesWriter, UnrealWithoutGroupsReportsOneUnnamedObject) {
    const fs::path path = scratch("unreal.abc");
    auto writer = GameCurvesWriter::open(path.string(), "hair", 0.0, 1.0 / 24.0, Options());
    // Point counts run 4, 5, 6 and repeat. With pointsPerStrand left at 0 the report has to scan
    // them, which gives the 4 and 6 expected below.
    const StrandSet strands = strandsOf(10, 4, 3);
    writer->writeFrame(strands, nullptr, nullptr);
    writer->writeFrame(strands, nullptr, nullptr);
    writer->close();
    EXPECT_EQ(writer->frames(), 2u);
    ASSERT_EQ(writer->objects().size(), 1u);
    const GameCurvesObject& o = writer->objects()[0];
    EXPECT_EQ(o.object, "");
    EXPECT_EQ(o.group, "hair");
    EXPECT_EQ(o.groupId, 0);
    EXPECT_FALSE(o.feathers);
    EXPECT_EQ(o.strands, 10u);
    EXPECT_EQ(o.pointsPerStrand, 0u);
    EXPECT_EQ(o.minPoints, 4u);
    EXPECT_EQ(o.maxPoints, 6u);
    AlembicCurvesReader reader(path.string(), "");
    EXPECT_EQ(reader.curvesAt(0.0).strandCount(), 10u);
}

// Relies on the default maxStrandsPerGroup of 50000: one group of 150000 strands must come out as
// three full parts, named with a running number from 0.
TEST(GameCurvesWriter, UnityGroupsAreSplitAtTheLimit) {
    const fs::path path = scratch("unity_groups.abc");
    Options options;
    options.mode = 1;
    options.groups = "groupId";
    auto writer = GameCurvesWriter::open(path.string(), "hair", 0.0, 1.0 / 24.0, options);
    StrandSet strands = strandsOf(150000, 2);
    // Puts every strand in group 0, so the three objects can come from the limit alone and all
    // report id 0.
    strands.addStrandChannel("groupId", 0.0f);
    writer->writeFrame(strands, nullptr, nullptr);
    writer->close();
    ASSERT_EQ(writer->objects().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const GameCurvesObject& o = writer->objects()[i];
        EXPECT_EQ(o.group, "hair_" + std::to_string(i));
        EXPECT_EQ(o.strands, 50000u);
        EXPECT_EQ(o.groupId, 0);
        // Looks for the group name inside the object path, as the rest of that path is the archive
        // writer's choice.
        EXPECT_NE(o.object.find("hair_" + std::to_string(i)), std::string::npos) << o.object;
        EXPECT_EQ(o.minPoints, 2u);
    }
    AlembicCurvesReader reader(path.string(), "");
    EXPECT_EQ(reader.curvesAt(0.0).strandCount(), 150000u);
}

// Runs once with the strands' own counts and once with a fixed count of 8, reusing the same file
// name because scratch removes the earlier file.
TEST(GameCurvesWriter, UnityReportsFixedOrRealPointCounts) {
    for (uint64_t pointsPerStrand : {uint64_t(0), uint64_t(8)}) {
        const fs::path path = scratch("unity_points.abc");
        Options options;
        options.mode = 1;
        options.pointsPerStrand = pointsPerStrand;
        auto writer = GameCurvesWriter::open(path.string(), "fur", 0.0, 1.0 / 24.0, options);
        // The six strands have 3, 4, 5, 6, 3 and 4 points, hence 3 and 6 when no fixed count is
        // set.
        writer->writeFrame(strandsOf(6, 3, 4), nullptr, nullptr);
        writer->close();
        ASSERT_EQ(writer->objects().size(), 1u);
        const GameCurvesObject& o = writer->objects()[0];
        EXPECT_EQ(o.group, "fur");
        EXPECT_FALSE(o.object.empty());
        EXPECT_EQ(o.pointsPerStrand, pointsPerStrand);
        EXPECT_EQ(o.minPoints, pointsPerStrand ? 8u : 3u);
        EXPECT_EQ(o.maxPoints, pointsPerStrand ? 8u : 6u);
        const StrandSet back = AlembicCurvesReader(path.string(), "").curvesAt(0.0);
        ASSERT_EQ(back.strandCount(), 6u);
        // Checks the archive as well as the report: strand 0 has 3 points going in and must have 8
        // in the file when the count is fixed.
        EXPECT_EQ(back.strandPointCount(0), pointsPerStrand ? 8u : 3u);
    }
}

// Two hair strands (group 0) and one feather (group 2, named by its layer):
// a shaft and `barbs` barbs.
StrandSet hairAndFeather(std::size_t barbs, bool layerGeometry) {
    StrandSet strands;
    std::vector<float> feather, shaft, group;
    // Adds a strand and its three channel values together, so the vectors stay as long as the
    // strand count and can be assigned to the channels whole.
    auto add = [&](float featherId, float isShaft, float groupId, float x) {
        strands.addStrand(strands.strandCount() + 1, {Vec3f(x, 0, 0), Vec3f(x, 0.5f, 0), Vec3f(x, 1, 0)});
        feather.push_back(featherId);
        shaft.push_back(isShaft);
        group.push_back(groupId);
    };
    // A feather id of -1 marks hair that belongs to no feather; the shaft and barbs share feather
    // 0 and group 2.
    add(-1, 0, 0, 0.0f);
    add(-1, 0, 0, 0.1f);
    add(0, 1, 2, 0.2f);
    for (std::size_t i = 0; i < barbs; ++i) add(0, 0, 2, 0.3f + 0.001f * float(i));
    strands.addStrandChannel("featherId", 0.0f) = feather;
    strands.addStrandChannel("isShaft", 0.0f) = shaft;
    strands.addStrandChannel("groupId", 0.0f) = group;
    auto layer = std::make_shared<FeatherLayer>();
    // Matches the groupId of the feather's strands, which is how that group gets the name wing
    // instead of the object's name.
    layer->groupId = 2;
    layer->groupName = "wing";
    // Samples give the layer geometry, the condition under which an unset shafts option removes
    // the shafts.
    if (layerGeometry) layer->samples.resize(3);
    strands.addFeatherLayer(layer);
    return strands;
}

// Two hairs, one shaft and four barbs make 7 strands, or 6 once the shaft is gone. The first two
// cases leave the option unset and follow the layer; the last two set it against what the layer
// would choose, and the option must win.
TEST(GameCurvesWriter, ShaftsFollowTheOptionOrTheLayers) {
    struct Case {
        std::optional<bool> shafts;
        bool layerGeometry;
        uint64_t strands;
    };
    for (const Case& c : {Case{std::nullopt, false, 7}, Case{std::nullopt, true, 6}, Case{false, false, 6},
                          Case{true, true, 7}}) {
        const fs::path path = scratch("shafts.abc");
        Options options;
        options.mode = 1;
        options.shafts = c.shafts;
        auto writer = GameCurvesWriter::open(path.string(), "bird", 0.0, 1.0 / 24.0, options);
        writer->writeFrame(hairAndFeather(4, c.layerGeometry), nullptr, nullptr);
        writer->close();
        ASSERT_EQ(writer->objects().size(), 1u);
        EXPECT_EQ(writer->objects()[0].strands, c.strands) << c.layerGeometry;
        // Removing the shaft must not clear the flag, because the barbs remain.
        EXPECT_TRUE(writer->objects()[0].feathers);
    }
}

// Combines grouping, thinning and both kinds of guides. The hair group takes the caller's guides;
// the wing group takes a copy of its own shaft, made before shafts = false removes it.
TEST(GameCurvesWriter, UnrealGroupsWithFeatherGuidesAndThinnedBarbs) {
    const fs::path path = scratch("unreal_groups.abc");
    Options options;
    options.groups = "groupId";
    options.featherGuides = true;
    options.shafts = false;
    options.barbDensity = 0.5f;
    auto writer = GameCurvesWriter::open(path.string(), "bird", 0.0, 1.0 / 24.0, options);
    const StrandSet guides = strandsOf(2, 3);
    writer->writeFrame(hairAndFeather(400, false), &guides, nullptr);
    writer->close();
    ASSERT_EQ(writer->objects().size(), 2u);
    const GameCurvesObject& hair = writer->objects()[0];
    const GameCurvesObject& wing = writer->objects()[1];
    // No layer names group 0, so it falls back to the object name given to open.
    EXPECT_EQ(hair.group, "bird");
    EXPECT_EQ(hair.groupId, 0);
    EXPECT_FALSE(hair.feathers);
    EXPECT_EQ(hair.strands, 2u);
    EXPECT_EQ(wing.group, "wing");
    EXPECT_EQ(wing.groupId, 2);
    EXPECT_TRUE(wing.feathers);
    EXPECT_GT(wing.strands, 120u);  // about half of 400 barbs, the shaft dropped
    EXPECT_LT(wing.strands, 280u);
    EXPECT_EQ(wing.object, "");
    EXPECT_TRUE(fs::exists(path));
}

// A cancelled export destroys its writer unclosed: the good archive already
// at the target stays byte for byte and no temporary is left.
TEST(GameCurvesWriter, DestroyedUnclosedLeavesTheTargetAsItWas) {
    // Both layouts have their own abandon path, so each is tried.
    for (int32_t mode : {0, 1}) {
        const fs::path path = scratch("kept.abc");
        Options options;
        options.mode = mode;
        {
            // The inner block destroys the finished writer before the file is read.
            auto good = GameCurvesWriter::open(path.string(), "hair", 0.0, 1.0 / 24.0, options);
            good->writeFrame(strandsOf(3, 4), nullptr, nullptr);
            good->close();
        }
        const std::string before = readBytes(path);
        // Without this check, two unreadable files would compare equal below and the test would
        // prove nothing.
        ASSERT_FALSE(before.empty());
        {
            auto cancelled = GameCurvesWriter::open(path.string(), "hair", 0.0, 1.0 / 24.0, options);
            // Different strands from the good archive, so a replaced file would show in the bytes.
            // The writer is then destroyed without close.
            cancelled->writeFrame(strandsOf(7, 5), nullptr, nullptr);
        }
        EXPECT_EQ(readBytes(path), before) << mode;
        EXPECT_FALSE(fs::exists(path.string() + ".tmp")) << mode;
    }
}

// Both layouts keep the curves writers' rule: a point or width that is not
// finite, in the strands or (Unreal) the guides, refuses the frame before
// anything is written; the writer stays usable and the next good frame is the
// first.
TEST(GameCurvesWriter, PointsAndWidthsThatAreNotFiniteAreRefusedInEitherLayout) {
    // badGuides picks which set is spoilt and badWidth whether a width or a point is. In the
    // grouped cases the message also names the group, which is 'hair' since no layer names it.
    struct Case {
        int32_t mode;
        const char* groups;
        bool badGuides;
        bool badWidth;
        const char* message;
    };
    const Case cases[] = {
        {0, "", false, false, "a point of strand 3 is not finite"},
        {0, "", true, false, "guides: a point of strand 2 is not finite"},
        {0, "groupId", false, false, "group 'hair': a point of strand 3 is not finite"},
        {0, "groupId", true, false, "group 'hair': guides: a point of strand 2 is not finite"},
        {1, "", false, false, "a point of strand 3 is not finite"},
        {1, "groupId", false, false, "group 'hair': a point of strand 3 is not finite"},
        {0, "", false, true, "a width of strand 3 is not finite"},
        {0, "", true, true, "guides: a width of strand 2 is not finite"},
        {0, "groupId", false, true, "group 'hair': a width of strand 3 is not finite"},
        {0, "groupId", true, true, "group 'hair': guides: a width of strand 2 is not finite"},
        {1, "", false, true, "a width of strand 3 is not finite"},
        {1, "groupId", false, true, "group 'hair': a width of strand 3 is not finite"},
    };
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (const Case& c : cases) {
        const std::string label = std::to_string(c.mode) + " '" + c.groups + "' " + (c.badGuides ? "guides" : "") +
                                  (c.badWidth ? " width" : "");
        const fs::path path = scratch("not_finite.abc");
        Options options;
        options.mode = c.mode;
        options.groups = c.groups;
        // The bad strand is appended last and messages count from 0: after 3 good strands it is
        // strand 3, after 2 guides it is strand 2.
        StrandSet good = strandsOf(3, 4), broken = good, guides = strandsOf(2, 3), brokenGuides = guides;
        StrandSet& spoilt = c.badGuides ? brokenGuides : broken;
        // The width case keeps its points finite, so that the width check is the one to answer.
        if (c.badWidth)
            spoilt.addStrand(99, {Vec3f(0, 0, 0), Vec3f(0, 1, 0)}, {nan, inf});
        else
            spoilt.addStrand(99, {Vec3f(0, 0, 0), Vec3f(nan, inf, 0)});
        // Every strand lands in group 0, so the grouped cases have a single group.
        good.addStrandChannel("groupId", 0.0f);
        broken.addStrandChannel("groupId", 0.0f);
        auto writer = GameCurvesWriter::open(path.string(), "hair", 0.0, 1.0 / 24.0, options);
        try {
            // When the strands are the spoilt set, brokenGuides is an untouched copy of the good
            // guides, so the error can have one source.
            writer->writeFrame(broken, &brokenGuides, nullptr);
            ADD_FAILURE() << label << ": no error";
        } catch (const AlembicError& e) {
            EXPECT_STREQ(e.what(), c.message) << label;
        }
        EXPECT_EQ(writer->frames(), 0u) << label;
        // The same writer is used again on purpose: a refused frame must leave it able to take a
        // good one, which then counts as frame 1.
        writer->writeFrame(good, &guides, nullptr);
        writer->close();
        EXPECT_EQ(writer->frames(), 1u) << label;
        const StrandSet back = AlembicCurvesReader(path.string(), "").curvesAt(0.0);
        EXPECT_EQ(back.strandCount(), c.mode == 0 ? 5u : 3u) << label;  // Unreal: the 2 guides too
        for (const Vec3f& p : back.positions())
            EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << label;
    }
}

}  // namespace
}  // namespace quorvane

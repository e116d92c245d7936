// evaluateCurves: the file and its folders, the rate and the density, the
// motion keys, and what a groom the procedural does not render gives.

#include "render_curves.h"
#include "test_grooms.h"
#include "groom/published_frame_files.h"
#include "groom/published_scalp_cache.h"
#include "procedural_startup.h"
#include "alembic_io/curves_archive_test_support.h"
#include "foundation/text/publishing_versions.h"
#include "foundation/text/swapping_working_folder.h"

#include <ri.h>
#include <ristandin/recorder.h>

#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/graph/frame_time.h>
#include <quorvane/groom/groom_scene.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>

#include <unistd.h>

namespace quorvane::renderman {
namespace {

using ristandin::CallKind;
using ristandin::Severity;

// Few strands: many evaluations per test.
constexpr double kSparse = 4.0;

// The recorder of RenderMan calls and messages is shared state, so it is emptied on both sides of
// each test: the tests count messages from zero and index calls from the start. The two groom
// paths are made once and shared by the tests, which therefore read those files and write their
// changed copies elsewhere.
class EvaluateCurvesTest : public ::testing::Test {
protected:
    void SetUp() override { ristandin::reset(); }
    void TearDown() override { ristandin::reset(); }

    // The gusting wind makes this groom depend on the frame, so the tests of the rate and of the
    // motion keys can tell one time from another.
    static const std::string& windy() {
        static const std::string path =
            test::patchVariant("windy", kSparse, {test::node("wind", "Wind", {{"strength", 0.6}, {"gust", 0.8}})});
        return path;
    }
    // No node is added here, which makes this the plain groom whose graph other tests parse, alter
    // and write under a name of their own.
    static const std::string& sparse() {
        static const std::string path = test::patchVariant("sparse", kSparse, {});
        return path;
    }
};

// An empty string means the evaluation succeeded. The curves are thrown away but the messages stay
// in the recorder, and a caller that wants the curves as well evaluates a second time.
std::string errorOf(const ProceduralData& data) {
    try {
        evaluateCurves(data);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// The reference the keys are held against: it opens the groom in a scene of its own and asks for
// one time, with no version hold and no length scale. The tests compare its floats for exact
// equality, so the frame must be summed in double as the evaluation sums it.
std::vector<float> pointsAt(const std::string& path, double frame, double rate, float density = 1.0f) {
    GroomScene scene(path);
    const auto strands = scene.strandsAt(frameToSeconds(frame, rate), density);
    std::vector<float> points(strands->pointCount() * 3);
    std::memcpy(points.data(), strands->positions().data(), points.size() * sizeof(float));
    return points;
}

TEST_F(EvaluateCurvesTest, TheFileNameIsExpandedAndMustNotBeEmpty) {
    setenv("QV_RMAN_TEST_EXAMPLES", QUORVANE_EXAMPLES_DIR, 1);
    // A variable that is set but empty leaves an empty path after expansion, so it has to fail
    // with the same words as an empty file name.
    setenv("QV_RMAN_TEST_EMPTY", "", 1);
    unsetenv("QV_RMAN_TEST_UNSET");
    for (const char* name : {"$QV_RMAN_TEST_EXAMPLES/patch/patch.groom", "${QV_RMAN_TEST_EXAMPLES}/patch/patch.groom",
                             "%QV_RMAN_TEST_EXAMPLES%/patch/patch.groom"}) {
        ProceduralData data = test::dataFor(name);
        data.density = 0.05f;
        EXPECT_GT(evaluateCurves(data)->pointCount, 0u) << name;
        // The colon after the path ties the match to the start of the statistics line, which
        // prints the expanded path and not the name as it was given.
        EXPECT_EQ(ristandin::countMessages(Severity::Info, std::string(QUORVANE_EXAMPLES_DIR) + "/patch/patch.groom: "),
                  1u)
            << "the statistics name the expanded path";
        // Messages add up over the loop, so without this the second spelling would count two.
        ristandin::reset();
    }
    EXPECT_EQ(errorOf(test::dataFor("")), "no filename");
    EXPECT_EQ(errorOf(test::dataFor("$QV_RMAN_TEST_EMPTY")), "no filename");
    // The name goes on to the opening of the file with the variable still in it, and that failure
    // quotes it.
    EXPECT_NE(errorOf(test::dataFor("$QV_RMAN_TEST_UNSET/a.groom")).find("$QV_RMAN_TEST_UNSET/a.groom"),
              std::string::npos)
        << "an unset variable stays as written";
}

TEST_F(EvaluateCurvesTest, SearchPathsAreAppendedToTheFilesOwn) {
    // A groom that references the patch by its bare name.
    GroomFile file = readGroomFile(test::patchPath());
    // The whole graph gives way to one Reference node, so every strand has to come through the
    // search path.
    file.data.graphJson =
        R"({"version": 1, "nodes": [{"name": "ref", "type": "Reference", "params": {"path": "patch.groom"}}],
            "connections": [], "output": "ref"})";
    const std::string path =
        std::string(QUORVANE_TEST_OUTPUT_DIR) + "/referencing_" + std::to_string(getpid()) + ".groom";
    writeGroomFile(path, file);
    const std::string folder = std::string(QUORVANE_EXAMPLES_DIR) + "/patch";
    ProceduralData data = test::dataFor(path);
    data.density = 0.05f;
    // An error and an empty result both count as not found, since either one gives 0 here.
    const std::size_t missing = errorOf(data).empty() ? evaluateCurves(data)->pointCount : 0;
    EXPECT_EQ(missing, 0u) << "not found without the folder";
    // The good folder stands last, first and between empty entries, so neither an empty entry nor
    // a folder that does not exist may end the search.
    for (const std::string& paths : {"/no/such/folder;;" + folder, folder + ";;/no/such/folder", ";" + folder + ";"}) {
        data.searchPaths = paths;
        EXPECT_GT(evaluateCurves(data)->pointCount, 0u) << paths;
    }
}

// A groom in p whose widths come from an image in its folder, read from
// there by a bare name as by every other, and an image found through the
// procedural's own relative search path, which counts from the working
// folder, not the groom's.
TEST_F(EvaluateCurvesTest, AGroomsRelativeNamesCountFromItsFolderHoweverItIsNamed) {
    namespace fs = std::filesystem;
    // The process id keeps test runs that go on side by side out of each other's folder, and the
    // removal clears what an earlier process of the same id left.
    const fs::path base = fs::path(QUORVANE_TEST_OUTPUT_DIR) / ("relative_names_" + std::to_string(getpid()));
    fs::remove_all(base);
    for (const char* folder : {"p/textures", "extra"}) fs::create_directories(base / folder);
    // Writes a binary PGM of 4 by 4 pixels that all have one value, so the width read from it does
    // not depend on where a strand samples it: 200 gives 200 / 255, about 0.784.
    const auto gray = [&](const char* name, unsigned char value) {
        std::ofstream(base / name, std::ios::binary) << "P5\n4 4\n255\n" << std::string(16, static_cast<char>(value));
    };
    gray("p/textures/w.pgm", 200);
    gray("extra/x.pgm", 100);
    // Followed by the file system, link/../.. climbs from p/textures to the base folder. Shortened
    // as text alone it would climb one folder above the base and miss extra.
    fs::create_directory_symlink(base / "p/textures", base / "link");
    // Each row pairs a way of naming the groom with the grey its root width must show: 200 is the
    // picture in the groom's own folder, 100 the one in extra.
    const struct {
        std::string texture, workingFolder, name, searchPaths;
        float root;
    } reads[] = {{"textures/w.pgm", "p", "hero.groom", "", 200.0f},
                 {"textures/w.pgm", "p", "./hero.groom", "", 200.0f},
                 {"textures/w.pgm", "extra", (base / "p/hero.groom").string(), "", 200.0f},
                 {"x.pgm", "", "p/hero.groom", "extra", 100.0f},
                 // link is p/textures: its "../.." is the working folder, as opening the name finds it.
                 {"x.pgm", "", "p/hero.groom", "link/../../extra", 100.0f}};
    const fs::path before = fs::current_path();
    for (const auto& read : reads) {
        GroomFile file = readGroomFile(sparse());
        nlohmann::json graph = nlohmann::json::parse(file.data.graphJson);
        for (nlohmann::json& node : graph["nodes"])
            if (node["name"] == "width") node["params"]["width"] = {{"texture", read.texture}};
        file.data.graphJson = graph.dump();
        // No folder of this name is created, so the groom's own search path finds nothing and the
        // folders appended from the procedural have to be used.
        file.searchPaths = {"assets"};
        writeGroomFile((base / "p/hero.groom").string(), file);
        // This must come before the evaluation, which takes the working folder once at its start.
        // An empty entry leaves the base folder itself.
        fs::current_path(base / read.workingFolder);
        ProceduralData data = test::dataFor(read.name);
        data.searchPaths = read.searchPaths;
        // The error is caught as text so that the loop reaches the line that puts the working
        // folder back.
        const std::string error = errorOf(data);
        EXPECT_EQ(error, "") << read.name << " " << read.texture;
        const std::shared_ptr<const RenderCurves> curves = error.empty() ? evaluateCurves(data) : nullptr;
        // Put back ahead of the ASSERT, which leaves the test at once and would otherwise strand
        // the tests after it in this folder.
        fs::current_path(before);
        ASSERT_TRUE(curves && !curves->widths.empty()) << read.name;
        EXPECT_NEAR(curves->widths[0], read.root / 255.0f, 1e-5f) << read.name << " " << read.texture;
    }
    fs::remove_all(base);
}

// Another thread of the renderer changes the working folder every 100 us,
// also back again during a read: the groom named from it and the folders of
// the procedural's search path named from it are of one folder. Folder a's
// groom widens by a.pgm, b's by b.pgm, both found through the search path
// "extra", whose two folders hold both pictures in four greys.
TEST_F(EvaluateCurvesTest, TheGroomAndTheSearchPathAreOfOneWorkingFolder) {
    namespace fs = std::filesystem;
    const fs::path base = fs::path(QUORVANE_TEST_OUTPUT_DIR) / ("one_folder_" + std::to_string(getpid()));
    fs::remove_all(base);
    const auto gray = [&](const std::string& name, unsigned char value) {
        std::ofstream(base / name, std::ios::binary) << "P5\n4 4\n255\n" << std::string(16, static_cast<char>(value));
    };
    // Both folders hold a groom of the same relative name, so only the working folder decides
    // which one is opened.
    for (const std::string folder : {"a", "b"}) {
        fs::create_directories(base / folder / "extra");
        GroomFile file = readGroomFile(sparse());
        nlohmann::json graph = nlohmann::json::parse(file.data.graphJson);
        for (nlohmann::json& node : graph["nodes"])
            if (node["name"] == "width") node["params"]["width"] = {{"texture", folder + ".pgm"}};
        file.data.graphJson = graph.dump();
        // A long read, so that the folder changes many times inside it.
        file.source = std::string(1 << 21, folder[0]);
        writeGroomFile((base / folder / "look.groom").string(), file);
    }
    // The four greys name the pair that was read: 200 is a's groom with a's folder, 50 is b's with
    // b's, 150 is b's groom with a's folder and 100 is a's groom with b's.
    gray("a/extra/a.pgm", 200);
    gray("a/extra/b.pgm", 150);
    gray("b/extra/a.pgm", 100);
    gray("b/extra/b.pgm", 50);
    // Resolved while the working folder is still at rest, as a relative path would change its
    // meaning once the swapping begins.
    const fs::path a = fs::canonical(base / "a"), b = fs::canonical(base / "b");
    // The working folder belongs to the whole process, so until the stop below a relative path may
    // mean either folder. The groom name and the search path are left relative on purpose, being
    // what is tested.
    quorvane::testing::SwappingWorkingFolder swapping(a, b);
    ProceduralData data = test::dataFor("look.groom");
    data.searchPaths = "extra";
    int mixed = 0, failed = 0;
    const int rounds = 40;
    for (int round = 0; round < rounds; ++round) {
        try {
            const std::shared_ptr<const RenderCurves> curves = evaluateCurves(data);
            // The width times 255 gives the grey back. With no width at all the value is -1, which
            // matches neither whole pair and so counts as mixed.
            const float root = curves && !curves->widths.empty() ? curves->widths[0] * 255.0f : -1.0f;
            if (std::fabs(root - 200.0f) > 1e-3f && std::fabs(root - 50.0f) > 1e-3f) ++mixed;
        } catch (const std::exception& error) {
            // A failed round is counted and reported but does not end the loop, so the other
            // rounds still run and the swapping is stopped in order.
            ++failed;
            ADD_FAILURE() << error.what();
        }
    }
    // Stopped before the folders are removed, because the swapping uses them as the working
    // folder.
    swapping.stop();
    EXPECT_EQ(mixed, 0) << mixed << " of " << rounds << " renders read one folder's groom with the other's picture";
    EXPECT_EQ(failed, 0);
    fs::remove_all(base);
}

// A studio publishes while the renderer opens the groom: the version
// folders exchanged in one step, or a new "current" link renamed over the
// old one, every 300 us and every 20 ms. Each render is of one version, its
// groom and its picture: version a's groom widens by one.pgm, b's by
// two.pgm, and each version holds both pictures in four greys.
TEST_F(EvaluateCurvesTest, EachRenderIsOfOnePublishedVersion) {
    namespace fs = std::filesystem;
    const fs::path base = fs::path(QUORVANE_TEST_OUTPUT_DIR) / ("published_" + std::to_string(getpid()));
    fs::remove_all(base);
    const auto gray = [&](const std::string& name, unsigned char value) {
        std::ofstream(base / name, std::ios::binary) << "P5\n4 4\n255\n" << std::string(16, static_cast<char>(value));
    };
    for (const std::string folder : {"a", "b"}) {
        fs::create_directories(base / folder);
        GroomFile file = readGroomFile(sparse());
        nlohmann::json graph = nlohmann::json::parse(file.data.graphJson);
        for (nlohmann::json& node : graph["nodes"])
            if (node["name"] == "width") node["params"]["width"] = {{"texture", folder == "a" ? "one.pgm" : "two.pgm"}};
        file.data.graphJson = graph.dump();
        // A long read, so that versions are published inside it.
        file.source = std::string(1 << 21, folder[0]);
        writeGroomFile((base / folder / "look.groom").string(), file);
    }
    // As each version holds both pictures, a groom of one version read with the other's folder
    // still finds its file and shows a grey of its own: a's groom in b gives 100, b's groom in a
    // gives 150.
    gray("a/one.pgm", 200);
    gray("a/two.pgm", 150);
    gray("b/one.pgm", 100);
    gray("b/two.pgm", 50);
    using quorvane::testing::Publish;
    // When the folders are exchanged the groom is opened through a, and when the link is renamed
    // through current, so the opened path stays the same while what it leads to changes.
    for (const Publish publish : {Publish::exchanging, Publish::relinking}) {
        for (const auto& [micros, rounds] : quorvane::testing::publishRates()) {
            const fs::path opened = base / (publish == Publish::exchanging ? "a" : "current") / "look.groom";
            // Publishing starts anew for each rate. Earlier exchanges may have left either version
            // in a, which does no harm because the check accepts both whole pairs.
            quorvane::testing::PublishingVersions publishing(publish, base / "a", base / "b", base / "current",
                                                             std::chrono::microseconds(micros));
            const ProceduralData data = test::dataFor(opened.string());
            int mixed = 0, whole = 0, refused = 0;
            for (int round = 0; round < rounds; ++round) {
                try {
                    const std::shared_ptr<const RenderCurves> curves = evaluateCurves(data);
                    const float root = curves && !curves->widths.empty() ? curves->widths[0] * 255.0f : -1.0f;
                    // The conditional picks which of the two counters is raised, so a round that
                    // returns curves is counted exactly once.
                    ++(std::fabs(root - 200.0f) > 1e-3f && std::fabs(root - 50.0f) > 1e-3f ? mixed : whole);
                } catch (const std::exception& error) {
                    ++refused;
                    ADD_FAILURE() << error.what();
                }
            }
            // Nothing may be published any more when the next rate starts its own publishing, or
            // when the folders are removed.
            publishing.stop();
            std::cout << "RenderMan, " << publishName(publish) << " every " << micros << " us: " << mixed << " mixed, "
                      << whole << " whole, " << refused << " refused\n";
            EXPECT_EQ(mixed, 0) << mixed << " of " << rounds
                                << " renders read one version's groom with the other's picture";
        }
    }
    fs::remove_all(base);
}

TEST_F(EvaluateCurvesTest, RateAndDensity) {
    struct Case {
        float fps;
        double rate;
    };
    // The file is at 24 frames a second.
    for (const Case& c : {Case{0.0f, 24.0}, Case{25.0f, 25.0}, Case{24.0f, 24.0}, Case{-5.0f, 24.0}}) {
        // A rate of 0 or -5 falls back to the file's 24, and 24 given outright is the same rate.
        // Only 25 puts frame 7 at another time, and so gives other points.
        ProceduralData data = test::dataFor(windy());
        data.frame = 7.0f;
        data.fps = c.fps;
        EXPECT_EQ(evaluateCurves(data)->keyPoints.at(0), pointsAt(windy(), 7.0, c.rate)) << c.fps;
    }
    // The count at the density the test data comes with. The first two cases below expect as many,
    // so it stands for the full groom.
    const std::size_t full = evaluateCurves(test::dataFor(sparse()))->vertexCounts.size();
    struct Density {
        float given;
        std::size_t curves;
    };
    // A density that is not a number counts as 1, while the others are clamped to the range from 0
    // to 1: 2 becomes 1 and -1 becomes 0.
    for (const Density& d : {Density{NAN, full}, Density{2.0f, full}, Density{-1.0f, 0}}) {
        ProceduralData data = test::dataFor(sparse());
        data.density = d.given;
        const auto curves = evaluateCurves(data);
        EXPECT_EQ(curves->vertexCounts.size(), d.curves) << d.given;
        if (d.curves == 0) {
            EXPECT_EQ(curves->pointCount, 0u);
            // With no points the bound is all zeros, not the infinities the search for the lowest
            // and highest values starts from.
            EXPECT_EQ(curves->bound, (std::array<float, 6>{}));
            // Key 0 is stored whether or not there are strands, so an empty groom still has one
            // key, one without points.
            EXPECT_EQ(curves->keyPoints.size(), 1u);
        }
    }
}

TEST_F(EvaluateCurvesTest, AMovingGroomGetsAtMost64KeysOverTheInterval) {
    ProceduralData data = test::dataFor(windy());
    data.motionStart = -0.5f;
    data.motionEnd = 0.5f;
    // More than the limit, so the count is cut to 64 and the interval is divided again over those
    // keys; the keys are not the first 64 of 100.
    data.motionKeys = 100;
    const auto curves = evaluateCurves(data);
    ASSERT_EQ(curves->keyPoints.size(), 64u);
    ASSERT_EQ(curves->keyTimes.size(), 64u);
    for (int i = 0; i < 64; ++i) {
        // The evaluation's own formula: 64 keys have 63 steps between them, so key 0 is at -0.5,
        // key 21 at about -0.167 and key 63 at exactly 0.5.
        const double offset = -0.5 + 1.0 * i / 63;
        EXPECT_EQ(curves->keyTimes[static_cast<std::size_t>(i)], static_cast<float>(offset));
        // Keys 0, 21, 42 and 63 cover both ends and the inside. Each comparison opens the groom
        // again, so checking all 64 would be slow.
        if (i % 21 == 0) {
            EXPECT_EQ(curves->keyPoints[static_cast<std::size_t>(i)], pointsAt(windy(), 1.0 + offset, 24.0)) << i;
        }
    }
    // Guards the checks above, which a wind without effect would pass with 64 equal keys.
    EXPECT_NE(curves->keyPoints.front(), curves->keyPoints.back()) << "the wind moves the strands";

    emitCurves(data, *curves);
    // The message is put together only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(ristandin::faults().empty()) << ristandin::faults().front();
    ASSERT_EQ(ristandin::countCalls(CallKind::MotionBegin), 1u);
    // The block opens on the second recorded call and must carry the key times unchanged, as the
    // curves calls inside it follow the same order.
    EXPECT_EQ(ristandin::calls().at(1).times, curves->keyTimes);
    EXPECT_EQ(ristandin::curvesCalls().size(), 64u);
    EXPECT_EQ(ristandin::curvesCalls()[63]->param("P")->floats, curves->keyPoints[63]);
}

TEST_F(EvaluateCurvesTest, OneKeyWithoutAnInterval) {
    struct Case {
        float start, end;
        int32_t keys;
    };
    // The four ways to have no blur: a single key, an interval of no length, one that runs
    // backwards, and no keys at all.
    for (const Case& c : {Case{-0.5f, 0.5f, 1}, Case{0.5f, 0.5f, 3}, Case{0.5f, -0.5f, 3}, Case{-0.5f, 0.5f, 0}}) {
        ristandin::reset();
        ProceduralData data = test::dataFor(windy());
        data.motionStart = c.start;
        data.motionEnd = c.end;
        data.motionKeys = c.keys;
        const auto curves = evaluateCurves(data);
        ASSERT_EQ(curves->keyPoints.size(), 1u);
        // A single key asked for this way sits at offset 0 and not at motionStart: the first case
        // starts at -0.5 and still renders the frame itself.
        EXPECT_EQ(curves->keyTimes, std::vector<float>{0.0f}) << "no interval: the frame itself";
        EXPECT_EQ(curves->keyPoints[0], pointsAt(windy(), 1.0, 24.0));
        emitCurves(data, *curves);
        EXPECT_EQ(ristandin::countCalls(CallKind::MotionBegin), 0u);
        EXPECT_EQ(ristandin::curvesCalls().size(), 1u);
    }
}

TEST_F(EvaluateCurvesTest, AStaticGroomIsEvaluatedOnce) {
    // Three keys over a real interval are asked for, but nothing in this groom changes with time,
    // so the evaluation stops after key 0.
    ProceduralData data = test::dataFor(test::patchPath());
    data.motionStart = -0.25f;
    data.motionEnd = 0.25f;
    data.motionKeys = 3;
    const auto curves = evaluateCurves(data);
    EXPECT_EQ(curves->keyPoints.size(), 1u);
    // The start offset was chosen before the scene was found to be still. With one key no motion
    // block is written, so the time does not reach the renderer.
    EXPECT_EQ(curves->keyTimes, std::vector<float>{-0.25f}) << "key 0 sits at the interval's start";
    emitCurves(data, *curves);
    EXPECT_EQ(ristandin::curvesCalls().size(), 1u);
    EXPECT_EQ(ristandin::countCalls(CallKind::MotionBegin), 0u);
    EXPECT_EQ(ristandin::countMessages(Severity::Info, "strands, "), 1u);
    EXPECT_EQ(ristandin::countMessages(Severity::Info, " points, 1 motion key(s) at frame 1 ("), 1u);
}

TEST_F(EvaluateCurvesTest, StrandsThatChangeBetweenKeysKeepKeyZero) {
    // From frame 2.5 on, half the strands are culled.
    const std::string path = test::patchVariant(
        "thinning", kSparse, {test::node("cull", "Cull", {{"keep", {{"expression", "1 - 0.5 * ($frame > 2.5)"}}}})});
    // The three keys fall on frames 1, 2 and 3. Frame 2 still matches and is stored, then frame 3
    // keeps half the strands, and both lists are cut back to key 0.
    ProceduralData data = test::dataFor(path);
    data.motionStart = 0.0f;
    data.motionEnd = 2.0f;
    data.motionKeys = 3;
    const auto curves = evaluateCurves(data);
    EXPECT_EQ(curves->keyPoints.size(), 1u);
    EXPECT_EQ(curves->keyTimes, std::vector<float>{0.0f});
    EXPECT_EQ(curves->keyPoints[0], pointsAt(path, 1.0, 24.0));
    EXPECT_EQ(ristandin::countMessages(Severity::Warning, "[quorvane] " + path +
                                                              ": strands change between motion keys (give the groom "
                                                              "a rest mesh); rendering without deformation blur"),
              1u);
    // The loop over the keys ends at the first mismatch, so further keys cannot repeat the
    // warning.
    EXPECT_EQ(ristandin::messages().size(), 2u) << "the warning once, then the statistics";

    // Up to frame 2 nothing changes: that key alone is kept.
    data.motionEnd = 1.0f;
    // The two keys are now frames 1 and 2, both short of 2.5, so the strands match and both keys
    // stay.
    data.motionKeys = 2;
    EXPECT_EQ(evaluateCurves(data)->keyPoints.size(), 2u);
}

TEST_F(EvaluateCurvesTest, InstancesAreReportedAndHiddenStrandsLeftOut) {
    const std::string instanced =
        test::patchVariant("instanced", kSparse, {test::node("instance", "Instance", {{"prototype", "leaf"}})});
    // With showStrands off the strands are swapped for an empty set, yet the warning about the
    // scales is still given.
    const std::string scaled =
        test::patchVariant("scaled", kSparse, {test::node("scales", "Scales", {{"showStrands", false}})});
    const std::string warning = ": instances and scales are not rendered by the RenderMan procedural yet";

    const auto shown = evaluateCurves(test::dataFor(instanced));
    EXPECT_EQ(ristandin::countMessages(Severity::Warning, "[quorvane] " + instanced + warning), 1u);
    EXPECT_GT(shown->pointCount, 0u) << "the strands still render";

    ristandin::reset();
    ProceduralData hidden = test::dataFor(scaled);
    hidden.name = "scaled";
    const auto none = evaluateCurves(hidden);
    EXPECT_EQ(ristandin::countMessages(Severity::Warning, "[quorvane] " + scaled + warning), 1u);
    EXPECT_EQ(none->pointCount, 0u);
    EXPECT_TRUE(none->vertexCounts.empty());
    // Curves without points are a valid input to the emitter, which must then make no call of any
    // kind.
    emitCurves(hidden, *none);
    EXPECT_TRUE(ristandin::calls().empty()) << "nothing at all is emitted";
}

TEST_F(EvaluateCurvesTest, TheBoundHoldsEveryKeyWidenedByHalfTheWidestStrand) {
    ProceduralData data = test::dataFor(windy());
    data.motionStart = 0.0f;
    data.motionEnd = 4.0f;
    data.motionKeys = 3;
    // Doubling the widths shows that the bound is widened by the scaled width: a strand of width w
    // is rendered 2w wide and adds w on each side.
    data.widthScale = 2.0f;
    const auto curves = evaluateCurves(data);
    ASSERT_EQ(curves->keyPoints.size(), 3u);
    float widest = 0.0f;
    for (float w : curves->widths) widest = std::max(widest, w);
    // Laid out as the bound is, lowest then highest for each axis in turn, and started from
    // infinities so that the first point replaces them.
    std::array<float, 6> box = {INFINITY, -INFINITY, INFINITY, -INFINITY, INFINITY, -INFINITY};
    for (const auto& key : curves->keyPoints)
        for (std::size_t i = 0; i < key.size(); ++i) {
            // The points are packed as x, y, z, so the remainder picks the axis: value 4 is the y
            // of the second point and goes to entries 2 and 3.
            box[(i % 3) * 2] = std::min(box[(i % 3) * 2], key[i]);
            box[(i % 3) * 2 + 1] = std::max(box[(i % 3) * 2 + 1], key[i]);
        }
    for (std::size_t a = 0; a < 3; ++a) {
        // Exact equality holds because the test repeats the evaluation's float arithmetic step for
        // step.
        EXPECT_EQ(curves->bound[a * 2], box[a * 2] - widest * 0.5f);
        EXPECT_EQ(curves->bound[a * 2 + 1], box[a * 2 + 1] + widest * 0.5f);
    }

    // The widths are the strands' times the width scale.
    GroomScene scene(windy());
    // The widths come from key 0, which is frame 1 here because the interval starts at 0.
    const auto strands = scene.strandsAt(frameToSeconds(1.0, 24.0), 1.0f);
    ASSERT_EQ(curves->widths.size(), strands->widths().size());
    // An ASSERT, so that a wrong factor is reported once and not for every point.
    for (std::size_t i = 0; i < curves->widths.size(); ++i) ASSERT_EQ(curves->widths[i], strands->widths()[i] * 2.0f);
}

TEST_F(EvaluateCurvesTest, DebugShowsTheStatisticsAndEveryPrimitiveVariable) {
    ProceduralData data = test::dataFor(sparse());
    data.debug = true;
    const auto curves = evaluateCurves(data);
    // In debug the statistics change severity and are not printed twice.
    EXPECT_EQ(ristandin::countMessages(Severity::Info, "[quorvane]"), 0u);
    EXPECT_EQ(ristandin::countMessages(Severity::InfoAlways, " motion key(s) at frame 1 ("), 1u);
    // One line of statistics, then one for each primvar in their order. This must hold before the
    // loop, which reads the message after each index.
    ASSERT_EQ(ristandin::messages().size(), 1 + curves->primvars.size());
    for (std::size_t i = 0; i < curves->primvars.size(); ++i) {
        const Primvar& p = curves->primvars[i];
        EXPECT_EQ(ristandin::messages()[i + 1].text,
                  "[quorvane] primvar " + p.declaration() + ": " + std::to_string(p.valueCount()) + " values");
    }
}

TEST_F(EvaluateCurvesTest, EveryKeyIsOfTheCacheVersionTheEvaluationOpened) {
    quorvane::testing::PublishedScalpCache published(sparse(), QUORVANE_TEST_OUTPUT_DIR,
                                                     "renderman_published_" + std::to_string(getpid()));
    ProceduralData data = test::dataFor(published.groom);
    data.motionStart = 0.0f;
    data.motionEnd = 1.0f;
    data.motionKeys = 3;
    // The keys while nobody publishes. They later show by how much the version that was read is
    // raised.
    const std::vector<std::vector<float>> alone = evaluateCurves(data)->keyPoints;
    ASSERT_EQ(alone.size(), 3u);
    EXPECT_NE(alone[0], alone[2]) << "the cache moves the scalp";

    // A new version is renamed over the cache after every read of it.
    published.publishAfterEveryRead();
    const std::vector<std::vector<float>> keys = evaluateCurves(data)->keyPoints;
    published.stopPublishing();
    // At least two versions came out during this one evaluation, so its keys had the chance to
    // differ in version.
    EXPECT_GT(published.published, 1);
    ASSERT_EQ(keys.size(), 3u);
    // The height of the first point is read next, at index 1.
    ASSERT_GT(keys[0].size(), 1u);
    // The y of the first point tells which version was read: its distance from the undisturbed y
    // is how far that version raises the scalp. That version is put back on its own.
    published.putVersionRaising(keys[0][1] - alone[0][1]);
    // Evaluated again with only that version present, all three keys must come out the same; a key
    // taken from another version would differ.
    EXPECT_EQ(evaluateCurves(data)->keyPoints, keys) << "the keys are of more than one version";
}

TEST_F(EvaluateCurvesTest, BothKeysAreOfOneVersionOfEveryKindOfFileTheGroomReads) {
    initRenderManProcedural();  // the procedural's nodes: ImportCurves among them
    using quorvane::testing::FrameFileKind;
    for (const FrameFileKind kind : quorvane::testing::everyFrameFileKind()) {
        const std::string name = quorvane::testing::frameFileKindName(kind);
        SCOPED_TRACE(name);
        quorvane::testing::PublishedFrameFile file(
            kind, sparse(),
            std::string(QUORVANE_TEST_OUTPUT_DIR) + "/renderman_frame_" + name + "_" + std::to_string(getpid()));
        ProceduralData data = test::dataFor(file.groom);
        data.motionStart = 0.0f;
        data.motionEnd = 0.5f;
        data.motionKeys = 2;
        // The keys from each content on its own are recorded first, as the two answers that are
        // allowed later.
        const std::vector<std::vector<float>> a = evaluateCurves(data)->keyPoints;
        file.putContent(1);
        const std::vector<std::vector<float>> b = evaluateCurves(data)->keyPoints;
        ASSERT_EQ(a.size(), 2u);
        ASSERT_EQ(b.size(), 2u);
        // If both contents gave the same strands, a mix of versions could not be noticed.
        ASSERT_TRUE(a[0] != b[0]) << "the file's two contents give other strands";

        file.putContent(0);
        file.publishAfterEveryRead();
        const std::vector<std::vector<float>> keys = evaluateCurves(data)->keyPoints;
        file.stopPublishing();
        EXPECT_GT(file.published, 0);
        // Either content will do, but both keys must be of the same one: a list with key 0 of one
        // and key 1 of the other is refused.
        EXPECT_TRUE(keys == a || keys == b) << "the keys are of more than one version";
    }
}

// A tile of a map that cannot be read renders as zeros, and the log says
// which node read it, the tile and why.
TEST_F(EvaluateCurvesTest, AnUnreadableTileIsWarnedNamingItsNode) {
    const std::string folder = std::string(QUORVANE_TEST_OUTPUT_DIR) + "/unread_tiles_" + std::to_string(getpid());
    std::filesystem::create_directories(folder);
    // The tile exists under its expected name, so it is found and then fails when it is read as a
    // picture.
    std::ofstream(folder + "/t.1001.png") << "not a picture\n";
    const std::string path = test::patchVariant(
        "unread_tile", kSparse, {test::node("color", "HairColor", {{"map", folder + "/t.<UDIM>.png"}})});
    // An unreadable tile is no error of the evaluation, which still returns curves.
    const auto curves = evaluateCurves(test::dataFor(path));
    ASSERT_TRUE(curves);
    EXPECT_EQ(ristandin::countMessages(Severity::Warning, "[quorvane] " + path + ": node 'color': cannot read '" +
                                                              folder + "/t.1001.png': "),
              1u);
    EXPECT_EQ(ristandin::countMessages(Severity::Warning, "(the tile samples as zeros)"), 1u);
}

// A bake or guide cache whose file holds no object of its name: the groom
// renders without it, and the log names the file and the object.
TEST_F(EvaluateCurvesTest, ABakeOrGuideCacheWhoseObjectIsMissingIsWarned) {
    const std::string archive = std::string(QUORVANE_TEST_OUTPUT_DIR) + "/whole_" + std::to_string(getpid()) + ".abc";
    // One intact archive serves both inputs, so the only thing wrong is the object name asked of
    // it.
    quorvane::testing::writeSimCurvesArchive(archive);
    for (const char* input : {"simCaches", "guideCache"}) {
        SCOPED_TRACE(input);
        ristandin::reset();
        GroomFile file = readGroomFile(test::patchPath());
        nlohmann::json graph = quorvane::platform::parseJsonC(file.data.graphJson);
        // The new node goes between the guides and whatever used them. The existing links are
        // moved to it first and its own input is added last; in the other order that input would
        // be moved too, and the node would feed itself.
        graph["nodes"].push_back(test::node("sim", "Simulate"));
        for (nlohmann::json& link : graph["connections"])
            if (link["from"] == "guides") link["from"] = "sim";
        graph["connections"].push_back({{"from", "guides"}, {"input", "guides"}, {"to", "sim"}});
        file.data.graphJson = graph.dump();
        // Made a std::string so that the text is compared and not the addresses of two literals.
        if (input == std::string("simCaches"))
            file.simCaches["sim"] = SimCacheRef{archive, "nosuch", 0};
        else
            file.guideCache = CacheRef{archive, "nosuch"};
        const std::string path = std::string(QUORVANE_TEST_OUTPUT_DIR) + "/missing_object_" + input + "_" +
                                 std::to_string(getpid()) + ".groom";
        writeGroomFile(path, file);
        // The groom still evaluates, and the missing object shows only in the log.
        ASSERT_TRUE(evaluateCurves(test::dataFor(path)));
        EXPECT_EQ(ristandin::countMessages(Severity::Warning, "'" + archive + "' holds no object named 'nosuch'"), 1u);
    }
}

}  // namespace
}  // namespace quorvane::renderman

// ProceduralInit on the patch example and on files it cannot read, through
// the stand-in's procedural driver.

#include "procedural_test_support.h"
#include "alembic_io/curves_archive_test_support.h"
#include "foundation/text/publishing_versions.h"
#include "foundation/text/swapping_working_folder.h"

#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/foundation/strand_set.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <map>
#include <thread>

#include <unistd.h>

namespace quorvane::arnold {
namespace {

using aistandin::Severity;

using testing::evalCurves;
using testing::expectCurves;
using testing::patchPath;

// The clock matters to the first test, whose expected log line ends in "(0 ms)": buildChildren
// reads the steady clock at its start and end and logs the difference. A test that calls SetUp
// again gets a fresh procedural node and an empty log, which the exact message counts rely on.
class ProceduralInitTest : public testing::StillClockTest {
protected:
    // Gives 1 when the expansion succeeded, even if it made no child, and 0 when it failed.
    int run(std::vector<AtNode*>* children) { return aistandin::runProcedural(procedural, children); }
};

TEST_F(ProceduralInitTest, ThePatchGivesOneCurvesNodeEqualToTheConsoleProgramsCurves) {
    AiNodeSetStr(procedural, "filename", patchPath().c_str());
    AiNodeSetFlt(procedural, "frame", 1.0f);
    // With motion_start left at 0 this makes the motion range empty, which gives a single key
    // whatever motion_keys says.
    AiNodeSetFlt(procedural, "motion_end", 0.0f);
    std::vector<AtNode*> children;
    ASSERT_EQ(run(&children), 1);
    ASSERT_EQ(children.size(), 1u);
    AtNode* curves = children[0];
    EXPECT_STREQ(AiNodeGetName(curves), "/obj/groom/strands");
    const StrandSet& written = evalCurves();
    // Pins the reference itself, so a broken export is noticed here and not as a difference in the
    // curves.
    ASSERT_EQ(written.strandCount(), 8437u);
    ASSERT_EQ(written.pointCount(), 75933u);
    expectCurves(curves, written, 1);
    EXPECT_STREQ(AiNodeGetStr(curves, "basis").c_str(), "linear");
    EXPECT_STREQ(AiNodeGetStr(curves, "mode").c_str(), "ribbon");
    const AtUserParamEntry* ids = AiNodeLookUpUserParameter(curves, "strand_id");
    ASSERT_NE(ids, nullptr);
    // Uniform user data holds one value per curve, not one per point, which is why the uvs below
    // also count 8437.
    EXPECT_EQ(AiUserParamGetCategory(ids), AI_USERDEF_UNIFORM);
    EXPECT_EQ(AiUserParamGetArrayType(ids), AI_TYPE_UINT);
    EXPECT_EQ(AiArrayGetNumElements(AiNodeGetArray(curves, "uvs")), 8437u);
    // The whole line is compared, with the path, the frame and the time, so a change to the
    // message in buildChildren has to be made here too.
    const std::string info =
        "[quorvane] /obj/groom: 8437 strands, 75933 points, 1 motion key(s) from " + patchPath() + " at frame 1 (0 ms)";
    EXPECT_EQ(messages(Severity::Info, info), 1u) << info;
    EXPECT_EQ(errors(), 0u);
    EXPECT_EQ(warnings(), 0u);
}

// A groom whose widths come from an image in its own folder, given as a
// bare file name as by every other name, reads that image.
TEST_F(ProceduralInitTest, AGroomsRelativeNamesCountFromItsFolderHoweverItIsNamed) {
    namespace fs = std::filesystem;
    // The process number in the name keeps test processes that run side by side out of each
    // other's folder. Numbers are reused, hence the removal of leftovers below.
    const fs::path folder = fs::path(QUORVANE_TEST_OUTPUT_DIR) / ("relative_names_" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder / "textures");
    // A binary grey picture of 4 by 4 pixels with a maximum of 255, followed by its 16 bytes. With
    // one grey throughout, the place where a strand samples it does not matter.
    quorvane::testing::writeTestFile(folder / "textures/w.pgm", "P5\n4 4\n255\n" + std::string(16, char(200)));
    nlohmann::json groom = nlohmann::json::parse(quorvane::testing::readTestFile(patchPath()));
    for (nlohmann::json& node : groom["graph"]["nodes"])
        if (node["name"] == "width") node["params"]["width"] = {{"texture", "textures/w.pgm"}};
    // The folder assets is never made here, so the picture is not found through the search path.
    groom["searchPaths"] = {"assets"};
    quorvane::testing::writeTestFile(folder / "hero.groom", groom.dump());
    // The working folder belongs to the whole process and has to be put back. The loop therefore
    // uses expectations only: an assertion would leave the test before the folder is restored.
    const fs::path before = fs::current_path();
    fs::current_path(folder);
    for (const std::string& name :
         {std::string("hero.groom"), std::string("./hero.groom"), (folder / "hero.groom").string()}) {
        AiNodeSetStr(procedural, "filename", name.c_str());
        AiNodeSetFlt(procedural, "frame", 1.0f);
        AiNodeSetFlt(procedural, "motion_end", 0.0f);
        std::vector<AtNode*> children;
        EXPECT_EQ(run(&children), 1) << name;
        EXPECT_EQ(errors(), 0u) << name;
        const AtArray* radius = children.empty() ? nullptr : AiNodeGetArray(children[0], "radius");
        EXPECT_TRUE(radius && AiArrayGetNumElements(radius) > 0) << name;
        // A radius is half a width, and grey 200 of 255 is a width of 0.7843, so the radius is
        // about 0.3922.
        if (radius && AiArrayGetNumElements(radius) > 0)
            EXPECT_NEAR(AiArrayGetFlt(radius, 0), 0.5f * 200.0f / 255.0f, 1e-5f) << name;
    }
    fs::current_path(before);
    fs::remove_all(folder);
}

// Another thread of the renderer changes the working folder every 100 us,
// also back again during a read: the groom named from it and the picture it
// names are of one folder. Folder a's groom widens by a.pgm, b's by b.pgm,
// and each folder holds both pictures in four greys.
TEST_F(ProceduralInitTest, TheGroomAndItsFilesAreOfOneWorkingFolder) {
    namespace fs = std::filesystem;
    const fs::path base = fs::path(QUORVANE_TEST_OUTPUT_DIR) / ("one_folder_" + std::to_string(getpid()));
    fs::remove_all(base);
    // The grey tells which groom met which picture. Folder a's groom gives 200 with its own a.pgm
    // and 100 with the one in b; folder b's groom gives 50 with its own b.pgm and 150 with the one
    // in a. So 200 and 50 are whole, 100 and 150 mixed.
    const std::map<std::string, int> greys = {{"a/a.pgm", 200}, {"a/b.pgm", 150}, {"b/a.pgm", 100}, {"b/b.pgm", 50}};
    for (const std::string folder : {"a", "b"}) {
        fs::create_directories(base / folder);
        nlohmann::json groom = nlohmann::json::parse(quorvane::testing::readTestFile(patchPath()));
        for (nlohmann::json& node : groom["graph"]["nodes"]) {
            if (node["name"] == "width") node["params"]["width"] = {{"texture", folder + ".pgm"}};
            if (node["type"] == "Scatter") node["params"]["density"] = 4.0;
        }
        // A long read, so that the folder changes many times inside it.
        groom["source"] = std::string(1 << 21, folder[0]);
        quorvane::testing::writeTestFile(base / folder / "look.groom", groom.dump());
    }
    for (const auto& [name, grey] : greys)
        quorvane::testing::writeTestFile(base / name, "P5\n4 4\n255\n" + std::string(16, char(grey)));
    // Resolved to absolute paths before the swapping starts, since a relative one would afterwards
    // count from whichever folder is current.
    const fs::path a = fs::canonical(base / "a"), b = fs::canonical(base / "b");
    quorvane::testing::SwappingWorkingFolder swapping(a, b);
    int mixed = 0;
    const int rounds = 40;
    for (int round = 0; round < rounds; ++round) {
        // The name is relative on purpose: it means a different file depending on the folder that
        // is current when the groom is opened.
        AiNodeSetStr(procedural, "filename", "look.groom");
        AiNodeSetFlt(procedural, "frame", 1.0f);
        AiNodeSetFlt(procedural, "motion_end", 0.0f);
        std::vector<AtNode*> children;
        EXPECT_EQ(run(&children), 1) << round;
        const AtArray* radius = children.empty() ? nullptr : AiNodeGetArray(children[0], "radius");
        // Turns the first radius back into its grey: 0.3922 / 0.5 * 255 is 200. Without a curve it
        // is -1, which is near neither whole value and so counts as mixed.
        const float root = radius && AiArrayGetNumElements(radius) > 0 ? AiArrayGetFlt(radius, 0) / 0.5f * 255.0f : -1;
        if (std::fabs(root - 200.0f) > 1e-3f && std::fabs(root - 50.0f) > 1e-3f) ++mixed;
    }
    // The other thread has to end before the folders it switches between are removed.
    swapping.stop();
    EXPECT_EQ(mixed, 0) << mixed << " of " << rounds << " renders read one folder's groom with the other's picture";
    // Both folders hold a groom of this name, so a switch gives no reason for a failed read.
    EXPECT_EQ(errors(), 0u);
    fs::remove_all(base);
}

// A studio publishes while the renderer opens the groom: the version
// folders exchanged in one step, or a new "current" link renamed over the
// old one, every 300 us and every 20 ms. Each render is of one version, its
// groom and its picture: version a's groom widens by one.pgm, b's by
// two.pgm, and each version holds both pictures in four greys.
TEST_F(ProceduralInitTest, EachRenderIsOfOnePublishedVersion) {
    namespace fs = std::filesystem;
    const fs::path base = fs::path(QUORVANE_TEST_OUTPUT_DIR) / ("published_" + std::to_string(getpid()));
    fs::remove_all(base);
    // As with the working folders, the grey names the pair. Version a's groom gives 200 with its
    // own one.pgm and 100 with b's; version b's groom gives 50 with its own two.pgm and 150 with
    // a's. An exchange moves a groom and its pictures together, so 200 and 50 stay the whole
    // values whichever folder name holds which version.
    const std::map<std::string, int> greys = {
        {"a/one.pgm", 200}, {"a/two.pgm", 150}, {"b/one.pgm", 100}, {"b/two.pgm", 50}};
    for (const std::string folder : {"a", "b"}) {
        fs::create_directories(base / folder);
        nlohmann::json groom = nlohmann::json::parse(quorvane::testing::readTestFile(patchPath()));
        for (nlohmann::json& node : groom["graph"]["nodes"]) {
            if (node["name"] == "width") node["params"]["width"] = {{"texture", folder == "a" ? "one.pgm" : "two.pgm"}};
            if (node["type"] == "Scatter") node["params"]["density"] = 4.0;
        }
        // A long read, so that versions are published inside it.
        groom["source"] = std::string(1 << 21, folder[0]);
        quorvane::testing::writeTestFile(base / folder / "look.groom", groom.dump());
    }
    for (const auto& [name, grey] : greys)
        quorvane::testing::writeTestFile(base / name, "P5\n4 4\n255\n" + std::string(16, char(grey)));
    using quorvane::testing::Publish;
    for (const Publish publish : {Publish::exchanging, Publish::relinking}) {
        for (const auto& [micros, rounds] : quorvane::testing::publishRates()) {
            // When folders are exchanged, the path stays a and its content changes. When the link
            // is replaced, the groom has to be opened through current, or the test would never see
            // a new version.
            const fs::path opened = base / (publish == Publish::exchanging ? "a" : "current") / "look.groom";
            quorvane::testing::PublishingVersions publishing(publish, base / "a", base / "b", base / "current",
                                                             std::chrono::microseconds(micros));
            int mixed = 0, whole = 0, refused = 0;
            for (int round = 0; round < rounds; ++round) {
                AiNodeSetStr(procedural, "filename", opened.string().c_str());
                AiNodeSetFlt(procedural, "frame", 1.0f);
                AiNodeSetFlt(procedural, "motion_end", 0.0f);
                std::vector<AtNode*> children;
                // A failed render is counted and the loop goes on, so that the printed line covers
                // all rounds and the publisher is stopped in the usual way.
                if (run(&children) != 1) {
                    ++refused;
                    continue;
                }
                const AtArray* radius = children.empty() ? nullptr : AiNodeGetArray(children[0], "radius");
                const float root =
                    radius && AiArrayGetNumElements(radius) > 0 ? AiArrayGetFlt(radius, 0) / 0.5f * 255.0f : -1;
                // The conditional picks one of the two counters, and the increment applies to that
                // one. A render without a radius gives -1 and lands in mixed.
                ++(std::fabs(root - 200.0f) > 1e-3f && std::fabs(root - 50.0f) > 1e-3f ? mixed : whole);
            }
            // Stopped before the checks, before the next publisher starts on the same folders and
            // before they are removed.
            publishing.stop();
            std::cout << "Arnold, " << publishName(publish) << " every " << micros << " us: " << mixed << " mixed, "
                      << whole << " whole, " << refused << " refused\n";
            EXPECT_EQ(mixed, 0) << mixed << " of " << rounds
                                << " renders read one version's groom with the other's picture";
            // Either way of publishing leaves a groom at the opened path, so a publish during the
            // read is no reason to refuse the render.
            EXPECT_EQ(refused, 0);
        }
    }
    fs::remove_all(base);
}

// For a groom that is not animated buildChildren reuses the first key's strands and does not
// evaluate the later keys, so each key has to equal the console program's curves.
TEST_F(ProceduralInitTest, AStillGroomRepeatsItsCurvesOverTheMotionKeys) {
    // The last row asks for five keys over an empty range, from 0 to 0, and gets one.
    const struct {
        float start, end;
        int keys;
        unsigned expected;
    } table[] = {{0.0f, 1.0f, 2, 2}, {-0.25f, 0.25f, 3, 3}, {0.0f, 0.0f, 5, 1}};
    for (const auto& c : table) {
        // Called by hand for each row: the message count below expects exactly one line, which
        // only a log emptied between rows can give.
        SetUp();
        AiNodeSetStr(procedural, "filename", patchPath().c_str());
        AiNodeSetFlt(procedural, "motion_start", c.start);
        AiNodeSetFlt(procedural, "motion_end", c.end);
        AiNodeSetInt(procedural, "motion_keys", c.keys);
        std::vector<AtNode*> children;
        ASSERT_EQ(run(&children), 1);
        ASSERT_EQ(children.size(), 1u);
        expectCurves(children[0], evalCurves(), c.expected);
        // The space before the number keeps a longer number that ends in the same digit from
        // matching.
        EXPECT_EQ(aistandin::countMessages(Severity::Info, " " + std::to_string(c.expected) + " motion key(s) from "),
                  1u);
    }
}

TEST_F(ProceduralInitTest, DensityAndScalesReachTheCurves) {
    AiNodeSetStr(procedural, "filename", patchPath().c_str());
    AiNodeSetFlt(procedural, "motion_end", 0.0f);
    AiNodeSetFlt(procedural, "density", 0.5f);
    AiNodeSetFlt(procedural, "width_scale", 2.0f);
    std::vector<AtNode*> children;
    ASSERT_EQ(run(&children), 1);
    ASSERT_EQ(children.size(), 1u);
    const StrandSet& half = evalCurves("--density 0.5");
    const AtArray* counts = AiNodeGetArray(children[0], "num_points");
    ASSERT_EQ(AiArrayGetNumElements(counts), half.strandCount());
    // Shows that the density had an effect; the comparison above would also hold if both programs
    // ignored it.
    EXPECT_LT(half.strandCount(), 8437u);
    const AtArray* radius = AiNodeGetArray(children[0], "radius");
    ASSERT_EQ(AiArrayGetNumElements(radius), half.pointCount());
    // The radius is half the width and width_scale doubles it, so 0.5 * 2 * width is the width
    // again. Halving and doubling are exact in floats here, which allows an exact comparison.
    for (uint32_t i = 0; i < half.pointCount(); ++i) ASSERT_EQ(AiArrayGetFlt(radius, i), half.widths()[i]) << i;

    // Half the length about each root: the tip moves halfway to the root.
    SetUp();
    AiNodeSetStr(procedural, "filename", patchPath().c_str());
    AiNodeSetFlt(procedural, "motion_end", 0.0f);
    AiNodeSetFlt(procedural, "length_scale", 0.5f);
    ASSERT_EQ(run(&children), 1);
    const StrandSet& full = evalCurves();
    AtArray* points = AiNodeGetArray(children[0], "points");
    ASSERT_EQ(AiArrayGetNumElements(points), full.pointCount());
    const auto* scaled = static_cast<const Vec3f*>(AiArrayMap(points));
    // Every 97th strand is looked at, 87 of the 8437, which covers the whole range without testing
    // each one.
    for (std::size_t s = 0; s < full.strandCount(); s += 97) {
        // The offsets mark where each strand starts, with one more at the end, so the tip is the
        // point just before the next strand's start. For offsets 0, 9, 18 strand 1 runs from point
        // 9 to point 17.
        const std::size_t root = full.offsets()[s], tip = full.offsets()[s + 1] - 1;
        // Half the length about the root is the midpoint of root and tip: root 0 and tip 2 give 1.
        const Vec3f expected = (full.positions()[root] + full.positions()[tip]) * 0.5f;
        EXPECT_NEAR(scaled[tip].x, expected.x, 2e-2f) << s;
        EXPECT_NEAR(scaled[tip].y, expected.y, 2e-2f) << s;
        EXPECT_NEAR(scaled[tip].z, expected.z, 2e-2f) << s;
        // The root is the fixed point of the scaling and has to keep its exact bits, while the tip
        // is allowed a tolerance.
        EXPECT_EQ(std::memcmp(&scaled[root], &full.positions()[root], sizeof(Vec3f)), 0) << s;
    }
}

TEST_F(ProceduralInitTest, DensityOutsideZeroToOneIsClampedAsTheConsoleProgramWouldGrow) {
    // -1 grows as density 0, while 3 and a value that is not a number grow as the full density,
    // which the console program uses when it is given no argument.
    const struct {
        float density;
        const char* eval;  // the console program's arguments at the clamped density
    } table[] = {{-1.0f, "--density 0"}, {3.0f, ""}, {std::numeric_limits<float>::quiet_NaN(), ""}};
    for (const auto& c : table) {
        SetUp();
        AiNodeSetStr(procedural, "filename", patchPath().c_str());
        AiNodeSetFlt(procedural, "motion_end", 0.0f);
        AiNodeSetFlt(procedural, "density", c.density);
        std::vector<AtNode*> children;
        ASSERT_EQ(run(&children), 1) << c.density;
        const StrandSet& written = evalCurves(c.eval);
        // Density 0 leaves no strand to make curves of. The node still succeeds, without children,
        // and the log line below still names the count of 0.
        if (written.strandCount() == 0) {
            EXPECT_TRUE(children.empty()) << c.density;
        } else {
            ASSERT_EQ(children.size(), 1u) << c.density;
            expectCurves(children[0], written, 1);
        }
        EXPECT_EQ(aistandin::countMessages(
                      Severity::Info, "[quorvane] /obj/groom: " + std::to_string(written.strandCount()) + " strands, "),
                  1u)
            << c.density;
        EXPECT_EQ(errors(), 0u) << c.density;
    }
}

TEST_F(ProceduralInitTest, FilesItCannotReadFailTheNodeWithOneError) {
    const std::string cut = std::string(QUORVANE_TEST_OUTPUT_DIR) + "/patch_half.groom";
    {
        std::ifstream in(patchPath(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The output stream is a temporary that closes at the end of this statement, so the half
        // file is complete on disk before a case opens it.
        std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    }
    // The name is not empty until it is expanded, so the check for a missing filename has to come
    // after the expansion.
    setenv("QV_EMPTY", "", 1);
    setenv("QV_DIR", "/nonexistent/quorvane", 1);
    // The name with %d in it has to come back unchanged in the message. That works because
    // ProceduralInit passes its texts as arguments to a fixed format and never as the format
    // itself.
    const struct {
        std::string filename;
        std::string message;  // the whole error, or its start when it ends in '*'
    } table[] = {
        {"", "[quorvane] /obj/groom: no filename"},
        {"$QV_EMPTY", "[quorvane] /obj/groom: no filename"},
        {"/nonexistent/quorvane/x.groom", "[quorvane] /obj/groom: cannot read '/nonexistent/quorvane/x.groom'*"},
        {"$QV_DIR/a%d.groom", "[quorvane] /obj/groom: cannot read '/nonexistent/quorvane/a%d.groom'*"},
        {cut, "[quorvane] /obj/groom: *"},
    };
    for (const auto& c : table) {
        SetUp();
        AiNodeSetStr(procedural, "filename", c.filename.c_str());
        std::vector<AtNode*> children;
        EXPECT_EQ(run(&children), 0) << c.filename;
        EXPECT_TRUE(children.empty()) << c.filename;
        // An assertion, because the next line takes the last entry of the log, which has to exist.
        // The error is expected to be that last entry.
        ASSERT_EQ(errors(), 1u) << c.filename;
        const std::string& text = aistandin::log().back().text;
        // A trailing star means that only the start is compared: searching backwards from position
        // 0 can match nowhere but at the beginning. The rest of such a message is left open.
        if (c.message.back() == '*')
            EXPECT_EQ(text.rfind(c.message.substr(0, c.message.size() - 1), 0), 0u) << text;
        else
            EXPECT_EQ(text, c.message);
    }
    // The environment belongs to the process, so the variables are removed for the tests that may
    // follow in it.
    unsetenv("QV_EMPTY");
    unsetenv("QV_DIR");
}

TEST_F(ProceduralInitTest, StrandsScaledPastTheFloatRangeAreLeftOutOfTheCurvesWithOneWarning) {
    // A scale at the float range's end (a larger one the graph refuses): the
    // scaled points leave the range.
    const std::string huge = testing::patchVariant(
        "patch_huge.groom",
        {quorvane::testing::graphNode("huge", "Transform", {{"space", "world"}, {"scale", 3.4e38}})});
    // The scale lies just below the largest float, about 3.4028e38, so a coordinate of 2 would
    // become 6.8e38 and turn infinite.
    AiNodeSetStr(procedural, "filename", huge.c_str());
    std::vector<AtNode*> children;
    // Losing all curves is not a failure. buildChildren makes no curves node when no strand is
    // left, and its loop over the later motion keys then does not run, so the warning comes once
    // and not once per key.
    ASSERT_EQ(run(&children), 1);
    EXPECT_TRUE(children.empty()) << "no curve is left to make a curves node of";
    EXPECT_EQ(messages(Severity::Warning,
                       "[quorvane] /obj/groom: 8437 strands with fewer than two points or a point "
                       "that is not a number are left out of the curves"),
              1u);
    EXPECT_EQ(warnings(), 1u);
    EXPECT_EQ(errors(), 0u);
}

// Strands scaled so far that their own points stay finite but the placements
// and the scales' geometry on them do not: those instances and scales are
// left out, with one warning each, and no child holds a value that is not
// finite. (The feathers' propagation gives no rachis at such a scale.)
TEST_F(ProceduralInitTest, InstancesAndScalesPastTheFloatRangeAreLeftOutWithOneWarningEach) {
    // At this scale a coordinate near 1 becomes 1e25, which a float can hold, but a product of two
    // such lengths is 1e50, which it cannot.
    std::vector<nlohmann::json> chain = {
        quorvane::testing::graphNode("huge", "Transform", {{"space", "world"}, {"scale", 1e25}})};
    // The scaling goes first in the chain, so that the instances and scales are placed on strands
    // that are already huge.
    for (const nlohmann::json& node : quorvane::testing::childrenChain()) chain.push_back(node);
    AiNodeSetStr(
        procedural, "filename",
        testing::patchVariant("patch_huge_children.groom", chain, quorvane::testing::leafPrototypes()).c_str());
    // The 197 instances and 417 scales expected below belong to this density; another one changes
    // both counts.
    AiNodeSetFlt(procedural, "density", 0.05f);
    AiNodeSetInt(procedural, "motion_keys", 1);
    std::vector<AtNode*> children;
    ASSERT_EQ(run(&children), 1);
    EXPECT_EQ(messages(Severity::Warning,
                       "[quorvane] /obj/groom: 197 instances with a matrix that is not a number "
                       "are left out of the instancer"),
              1u);
    EXPECT_EQ(messages(Severity::Warning,
                       "[quorvane] /obj/groom: 417 scales with a point or normal that is not a "
                       "number are left out of the scales"),
              1u);
    EXPECT_EQ(warnings(), 2u);
    EXPECT_EQ(errors(), 0u);
    std::vector<std::string> names;
    for (AtNode* child : children) names.push_back(AiNodeGetName(child));
    // The prototype comes first because makeInstancer adds it to the list early, while
    // buildChildren appends the curves only after the motion keys are done. It stays although no
    // instancer is left to use it.
    EXPECT_EQ(names, (std::vector<std::string>{"/obj/groom/prototype0", "/obj/groom/strands"}))
        << "nothing is left to make an instancer or scales of";
    for (AtNode* child : children)
        for (const char* param : {"points", "vlist", "nlist", "instance_matrix"}) {
            // The children are of different node types, so a parameter is read only where the type
            // declares it.
            if (AiNodeEntryLookUpParameter(AiNodeGetNodeEntry(child), param) == nullptr) continue;
            AtArray* array = AiNodeGetArray(child, param);
            // A matrix has 16 floats and a point or normal 3: ten points with two keys are 10 * 2
            // * 3 = 60 values. The widening comes first, so that the product is not formed in 32
            // bits.
            const std::size_t floats = std::size_t(AiArrayGetNumElements(array)) * AiArrayGetNumKeys(array) *
                                       (AiArrayGetType(array) == AI_TYPE_MATRIX ? 16 : 3);
            const float* values = static_cast<const float*>(AiArrayMap(array));
            for (std::size_t i = 0; i < floats; ++i)
                ASSERT_TRUE(std::isfinite(values[i])) << AiNodeGetName(child) << " " << param << " " << i;
            AiArrayUnmap(array);
        }
}

TEST_F(ProceduralInitTest, LevelOfDetailNeedsACameraAndKeepsWhatItSees) {
    AiNodeSetStr(procedural, "filename", patchPath().c_str());
    AiNodeSetBool(procedural, "camera_cull", true);
    std::vector<AtNode*> children;
    // Without a camera the switch cannot be honoured. The node then warns and renders every
    // strand, and does not fail.
    aistandin::setCamera(nullptr);
    ASSERT_EQ(run(&children), 1);
    EXPECT_EQ(messages(Severity::Warning, "[quorvane] /obj/groom: LOD needs a render camera; rendering every strand"),
              1u);
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(AiArrayGetNumElements(AiNodeGetArray(children[0], "num_points")), 8437u);

    // A camera in the middle of the patch, looking down -z: about half the
    // strands lie behind it.
    SetUp();
    AiNodeSetStr(procedural, "filename", patchPath().c_str());
    AiNodeSetBool(procedural, "camera_cull", true);
    const StrandSet& full = evalCurves();
    // The box starts from a real point and not from zero, which might lie outside the patch and
    // would then stretch it.
    Vec3f low = full.positions()[0], high = low;
    for (const Vec3f& p : full.positions()) {
        low = Vec3f(std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z));
        high = Vec3f(std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z));
    }
    AtNode* camera = aistandin::addCamera("persp_camera", "/cam");
    AtMatrix at;
    // Arnold's matrices keep the translation in the last row, so the camera's place goes into
    // at[3].
    at[3][0] = 0.5f * (low.x + high.x);
    at[3][1] = 0.5f * (low.y + high.y);
    at[3][2] = 0.5f * (low.z + high.z);
    AiNodeSetMatrix(camera, "matrix", at);
    ASSERT_EQ(run(&children), 1);
    ASSERT_EQ(children.size(), 1u);
    const std::size_t kept = AiArrayGetNumElements(AiNodeGetArray(children[0], "num_points"));
    // Both bounds matter: 0 would mean that everything was culled, 8437 that nothing was.
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, 8437u);
    EXPECT_EQ(aistandin::countMessages(
                  Severity::Info, "[quorvane] /obj/groom: LOD keeps " + std::to_string(kept) + " of 8437 strands ("),
              1u);
    // Every key holds the kept strands' points, found by their IDs (the
    // curves carry their low 32 bits).
    std::map<uint32_t, std::size_t> strandOfId;
    // The curves carry only 32 bits of an ID, so 0x100000005 is stored as 5 and has to be looked
    // up as 5.
    for (std::size_t s = 0; s < full.strandCount(); ++s) strandOfId[static_cast<uint32_t>(full.ids()[s])] = s;
    // Two IDs with equal low bits would share one entry and make the map smaller, so equal sizes
    // show that the shortened IDs are still unique.
    ASSERT_EQ(strandOfId.size(), full.strandCount());
    const AtArray* ids = AiNodeGetArray(children[0], "strand_id");
    const AtArray* counts = AiNodeGetArray(children[0], "num_points");
    ASSERT_EQ(AiArrayGetNumElements(ids), kept);
    AtArray* points = AiNodeGetArray(children[0], "points");
    // Two keys is the default of motion_keys. Culling has to pick the same strands for the second
    // key as for the first, so both are walked.
    ASSERT_EQ(AiArrayGetNumKeys(points), 2u);
    for (uint8_t key = 0; key < 2; ++key) {
        const auto* at = static_cast<const Vec3f*>(AiArrayMapKey(points, key));
        // The points of the kept curves lie one after another, so next advances by each curve's
        // point count. After curves of 9 and 9 points the third starts at 18.
        std::size_t next = 0;
        for (uint32_t c = 0; c < kept; ++c) {
            const auto found = strandOfId.find(AiArrayGetUInt(ids, c));
            ASSERT_NE(found, strandOfId.end()) << c;
            const std::size_t s = found->second;
            ASSERT_EQ(AiArrayGetUInt(counts, c), full.strandPointCount(s)) << c;
            EXPECT_EQ(
                std::memcmp(at + next, &full.positions()[full.offsets()[s]], full.strandPointCount(s) * sizeof(Vec3f)),
                0)
                << "key " << int(key) << " curve " << c;
            next += full.strandPointCount(s);
        }
        // No points are left over after the last kept curve, so none of a culled strand remain in
        // the array.
        EXPECT_EQ(next, AiArrayGetNumElements(points));
    }
    EXPECT_EQ(errors(), 0u);

    // All three switches off: no camera is needed and nothing is said of LOD.
    SetUp();
    AiNodeSetStr(procedural, "filename", patchPath().c_str());
    // There is a camera this time, so the silence about LOD comes from the switches and not from a
    // missing camera.
    aistandin::addCamera("persp_camera", "/cam");
    ASSERT_EQ(run(&children), 1);
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(AiArrayGetNumElements(AiNodeGetArray(children[0], "num_points")), 8437u);
    EXPECT_EQ(aistandin::countMessages(Severity::Info, "LOD"), 0u);
    EXPECT_EQ(aistandin::countMessages(Severity::Warning, "LOD"), 0u);
}

// A tile of a map that cannot be read renders as zeros, and the log says
// which node read it, the tile and why: a node name holding a NUL whole, its
// NUL shown as "\0".
TEST_F(ProceduralInitTest, AnUnreadableTileIsWarnedNamingItsNode) {
    const std::string folder = std::string(QUORVANE_TEST_OUTPUT_DIR) + "/unread_tiles_" + std::to_string(getpid());
    std::filesystem::create_directories(folder);
    // The file exists but holds no image, so the tile is found and the failure comes from reading
    // it. The number 1001 is what the <UDIM> in the map's name stands for here.
    std::ofstream(folder + "/t.1001.png") << "not a picture\n";
    const struct {
        // The length is given because a string made from a plain literal would end at the NUL.
        // With it the name has six characters: c, o, the NUL, l, o, r.
        std::string node, shown;
    } cases[] = {{"color", "color"}, {std::string("co\0lor", 6), "co\\0lor"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        SetUp();
        AiNodeSetStr(procedural, "filename",
                     testing::patchVariant("patch_unread_tile.groom",
                                           {quorvane::testing::graphNode(c.node, "HairColor",
                                                                         {{"map", folder + "/t.<UDIM>.png"}})})
                         .c_str());
        std::vector<AtNode*> children;
        ASSERT_EQ(run(&children), 1);
        // The log is written through %s, which stops at a NUL, so buildChildren first turns it
        // into the two visible characters; otherwise only 'co' would appear.
        EXPECT_EQ(aistandin::countMessages(Severity::Warning, "[quorvane] /obj/groom: node '" + c.shown +
                                                                  "': cannot read '" + folder + "/t.1001.png': "),
                  1u);
        // One warning for the tile, however many strands sample it.
        EXPECT_EQ(aistandin::countMessages(Severity::Warning, "(the tile samples as zeros)"), 1u);
        EXPECT_EQ(errors(), 0u);
    }
}

// A bake or guide cache whose file holds no object of its name: the groom
// renders without it, and the log names the file and the object.
TEST_F(ProceduralInitTest, ABakeOrGuideCacheWhoseObjectIsMissingIsWarned) {
    const std::string archive = std::string(QUORVANE_TEST_OUTPUT_DIR) + "/whole_" + std::to_string(getpid()) + ".abc";
    quorvane::testing::writeSimCurvesArchive(archive);
    // The archive is a valid one, so the file opens and only the lookup of this name can fail.
    const nlohmann::json missing = {{"file", archive}, {"object", "nosuch"}};
    for (const char* input : {"simCaches", "guideCache"}) {
        SCOPED_TRACE(input);
        SetUp();
        nlohmann::json groom = quorvane::platform::parseJsonC(quorvane::testing::readTestFile(patchPath()));
        nlohmann::json& graph = groom["graph"];
        // The new node is put between guides and the nodes that read from it, which gives the
        // simulation cache a node to belong to.
        graph["nodes"].push_back({{"name", "sim"}, {"type", "Simulate"}, {"params", nlohmann::json::object()}});
        // The existing links are redirected before the new one is added. In the other order the
        // link from guides to sim would be caught by the loop and become one from sim to itself.
        for (nlohmann::json& link : graph["connections"])
            if (link["from"] == "guides") link["from"] = "sim";
        graph["connections"].push_back({{"from", "guides"}, {"input", "guides"}, {"to", "sim"}});
        // Comparing with a std::string compares the characters; two plain pointers would be
        // compared by address. The simulation caches are keyed by node name, while the guide cache
        // is a single entry.
        if (input == std::string("simCaches"))
            groom["simCaches"] = {{"sim", missing}};
        else
            groom["guideCache"] = missing;
        const std::string path = std::string(QUORVANE_TEST_OUTPUT_DIR) + "/missing_object_" + input + ".groom";
        quorvane::testing::writeTestFile(path, groom.dump());
        AiNodeSetStr(procedural, "filename", path.c_str());
        std::vector<AtNode*> children;
        ASSERT_EQ(run(&children), 1);
        // The missing input is a warning and the render goes on without it, so the run above still
        // has to give 1.
        EXPECT_EQ(aistandin::countMessages(Severity::Warning, "'" + archive + "' holds no object named 'nosuch'"), 1u);
        EXPECT_EQ(errors(), 0u);
    }
}

}  // namespace
}  // namespace quorvane::arnold

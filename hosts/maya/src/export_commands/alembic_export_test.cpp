// quorvaneExportAlembic: its flag checks in order, the guide export, and the
// game-engine layouts with the Unity report.

#include "export_fixture.h"
#include "guide_strands.h"

#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/guides/guide.h>

#include <quorvane/platform/json.h>

namespace quorvane::maya::testing {
namespace {

// One command line with its expected outcome. The flags go between the -f path and the groom's
// name, and the error is the text that follows the command's own prefix.
struct FlagCase {
    const char* flags;
    const char* error;  // empty: accepted and written
};

TEST_F(ExportTest, AlembicFlagChecksInOrder) {
    // Rows with two faults pin which check answers first: "-sca -1 -pps 1" must give the scale
    // message, "-s 0 -pps 1" the step message, and "-uty -bpp 1" the range message although
    // -groups is absent too. An empty group name does not count as a guide group, so "-gg \"\"
    // -gps -sca 0" gets past the not-both check and fails on the scale. Moving a check in the
    // command can therefore break a row whose flags look unrelated to it.
    const FlagCase cases[] = {
        {"-gg hair -gps", "use -guideGroup or -guidePoses, not both"},
        {"-gg \"\" -gps -sca 0", "-scale must be positive"},
        {"-sca -1 -pps 1", "-scale must be positive"},
        {"-sca inf", "-scale is a finite number"},
        {"-sca nan", "-scale is a finite number"},
        // Taken as a float by the writers: past a float's range, no finite number.
        {"-sca 1e39", "-scale is a finite number"},
        {"-sca 1e308", "-scale is a finite number"},
        {"-sca -1e39", "-scale is a finite number"},
        {"-pps 1", "-pointsPerStrand must be 0 or 2 to 4096"},
        {"-pps 4097", "-pointsPerStrand must be 0 or 2 to 4096"},
        {"-pps -2", "-pointsPerStrand must be 0 or 2 to 4096"},
        {"-pps 4096", ""},
        {"-pps 2", ""},
        {"-ue -uty", "use -unreal or -unity, not both"},
        {"-grp auto", "-grp goes with -unreal or -unity"},
        {"-sh true", "-sh goes with -unreal or -unity"},
        {"-bd 0.5 -bws 2", "-bd goes with -unreal or -unity"},
        {"-bws 2", "-bws goes with -unreal or -unity"},
        {"-fg true", "-fg goes with -unreal"},
        {"-uty -fg false", "-fg goes with -unreal"},
        {"-bpp 8", "-bpp goes with -unity"},
        {"-ue -msg 10", "-msg goes with -unity"},
        {"-rep", "-rep goes with -unity"},
        {"-uty -bd 0", "-barbDensity must be above 0 and at most 1"},
        {"-uty -bd 1.5", "-barbDensity must be above 0 and at most 1"},
        {"-uty -bd 1", ""},
        {"-uty -bws 0", "-barbWidthScale must be positive"},
        {"-uty -bws inf", "-barbWidthScale is a finite number"},
        {"-uty -bd nan", "-barbDensity is a finite number"},
        {"-uty -bws 1e39", "-barbWidthScale is a finite number"},
        {"-ue -gg hair", "-unreal writes its own guides; leave out -guideGroup and -guidePoses"},
        {"-ue -sca 2", "-unreal writes Unreal's units and layout; leave out -scale, -pointsPerStrand and -vertexUVs"},
        {"-ue -pps 8", "-unreal writes Unreal's units and layout; leave out -scale, -pointsPerStrand and -vertexUVs"},
        {"-ue -vuv", "-unreal writes Unreal's units and layout; leave out -scale, -pointsPerStrand and -vertexUVs"},
        {"-ue -sca 1", ""},
        {"-ue -iao true", ""},
        {"-uty -gps", "-unity writes the strands; leave out -guideGroup and -guidePoses"},
        {"-uty -bpp 1", "-barbPoints must be 0 or 2 to 4096"},
        {"-uty -grp auto -msg -1", "-maxStrandsPerGroup must be 0 (no limit) or more"},
        {"-uty -bpp 8", "-barbPoints and -maxStrandsPerGroup go with -groups"},
        {"-uty -msg 100", "-barbPoints and -maxStrandsPerGroup go with -groups"},
        {"-uty -grp auto -msg 0", ""},
        {"-uty -vuv", ""},
        {"-iao true", ""},
        {"-scl instancer", "-scales must be mesh or none (an instancer goes to USD)"},
        {"-scl both", "-scales must be mesh or none (an instancer goes to USD)"},
        {"-scl quads", "-scales must be mesh or none (an instancer goes to USD)"},
        {"-scl none", ""},
        {"-s 0 -pps 1", "-step must be positive"},
    };
    // All accepted rows write to this one path, each over the last; the archive itself is not read
    // in this test.
    const std::string file = outputPath("flags.abc");
    for (const FlagCase& c : cases) {
        // The logs are emptied for each row, so the comparison below sees the messages of one run
        // only. It compares the whole list, so a second error line from the same run fails the row
        // as well.
        mayastandin::clearLogs();
        const MStatus status = run("quorvaneExportAlembic -f \"" + file + "\" " + c.flags + " groom1");
        if (*c.error) {
            EXPECT_FALSE(status) << c.flags;
            EXPECT_EQ(errors(), std::vector<std::string>{std::string("quorvaneExportAlembic: ") + c.error}) << c.flags;
        } else {
            EXPECT_TRUE(status) << c.flags << ": " << lastError();
            // No accepted row sets a frame range or -rep, so the result is the frame count of a
            // single frame.
            EXPECT_EQ(mayastandin::lastResult(), "1") << c.flags;
        }
    }
    mayastandin::clearLogs();
    // A missing -file and an empty one are separate refusals with different messages, so both are
    // run.
    EXPECT_FALSE(run("quorvaneExportAlembic groom1"));
    EXPECT_EQ(errors(), std::vector<std::string>{"quorvaneExportAlembic: -file is required"});
    // An empty name is refused before the groom is evaluated.
    mayastandin::clearLogs();
    EXPECT_FALSE(run("quorvaneExportAlembic -f \"\" groom1"));
    EXPECT_EQ(errors(), std::vector<std::string>{"quorvaneExportAlembic: -file needs a file name"});
}

TEST_F(ExportTest, GuidePosesWithoutPosesWriteFramesWithoutCurves) {
    const std::string file = outputPath("poses.abc");
    ASSERT_TRUE(run("quorvaneExportAlembic -f \"" + file + "\" -gps -sf 1 -ef 3 groom1")) << lastError();
    EXPECT_EQ(mayastandin::lastResult(), "3");
    // The guide export adds "Guides" to the groom's object name, so guides are looked up as
    // groom1Guides and strands as groom1.
    const std::vector<AlembicCurvesFrame> frames = readAlembicCurves(file, "groom1Guides");
    // A frame without guide poses still gets its sample. Skipping it would make this count 0 and
    // not 3.
    ASSERT_EQ(frames.size(), 3u);
    for (const AlembicCurvesFrame& frame : frames) EXPECT_EQ(frame.strands.strandCount(), 0u);
    EXPECT_EQ(lastInfo(), "quorvaneExportAlembic: wrote 3 frame(s), 0 strands per frame on average, to " + file);
    // Said once, by name, not left to the count of the report.
    EXPECT_EQ(mayastandin::messagesOf("warning"),
              std::vector<std::string>{"quorvaneExportAlembic: groom1Shape has no guide poses (no guide cache and no "
                                       "simulation guides give any); the file's frames hold no curves"});
}

TEST_F(ExportTest, AnAbsentGuideGroupFailsTheFirstFrameAndKeepsTheLastExport) {
    const std::string file = outputPath("group.abc");
    // This export succeeds and leaves the archive whose bytes the failing run below must not
    // change.
    ASSERT_TRUE(run("quorvaneExportAlembic -f \"" + file + "\" groom1"));
    const std::string before = fileText(file);
    mayastandin::clearLogs();
    EXPECT_FALSE(run("quorvaneExportAlembic -f \"" + file + "\" -gg nope -sf 1 -ef 3 groom1"));
    // The range has three frames but the list holds one error, which shows that the export stops
    // at the first failure and does not go on to frames 2 and 3.
    EXPECT_EQ(errors(), std::vector<std::string>{"quorvaneExportAlembic: no guide group named nope"});
    // The guide export opens its writer before it asks for the first frame's guides, so equal
    // bytes show that a writer given up before its close leaves the earlier file as it was.
    EXPECT_EQ(fileText(file), before);
}

TEST_F(ExportTest, AGuideGroupIsWrittenAsItsGuidesOnEveryFrame) {
    // Points are flat x, y, z triples, so six numbers make two points. Group g (id 1) owns guide 7
    // with two points and guide 9 with three; guide 8 belongs to group h and has three.
    setText(groom.shape, "guideData",
            R"({"groups":[{"id":1,"name":"g"},{"id":2,"name":"h"}],"guides":[)"
            R"({"id":7,"group":1,"root":[-1,0,0],"frameUp":[1,0,0],"points":[0,0,0,0,1,0]},)"
            R"({"id":8,"group":2,"root":[-1,0,0],"frameUp":[1,0,0],"points":[1,0,0,1,1,0,1,2,0]},)"
            R"({"id":9,"group":1,"root":[-1,0,0],"frameUp":[1,0,0],"points":[2,0,0,2,0.5,0,2,1,0]}],"version":1})");
    const std::string file = outputPath("guide_group.abc");
    ASSERT_TRUE(run("quorvaneExportAlembic -f \"" + file + "\" -gg g -sf 1 -ef 2 groom1")) << lastError();
    const std::vector<AlembicCurvesFrame> frames = readAlembicCurves(file, "groom1Guides");
    ASSERT_EQ(frames.size(), 2u);
    for (const AlembicCurvesFrame& frame : frames) {
        // Ids 7 and 9 with 2 + 3 = 5 points are group g alone. If guide 8 slipped in there would
        // be three strands and 8 points.
        EXPECT_EQ(frame.strands.ids(), (std::vector<uint64_t>{7, 9}));
        EXPECT_EQ(frame.strands.pointCount(), 5u);
    }
    // Two strands on each of two frames add up to 4, which the report divides by the frames to
    // give 2.
    EXPECT_EQ(lastInfo(), "quorvaneExportAlembic: wrote 2 frame(s), 2 strands per frame on average, to " + file);
}

TEST(GuideStrands, GuidesOfTwoOrMorePointsBecomeStrandsOfWidthOne) {
    GuideSet guides;
    guides.addGuide(7, {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}});
    // A guide of one point has no segment to draw, so it must be missing from the strands.
    guides.addGuide(8, {{1, 0, 0}});
    // The face is set on the third guide, which becomes the second strand once guide 8 is dropped.
    guides.addGuide(9, {{2, 0, 0}, {2, 1, 0}}).root.face = 3;
    const StrandSet strands = guidesToStrands(guides);
    ASSERT_EQ(strands.strandCount(), 2u);
    // The strands keep the ids of their guides, so the gap left by guide 8 stays visible and
    // nothing is renumbered.
    EXPECT_EQ(strands.ids(), (std::vector<uint64_t>{7, 9}));
    EXPECT_EQ(strands.pointCount(), 5u);
    // There is one width for each point, not for each strand: 3 + 2 points give five entries.
    EXPECT_EQ(strands.widths(), std::vector<float>(5, 1.0f));
    // Roots must be thinned out along with the strands. An array still indexed by guide would give
    // guide 8's root here and not face 3.
    EXPECT_EQ(strands.roots()[1].face, 3);
    // The second point of guide 9 is (2, 1, 0), which shows that the point offsets also skip the
    // dropped guide.
    EXPECT_EQ(strands.strandPoints(1)[1].y, 1.0f);
}

TEST_F(ExportTest, TheUnityReportListsEveryWrittenObject) {
    const std::string file = outputPath("unity.abc");
    ASSERT_TRUE(run("quorvaneExportAlembic -f \"" + file + "\" -uty -rep -sf 1 -ef 2 groom1")) << lastError();
    const std::string text = mayastandin::lastResult();
    // The whole text may hold no space, so this also needs object and group names without one in
    // the example groom.
    EXPECT_EQ(text.find(' '), std::string::npos) << "compact: " << text;
    const nlohmann::json report = nlohmann::json::parse(text);
    EXPECT_EQ(report.at("frames"), 2);
    ASSERT_EQ(report.at("objects").size(), 1u) << text;
    const nlohmann::json& object = report.at("objects").at(0);
    // A null means that the strands keep their own point counts; the writer's 0 for that case must
    // not reach the report.
    EXPECT_TRUE(object.at("pointsPerStrand").is_null()) << "not resampled: " << text;
    // The exact strand count of the example groom. A change to that groom or to its evaluation has
    // to be followed here.
    EXPECT_EQ(object.at("strands"), 8437u);
    // The keys come out in alphabetical order, as nlohmann::json sorts them by default, so
    // "feathers" precedes "group" whatever order the report fills them in. Scripts that read the
    // text see this prefix.
    EXPECT_EQ(text.rfind("{\"frames\":2,\"objects\":[{\"feathers\":false,\"group\":", 0), 0u) << text;

    ASSERT_TRUE(run("quorvaneExportAlembic -f \"" + file + "\" -uty -pps 8 -rep groom1")) << lastError();
    // With -pps 8 the same field turns from null into the number 8.
    EXPECT_EQ(nlohmann::json::parse(mayastandin::lastResult()).at("objects").at(0).at("pointsPerStrand"), 8);
    ASSERT_TRUE(run("quorvaneExportAlembic -f \"" + file + "\" -uty groom1"));
    EXPECT_EQ(mayastandin::lastResult(), "1") << "without -rep the result is the frame count";
    // The Unreal layout has no report, so the result is the plain count of its two frames.
    ASSERT_TRUE(run("quorvaneExportAlembic -f \"" + file + "\" -ue -sf 1 -ef 2 groom1")) << lastError();
    EXPECT_EQ(mayastandin::lastResult(), "2");
}

}  // namespace
}  // namespace quorvane::maya::testing

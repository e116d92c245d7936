/*
 * Runs the console's eval, info and bake-scales commands inside the test process and checks their
 * exit status, printed lines and written files. Most tests save a small groom in the scratch
 * folder, pass the arguments through runArgs, then compare the returned texts and read the output
 * back. A few go below the command line and call exportFrames or summaryLine directly, where bad
 * options arrive as exceptions instead of a status. The count of node runs is state shared by the
 * process, so a test that reads it has to clear it before its run.
 */
#include "cli_test_support.h"
#include "commands.h"

#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/groom/groom_scene.h>
#include <quorvane/foundation/hair_color.h>
#include <quorvane/vrscene/vrscene_writer.h>

#include <quorvane/platform/json.h>

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace quorvane::cli {
namespace {

using testing::CliScratch;
using testing::linesOf;
using testing::sourceGraph;

// What one run left behind: the exit status and the full text of both streams, copied out so that
// it outlives them.
struct Outcome {
    int status;
    std::string out, err;
};

// Each call has its own pair of streams, so a test that runs several commands can't mistake one
// run's lines for another's. The texts are taken after runCli returns, when the status is known
// too.
Outcome runArgs(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int status = runCli(args, out, err);
    return {status, out.str(), err.str()};
}

class EvalRun : public CliScratch {};

// From 1 to 24 by 0.5 is (24 - 1) / 0.5 + 1 = 47 samples, both ends included, so 47 frame lines
// and one summary make 48. The graph doesn't change with time, so its source must run once for the
// whole range.
TEST_F(EvalRun, StillGroomWritesEveryFrameFromOneEvaluation) {
    const std::string groom = writeGroom("still.groom", sourceGraph(10));
    const std::string target = path("out.abc");
    // The counts outlast a single test. Without this, runs of TestSource made earlier in the
    // process would be added to the 1 expected below.
    session_testing::runs().clear();
    const Outcome r = runArgs({"eval", groom, "-o", target, "-f", "1-24", "--step", "0.5"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> lines = linesOf(r.out);
    ASSERT_EQ(lines.size(), 48u);
    EXPECT_EQ(lines[0], "frame 1: 10 strands");
    EXPECT_EQ(lines[1], "frame 1.5: 10 strands");
    EXPECT_EQ(lines[46], "frame 24: 10 strands");
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. The line ends with the elapsed time, which differs from run to run and can't be
    // compared.
    EXPECT_EQ(lines[47].rfind("wrote 47 frame(s), 10 strands per frame on average, to " + target + " in ", 0), 0u)
        << lines[47];
    EXPECT_EQ(session_testing::runs()["TestSource"], 1);

    const std::vector<AlembicCurvesFrame> frames = readAlembicCurves(target, "groom");
    ASSERT_EQ(frames.size(), 47u);
    // A sample's time is its frame number over 24 frames per second, with no shift to zero: frame
    // 1 is stored at 1/24 s and not at 0.
    EXPECT_DOUBLE_EQ(frames[0].seconds, 1.0 / 24.0);
    EXPECT_DOUBLE_EQ(frames[1].seconds, 1.5 / 24.0);
    for (const AlembicCurvesFrame& frame : frames) EXPECT_EQ(frame.strands.strandCount(), 10u);
}

// A groom saved with no output node opens: info shows it without one, and
// eval says the document has none instead of refusing the file.
TEST_F(EvalRun, AGroomSavedWithoutItsOutputOpensAndSaysSo) {
    // Two ways to have no output: the key left out, and the key present with an empty text. Both
    // must open alike.
    for (const std::string output : {std::string(), std::string(R"(, "output": "")")}) {
        SCOPED_TRACE(output);
        const std::string groom = writeGroom(
            "bare.groom",
            R"({"version": 1, "nodes": [{"name": "s", "type": "TestSource", "params": {"count": 2}}])" + output + "}");
        const Outcome info = runArgs({"info", groom});
        ASSERT_EQ(info.status, 0) << info.err;
        EXPECT_NE(info.out.find("graph:       1 nodes, output \n"), std::string::npos) << info.out;
        const Outcome r = runArgs({"eval", groom, "-o", path("out.abc")});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("the document has no output node"), std::string::npos) << r.err;
    }
}

// Frames go 1, 5, 9; the next would be 13, past 10, so the range's end itself isn't written. Three
// frame lines and the summary make the four lines.
TEST_F(EvalRun, StepLeavesOutTheFramesPastTheEnd) {
    const std::string groom = writeGroom("gate.groom", sourceGraph(4, 0.0));
    const Outcome r = runArgs({"eval", groom, "-o", path("out.abc"), "-f", "1-10", "--step", "4"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = linesOf(r.out);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "frame 1: 4 strands");
    EXPECT_EQ(lines[1], "frame 5: 4 strands");
    EXPECT_EQ(lines[2], "frame 9: 4 strands");
}

// The gate fails at frame 3 of 1 to 5. The run ends with status 1 and prints no summary, yet the
// archive must still be closed well enough to be read back with frames 1 and 2 in it.
TEST_F(EvalRun, FailureInANodeKeepsTheFramesBeforeIt) {
    const std::string groom = writeGroom("fails.groom", sourceGraph(3, 3.0));
    const std::string target = path("out.abc");
    const Outcome r = runArgs({"eval", groom, "-o", target, "-f", "1-5"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("node 'gate': frame 3"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.rfind("error: ", 0), 0u);
    EXPECT_EQ(linesOf(r.out), (std::vector<std::string>{"frame 1: 3 strands", "frame 2: 3 strands"}));
    const std::vector<AlembicCurvesFrame> frames = readAlembicCurves(target, "groom");
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].strands.strandCount(), 3u);
}

TEST_F(EvalRun, UsdAndVraySceneOutputs) {
    const std::string groom = writeGroom("still.groom", sourceGraph(5));
    for (const char* name : {"out.usda", "out.usd", "out.vrscene"}) {
        const Outcome r = runArgs({"eval", groom, "-o", path(name), "-f", "1-2"});
        ASSERT_EQ(r.status, 0) << name << r.err;
        EXPECT_TRUE(std::filesystem::exists(path(name))) << name;
        // No file with the added .tmp ending may be left beside a finished output.
        EXPECT_FALSE(std::filesystem::exists(path(std::string(name) + ".tmp"))) << name;
    }
    EXPECT_NE(readText(path("out.usda")).find("#usda"), std::string::npos);
}

// Names and notes are the graph's texts: printed escaped, as info prints them.
TEST_F(EvalRun, TimingsAndNotesEscapeNodeNames) {
    const std::string groom = writeGroom(
        "named.groom",
        "{\"version\": 1, \"nodes\": [{\"name\": \"s\\u001b]0;x\\u0007\", \"type\": \"TestSource\", \"params\": "
        "{\"count\": 2}}, {\"name\": \"n\\nframe 9: 0 strands\", \"type\": \"TestNote\", \"params\": {\"text\": "
        "\"a\\rb\"}}], \"connections\": [{\"from\": \"s\\u001b]0;x\\u0007\", \"to\": \"n\\nframe 9: 0 strands\", "
        "\"input\": \"strands\"}], \"output\": \"n\\nframe 9: 0 strands\"}");
    const Outcome r = runArgs({"eval", groom, "-o", path("out.abc"), "--timings"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = linesOf(r.out);
    // Frame, note, two timings and summary. A newline printed raw from a name would make more
    // lines than these five.
    ASSERT_EQ(lines.size(), 5u) << r.out;
    EXPECT_EQ(lines[1], "  note: n\\nframe 9: 0 strands: a\\rb");
    // Each line is cut at its first colon and space. The second node's name contains that pair
    // itself, so only "n\nframe 9" is left of it. Sorting keeps the test independent of the order
    // the timings are printed in.
    std::vector<std::string> timed{lines[2].substr(0, lines[2].find(": ")), lines[3].substr(0, lines[3].find(": "))};
    std::sort(timed.begin(), timed.end());
    EXPECT_EQ(timed, (std::vector<std::string>{"  n\\nframe 9", "  s\\x1b]0;x\\x07"}));
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
}

// An error names what the groom file holds (here a cache's path): printed
// escaped like the notes, it can neither drive the terminal nor forge a line.
TEST_F(EvalRun, ErrorsEscapeTheTextsTheyName) {
    // The path is set through the groom file's own reader and writer, so the control characters go
    // through its saving and loading before a command meets them.
    GroomFile groom = readGroomFile(writeGroom("cached.groom", sourceGraph(2)));
    groom.guideCache.file = "caches/\x1b]0;x\x07\nerror: forged\r.abc";
    writeGroomFile(path("cached.groom"), groom);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"eval", path("cached.groom"), "-o", path("out.abc")},
          std::vector<std::string>{"bake-scales", path("cached.groom"), "-o", path("m")}}) {
        const Outcome r = runArgs(args);
        EXPECT_EQ(r.status, 1) << args[0];
        ASSERT_EQ(linesOf(r.err).size(), 1u) << r.err;
        EXPECT_NE(r.err.find("caches/\\x1b]0;x\\x07\\nerror: forged\\r.abc"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << args[0];
        EXPECT_EQ(r.err.find('\r'), std::string::npos) << args[0];
    }
}

// Calls exportFrames without the command line, so its own checks have to refuse each bad value
// with std::invalid_argument and the exact message.
TEST_F(EvalRun, ExportFramesChecksItsOwnOptions) {
    GroomScene scene(writeGroom("still.groom", sourceGraph(2)));
    struct Case {
        ExportOptions options;
        std::string message;
    };
    std::vector<Case> cases;
    // Each case starts from default options with a valid output path and changes one thing, so the
    // message can come from that change alone.
    const auto add = [&](auto edit, const std::string& message) {
        ExportOptions o;
        o.output = path("x.abc");
        edit(o);
        cases.push_back({o, message});
    };
    add([](ExportOptions& o) { o.output.clear(); }, "no output file");
    add([](ExportOptions& o) { o.step = 0.0; }, "the frame step must be positive");
    // NaN compares false with everything, so a plain test for step <= 0 would let it through. The
    // density case below needs the same care.
    add([](ExportOptions& o) { o.step = std::nan(""); }, "the frame step must be positive");
    // Its one frame would be first + 0 x infinity, no number.
    add([](ExportOptions& o) { o.step = HUGE_VAL; }, "the frame step must be a finite number");
    add([](ExportOptions& o) { o.firstFrame = 3.0; }, "the end frame is before the start frame");
    add([](ExportOptions& o) { o.density = std::nanf(""); }, "the density must be between 0 and 1");
    add([&](ExportOptions& o) { o.output = path("x.obj"); }, "the output must be .abc, .usda, .usd or .vrscene");
    add([](ExportOptions& o) { o.scales = "all"; }, "scales must be mesh, instancer, both or none");
    add([](ExportOptions& o) { o.scales = "both"; }, "an instancer goes to USD");
    // With the default first frame and step, this asks for ten million frames, over the limit of
    // one million. It has to be refused before anything is evaluated.
    add([](ExportOptions& o) { o.lastFrame = 1e7; },
        "the frame range makes more than 1000000 frames: use a larger step");
    for (const Case& c : cases) {
        try {
            exportFrames(scene, c.options, nullptr);
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    ExportOptions quiet;
    quiet.output = path("quiet.abc");
    quiet.lastFrame = 3.0;
    const ExportSummary summary = exportFrames(scene, quiet, nullptr);
    EXPECT_EQ(summary.frames, 3u);
    // Strands are summed over the frames: 2 strands in each of 3 frames give 6. The average in the
    // summary line is worked out from this sum.
    EXPECT_EQ(summary.strands, 6u);
    EXPECT_GE(summary.milliseconds, 0.0);
}

TEST_F(EvalRun, NotesAndStatsFollowTheFirstFrameTimingsEveryFrame) {
    const std::string groom = writeGroom("noted.groom", testing::notedGraph(10, "density capped"));
    const std::string target = path("out.abc");
    const Outcome r = runArgs({"eval", groom, "-o", target, "-f", "1-3", "--stats", "--timings"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = linesOf(r.out);
    // frame, note, stats, two timing lines; then frames 2 and 3, which reuse
    // frame 1's strands, each with a line saying nothing ran; the summary.
    ASSERT_EQ(lines.size(), 10u) << r.out;
    EXPECT_EQ(lines[0], "frame 1: 10 strands");
    EXPECT_EQ(lines[1], "  note: noted: density capped");
    ASSERT_EQ(lines[2].rfind("stats: {", 0), 0u) << lines[2];
    const nlohmann::json stats = nlohmann::json::parse(lines[2].substr(7));
    EXPECT_EQ(stats["strands"], 10);
    // Three points on each of the ten strands.
    EXPECT_EQ(stats["points"], 30);
    std::vector<std::string> nodes;
    for (int k = 0; k < 2; ++k) {
        const std::string& line = lines[3 + k];
        ASSERT_EQ(line.rfind("  ", 0), 0u) << line;
        ASSERT_EQ(line.substr(line.size() - 3), " ms") << line;
        // Takes the name from between the two leading spaces and the colon: in "  src: 4 ms" the
        // colon is at 5, so 5 - 2 = 3 characters are kept.
        nodes.push_back(line.substr(2, line.find(':') - 2));
    }
    std::sort(nodes.begin(), nodes.end());
    EXPECT_EQ(nodes, (std::vector<std::string>{"noted", "src"}));
    EXPECT_EQ(lines[5], "frame 2: 10 strands");
    EXPECT_EQ(lines[6], "  nothing evaluated: the first frame's strands written again");
    EXPECT_EQ(lines[7], "frame 3: 10 strands");
    EXPECT_EQ(lines[8], "  nothing evaluated: the first frame's strands written again");
    EXPECT_EQ(lines[9].rfind("wrote 3 frame(s), 10 strands per frame on average", 0), 0u);

    // An animated groom times every frame's own evaluation.
    const std::string gated = writeGroom("gated.groom", testing::sourceGraph(4, 0.0));
    const Outcome animated = runArgs({"eval", gated, "-o", target, "-f", "1-2", "--timings"});
    ASSERT_EQ(animated.status, 0) << animated.err;
    EXPECT_EQ(animated.out.find("nothing evaluated"), std::string::npos) << animated.out;

    // Without the switches the note stays and nothing else is added.
    const Outcome plain = runArgs({"eval", groom, "-o", target, "-f", "1-2"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    // Two frame lines, one note and the summary.
    EXPECT_EQ(linesOf(plain.out).size(), 4u) << plain.out;
    EXPECT_EQ(linesOf(plain.out)[1], "  note: noted: density capped");
}

// The scene is what a writer given the session's look before the first frame writes.
TEST_F(EvalRun, VraySceneCarriesTheGroomsLook) {
    const std::string groom = writeGroom("still.groom", sourceGraph(2));
    const Outcome r = runArgs({"eval", groom, "-o", path("out.vrscene")});
    ASSERT_EQ(r.status, 0) << r.err;
    GroomScene scene(groom);
    // Evaluates frame 1 first because the look is read from the session further down, and it has
    // to be the look that belongs to this evaluated frame.
    scene.strandsAt(1.0 / 24.0, 1.0f);
    const std::string text = readText(path("out.vrscene"));
    {
        VrsceneWriter::Options vo;
        vo.framesPerSecond = 24.0;
        vo.metersPerUnit = 0.01;
        VrsceneWriter writer(path("ref.vrscene"), "groom", vo);
        // The look goes in before the first frame, and close comes before the file is read for
        // comparison. The writer takes the frame number 1, while the scene is asked for the same
        // moment in seconds, 1/24.
        writer.setLook(renderShadingOf(scene.session->hairLook()));
        writer.writeFrame(1.0, *scene.strandsAt(1.0 / 24.0, 1.0f), scene.scalpAt(1.0 / 24.0).get());
        writer.close();
    }
    EXPECT_EQ(text, readText(path("ref.vrscene")));
}

// 10 strands over 3 frames is 3.33, printed as 3. The time printed is the 12 passed in, not the
// summary's own milliseconds field.
TEST(EvalSummary, StrandsPerFrameIsAWholeNumber) {
    ExportSummary summary;
    summary.frames = 3;
    summary.strands = 10;
    EXPECT_EQ(summaryLine(summary, "out.abc", 12),
              "wrote 3 frame(s), 3 strands per frame on average, to out.abc in 12 ms\n");
}

}  // namespace
}  // namespace quorvane::cli

namespace quorvane::cli {
namespace {

class BakeScalesRun : public testing::CliScratch {};

TEST_F(BakeScalesRun, AGroomWithoutScalesEndsWithStatusOne) {
    // With no -f the frame is 1. The other two cases show that a fraction is printed without
    // trailing zeros and that -3 after -f is read as a value, not as another option.
    const std::string groom = writeGroom("still.groom", sourceGraph(3));
    // The frame is written as eval writes its frames.
    for (const auto& [frame, said] : {std::pair<std::string, std::string>{"", "1"}, {"2.5", "2.5"}, {"-3", "-3"}}) {
        std::vector<std::string> args{"bake-scales", groom, "-o", path("maps_")};
        if (!frame.empty()) args.insert(args.end(), {"-f", frame});
        std::ostringstream out, err;
        EXPECT_EQ(runCli(args, out, err), 1);
        EXPECT_EQ(err.str(), "error: the groom has no scales at frame " + said + "\n");
        EXPECT_EQ(out.str(), "");
    }
}

}  // namespace
}  // namespace quorvane::cli

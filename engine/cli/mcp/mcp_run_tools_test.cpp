/*
 * Drives evaluate, export and render_preview through the tool calls and checks their answers, the
 * exact wording of their refusals and what they leave on disk and in the groom. The fixture makes
 * a groom before each of its tests, and later calls in a test build on the frame and files that
 * earlier ones left, so their order matters. Parsing of frame texts is tested apart, without a
 * groom.
 */
#include "mcp_run_tools.h"
#include "mcp_test_support.h"
#include "open_grooms.h"
#include "simulated_patch_groom.h"
#include "alembic_io/curves_archive_test_support.h"
#include "foundation/text/test_files.h"

#include <quorvane/groom/groom_scene.h>

#include <filesystem>

#include <sys/stat.h>

namespace quorvane::cli {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class RunTools : public testing::ToolScratch {
protected:
    void SetUp() override {
        ToolScratch::SetUp();
        newGroom();
        // The strand count depends on this density. It must stay above 100, or
        // RenderPreviewImageAndSave stops at its assertion before it checks thinning.
        call("set_params", {{"node", "scatter"}, {"params", {{"density", 2}}}});
    }
};

TEST(ExportFrames, OnlyFiniteDecimals) {
    // A minus can be a sign or the separator: in "-3--1" the first is a sign, the second separates
    // and the third is a sign again, giving -3 to -1. A single frame fills both ends, and 3e1
    // reads as 30.
    const std::vector<std::tuple<std::string, double, double>> good{
        {"12", 12, 12}, {"1-24", 1, 24}, {"-5", -5, -5}, {" 2.5-3e1", 2.5, 30}, {"-3--1", -3, -1}};
    for (const auto& [text, first, last] : good) {
        double a = 0, b = 0;
        parseFrames(text, &a, &b);
        EXPECT_EQ(a, first) << text;
        EXPECT_EQ(b, last) << text;
    }
    // Each text fails in its own way: "1-1e999" overflows a double, "12-" has no last frame, "1e"
    // has no exponent digits, and "1-24x" has text left over.
    for (const char* text : {"nan", "inf", "1-nan", "0x10", "1-1e999", "12-", "1-24x", "", "-", "1e", "infinity"}) {
        double a = 0, b = 0;
        try {
            parseFrames(text, &a, &b);
            // Reached only when parseFrames returns normally, so a text that is wrongly accepted
            // fails the test by name.
            ADD_FAILURE() << text;
        } catch (const ToolError& e) {
            EXPECT_STREQ(e.what(), "frames is a frame (\"12\") or a range (\"1-24\")") << text;
        }
    }
}

TEST_F(RunTools, EvaluateSetsTheFrame) {
    const json result = call("evaluate", {{"frame", 10}});
    EXPECT_EQ(result["frame"], 10.0);
    EXPECT_EQ(result["groom"], "g");
    EXPECT_TRUE(result.contains("nodeMs"));
    EXPECT_GT(result["strands"].get<int64_t>(), 0);
    // The density is refused, yet the groom moves to frame 12: evaluate applies the frame before
    // it judges the density.
    EXPECT_EQ(error("evaluate", {{"frame", 12}, {"density", 1.5}}), "density must be 0 to 1");
    EXPECT_EQ(groom().frame, 12.0);
    EXPECT_EQ(call("evaluate", {{"density", 0}})["density"], 0.0);
}

TEST_F(RunTools, ExportFramesStepsAndLimits) {
    // Frame 10 is the mark for the whole test: the last line expects it again after single, ranged
    // and refused exports, so an export must put back the frame it found.
    call("evaluate", {{"frame", 10}});
    json exported = call("export", {{"path", "out/g.abc"}});
    EXPECT_EQ(exported["frames"], 1);
    EXPECT_EQ(exported["format"], "alembic");
    EXPECT_EQ(exported["path"], "out/g.abc");
    EXPECT_GT(fs::file_size(folder_ / "out/g.abc"), 0u);
    // Both ends count: (24 - 1) / 0.5 + 1 = 47 frames.
    exported = call("export", {{"path", "g.usda"}, {"frames", "1-24"}, {"step", 0.5}});
    EXPECT_EQ(exported["frames"], 47);
    EXPECT_EQ(exported["format"], "usd");
    // A bare number is taken for frames as well as a string.
    EXPECT_EQ(call("export", {{"path", "g.vrscene"}, {"frames", 5}})["format"], "vrscene");

    // One frame past the limit: 1 to 1001 holds 1001 whole frames.
    EXPECT_EQ(error("export", {{"path", "g.abc"}, {"frames", "1-1001"}}), "at most 1000 frames in one export");
    EXPECT_EQ(error("export", {{"path", "g.abc"}, {"frames", "nan"}}),
              "frames is a frame (\"12\") or a range (\"1-24\")");
    EXPECT_EQ(error("export", {{"path", "g.abc"}, {"frames", "1-1e999"}}),
              "frames is a frame (\"12\") or a range (\"1-24\")");
    // A wrong JSON type gets the argument check's message, not the frames message that a malformed
    // string gets.
    EXPECT_EQ(error("export", {{"path", "g.abc"}, {"frames", true}}),
              "'frames' must be a [\"string\",\"number\"], not true");
    EXPECT_EQ(error("export", {{"path", "g.abc"}, {"step", 0}}), "the frame step must be positive");
    EXPECT_EQ(error("export", {{"path", "g.abc"}, {"scales", "instancer"}}), "an instancer goes to USD");
    EXPECT_EQ(error("export", {{"path", "g.usdc"}}), "the output must be .abc, .usda, .usd or .vrscene");
    EXPECT_EQ(error("export", {{"path", ""}}), "no path given");
    EXPECT_EQ(groom().frame, 10.0);
}

// A bake its file holds no object of is not attached: the export says so
// with the file it wrote, for the groom's frame and for a range, as the
// groom's opening and its evaluation say it.
TEST_F(RunTools, AnExportSaysWhatItWentWithout) {
    quorvane::testing::writeSimCurvesArchive(path("whole.abc"));
    quorvane::testing::writeTestFile(
        path("missing.groom"), testing::simulatedPatchGroom({{"file", "whole.abc"}, {"object", "nosuch"}}, nullptr));
    ASSERT_FALSE(call("open_groom", {{"path", "missing.groom"}}).contains("error"));
    const std::string missing = "'" + path("whole.abc") + "' holds no object named 'nosuch'";
    // Null stands for leaving the argument out, which exports the groom's own frame; 3 is a single
    // frame and "1-3" a range.
    for (const json& frames : {json(), json(3), json("1-3")}) {
        json arguments{{"groom", "missing"}, {"path", "out.abc"}};
        if (!frames.is_null()) arguments["frames"] = frames;
        const json exported = call("export", arguments);
        ASSERT_TRUE(exported.contains("notes")) << frames.dump() << ": " << exported.dump();
        // The empty default turns a missing "sim" note into a failed expectation with the answer
        // printed, rather than an exception.
        EXPECT_NE(exported["notes"].value("sim", std::string()).find(missing), std::string::npos)
            << frames.dump() << ": " << exported.dump();
    }
}

TEST_F(RunTools, RenderPreviewImageAndSave) {
    // Calls the tools directly because the whole content list is checked: the image comes first,
    // then a text item holding the JSON report. The upper-case extension shows that .PNG is
    // accepted too.
    const ToolResult result =
        tools_->call("render_preview", {{"views", {"front", "side", "back"}}, {"save_to", "shots/a.PNG"}});
    ASSERT_FALSE(result.isError) << result.contentJson;
    const json content = json::parse(result.contentJson);
    ASSERT_EQ(content.size(), 2u);
    EXPECT_EQ(content[0]["type"], "image");
    EXPECT_EQ(content[0]["mimeType"], "image/png");
    EXPECT_EQ(content[0]["data"].get<std::string>().substr(0, 8), "iVBORw0K");  // the PNG signature
    const json preview = json::parse(content[1]["text"].get<std::string>());
    // Three views stand side by side, each 170 pixels wide: 3 * 170 = 510.
    EXPECT_EQ(preview["width"], 510);
    EXPECT_EQ(preview["height"], 170);
    EXPECT_EQ(preview["columns"], 3);
    EXPECT_EQ(preview["saved"], "shots/a.PNG");
    EXPECT_EQ(preview["strands"], preview["strandsDrawn"]);
    EXPECT_FALSE(preview.contains("note"));
    // No temporary file may remain beside the saved picture.
    EXPECT_FALSE(fs::exists(folder_ / "shots/a.PNG.tmp"));

    const json thin = call("render_preview", {{"max_strands", 10}, {"size", 64}});
    const int64_t strands = thin["strands"].get<int64_t>();
    ASSERT_GT(strands, 100);
    // A max_strands of 10 is raised to 100, as the note says. The step is the strand count divided
    // by 100 and rounded up, so 250 strands would give (250 + 99) / 100 = 3, drawing 1 in 3.
    const int64_t step = (strands + 99) / 100;
    EXPECT_EQ(thin["note"], "drew 1 in " + std::to_string(step) +
                                " strands (max_strands 100): the preview looks thinner than the groom");
    EXPECT_EQ(thin["width"], 64);

    EXPECT_EQ(error("render_preview", {{"size", 63}}), "size must be between 64 and 1024 pixels");
    // A fraction is refused as the wrong type, not cut down to 64, which would be in range.
    EXPECT_EQ(error("render_preview", {{"size", 64.9}}), "'size' must be a integer, not 64.9");
    // Judged before any narrowing: these must not wrap to 8 or 64.
    for (const json& size : {json(4294967304.0), json(4294967360.0), json(1e300), json(-1e300)})
        EXPECT_EQ(error("render_preview", {{"size", size}}), "size must be between 64 and 1024 pixels") << size;
    // As with evaluate, the frame is applied before the views are judged, so the refused call
    // still leaves the groom at 12.
    EXPECT_EQ(error("render_preview", {{"frame", 12}, {"views", {1}}}),
              "views are names: front, side, back, three_quarter, top");
    EXPECT_EQ(groom().frame, 12.0);
    EXPECT_EQ(error("render_preview", {{"views", json::array()}}), "no views");
    EXPECT_EQ(error("render_preview", {{"views", {"up"}}}),
              "unknown view 'up' (front, side, back, three_quarter, top)");
    EXPECT_EQ(error("render_preview", {{"density", 1.5}}), "density must be 0 to 1");
    EXPECT_EQ(error("render_preview", {{"save_to", "a.jpg"}}), "save_to must be a .png file");
    // The folder exists because of the save to shots/a.PNG above. Its message comes ahead of the
    // one about the .png ending, which this name lacks as well.
    EXPECT_EQ(error("render_preview", {{"save_to", "shots"}}), "'shots' is a folder: give a file name");
    EXPECT_FALSE(fs::exists(folder_ / "a.jpg"));
}

TEST_F(RunTools, BigGroomsAreThinnedToMaxStrands) {
    // Put straight into the open grooms under the name "big", so the calls below must name it to
    // reach it instead of the fixture's groom.
    tools_->impl().putGroom("big", std::make_unique<GroomScene>(writeGroom("big.groom", testing::sourceGraph(120000))));
    const json preview = call("render_preview", {{"groom", "big"}, {"size", 64}});
    EXPECT_EQ(preview["strands"], 120000);
    // The default limit is 50000: 120000 / 50000 rounds up to a step of 3, and 120000 / 3 = 40000
    // strands are drawn. A limit above the count, as in the last call, draws them all.
    EXPECT_EQ(preview["strandsDrawn"], 40000);
    EXPECT_EQ(preview["note"], "drew 1 in 3 strands (max_strands 50000): the preview looks thinner than the groom");
    EXPECT_EQ(call("render_preview", {{"groom", "big"}, {"size", 64}, {"max_strands", 1000000}})["strandsDrawn"],
              120000);
}

TEST_F(RunTools, SaveToAFifoIsRefusedWithoutBlocking) {
    // Opening a FIFO for writing normally waits for a reader, and none exists here, so a save that
    // opened it would hang the test.
    ASSERT_EQ(::mkfifo(path("pipe.png").c_str(), 0600), 0);
    EXPECT_EQ(error("render_preview", {{"size", 64}, {"save_to", "pipe.png"}}),
              "cannot write '" + path("pipe.png") + "': '" + path("pipe.png") + "' is not a file");
    // The pipe must still be a pipe: the refused save may not replace it with a regular file.
    EXPECT_TRUE(fs::is_fifo(folder_ / "pipe.png"));
}

}  // namespace
}  // namespace quorvane::cli

// quorvaneExportUsd and quorvaneExportVrscene: their own flags, the scales
// mode, the hair look, and how every curve export ends when it stops early.

#include "export_fixture.h"
#include "node_evaluator.h"

#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/foundation/hair_color.h>
#include <quorvane/session/hair_look.h>
#include <quorvane/usd/usd_curves_writer.h>
#include <quorvane/vrscene/vrscene_writer.h>

#include <filesystem>

namespace quorvane::maya::testing {
namespace {

std::string quoted(const std::string& path) { return "\"" + path + "\""; }

// Each row pairs a command line with the only error it may raise, and the run must leave neither
// the target nor its .tmp file. Rows with two bad flags pin the order of the checks: "-s 0 -scl
// quads" reports the step, not the scales mode, and "-sf 4 -ef 2 -mpw -1" reports the frame order,
// not the width.
TEST_F(ExportTest, SceneExportFlagsAreCheckedBeforeAnyFileIsOpened) {
    struct Case {
        const char* command;
        const char* error;
    };
    const std::string file = outputPath("refused.usda");
    const Case cases[] = {
        {"quorvaneExportUsd groom1", "quorvaneExportUsd: -file is required"},
        {"quorvaneExportVrscene groom1", "quorvaneExportVrscene: -file is required"},
        {"quorvaneExportUsd -f F -scl quads groom1",
         "quorvaneExportUsd: -scales must be mesh, instancer, both or none"},
        {"quorvaneExportUsd -f F -s 0 -scl quads groom1", "quorvaneExportUsd: -step must be positive"},
        {"quorvaneExportVrscene -f F -mpw -0.5 groom1", "quorvaneExportVrscene: -minPixelWidth must be 0 or more"},
        {"quorvaneExportVrscene -f F -sf 4 -ef 2 -mpw -1 groom1",
         "quorvaneExportVrscene: -endFrame is before -startFrame"},
        {"quorvaneExportUsd -f F groom1Scalp", "quorvaneExportUsd: groom1ScalpShape is not a quorvaneShape"},
        // Numbers that are not finite, each by its own flag.
        {"quorvaneExportUsd -f F -sf -inf groom1", "quorvaneExportUsd: -startFrame is a finite number"},
        {"quorvaneExportVrscene -f F -sf -inf groom1", "quorvaneExportVrscene: -startFrame is a finite number"},
        {"quorvaneExportVrscene -f F -ef inf groom1", "quorvaneExportVrscene: -endFrame is a finite number"},
        {"quorvaneExportVrscene -f F -mpw inf groom1", "quorvaneExportVrscene: -minPixelWidth is a finite number"},
        {"quorvaneExportVrscene -f F -mpw nan groom1", "quorvaneExportVrscene: -minPixelWidth is a finite number"},
        // Written as a float: past a float's range it is no finite number.
        {"quorvaneExportVrscene -f F -mpw 1e39 groom1", "quorvaneExportVrscene: -minPixelWidth is a finite number"},
    };
    for (const Case& c : cases) {
        // errors() is compared as a whole list, so a message left from the row before would fail
        // this one.
        mayastandin::clearLogs();
        std::string text = c.command;
        // The search takes in both spaces so that only a lone F matches, and at + 1 skips the
        // leading one: in "quorvaneExportUsd -f F groom1Scalp" the match is at 20 and the letter
        // replaced is at 21. Rows without -f have no match and run as written.
        const size_t at = text.find(" F ");
        if (at != std::string::npos) text.replace(at + 1, 1, quoted(file));
        EXPECT_FALSE(run(text)) << text;
        EXPECT_EQ(errors(), std::vector<std::string>{c.error}) << text;
        EXPECT_FALSE(fileExists(file)) << text;
        EXPECT_FALSE(fileExists(file + ".tmp")) << text;
    }
}

// Zero is the lowest width allowed, the other side of the -0.5 refused above.
TEST_F(ExportTest, AMinimumPixelWidthOfZeroAndEveryScalesModeAreAccepted) {
    const std::string vrscene = outputPath("mpw.vrscene");
    ASSERT_TRUE(run("quorvaneExportVrscene -f " + quoted(vrscene) + " -mpw 0 groom1")) << lastError();
    // The result is the frame count set by closeAndReport; without -sf and -ef the run writes one
    // frame.
    EXPECT_EQ(mayastandin::lastResult(), "1");
    const std::string usd = outputPath("modes.usda");
    // Every mode writes to the same path, so each pass also replaces an existing file. The strands
    // must be there even with "none", since the mode governs the scales and not the curves.
    for (const char* mode : {"mesh", "instancer", "both", "none"}) {
        ASSERT_TRUE(run("quorvaneExportUsd -f " + quoted(usd) + " -scl " + mode + " groom1")) << mode << lastError();
        EXPECT_NE(fileText(usd).find("BasisCurves"), std::string::npos) << mode;
    }
}

TEST_F(ExportTest, TheVraySceneTakesItsLookFromTheEvaluatorsHairLook) {
    // A rougher colour node at the end of the example's graph.
    nlohmann::json graph = patch.document.at("graph");
    // What fed the output now feeds the colour node. The node's own link to the output is added
    // after this loop; added before, it would be turned back onto the node itself.
    for (nlohmann::json& link : graph.at("connections"))
        if (link.at("to") == "output") link["to"] = "color";
    graph.at("nodes").push_back({{"name", "color"}, {"type", "HairColor"}, {"params", {{"roughness", 0.2}}}});
    graph.at("connections").push_back({{"from", "color"}, {"input", "strands"}, {"to", "output"}});
    setText(groom.shape, "graph", graph.dump());
    const std::string file = outputPath("look.vrscene");
    ASSERT_TRUE(run("quorvaneExportVrscene -f " + quoted(file) + " -sf 1 -ef 2 groom1")) << lastError();
    // The expected look comes from a separate evaluation of the same shape, so the test holds no
    // fixed glossiness that a change in the shading conversion would make stale.
    NodeEvaluator evaluator(groom.shape, 0);
    std::string error;
    ASSERT_NE(evaluator.strandsAt(1.0f, &error, nullptr, false), nullptr) << error;
    HairLook look;
    ASSERT_TRUE(evaluator.hairLook(look));
    const VrayHairShading shading = vrayHairShading(renderShadingOf(look));
    // Without this difference the test would pass even if the command ignored the groom and wrote
    // the default lobes.
    ASSERT_NE(shading.glossiness, vrayHairShading(RenderLobes()).glossiness) << "the groom's look tells apart";
    std::string glossiness = "  glossiness=";
    // The file is searched as text, so the number has to be spelled digit for digit as in the
    // scene; formatFloat appends it to the prefix.
    formatFloat(glossiness, shading.glossiness);
    EXPECT_NE(fileText(file).find(glossiness + ";\n"), std::string::npos) << glossiness;
    EXPECT_NE(fileText(file).find("frames 1 to 2"), std::string::npos);
}

// The text that tells how many frames a file of each format holds.
struct Format {
    const char* command;
    const char* extension;
};
const Format formats[] = {
    {"quorvaneExportAlembic", ".abc"}, {"quorvaneExportUsd", ".usda"}, {"quorvaneExportVrscene", ".vrscene"}};

// Not a general counter: Alembic files are read back and counted, but the two text formats are
// only recognised when they end at frame 3, and anything else gives 0. A complete run of frames 1
// to 10 as .usda would therefore return 0. The size test keeps size() - 4 from wrapping on a short
// path.
size_t framesIn(const std::string& path) {
    const std::string text = fileText(path);
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".abc") == 0)
        return readAlembicCurves(path, "groom1").size();
    // The line break is part of the match, so an end at frame 30 is not taken for 3.
    if (text.find("endTimeCode = 3\n") != std::string::npos || text.find("frames 1 to 3\n") != std::string::npos)
        return 3;
    return 0;
}

TEST_F(ExportTest, AFailedFirstFrameLeavesTheLastExportAndEscKeepsTheFramesWritten) {
    const std::string graph = patch.document.at("graph").dump();
    for (const Format& format : formats) {
        SCOPED_TRACE(format.command);
        const std::string file = outputPath(std::string("kept") + format.extension);
        const std::string cmd = std::string(format.command) + " -f " + quoted(file);
        setText(groom.shape, "graph", graph);
        ASSERT_TRUE(run(cmd + " groom1")) << lastError();
        const std::string before = fileText(file);
        ASSERT_FALSE(before.empty());

        // The graph fails while frame 1 is evaluated, so no frame has been written and the new
        // output must be dropped rather than moved over the good file.
        setText(groom.shape, "graph",
                "{\"nodes\": [{\"type\": \"NoSuchOperator\", \"name\": \"a\"}], \"output\": \"a\"}");
        EXPECT_FALSE(run(cmd + " -sf 1 -ef 4 groom1"));
        EXPECT_EQ(lastError(), std::string(format.command) + ": frame 1: unknown operator type 'NoSuchOperator'");
        EXPECT_EQ(fileText(file), before) << "the last export is kept byte for byte";
        EXPECT_FALSE(fileExists(file + ".tmp"));

        setText(groom.shape, "graph", graph);
        // Esc is looked for before each frame: checks 1 to 3 pass and their frames are written,
        // and check 4 stops the run. With frames already written the file is closed and replaces
        // the last export, the opposite of the failed first frame above.
        mayastandin::setInterruptAt(4);
        EXPECT_FALSE(run(cmd + " -sf 1 -ef 10 groom1"));
        // Zero turns the interrupt off again; left on, it could cancel the runs of the next
        // format.
        mayastandin::setInterruptAt(0);
        EXPECT_EQ(lastError(), std::string(format.command) + ": cancelled (Esc) after 3 of 10 frames");
        EXPECT_EQ(framesIn(file), 3u);
        EXPECT_FALSE(fileExists(file + ".tmp"));
    }
}

TEST_F(ExportTest, EscAtTheFirstCheckLeavesTheLastExport) {
    for (const Format& format : formats) {
        SCOPED_TRACE(format.command);
        const std::string file = outputPath(std::string("first") + format.extension);
        const std::string cmd = std::string(format.command) + " -f " + quoted(file);
        ASSERT_TRUE(run(cmd + " groom1")) << lastError();
        const std::string before = fileText(file);
        // The first check comes before frame 1, so the frame count is still 0 and the run ends
        // like a failed first frame, with the old file untouched.
        mayastandin::setInterruptAt(1);
        EXPECT_FALSE(run(cmd + " -sf 1 -ef 5 groom1"));
        mayastandin::setInterruptAt(0);
        EXPECT_EQ(lastError(), std::string(format.command) + ": cancelled (Esc) after 0 of 5 frames");
        EXPECT_EQ(fileText(file), before);
        EXPECT_FALSE(fileExists(file + ".tmp"));
    }
}

}  // namespace
}  // namespace quorvane::maya::testing

namespace quorvane::maya::testing {
namespace {

TEST_F(ExportTest, TheWritersOwnErrorsFollowTheCommandName) {
    // The folder is not created, so opening the output fails and the system's own reason closes
    // the message.
    const std::string missing = outputPath("no_such_folder/groom");
    for (const char* command : {"quorvaneExportUsd", "quorvaneExportVrscene"}) {
        mayastandin::clearLogs();
        const std::string extension = std::string(command) == "quorvaneExportUsd" ? ".usda" : ".vrscene";
        EXPECT_FALSE(run(std::string(command) + " -f \"" + missing + extension + "\" groom1"));
        // Caught as the writer's error class, not through the guard.
        EXPECT_EQ(errors(), std::vector<std::string>{std::string(command) + ": cannot write '" + missing + extension +
                                                     "': No such file or directory"});
    }
}

}  // namespace
}  // namespace quorvane::maya::testing

// A groom without a scalp still exports, with its frames as the evaluation
// gives them, and every curve export says so once in the words the groom
// file export refuses it with; a groom fed by its own output is refused by
// the loop's name.

#include "export_fixture.h"

#include <maya/MDGModifier.h>

#include <functional>

namespace quorvane::maya::testing {
namespace {

std::string quotedPath(const std::string& path) { return "\"" + path + "\""; }

// The command's own warnings; the shape's say what it evaluates to.
std::vector<std::string> warningsOf(const std::string& command) {
    std::vector<std::string> said;
    for (const std::string& text : mayastandin::messagesOf("warning"))
        if (text.rfind(command + ": ", 0) == 0) said.push_back(text);
    return said;
}

void cutScalp() {
    MDGModifier edits;
    edits.disconnect(mayastandin::plugNamed("groom1ScalpShape.worldMesh[0]"),
                     mayastandin::plugNamed("groom1Shape.inMesh"));
    ASSERT_TRUE(edits.doIt());
}

TEST_F(ExportTest, EveryCurveExportOfAGroomWithoutAScalpWarnsAndWrites) {
    struct Scalp {
        const char* what;
        std::function<void()> take;
        std::string why;  // after the words the groom file export refuses with
    };
    const Scalp scalps[] = {
        {"deleted",
         [] {
             MDGModifier edits;
             edits.deleteNode(mayastandin::nodeNamed("groom1ScalpShape"));
             ASSERT_TRUE(edits.doIt());
         },
         ""},
        {"disconnected", cutScalp, ""},
        {"an empty mesh", [] { setMeshGeometry(mayastandin::nodeNamed("groom1ScalpShape"), MeshLayout()); },
         " (inMesh: the scalp mesh groom1ScalpShape has no faces)"},
    };
    struct Export {
        const char* command;
        const char* file;
        const char* flags;
    };
    const Export exports[] = {
        {"quorvaneExportAlembic", "bald.abc", "-sf 1 -ef 2"},
        {"quorvaneExportAlembic", "bald_one.abc", ""},
        {"quorvaneExportAlembic", "bald_unreal.abc", "-ue -sf 1 -ef 2"},
        {"quorvaneExportUsd", "bald.usda", "-sf 1 -ef 2"},
        {"quorvaneExportUsd", "bald_one.usda", ""},
        {"quorvaneExportVrscene", "bald.vrscene", "-sf 1 -ef 2"},
        {"quorvaneExportVrscene", "bald_one.vrscene", ""},
    };
    for (const Scalp& scalp : scalps) {
        SetUp();
        scalp.take();
        for (const Export& e : exports) {
            const std::string file = outputPath(e.file);
            std::remove(file.c_str());
            mayastandin::clearLogs();
            const std::string text = std::string(e.command) + " -f " + quotedPath(file) + " " + e.flags + " groom1";
            ASSERT_TRUE(run(text)) << text << ": " << lastError() << " (" << scalp.what << ")";
            EXPECT_TRUE(fileExists(file)) << text << " (" << scalp.what << ")";
            EXPECT_EQ(warningsOf(e.command),
                      std::vector<std::string>{std::string(e.command) + ": groom1Shape has no scalp mesh connected" +
                                               scalp.why})
                << text << " (" << scalp.what << ")";
        }
        TearDown();
    }
}

TEST_F(ExportTest, AGroomWithItsScalpExportsWithoutTheWarning) {
    const std::string file = outputPath("haired.abc");
    ASSERT_TRUE(run("quorvaneExportAlembic -f " + quotedPath(file) + " -sf 1 -ef 2 groom1")) << lastError();
    EXPECT_EQ(mayastandin::messagesOf("warning"), std::vector<std::string>{});
}

// Also at the current frame, whose export would otherwise take the strands
// the shape showed before the loop.
TEST_F(ExportTest, AGroomFedItsOwnOutputIsRefusedByTheLoop) {
    ASSERT_GT(MPlug(groom.shape, GroomShape::outStrandCount).asInt(), 0);
    cutScalp();
    ASSERT_TRUE(mayastandin::connect("groom1Shape.outCards", "groom1Shape.inMesh"));
    for (const char* range : {"-sf 1 -ef 2", ""}) {
        const std::string file = outputPath("looped.abc");
        EXPECT_FALSE(run("quorvaneExportAlembic -f " + quotedPath(file) + " " + range + " groom1")) << range;
        EXPECT_EQ(lastError(),
                  "quorvaneExportAlembic: frame 1: inMesh comes from this groom's own output, a loop of connections: "
                  "groom1Shape.outCards -> groom1Shape.inMesh; break one of them")
            << range;
    }
}

}  // namespace
}  // namespace quorvane::maya::testing

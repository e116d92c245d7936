/*
 * Paints real PNG files in a folder per test and checks their bytes, the groom's plugs, the logged
 * messages and the undo depth. Paint drives the scripted command; ContextPaint builds on it and
 * sends mouse events through the brush context. Cases that could block, or that need a file-size
 * limit, run in a forked child. Its memory and logs are lost on exit, so the child checks messages
 * itself and reports through its exit code, while the parent checks the files on disk.
 */
#include "brush_fixture.h"

#include "map_file_ops.h"
#include "common/map_files.h"
#include "node_scene.h"
#include "paint_records.h"
#include "scene_folders.h"
#include "test_folders.h"

#include <maya/M3dView.h>
#include <maya/MEvent.h>
#include <maya/MPoint.h>
#include <mayastandin/scene.h>

#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/paint/paint_png.h>
#include <quorvane/image/texture.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvane::maya::testing {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty scene folder holding one black density image. The map is not linked to
// the groom here, so a test picks the name and file it needs with mapsText().
class Paint : public BrushTest {
protected:
    void SetUp() override {
        BrushTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be
        // checked here before the fixture is used.
        if (HasFatalFailure()) return;
        // A folder per test, so tests run side by side never share files.
        folder = testFolder(QUORVANE_TEST_OUTPUT_DIR, "brush_paint_tests");
        std::error_code error;
        // Removes what an earlier run left, so the tests that expect a file to be absent start
        // from nothing.
        fs::remove_all(folder, error);
        useFreshSceneFolder(folder.generic_string());
        fs::create_directories(folder / "maps");
        refreshSceneFolders();
        image = (folder / "maps/density.png").generic_string();
        writeGray(image, 0);
        // Last, so that the tests see only messages from their own steps.
        mayastandin::clearLogs();
    }
    static void writeGray(const std::string& path, uint8_t value) {
        // One channel of 16 x 16 pixels needs exactly 256 values.
        savePng(path, 16, 16, 1, std::vector<uint8_t>(256, value));
    }
    static std::string mapsText(const std::string& name, const std::string& file) {
        // The path goes into the JSON unescaped, so it must hold no quotes or backslashes;
        // generic_string() gives forward slashes.
        return "{\"" + name + "\":{\"kind\":\"texture\",\"texture\":\"" + file + "\"}}";
    }
    std::string text(const char* plug) const { return plugOf(groom.shape, plug).asString().asChar(); }
    // A scripted paint of the map over a guide's root.
    std::string paintCommand(const std::string& map) const {
        const Vec3f root = frameGuides()->guides[4].points.front();
        // Room to spare: %g prints a float in at most 12 characters, as in -1.17549e-38, so six
        // numbers, two flags, seven spaces and the end mark take 84.
        char points[120];
        // The same point twice makes a stroke that stays in place over the root.
        std::snprintf(points, sizeof points, "-p %g %g %g -p %g %g %g", root.x, root.y, root.z, root.x, root.y, root.z);
        return "quorvaneBrushStroke -mode paint -paintKind texture -attribute \"" + map + "\" -radius 4 " + points +
               " groom1";
    }
    // Links both grooms to one image, which is what makes the file count as shared. The log is
    // cleared afterwards so that creating the second groom adds no messages to the test.
    void shareWithGroom2(const std::string& map) {
        mayastandin::GroomNodes other = mayastandin::createGroom("groom2");
        setText(other.shape, "scalpMaps", mapsText(map, image));
        setText(groom.shape, "scalpMaps", mapsText(map, image));
        mayastandin::clearLogs();
    }

    fs::path folder;
    std::string image;
};

TEST_F(Paint, AScriptedPaintWritesTheMapAndUndoPutsItsBytesBack) {
    setText(groom.shape, "scalpMaps", mapsText("density", image));
    const FileBytes before = readPaintFileBytes(image);
    const int tick = plugOf(groom.shape, "brushTick").asInt();
    ASSERT_TRUE(mayastandin::runCommand(paintCommand("density")))
        << ::testing::PrintToString(mayastandin::messagesOf("error"));
    EXPECT_GT(std::stoi(mayastandin::lastResult()), 0);
    const FileBytes after = readPaintFileBytes(image);
    EXPECT_NE(after, before);
    // The tick goes up by one with the paint and comes back with undo, so the plug is part of the
    // undo step as well as the file.
    EXPECT_EQ(plugOf(groom.shape, "brushTick").asInt(), tick + 1);
    ASSERT_TRUE(mayastandin::undo());
    EXPECT_EQ(readPaintFileBytes(image), before);
    EXPECT_EQ(plugOf(groom.shape, "brushTick").asInt(), tick);
    ASSERT_TRUE(mayastandin::redo());
    // Comparing with the first result byte for byte also requires the PNG encoding to be
    // repeatable.
    EXPECT_EQ(readPaintFileBytes(image), after);
}

TEST_F(Paint, AScriptedPaintsNewFileGoesOnUndo) {
    const std::string fresh = (folder / "maps/fresh.png").generic_string();
    // The map is linked to a file that does not exist yet. Undo must then remove the file, not
    // leave an empty or black one behind.
    setText(groom.shape, "scalpMaps", mapsText("fresh", fresh));
    ASSERT_TRUE(mayastandin::runCommand(paintCommand("fresh")));
    EXPECT_TRUE(fs::exists(fresh));
    ASSERT_TRUE(mayastandin::undo());
    EXPECT_FALSE(fs::exists(fresh));
    ASSERT_TRUE(mayastandin::redo());
    EXPECT_TRUE(fs::exists(fresh));
}

TEST_F(Paint, ASharedFileIsCopiedToTheGroomsOwnFileFirst) {
    shareWithGroom2("density");
    const FileBytes shared = readPaintFileBytes(image);
    const std::string mapsBefore = text("scalpMaps");
    ASSERT_TRUE(mayastandin::runCommand(paintCommand("density")))
        << ::testing::PrintToString(mayastandin::messagesOf("error"));
    const std::string target = (folder / "scenes/quorvane/shot/masks/groom1/density.png").generic_string();
    // The whole list is compared, so a second info message would fail the test too.
    EXPECT_EQ(mayastandin::messagesOf("info"),
              std::vector<std::string>{"Quorvane: density's file is shared with another groom; this groom now paints "
                                       "its own copy, " +
                                       target});
    EXPECT_EQ(readPaintFileBytes(image), shared);  // the other groom's image stays
    EXPECT_TRUE(fs::exists(target));
    EXPECT_NE(readPaintFileBytes(target), shared);
    const ScalpMaps maps = parseScalpMaps(text("scalpMaps"));
    // Compares resolved paths, because the stored text may be written in another form than the
    // target.
    EXPECT_TRUE(samePath(resolveNodePath(groom.shape, maps.maps.at("density").texture), target));
    ASSERT_TRUE(mayastandin::undo());
    // Undo restores the link as well as the pixels, so the groom points at the shared image again.
    EXPECT_EQ(text("scalpMaps"), mapsBefore);
    EXPECT_EQ(readPaintFileBytes(image), shared);
}

TEST_F(Paint, AMapNamedLikeAPathGetsNoFileOfItsOwn) {
    shareWithGroom2("../../x");
    const FileBytes shared = readPaintFileBytes(image);
    const uint64_t writes = mapFileWriteCount();
    EXPECT_FALSE(mayastandin::runCommand(paintCommand("../../x")));
    EXPECT_EQ(mayastandin::messagesOf("error").back(),
              "quorvaneBrushStroke: the texture map '../../x' cannot get a file of its own: map names are letters, "
              "digits and _ (not starting with a digit)");
    // An unchanged count shows that the name was refused before any map write was tried.
    EXPECT_EQ(mapFileWriteCount(), writes);
    // From scenes/quorvane/shot/masks/groom1 the name would lead to scenes/quorvane/shot/x.png, so
    // the absence of scenes/quorvane covers that place as well as the regular one.
    EXPECT_FALSE(fs::exists(folder / "scenes/quorvane"));
    EXPECT_FALSE(fs::exists(folder / "x.png"));
    EXPECT_EQ(readPaintFileBytes(image), shared);
    EXPECT_EQ(mayastandin::undoDepth(), 0u);
}

TEST_F(Paint, AMissingSharedFileIsNotCopiedAndCountsNoWrite) {
    MDagPath path;
    MSelectionList list;
    list.add("groom1Shape");
    list.getDagPath(0, path);
    const uint64_t writes = mapFileWriteCount();
    // Calls copyOnPaint() directly, with a source that isn't there. It still returns a target and
    // logs its message, but makes no file and leaves the write count alone.
    const std::string target = copyOnPaint(path, "density", (folder / "maps/missing.png").generic_string());
    EXPECT_EQ(mapFileWriteCount(), writes);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(mayastandin::messagesOf("info").size(), 1u);
}

TEST_F(Paint, AMapWhoseSourceIsNoPngIsRefusedBeforeAnyPixelChanges) {
    const std::string tga = (folder / "maps/density.tga").generic_string();
    { std::ofstream(tga, std::ios::binary) << "not an image"; }
    setText(groom.shape, "scalpMaps", mapsText("density", tga));
    EXPECT_FALSE(mayastandin::runCommand(paintCommand("density")));
    EXPECT_EQ(mayastandin::messagesOf("error").back(),
              "quorvaneBrushStroke: " + tga +
                  " is not a PNG, and painting writes PNG: link the map to its image again (Relink Image), which "
                  "paints a PNG copy");
    // The file still holds the twelve characters written above, so the refusal came before any
    // write.
    EXPECT_EQ(readPaintFileBytes(tga), (FileBytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}));
    EXPECT_EQ(mayastandin::undoDepth(), 0u);
}

// Interactive paint strokes through the context on the map's own file.
class ContextPaint : public Paint {
protected:
    void SetUp() override {
        Paint::SetUp();
        // Stops here if the base fixture failed, since the steps below need its groom and image.
        if (HasFatalFailure()) return;
        setText(groom.shape, "scalpMaps", mapsText("density", image));
        ASSERT_TRUE(mayastandin::setTool("brush1"));
        BrushToolSettings& s = context->settings();
        s.parseBrushKind("paint");
        s.paint_kind = "texture";
        s.brush.attribute = "density";
        // Wide next to the strokes, which end 18 pixels from the root at most, so the brush stays
        // over the painted area.
        s.screen_radius = 120.0f;
        short x = 0, y = 0;
        const Vec3f root = frameGuides()->guides[4].points.front();
        // Finds the view position of the same guide root that the scripted paint uses, so the
        // mouse events start on the scalp.
        ASSERT_TRUE(M3dView::active3dView().worldToView(MPoint(root.x, root.y, root.z), x, y));
        px = x;
        py = y;
        mayastandin::clearLogs();
    }
    // stroke(6) drags to +6, +12 and +18 pixels and releases at +18; stroke(-6) mirrors it. A
    // failed ASSERT only leaves this helper, so callers check the undo depth next.
    void stroke(int dx) {
        ASSERT_TRUE(mayastandin::press(px, py));
        for (int i = 1; i <= 3; ++i) ASSERT_TRUE(mayastandin::drag(static_cast<short>(px + dx * i), py));
        ASSERT_TRUE(mayastandin::release(static_cast<short>(px + dx * 3), py));
    }
    short px = 0, py = 0;
};

TEST_F(ContextPaint, TwoStrokesUndoneTwiceAndRedoneTwicePassTheGenerationChecks) {
    const FileBytes original = readPaintFileBytes(image);
    stroke(6);
    ASSERT_EQ(mayastandin::undoDepth(), 1u) << ::testing::PrintToString(mayastandin::messagesOf("warning"));
    const FileBytes first = readPaintFileBytes(image);
    EXPECT_NE(first, original);
    // Drags the other way, so it covers different texels and the file changes again.
    stroke(-6);
    ASSERT_EQ(mayastandin::undoDepth(), 2u);
    const FileBytes second = readPaintFileBytes(image);
    EXPECT_NE(second, first);
    EXPECT_GT(lastStroke()->heldBytes(), 0);
    // The total covers all held strokes, so it can't be less than the last one alone.
    EXPECT_GE(brushStrokeHeldBytes(), lastStroke()->heldBytes());

    ASSERT_TRUE(mayastandin::undo());
    EXPECT_EQ(readPaintFileBytes(image), first);
    ASSERT_TRUE(mayastandin::undo());
    // The first undo returns to the first stroke's image, the second to the original file's exact
    // bytes.
    EXPECT_EQ(readPaintFileBytes(image), original);
    ASSERT_TRUE(mayastandin::redo());
    EXPECT_EQ(readPaintFileBytes(image), first);
    ASSERT_TRUE(mayastandin::redo());
    EXPECT_EQ(readPaintFileBytes(image), second);
    EXPECT_TRUE(mayastandin::messagesOf("error").empty());
}

TEST_F(ContextPaint, AnUndoAfterAnOutsideRepaintChangesNothing) {
    stroke(6);
    ASSERT_EQ(mayastandin::undoDepth(), 1u);
    const FileBytes painted = readPaintFileBytes(image);
    const int tick = plugOf(groom.shape, "brushTick").asInt();
    // The same paint painted again outside the undo queue.
    ASSERT_NE(context->paintHolder(), nullptr);
    // Moves the generation on by hand, so it no longer equals the record's generationAfter and
    // undo() has to throw.
    ++context->paintHolder()->generation;
    EXPECT_FALSE(mayastandin::undo());
    EXPECT_EQ(mayastandin::messagesOf("error").back(),
              "Quorvane BrushStrokeCmd::undoIt: the texture map's paint is not where this stroke left it");
    // The check comes before the tiles are applied, so file and tick both stay as the stroke left
    // them.
    EXPECT_EQ(readPaintFileBytes(image), painted);
    EXPECT_EQ(plugOf(groom.shape, "brushTick").asInt(), tick);
}

TEST_F(ContextPaint, ASharedFileIsCopiedBeforeTheFirstInteractiveStroke) {
    mayastandin::GroomNodes other = mayastandin::createGroom("groom2");
    // The fixture already linked groom1 to this image, so linking groom2 makes it shared while the
    // brush tool is active.
    setText(other.shape, "scalpMaps", mapsText("density", image));
    const FileBytes shared = readPaintFileBytes(image);
    stroke(6);
    ASSERT_EQ(mayastandin::undoDepth(), 1u);
    const std::string target = (folder / "scenes/quorvane/shot/masks/groom1/density.png").generic_string();
    EXPECT_EQ(readPaintFileBytes(image), shared);
    EXPECT_TRUE(fs::exists(target));
    EXPECT_EQ(lastStroke()->textureFile(), target);
    const std::string mapsAfter = text("scalpMaps");
    EXPECT_NE(mapsAfter, mapsText("density", image));
    ASSERT_TRUE(mayastandin::undo());
    EXPECT_EQ(text("scalpMaps"), mapsText("density", image));
    EXPECT_EQ(readPaintFileBytes(image), shared);
}

// The exit code of body run in a child process that is killed after 30
// seconds, so a read that blocks fails the test instead of hanging it.
template <class Body>
int exitCodeWithin30Seconds(Body&& body) {
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        // If the body blocks, SIGALRM ends the child. That is no normal exit, so the parent
        // returns -1.
        alarm(30);
        // _exit skips the exit handlers and stream flushing copied from the parent, which would
        // otherwise run twice.
        _exit(body());
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// The exit code of body run in a child process that may write files of at
// most `bytes` bytes; a write past that fails (SIGXFSZ ignored) as on a full disk.
template <class Body>
int exitCodeUnderFileLimit(rlim_t bytes, Body&& body) {
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        // The signal's default action would kill the child; ignored, the write call fails with an
        // error that the code under test can report.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{bytes, bytes};
        // Set in the child only, so the test process keeps its own limits.
        setrlimit(RLIMIT_FSIZE, &limit);
        _exit(body());
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// A write that runs out of room half way (here a file-size limit) fails
// with "can't write <path>" and leaves the old image byte for byte.
TEST_F(Paint, AWriteThatFailsHalfWayKeepsTheOldFile) {
    const FileBytes old = readPaintFileBytes(image);
    // Shows that the old image fits under the 4096-byte limit, so only the new 65536 bytes can run
    // into it.
    ASSERT_LT(old.size(), 2048u);
    const int code = exitCodeUnderFileLimit(4096, [&] {
        try {
            writePaintFile(image, FileBytes(64 * 1024, 7));
        } catch (const std::runtime_error& e) {
            // Exit code 0 is the expected message, 2 another message, and 1 below means that
            // nothing was thrown.
            return std::string(e.what()) == "can't write " + image ? 0 : 2;
        }
        return 1;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(readPaintFileBytes(image), old);
}

// The same through a whole stroke: the stroke fails and the map keeps its bytes.
TEST_F(Paint, AStrokeWhoseWriteFailsKeepsTheOldFile) {
    const std::string big = (folder / "maps/big.png").generic_string();
    savePng(big, 256, 256, 1, std::vector<uint8_t>(256 * 256, 0));
    setText(groom.shape, "scalpMaps", mapsText("big", big));
    const FileBytes old = readPaintFileBytes(big);
    const std::string command = paintCommand("big");
    // Half the old file's size, taken from the real file because the compressed size isn't known
    // beforehand.
    const int code = exitCodeUnderFileLimit(static_cast<rlim_t>(old.size() / 2), [&] {
        const bool ran = static_cast<bool>(mayastandin::runCommand(command));
        const std::vector<std::string> errors = mayastandin::messagesOf("error");
        // Read in the child, since its log never reaches the parent.
        const bool said = !errors.empty() && errors.back() == "quorvaneBrushStroke: can't write " + big;
        return !ran && said ? 0 : 3;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(readPaintFileBytes(big), old);
}

// A map whose file is a FIFO or a folder is refused by name, scripted and
// interactive, and the thing at the path stays as it was.
TEST_F(Paint, AMapFileThatIsNoRegularFileIsRefusedByName) {
    const std::string fifo = (folder / "maps/fifo.png").generic_string();
    const std::string dir = (folder / "maps/dir.png").generic_string();
    // Opening a FIFO to read normally waits for a writer, and there is none here, hence the time
    // limit below.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(dir);
    for (const std::string& path : {fifo, dir}) {
        setText(groom.shape, "scalpMaps", mapsText("odd", path));
        const std::string command = paintCommand("odd");
        const int code = exitCodeWithin30Seconds([&] {
            // Codes tell the failures apart: 2 the command ran, 3 the wrong message, 4 an undo
            // step was made, 5 bytes were read.
            if (mayastandin::runCommand(command)) return 2;
            const std::vector<std::string> errors = mayastandin::messagesOf("error");
            if (errors.empty() || errors.back() != "quorvaneBrushStroke: '" + path + "' is not a file") return 3;
            if (mayastandin::undoDepth() != 0) return 4;
            return readPaintFileBytes(path).empty() ? 0 : 5;
        });
        EXPECT_EQ(code, 0) << path;
    }
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(fs::is_directory(dir));
}

TEST_F(ContextPaint, AMapFileThatIsAFifoIsNotPainted) {
    const std::string fifo = (folder / "maps/fifo.png").generic_string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Relinks the fixture's density map to the FIFO, so the context meets it on its next stroke.
    setText(groom.shape, "scalpMaps", mapsText("density", fifo));
    const int code = exitCodeWithin30Seconds([&] {
        stroke(6);
        // A failed ASSERT inside stroke() is recorded only in the child, so it has to become an
        // exit code to reach the parent.
        if (::testing::Test::HasFailure()) return 2;
        if (mayastandin::undoDepth() != 0) return 3;
        // The interactive stroke reports by warning, not error, and the text is searched rather
        // than compared whole, so words around it don't matter.
        for (const std::string& text : mayastandin::messagesOf("warning"))
            if (text.find("'" + fifo + "' is not a file") != std::string::npos) return 0;
        return 4;
    });
    EXPECT_EQ(code, 0) << "the stroke hung, made an undo step or did not name the file";
    EXPECT_TRUE(fs::is_fifo(fifo));
}

}  // namespace
}  // namespace quorvane::maya::testing

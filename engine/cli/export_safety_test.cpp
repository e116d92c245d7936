// What an export run leaves on the disk when someone plants links beside its
// target or the run fails: never a write through a link, never an old export
// lost to a run that wrote nothing.
#include "cli_test_support.h"
#include "commands.h"

#include <quorvane/groom/groom_scene.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/out_of_memory_error.h>
#include <quorvane/export/output_allocation.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::cli {
namespace {

namespace fs = std::filesystem;

using testing::CliScratch;
using testing::sourceGraph;

// What one run of the command line gave back: the status runCli returned and the text it sent to
// each stream.
struct Outcome {
    int status;
    std::string out, err;
};

// Runs the command line inside the test process, so switches the tests set beforehand, such as the
// armed probe or a failing allocation place, act on this run too.
Outcome runArgs(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int status = runCli(args, out, err);
    return {status, out.str(), err.str()};
}

// One target for each output format; the tests that loop over it hold all three writers to the
// same promise.
const char* const kOutputs[] = {"out.abc", "out.usda", "out.vrscene"};

// Every entry of the folder whose name starts with the target's.
std::vector<std::string> besides(const std::string& target) {
    // Bare names, not paths: callers put them back through path(), which fits because the targets
    // lie directly in the scratch folder.
    std::vector<std::string> names;
    const std::string stem = fs::path(target).filename().string();
    for (const auto& entry : fs::directory_iterator(fs::path(target).parent_path())) {
        const std::string name = entry.path().filename().string();
        // rfind with position 0 matches only at the start of the name. For "out.abc" this lists
        // "out.abc.tmp" and "out.abc.spool3", but neither "keep_out.abc" nor the target itself.
        if (name.rfind(stem, 0) == 0 && name != stem) names.push_back(name);
    }
    return names;
}

class ExportSafety : public CliScratch {};

// Every planted link points at one victim file, so a write through any of them shows up as a
// changed text there.
TEST_F(ExportSafety, LinksPlantedAtTheTemporaryAndSideFilesAreNeverFollowed) {
    const std::string groom = writeGroom("still.groom", sourceGraph(6));
    const std::string victim = path("victim.txt");
    writeText(victim, "precious");
    for (const char* name : kOutputs) {
        const std::string target = path(name);
        // The links must stand before the run starts, at the very names the run would open: the
        // target plus ".tmp", and plus ".spool0" to ".spool7".
        fs::create_symlink(victim, target + ".tmp");
        for (int i = 0; i < 8; ++i) fs::create_symlink(victim, target + ".spool" + std::to_string(i));
        // Animated frames use the side files of the USD and V-Ray writers.
        const Outcome r =
            runArgs({"eval", writeGroom("moving.groom", sourceGraph(6, 99.0)), "-o", target, "-f", "1-3"});
        // The 99.0 given to sourceGraph lies past frames 1-3, so this run succeeds; the tests
        // below pass 1.0 or 3.0 to make the gate fail inside their range.
        ASSERT_EQ(r.status, 0) << name << ": " << r.err;
        EXPECT_EQ(readText(victim), "precious") << name;
        // Both checks are needed: is_regular_file follows links, so a target that had itself
        // become a link to the victim would pass it.
        EXPECT_FALSE(fs::is_symlink(target)) << name;
        EXPECT_TRUE(fs::is_regular_file(target)) << name;
        // The victim holds 8 bytes, so a size above 100 also tells a real export from the victim's
        // text.
        EXPECT_GT(fs::file_size(target), 100u) << name;
        // The planted links were removed by name, as stale entries.
        EXPECT_FALSE(fs::is_symlink(target + ".tmp")) << name;
        // Whatever is left beside the target must still be a planted link; a regular file here
        // would be a side file the run forgot. fs::remove takes away the link and leaves the
        // victim alone.
        for (const std::string& left : besides(target)) {
            EXPECT_TRUE(fs::is_symlink(path(left))) << left;  // spools the run never needed
            fs::remove(path(left));
        }
    }
    // The groom file writer too.
    const std::string saved = path("saved.groom");
    fs::create_symlink(victim, saved + ".tmp");
    writeGroomFile(saved, GroomFile{});
    EXPECT_EQ(readText(victim), "precious");
    EXPECT_FALSE(fs::is_symlink(saved));
    // An untouched victim isn't enough: the groom's text must also have arrived whole at the real
    // name.
    EXPECT_EQ(readText(saved), groomFileToJson(GroomFile{}));
    (void)groom;
}

// The failing graph stops at frame 1, the first of the range, so there is nothing new to put in
// place of the old file.
TEST_F(ExportSafety, ARunThatWritesNoFrameKeepsTheOldExport) {
    const std::string good = writeGroom("good.groom", sourceGraph(20));
    // A different count from the good graph, 3 against 20, so an export that did get replaced
    // would not match the old bytes by chance.
    const std::string failing = writeGroom("fails.groom", sourceGraph(3, 1.0));
    for (const char* name : kOutputs) {
        const std::string target = path(std::string("keep_") + name);
        ASSERT_EQ(runArgs({"eval", good, "-o", target, "-f", "1-4"}).status, 0) << name;
        const std::string before = readText(target);
        // Without this, an old export that was empty could equal an empty one afterwards and the
        // comparison below would prove nothing.
        ASSERT_FALSE(before.empty());
        const Outcome r = runArgs({"eval", failing, "-o", target, "-f", "1-5"});
        EXPECT_EQ(r.status, 1) << name;
        // The whole text is compared, so the message must not carry the "frames written" ending
        // that a partial run gets.
        EXPECT_EQ(r.err, "error: node 'gate': frame 1\n") << name;
        EXPECT_EQ(readText(target), before) << name;
        EXPECT_TRUE(besides(target).empty()) << name;

        // With no old export, none is made.
        const std::string fresh = path(std::string("fresh_") + name);
        EXPECT_EQ(runArgs({"eval", failing, "-o", fresh}).status, 1) << name;
        EXPECT_FALSE(fs::exists(fresh)) << name;
        EXPECT_TRUE(besides(fresh).empty()) << name;
    }
}

// count test strands through one node of that type, which is the output.
std::string afterSource(int count, const std::string& name, const std::string& type, const std::string& params) {
    // The JSON is joined from raw text: params must already be a JSON object such as "{}", and
    // name and type must need no escaping.
    return "{\"version\": 1, \"nodes\": [{\"name\": \"src\", \"type\": \"TestSource\", \"params\": {\"count\": " +
           std::to_string(count) + "}}, {\"name\": \"" + name + "\", \"type\": \"" + type +
           "\", \"params\": " + params + "}], \"connections\": [{\"from\": \"src\", \"to\": \"" + name +
           "\", \"input\": \"strands\"}], \"output\": \"" + name + "\"}";
}

// Fails its time probe (the cache key's context part) once armed; evaluates
// as a pass-through.
class TestProbeFailOp : public Operator {
public:
    // One flag shared by all instances, because the registry's factory creates the operators and
    // the test holds no pointer to the one in the scene.
    static bool& armed() {
        static bool on = false;
        return on;
    }
    std::string typeName() const override { return "TestProbeFail"; }
    std::vector<PortSpec> inputs() const override {
        return {PortSpec{"strands", PortType::Strands, false, ValueKind::Any}};
    }
    // Throwing here rather than in evaluate makes the run fail while it is still working out cache
    // keys. Unarmed, the constant 0 makes the operator look the same in every context.
    uint64_t contextHash(const EvalContext&) const override {
        if (armed()) throw std::runtime_error("the probe failed");
        return 0;
    }
    NodeValue evaluate(const EvalContext&, const std::vector<NodeValue>& in) override { return in[0]; }
};

TEST_F(ExportSafety, AFailureBeforeTheFirstFrameKeepsTheOldExport) {
    // The type has to be registered before the first run below reads a groom that names it.
    OperatorRegistry::builtin().add("TestProbeFail", OperatorInfo{},
                                    [] { return std::unique_ptr<Operator>(new TestProbeFailOp); });
    const std::string groom = writeGroom("probe.groom", afterSource(9, "probe", "TestProbeFail", "{}"));
    for (const char* name : kOutputs) {
        const std::string target = path(std::string("probe_") + name);
        ASSERT_EQ(runArgs({"eval", groom, "-o", target, "-f", "1-3"}).status, 0) << name;
        const std::string before = readText(target);
        // The scene is built while the probe is still unarmed, so the error can only come out of
        // exportFrames.
        GroomScene scene(groom);
        ExportOptions options;
        options.output = target;
        options.lastFrame = 3.0;
        TestProbeFailOp::armed() = true;
        try {
            // Called directly instead of through runCli, so the test sees the exception itself and
            // not the console's wording of it.
            exportFrames(scene, options, nullptr);
            ADD_FAILURE() << name << ": no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "the probe failed") << name;
        }
        // The flag outlives this pass of the loop: left armed, it would fail the next format's
        // first run, which has to succeed to make the old export.
        TestProbeFailOp::armed() = false;
        EXPECT_EQ(readText(target), before) << name;
        EXPECT_TRUE(besides(target).empty()) << name;
    }
}

TEST_F(ExportSafety, StrandsWithPointsThatAreNotNumbersAreNeverWritten) {
    const std::string good = writeGroom("good.groom", sourceGraph(5));
    // Only the "bad" node after the source spoils the points, and the error below must name that
    // node.
    const std::string poisoned = writeGroom("nan.groom", afterSource(5, "bad", "TestShape", "{\"poison\": true}"));
    for (const char* name : kOutputs) {
        const std::string target = path(std::string("nan_") + name);
        ASSERT_EQ(runArgs({"eval", good, "-o", target, "-f", "1-2"}).status, 0) << name;
        const std::string before = readText(target);
        const Outcome r = runArgs({"eval", poisoned, "-o", target, "-f", "1-2"});
        EXPECT_EQ(r.status, 1) << name;
        // The message promises that nothing was written; the two checks after it hold the disk to
        // that, with the old bytes kept and no side file left.
        EXPECT_EQ(r.err,
                  "error: node 'bad' makes the strands have points that are not numbers (NaN or infinite); "
                  "nothing written\n")
            << name;
        EXPECT_EQ(readText(target), before) << name;
        EXPECT_TRUE(besides(target).empty()) << name;
    }
}

// The gate fails at frame 3 of 1-5, so frames 1 and 2 are done: "2 of 5". Unlike a run that fails
// on its first frame, this one leaves its target in place.
TEST_F(ExportSafety, APartialRunSaysHowManyFramesItWrote) {
    const std::string failing = writeGroom("fails.groom", sourceGraph(3, 3.0));
    for (const char* name : kOutputs) {
        const std::string target = path(name);
        const Outcome r = runArgs({"eval", failing, "-o", target, "-f", "1-5"});
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_EQ(r.err, "error: node 'gate': frame 3; 2 of 5 frames written to '" + target + "'\n") << name;
        EXPECT_TRUE(fs::is_regular_file(target)) << name;
        EXPECT_TRUE(besides(target).empty()) << name;
    }
}

TEST_F(ExportSafety, EveryOutputTakesOneValidFrameRate) {
    // Neither rate can time a frame, and both must come out as 24 in the USD layer and in the
    // V-Ray scene alike.
    for (const double rate : {0.0, -24.0}) {
        GroomFile groom;
        groom.data.scalp = std::make_shared<const ScalpMesh>(
            ScalpMesh({{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}, {{0, 1, 2}, {0, 2, 3}}));
        groom.data.graphJson = sourceGraph(2);
        groom.framesPerSecond = rate;
        const std::string file = path("rate.groom");
        writeGroomFile(file, groom);
        ASSERT_EQ(runArgs({"eval", file, "-o", path("rate.usda"), "-f", "1-2"}).status, 0);
        const std::string layer = readText(path("rate.usda"));
        // The line break after the number is part of the match, so "240" or "24.5" would not pass;
        // the semicolon does the same for V-Ray below.
        EXPECT_NE(layer.find("    timeCodesPerSecond = 24\n"), std::string::npos) << rate << layer.substr(0, 400);
        EXPECT_NE(layer.find("    framesPerSecond = 24\n"), std::string::npos) << rate;
        ASSERT_EQ(runArgs({"eval", file, "-o", path("rate.vrscene"), "-f", "1-2"}).status, 0);
        EXPECT_NE(readText(path("rate.vrscene")).find("  frames_scale=24;"), std::string::npos) << rate;
    }
}

// Memory that runs out after the graph, at each place a run's curve data
// and writer allocate (as the run itself lists them): the console says what
// ran out and keeps the old export.
TEST_F(ExportSafety, MemoryThatRunsOutPastTheGraphSaysWhatRanOut) {
    const std::string groom = writeGroom("memory.groom", sourceGraph(6));
    const std::vector<std::pair<const char*, const char*>> writers = {
        {"out.abc", "Alembic curves"}, {"out.usda", "USD curves"}, {"out.vrscene", "V-Ray curves"}};
    for (const auto& [name, writer] : writers) {
        const std::string target = path(std::string("memory_") + name);
        failOutputAllocationsAt("");
        // This run has to succeed: it makes the old export and, on the way, records the places the
        // loop below will fail one by one.
        ASSERT_EQ(runArgs({"eval", groom, "-o", target, "-f", "1-2"}).status, 0) << name;
        std::vector<std::string> places = reachedOutputAllocations();
        failOutputAllocationsAt(nullptr);
        // The order in which places are reached is not part of the test. Sorted, the writer's name
        // comes first, since capitals sort before the small "c" of "curve export data".
        std::sort(places.begin(), places.end());
        // A place that is added or no longer reached fails here, so the loop below can't quietly
        // cover less.
        EXPECT_EQ(places, (std::vector<std::string>{writer, "curve export data"})) << name;
        const std::string before = readText(target);
        // One text for both places: the user reads which frame and file failed, not which
        // allocation.
        const std::string expected =
            "not enough memory to write frame 1 to '" + target + "': fewer strands or points, or more memory";
        for (const std::string& place : places) {
            const std::string label = std::string(name) + ", " + place;
            // Stays set for both the direct export and the console run, and is cleared only after
            // the second, before the results are checked.
            failOutputAllocationsAt(place.c_str());
            GroomScene scene(groom);
            ExportOptions options;
            options.output = target;
            options.lastFrame = 2.0;
            try {
                exportFrames(scene, options, nullptr);
                ADD_FAILURE() << label << ": no error";
            } catch (const OutOfMemoryError& e) {
                EXPECT_EQ(std::string(e.what()), expected) << label;
            }
            const Outcome r = runArgs({"eval", groom, "-o", target, "-f", "1-2"});
            failOutputAllocationsAt(nullptr);
            EXPECT_EQ(r.status, 1) << label;
            EXPECT_EQ(r.err, "error: " + expected + "\n") << label;
            EXPECT_EQ(readText(target), before) << label;
            EXPECT_TRUE(besides(target).empty()) << label;
        }
    }
}

}  // namespace
}  // namespace quorvane::cli

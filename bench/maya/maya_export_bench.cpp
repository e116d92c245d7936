// The plain Alembic export of the example groom over 24 frames through the
// Maya stand-in with the plug-in loaded, against the console program's
// evaluation of the same groom and frames to Alembic, and a memcpy of the
// archive's bytes, in the same run.

#include "bench_memcpy.h"
#include "node_inputs.h"
#include "node_scene.h"
#include "plugin_entry.h"

#include <maya/MAnimControl.h>
#include <maya/MTime.h>
#include <mayastandin/scene.h>

#include <quorvane/groom/groom_file.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

const std::string groomPath = std::filesystem::temp_directory_path().string() + "/qv_export_bench.groom";
const std::string standinArchive = std::filesystem::temp_directory_path().string() + "/qv_export_bench_standin.abc";
const std::string consoleArchive = std::filesystem::temp_directory_path().string() + "/qv_export_bench_cli.abc";

// The plug-in loaded, the example on groom1 at frame 1, and the groom the
// node holds written for the console program.
bool prepareScene(MObject& plugin) {
    mayastandin::reset();
    mayastandin::setMelAnswer("file -q -sceneName", "");
    mayastandin::setMelAnswer("workspace -q -rootDirectory", "/projects/bench/");
    mayastandin::setMayaState(1);  // batch: no menu text on the idle queue
    plugin = mayastandin::pluginObject("Quorvane");
    if (!initializePlugin(plugin)) return false;
    MAnimControl::setCurrentTime(MTime(1.0, MTime::uiUnit()));
    const auto patch = quorvane::maya::testing::buildPatchGroom("groom1");
    quorvane::GroomFile file;
    file.data = quorvane::maya::readNodeInputs(patch.nodes.shape, nullptr, nullptr);
    file.framesPerSecond = 24.0;
    quorvane::writeGroomFile(groomPath, file);
    return true;
}

void BM_ExportAlembic24FramesThroughTheStandIn(benchmark::State& state) {
    MObject plugin;
    if (!prepareScene(plugin)) {
        state.SkipWithError("the plug-in did not load");
        return;
    }
    const std::string command = "quorvaneExportAlembic -f \"" + standinArchive + "\" -sf 1 -ef 24 groom1";
    for (auto _ : state) {
        if (!mayastandin::runCommand(command, false)) state.SkipWithError("the export failed");
        mayastandin::clearLogs();
    }
    state.counters["archive_bytes"] = static_cast<double>(std::filesystem::file_size(standinArchive));
    mayastandin::reset();
}
BENCHMARK(BM_ExportAlembic24FramesThroughTheStandIn)->Unit(benchmark::kMillisecond)->UseRealTime();

// Anchor: the console program, a process of its own, evaluating the same
// groom over the same frames into Alembic.
void BM_ConsoleEval24Frames(benchmark::State& state) {
    MObject plugin;
    if (!prepareScene(plugin)) {
        state.SkipWithError("the plug-in did not load");
        return;
    }
    mayastandin::reset();
    const std::string command = std::string("\"") + QUORVANE_CLI_PATH + "\" eval \"" + groomPath + "\" -o \"" +
                                consoleArchive + "\" -f 1-24 > /dev/null";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("the console program failed");
    state.counters["archive_bytes"] = static_cast<double>(std::filesystem::file_size(consoleArchive));
}
BENCHMARK(BM_ConsoleEval24Frames)->Unit(benchmark::kMillisecond)->UseRealTime();

// Anchor: a memcpy of the stand-in export's archive bytes.
void BM_MemcpyOfTheArchive(benchmark::State& state) {
    const uint64_t bytes = std::filesystem::exists(standinArchive) ? std::filesystem::file_size(standinArchive) : 0;
    for (auto _ : state) state.SetIterationTime(quorvane::bench::memcpySeconds(bytes));
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_MemcpyOfTheArchive)->Unit(benchmark::kMicrosecond)->UseManualTime();

}  // namespace

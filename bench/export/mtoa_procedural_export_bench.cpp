// A procedural-mode Export of the patch groom's node, the default hair
// shader's temporary session included, against that session alone (a
// GroomSession over the same graph text) and a memcpy of the parameter bytes
// the export writes, in the same run.

#include "plugin_entry.h"
#include "procedural.h"
#include "translator_extension.h"

#include <mtoastandin/session.h>

#include <aistandin/universe.h>
#include <maya/MDagPath.h>
#include <maya/MFnDependencyNode.h>
#include <mayastandin/scene.h>

#include <quorvane/groom/groom_file.h>
#include <quorvane/session/groom_session.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

namespace {

std::string patchPath() { return std::string(QUORVANE_EXAMPLES_DIR) + "/patch/patch.groom"; }

void BM_ProceduralExportOfThePatchNode(benchmark::State& state) {
    mayastandin::reset();
    aistandin::reset();
    mayastandin::setMayaState(1);
    MObject plugin = mayastandin::pluginObject("Quorvane");
    if (!initializePlugin(plugin)) state.SkipWithError("the plug-in did not load");
    if (!aistandin::loadNodeLoader(NodeLoader)) state.SkipWithError("the procedural did not load");
    {
        mtoastandin::MtoaSession session;
        session.loadExtension(initializeExtension);
        const mayastandin::GroomNodes nodes = mayastandin::createGroom("groom1");
        MFnDependencyNode fn(nodes.shape);
        fn.findPlug("graph", true).setString(quorvane::readGroomFile(patchPath()).data.graphJson.c_str());
        fn.findPlug("groomFile", true).setString(patchPath().c_str());
        fn.findPlug("renderMode", true).setShort(1);
        MDagPath path;
        MDagPath::getAPathTo(nodes.shape, path);
        if (session.exportShape(path, "quorvane") == nullptr) state.SkipWithError("no translator");
        for (auto _ : state) {
            if (!session.update(path)) state.SkipWithError("the update failed");
            session.clearLog();
        }
        session.release(path);
        CExtension extension;
        deinitializeExtension(extension);
    }
    mayastandin::reset();
    aistandin::reset();
}
BENCHMARK(BM_ProceduralExportOfThePatchNode)->Unit(benchmark::kMicrosecond);

// Anchor: the temporary session over the same graph text alone.
void BM_GroomSessionOfThePatchGraph(benchmark::State& state) {
    const std::string graph = quorvane::readGroomFile(patchPath()).data.graphJson;
    for (auto _ : state) {
        quorvane::GroomData data;
        data.graphJson = graph;
        quorvane::GroomSession session(std::move(data));
        benchmark::DoNotOptimize(session.hairLook());
    }
}
BENCHMARK(BM_GroomSessionOfThePatchGraph)->Unit(benchmark::kMicrosecond);

// The export's output bytes: the file name and the sixteen parameter values.
void BM_MemcpyOfTheParameterBytes(benchmark::State& state) {
    const std::string from = patchPath() + std::string(16 * sizeof(float), '\0');
    std::string to(from.size(), '\0');
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MemcpyOfTheParameterBytes);

}  // namespace

// Loading and unloading the plug-in in the Maya stand-in, against the bare
// cost of the stand-in's registrations: the registration table's rows that
// are MFnPlugin calls, made and taken back with empty creators.

#include "groom_shape.h"
#include "plugin_entry.h"

#include <maya/MDrawRegistry.h>
#include <maya/MFnPlugin.h>
#include <maya/MPxData.h>
#include <mayastandin/scene.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

void* emptyCreator() { return nullptr; }
MHWRender::MPxSubSceneOverride* emptySubScene(const MObject&) { return nullptr; }
MHWRender::MPxDrawOverride* emptyDraw(const MObject&) { return nullptr; }
MStatus emptyInitialize() { return MStatus::kSuccess; }

void prepareScene() {
    mayastandin::reset();
    mayastandin::setMelAnswer("file -q -sceneName", "");
    mayastandin::setMelAnswer("workspace -q -rootDirectory", "/projects/bench/");
    mayastandin::setMayaState(1);  // batch: no menu text on the idle queue
}

void BM_PluginLoadAndUnload(benchmark::State& state) {
    prepareScene();
    MObject plugin = mayastandin::pluginObject("Quorvane");
    for (auto _ : state) {
        if (!initializePlugin(plugin) || !uninitializePlugin(plugin)) state.SkipWithError("load or unload failed");
        mayastandin::clearLogs();
    }
    mayastandin::reset();
}
BENCHMARK(BM_PluginLoadAndUnload)->Unit(benchmark::kMicrosecond);

// Anchor: the full table's registrations (one data type, the shape, two
// nodes, two draw overrides, 25 commands and 3 context commands, one with its
// tool command) made with empty creators and taken back in reverse; the
// file path editor's row is left out.
void BM_EmptyRowsRegisteredAndTakenBack(benchmark::State& state) {
    prepareScene();
    MObject plugin = mayastandin::pluginObject("Quorvane");
    std::vector<std::string> commands, contexts;
    for (int i = 0; i < 25; ++i) commands.push_back("emptyCommand" + std::to_string(i));
    for (int i = 0; i < 3; ++i) contexts.push_back("emptyContext" + std::to_string(i));
    for (auto _ : state) {
        MFnPlugin fn(plugin, "Quorvane", "0.35.2", "Any");
        bool ok = !!fn.registerData("emptyData", 0x7F1F1, emptyCreator, MPxData::kData);
        ok = ok && fn.registerShape("emptyShape", 0x7F1F2, emptyCreator, emptyInitialize, emptyCreator);
        ok = ok && MHWRender::MDrawRegistry::registerSubSceneOverrideCreator("drawdb/empty", "emptySub", emptySubScene);
        ok = ok && fn.registerNode("emptyNode", 0x7F1F3, emptyCreator, emptyInitialize);
        ok = ok && fn.registerNode("emptyLocator", 0x7F1F4, emptyCreator, emptyInitialize, MPxNode::kLocatorNode);
        ok = ok && MHWRender::MDrawRegistry::registerDrawOverrideCreator("drawdb/emptyLoc", "emptyDraw", emptyDraw);
        for (const auto& c : commands) ok = ok && fn.registerCommand(c.c_str(), emptyCreator);
        ok = ok && fn.registerContextCommand(contexts[0].c_str(), emptyCreator, "emptyTool", emptyCreator);
        for (int i = 1; i < 3; ++i) ok = ok && fn.registerContextCommand(contexts[i].c_str(), emptyCreator);
        MFnPlugin off(plugin, "Unknown", "Unknown", "Any");
        for (int i = 2; i >= 1; --i) ok = ok && off.deregisterContextCommand(contexts[i].c_str());
        ok = ok && off.deregisterContextCommand(contexts[0].c_str(), "emptyTool");
        for (auto c = commands.rbegin(); c != commands.rend(); ++c) ok = ok && off.deregisterCommand(c->c_str());
        ok = ok && MHWRender::MDrawRegistry::deregisterSubSceneOverrideCreator("drawdb/empty", "emptySub") &&
             MHWRender::MDrawRegistry::deregisterDrawOverrideCreator("drawdb/emptyLoc", "emptyDraw");
        ok = ok && off.deregisterNode(0x7F1F4) && off.deregisterNode(0x7F1F3) && off.deregisterNode(0x7F1F2);
        ok = ok && off.deregisterData(0x7F1F1);
        if (!ok) state.SkipWithError("a registration failed");
        mayastandin::clearLogs();
    }
    mayastandin::reset();
}
BENCHMARK(BM_EmptyRowsRegisteredAndTakenBack)->Unit(benchmark::kMicrosecond);

// The load's largest row: the groom shape's type with its 107 attributes.
void BM_GroomShapeTypeRegisteredAndTakenBack(benchmark::State& state) {
    prepareScene();
    MObject plugin = mayastandin::pluginObject("Quorvane");
    for (auto _ : state) {
        MFnPlugin fn(plugin, "Quorvane", "0.35.2", "Any");
        const bool ok = fn.registerShape(quorvane::maya::GroomShape::typeName, quorvane::maya::GroomShape::typeIdValue,
                                         quorvane::maya::GroomShape::creator, quorvane::maya::GroomShape::initialize,
                                         quorvane::maya::GroomShapeUI::creator) &&
                        fn.deregisterNode(quorvane::maya::GroomShape::typeIdValue);
        if (!ok) state.SkipWithError("the shape's registration failed");
        mayastandin::clearLogs();
    }
    mayastandin::reset();
}
BENCHMARK(BM_GroomShapeTypeRegisteredAndTakenBack)->Unit(benchmark::kMicrosecond);

}  // namespace

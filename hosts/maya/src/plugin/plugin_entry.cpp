#include "plugin_entry.h"

#include "crash_reporter.h"
#include "gpu_preview_hook.h"
#include "groom_shape.h"
#include "input_loops.h"
#include "package_bridge.h"
#include "plugin_registration.h"
#include "pressure_filter.h"
#include "plugin_state.h"
#include "scene_callbacks.h"
#include "scene_folders.h"

#include <quorvane/alembic_io/alembic_operators.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/graph/operator_registry.h>

#include <maya/MFnPlugin.h>
#include <maya/MGlobal.h>
#include <maya/MMessage.h>

#include <new>

namespace quorvane::maya {

const char* const startPathsJobMel =
    "global int $quorvanePathsJob = -1; if ($quorvanePathsJob < 0) $quorvanePathsJob = `scriptJob -event "
    "workspaceChanged quorvanePaths`;";
const char* const stopPathsJobMel =
    "global int $quorvanePathsJob; if ($quorvanePathsJob >= 0) { scriptJob -kill $quorvanePathsJob -force; "
    "$quorvanePathsJob = -1; }";
const char* const installMenuPython =
    "try:\n    import quorvane.ui.menu\n    quorvane.ui.menu.install()\nexcept ImportError:\n    pass";
const char* const uninstallMenuPython =
    "try:\n    import quorvane.ui.menu\n    quorvane.ui.menu.uninstall()\nexcept ImportError:\n    pass";

void installAlembicOperators() { registerAlembicOperators(OperatorRegistry::builtin()); }

namespace {
bool interactive() { return MGlobal::mayaState() == MGlobal::kInteractive; }
}  // namespace

}  // namespace quorvane::maya

using namespace quorvane::maya;

MStatus initializePlugin(MObject object) {
    // Maya's main thread runs the evaluations: its notes for the ends of its
    // thread_local objects are made now, while the memory is there. Without
    // room for them nothing is registered: the load fails as a registration
    // does, and the host goes on.
    if (!quorvane::tryEnterEngineThread()) {
        MGlobal::displayError("Quorvane: not enough memory to load the plug-in (its thread's data could not be made)");
        return MStatus::kFailure;
    }
    MFnPlugin plugin(object, "Quorvane", pluginVersionText, "Any");
    loadedPluginName() = plugin.name().asChar();
    installAlembicOperators();
    const MStatus status = registerAll(plugin);
    if (!status) return status;
    armGpuPreview();
    installCrashReporter();
    refreshSceneFolders();
    callPackageFunction("remember_scene_folder");
    addSceneCallbacks(sceneCallbackIds());
    MGlobal::executeCommand(startPathsJobMel);
    if (interactive()) MGlobal::executePythonCommandOnIdle(installMenuPython);
    return MStatus::kSuccess;
}

MStatus uninitializePlugin(MObject object) {
    MFnPlugin plugin(object, "Unknown", "Unknown", "Any");
    // Refused before anything goes: a type Maya keeps would fail the unload
    // half-way, with the commands and callbacks already gone and the plug-in
    // neither loadable nor unloadable again.
    const std::string kept = nodeKeepingThePlugin();
    if (!kept.empty()) {
        MGlobal::displayError(MString(
            ("Quorvane: the plug-in cannot unload while the scene holds " + kept + "; delete the Quorvane nodes first")
                .c_str()));
        return MStatus::kFailure;
    }
    removePressureFilter();
    // No groom shape may be called back once its type is gone.
    releaseWarmupCallbacks();
    releaseCommitCallbacks();
    releaseInputLoopWatches();
    if (interactive()) MGlobal::executePythonCommand(uninstallMenuPython);
    MStatus status = deregisterNamed(plugin, unload_order::commands);
    if (!status) return status;
    MMessage::removeCallbacks(sceneCallbackIds());
    removeCrashReporter();
    sceneCallbackIds().clear();
    MGlobal::executeCommand(stopPathsJobMel);
    for (const auto* group : {&unload_order::queryCommands, &unload_order::drawing, &unload_order::filePathType,
                              &unload_order::nodesAndData}) {
        status = deregisterNamed(plugin, *group);
        if (!status) return status;
    }
    return MStatus::kSuccess;
}

/*
 * Connects Maya's scene messages and its playingBack condition to the functions held in
 * sceneActions. addSceneCallbacks registers the handlers, and each handler runs its body inside
 * guarded and looks the action up at the moment it fires, so an action replaced later takes effect
 * without adding the callbacks again. Where one message has several handlers, the order of the
 * adds decides which runs first.
 */
#include "scene_callbacks.h"

#include "package_bridge.h"
#include "playback_refresh.h"
#include "plugin_state.h"
#include "plugin/development_save.h"
#include "scene_folders.h"

#include <quorvane/foundation/named_cache.h>

#include <maya/MConditionMessage.h>
#include <maya/MFileIO.h>
#include <maya/MGlobal.h>
#include <maya/MSceneMessage.h>

namespace quorvane::maya {

namespace {

// Every body is caught whole: a failure in one stops only that one.
template <class Body>
void guarded(Body&& body) noexcept {
    // The handlers are called from Maya, so no exception may leave them. A throw ends the rest of
    // its own body: if refreshFolders throws, the package calls after it are skipped.
    try {
        body();
    } catch (...) {
    }
}

void callPackages(std::initializer_list<const char*> functions) {
    for (const char* f : functions) sceneActions().callPackage(f);
}

void onNewOrOpened(void*) {
    guarded([] {
        sceneActions().refreshFolders();
        callPackages({"remember_scene_folder", "sync_file_nodes"});
    });
}

void onDevelopmentSave(void*) {
    guarded([] { handleDevelopmentSave(loadedPluginName()); });
}

void onImported(void*) {
    guarded([] { callPackages({"sync_file_nodes"}); });
}

void onSceneReplaced(void*) {
    guarded([] { sceneActions().releaseCaches(); });
}

void onOpened(void*) {
    guarded([] { sceneActions().releasePools(); });
}

void onPlayingBack(bool playing, void*) {
    guarded([playing] {
        // The condition also fires with true when playback starts; only the stop needs the
        // refresh.
        if (!playing) sceneActions().afterPlayback();
    });
}

void onSaving(void*) {
    guarded([] {
        sceneActions().refreshFolders();
        callPackages({"follow_scene_files", "store_scale_references", "sync_file_nodes"});
    });
}

void onSaved(void*) {
    guarded([] {
        sceneActions().refreshFolders();
        callPackages({"remember_scene_folder"});
    });
}

void onReferencesChanged(void*) {
    guarded([] { sceneActions().refreshFolders(); });
}

void add(MCallbackIdArray& ids, MSceneMessage::Message message, MSceneMessage::MBasicFunction function) {
    ids.append(MSceneMessage::addCallback(message, function));
}

}  // namespace

SceneActions defaultSceneActions() {
    return SceneActions{refreshSceneFolders, callPackageFunction, releaseProcessCaches, releaseArrayPools,
                        refreshAfterPlayback};
}

SceneActions& sceneActions() {
    static SceneActions actions = defaultSceneActions();
    return actions;
}

void addSceneCallbacks(MCallbackIdArray& ids) {
    using namespace scene_message;
    add(ids, afterNew, onNewOrOpened);
    add(ids, afterOpen, onNewOrOpened);
    // The name is read once, here, so it must be set before the callbacks are added. Placed ahead
    // of onSaved, the header rewrite comes before the folder work.
    if (loadedPluginName() != "Quorvane") add(ids, afterSave, onDevelopmentSave);
    add(ids, afterImport, onImported);
    // afterNew already has onNewOrOpened, so there the caches go after the folders and file nodes
    // are handled.
    for (MSceneMessage::Message message : {beforeNew, beforeOpen, afterNew}) add(ids, message, onSceneReplaced);
    add(ids, afterOpen, onOpened);
    ids.append(MConditionMessage::addConditionCallback("playingBack", onPlayingBack));
    add(ids, beforeSave, onSaving);
    add(ids, afterSave, onSaved);
    for (MSceneMessage::Message message : referenceMessages) add(ids, message, onReferencesChanged);
}

void handleDevelopmentSave(const std::string& loadedName) {
    const std::string warning = rewriteDevelopmentSave(MFileIO::currentFile().asChar(), loadedName);
    if (!warning.empty()) MGlobal::displayWarning(MString(warning.c_str()));
}

}  // namespace quorvane::maya

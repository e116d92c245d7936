#pragma once

// The scene messages the plug-in follows: caches let go when a scene is
// replaced, scene folders and file nodes kept right on new, open, import,
// save and reference changes, the viewport after playback, and the save of a
// development build.

#include <maya/MCallbackIdArray.h>
#include <maya/MSceneMessage.h>

#include <functional>
#include <string>

namespace quorvane::maya {

// The scene messages the callbacks follow, by Maya's names.
namespace scene_message {
constexpr MSceneMessage::Message beforeNew = MSceneMessage::kBeforeNew, afterNew = MSceneMessage::kAfterNew,
                                 afterImport = MSceneMessage::kAfterImport, beforeOpen = MSceneMessage::kBeforeOpen,
                                 afterOpen = MSceneMessage::kAfterOpen, beforeSave = MSceneMessage::kBeforeSave,
                                 afterSave = MSceneMessage::kAfterSave;
// Sent when file references change, added in this order.
constexpr MSceneMessage::Message referenceMessages[] = {
    MSceneMessage::kAfterCreateReference, MSceneMessage::kAfterLoadReference, MSceneMessage::kAfterUnloadReference,
    MSceneMessage::kAfterRemoveReference, MSceneMessage::kAfterImportReference};
}  // namespace scene_message

// What the callbacks do, one function each; tests may replace them to see
// the order of the calls.
struct SceneActions {
    std::function<void()> refreshFolders;
    std::function<void(const std::string&)> callPackage;
    std::function<void()> releaseCaches;
    std::function<void()> releasePools;
    std::function<void()> afterPlayback;
};
SceneActions& sceneActions();
// The engine's and the package's own functions.
SceneActions defaultSceneActions();

// Adds the callbacks in their fixed order, appending every id; the save
// handling of a development build only when loadedPluginName is not
// "Quorvane".
// Refused adds are not checked: such a callback simply never runs.
void addSceneCallbacks(MCallbackIdArray& ids);

// After a save under a development build: a binary scene gets a warning, an
// ASCII scene's header is rewritten to require the released plug-in.
void handleDevelopmentSave(const std::string& loadedName);

}  // namespace quorvane::maya

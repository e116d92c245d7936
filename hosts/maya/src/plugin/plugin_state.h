#pragma once

// What the loaded plug-in keeps for its whole life: the name Maya loaded it
// under and the scene callbacks its unload removes.

#include <maya/MCallbackIdArray.h>

#include <string>

namespace quorvane::maya {

// "Quorvane" for the released build; a development build loaded from a file
// of another name carries that name.
std::string& loadedPluginName();
MCallbackIdArray& sceneCallbackIds();

}  // namespace quorvane::maya

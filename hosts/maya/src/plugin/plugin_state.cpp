/*
 * Keeps both values in function-local statics, made at first use and shared by all callers.
 */
#include "plugin_state.h"

namespace quorvane::maya {

std::string& loadedPluginName() {
    static std::string name = "Quorvane";
    return name;
}

MCallbackIdArray& sceneCallbackIds() {
    static MCallbackIdArray ids;
    return ids;
}

}  // namespace quorvane::maya

#include "package_bridge.h"

#include <maya/MGlobal.h>

namespace quorvane::maya {

std::string packageCallText(const std::string& function) {
    return "try:\n    import quorvane\n    quorvane." + function +
           "()\nexcept ImportError:\n    pass\nexcept Exception as e:\n    import maya.cmds\n"
           "    maya.cmds.warning('Quorvane: %s' % e)";
}

void callPackageFunction(const std::string& function) {
    MGlobal::executePythonCommand(MString(packageCallText(function).c_str()), false, false);
}

}  // namespace quorvane::maya

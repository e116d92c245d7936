/*
 * Keeps the process's one set of shading states, created on first use, and prefixes warnings with
 * the plug-in's name.
 */
#include "shading_states.h"

#include <maya/MGlobal.h>

namespace quorvane::maya {

ShadingStates& shadingStates() {
    static ShadingStates states;
    return states;
}

void resetShadingStatesForTests() { shadingStates() = ShadingStates(); }

void shadingWarning(const std::string& text) { MGlobal::displayWarning(MString(("Quorvane: " + text).c_str())); }

}  // namespace quorvane::maya

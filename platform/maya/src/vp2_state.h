#pragma once

// Viewport 2.0 stand-in state shared by its sources, reset with the scene.

#include <maya/MColor.h>
#include <maya/MHWGeometry.h>

#include <map>
#include <set>
#include <string>

namespace mayastandin {

struct ViewportState {
    std::set<int> nullAcquires;  // semantics; kInvalidSemantic for index buffers
    bool shaderManager = true;
    std::map<std::string, MColor> wireframeColors;
    std::set<const void*> liveShaders;
};
ViewportState& viewportState();

}  // namespace mayastandin

#pragma once

// Viewport 2.0 stand-in state shared by its sources, reset with the scene.

#include <maya/MColor.h>
#include <maya/MHWGeometry.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace mayastandin {

struct ViewportState {
    std::set<int> nullAcquires;  // semantics; kInvalidSemantic for index buffers
    bool shaderManager = true;
    std::map<std::string, MColor> wireframeColors;
    std::set<const void*> liveShaders;

    // Shading: fragments by name (Maya's own and registered), refusals and
    // counts the tests read.
    bool fragmentManager = true;
    std::map<std::string, std::string> fragments;
    std::vector<std::string> registered;
    std::set<std::string> refusedRegistrations;
    std::set<std::string> refusedFragmentShaders;
    std::vector<std::pair<std::pair<std::string, int>, std::string>> refusedCompiles;
    int fragmentCalls = 0;
    int effectCompiles = 0;
    std::string lastError;
};
ViewportState& viewportState();

}  // namespace mayastandin

#pragma once

// The process-wide shading states: every plug-in shader, fragment and graph
// is made at most once per process; none is reset while the plug-in lives.

#include "fragment_state.h"

#include <string>

namespace quorvane::maya {

struct ShadingStates {
    FragmentState hairTubeSpecular = FragmentState::Unknown;
    FragmentState cardSurface = FragmentState::Unknown;
    FragmentState hairSurface = FragmentState::Unknown;
    FragmentState hairTubeSurface = FragmentState::Unknown;
    FragmentState scaleSurface = FragmentState::Unknown;
    FragmentState strandLines = FragmentState::Unknown;
    FragmentState strandLinesTest = FragmentState::Unknown;
    FragmentState overlay = FragmentState::Unknown;
    FragmentState overlayTest = FragmentState::Unknown;
    FragmentState hairEffect = FragmentState::Unknown;
    // The hair shading switch's compile test: the draw API it ran on (-1:
    // none yet) and its outcome (1 compiled, -1 not).
    int hairTestApi = -1;
    int hairTestOutcome = 0;
};
ShadingStates& shadingStates();

// Tests start each case from a fresh process's states.
void resetShadingStatesForTests();

// Shows "Quorvane: " + text through Maya's warnings.
void shadingWarning(const std::string& text);

}  // namespace quorvane::maya

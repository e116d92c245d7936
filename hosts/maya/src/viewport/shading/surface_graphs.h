#pragma once

// The surface graphs made from Maya's hair tube surface graph: Maya's hair
// tube lighting kept, with the plug-in's colour, shading normal and
// coverage fragments wired in. Each is registered the first time an item
// needs it and tried at most once per process.

#include "fragment_state.h"

#include <string>

namespace quorvane::maya {

bool ensureCardSurfaceGraph();
bool ensureHairSurfaceGraph();
bool ensureHairTubeSurfaceGraph();
bool ensureScaleSurfaceGraph();

struct SurfaceGraphRow {
    std::string name;
    std::string colorFragment, colorText;  // empty: Maya's own colour
    std::string addedProperties, addedValues;
    std::string what, consequence;         // the texts of the messages
    std::string geomFragment, geomText;    // empty: Maya's own shader geometry
    bool specularAndStrandCoverage = false;
    bool cardCoverage = false;
};

bool registerSurfaceGraph(FragmentState& state, const SurfaceGraphRow& row);

}  // namespace quorvane::maya

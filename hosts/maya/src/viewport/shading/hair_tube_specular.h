#pragma once

// The lit strands' specular: Maya's hair tube specular fragment adapted to
// read the strand direction from the tangent (lit strands carry no
// bitangent stream) and registered as quorvaneHairTubeSpecular.

#include <maya/MFragmentManager.h>

#include <optional>
#include <string>

namespace quorvane::maya {

// Once per process; whether the fragment is registered.
bool ensureHairTubeSpecularFragment(MHWRender::MFragmentManager& manager);
// The edits alone: the adapted text, or none when an anchor is missing.
std::optional<std::string> adaptHairTubeSpecular(std::string text);

}  // namespace quorvane::maya

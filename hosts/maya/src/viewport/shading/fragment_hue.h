#pragma once

// The hue turn the card and hair colour fragments share, as a function of
// the given name in HLSL/Cg words and in GLSL.

#include <string>

namespace quorvane::maya {

std::string colorHueHlsl(const std::string& name);
std::string colorHueGlsl(const std::string& name);

}  // namespace quorvane::maya

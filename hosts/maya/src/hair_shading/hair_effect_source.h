#pragma once

// The hair effect's text for one draw API and one technique, assembled from
// its pieces and kept for the process.

#include <string>

namespace quorvane::maya {

// For Maya's current draw API (DirectX 11 or the OpenGL Core Profile); empty
// without a renderer or on any other API. Technique: Hair, HairColored or
// HairCard.
const std::string& hairEffectSource(const std::string& technique);
// The whole effect with its three techniques, the density functions' text
// (HLSL words) given.
std::string hairEffectHlsl(const std::string& densityFunctions);
std::string hairEffectGlsl(const std::string& densityFunctions);

}  // namespace quorvane::maya

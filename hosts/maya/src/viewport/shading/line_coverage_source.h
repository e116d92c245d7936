#pragma once

// The shared line coverage library that every strand line shader carries:
// in GLSL words, or in HLSL words when `hlsl` is set. Each form is built once
// per process and kept.

#include <string>

namespace quorvane::maya {

const std::string& lineCoverageSource(bool hlsl);

}  // namespace quorvane::maya

#pragma once

// The GPU text of the line coverage functions (line_coverage.h holds the
// host forms), shared by every effect that draws strand lines.

#include <string>

namespace quorvane::maya {

// The library in GLSL words, or renamed for DirectX 11; each form is built
// once per process.
const std::string& lineCoverageSource(bool hlsl);

}  // namespace quorvane::maya

#pragma once

// The line effects' whole texts before the line coverage source goes in:
// the strand lines effect carries "@LINE_COVERAGE@" once at file scope
// (HLSL) or once inside each shader block (OGSFX).

namespace quorvane::maya::line_text {

const char* strandLinesHlsl();
const char* strandLinesOgsfx();
const char* overlayHlsl();
const char* overlayOgsfx();
const char* overlayCgfx();

}  // namespace quorvane::maya::line_text

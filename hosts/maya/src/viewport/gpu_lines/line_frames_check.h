#pragma once

// Whether what the viewport draws for a groom shape is what the evaluation
// gives, when the GPU wrote the buffers: the strands item's GPU-written
// streams (and the ribbons') read back and compared with the display
// builder's own from the shape's shown strands. It changes nothing.

#include <string>

namespace quorvane::maya {

class GroomShape;

// One compact JSON object; {"why":"not drawn"} when no override draws it.
std::string checkLineFrames(GroomShape& shape);

}  // namespace quorvane::maya

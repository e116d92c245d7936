#pragma once

// The motion range MtoA's motion frames give a node, in frames relative to
// the export frame.

#include <ai.h>

class CNodeTranslator;

namespace quorvane::maya {

// motion_start and motion_end of the node: from the first and last motion
// frames when the translator needs motion data and has two or more frames,
// else both 0.
void setMotionRange(CNodeTranslator& translator, AtNode* node);

}  // namespace quorvane::maya

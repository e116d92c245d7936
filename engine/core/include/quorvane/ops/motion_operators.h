#pragma once

// What the Jiggle and Wind nodes tell the GPU preview about their last
// output, so that it can recompute the same motion on its own.

#include <quorvane/motion/jiggle_motion.h>

#include <memory>

namespace quorvane {

class Operator;
class StrandSet;

// True when op is a Jiggle node whose last output is that very strand set
// (and its inputs had a scalp); then inputs gets what it reacted to.
bool jiggleCachedInputs(const Operator& op, const std::shared_ptr<const StrandSet>& strands,
                        JiggleMotionInputs& inputs);

// True when op is a Wind node whose last output is that very strand set;
// then the time and, when asked, the frame rate it was evaluated at.
bool windCachedInputs(const Operator& op, const std::shared_ptr<const StrandSet>& strands, double& time,
                      double* framesPerSecond = nullptr);

}  // namespace quorvane

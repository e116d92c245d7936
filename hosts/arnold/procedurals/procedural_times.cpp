#include "procedural_times.h"

#include <quorvane/graph/frame_time.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace quorvane::arnold {

ProceduralTimes::ProceduralTimes(const AtNode* node, double fileRate) {
    const float asked = AiNodeGetFlt(node, "fps");
    // An infinite rate would put every frame at time 0: not asked, as 0 is.
    fps = std::isfinite(asked) && asked > 0.0f && asked != static_cast<float>(fileRate) ? asked : fileRate;
    frame = AiNodeGetFlt(node, "frame");
    // No frame stands in for one that is not a number: the node fails.
    if (!std::isfinite(frame)) throw std::runtime_error("the frame is not a finite number");
    const float d = AiNodeGetFlt(node, "density");
    density = std::isnan(d) ? 1.0f : std::clamp(d, 0.0f, 1.0f);
    motionStart = AiNodeGetFlt(node, "motion_start");
    motionEnd = AiNodeGetFlt(node, "motion_end");
    const int motionKeys = AiNodeGetInt(node, "motion_keys");
    // An infinite end of the range would put key 0 at a time that is not a number.
    const bool range = std::isfinite(motionStart) && std::isfinite(motionEnd) && motionEnd > motionStart;
    keys = range && motionKeys >= 2 ? static_cast<unsigned>(std::min(motionKeys, 255)) : 1u;
}

double ProceduralTimes::seconds() const { return frameToSeconds(frame, fps); }

double ProceduralTimes::keyTime(unsigned i) const {
    if (keys == 1) return seconds();
    const double start = motionStart, end = motionEnd;
    const double offset = start + (end - start) * static_cast<double>(i) / static_cast<double>(keys - 1);
    return frameToSeconds(frame + offset, fps);
}

}  // namespace quorvane::arnold

#pragma once

// When a procedural evaluates: its frame, frame rate, density and motion
// keys, read from the node against the groom file's own rate.

#include <ai.h>

namespace quorvane::arnold {

struct ProceduralTimes {
    // fps only when finite, above 0 and not the file's rate as a float;
    // density clamped to 0..1 (not a number: 1); several keys only over a
    // finite motion range, at most 255. Throws for a frame that is not finite.
    ProceduralTimes(const AtNode* node, double fileRate);

    // The frame in seconds, and motion key i's time in seconds.
    double seconds() const;
    double keyTime(unsigned i) const;

    double fps = 24.0;
    double frame = 1.0;
    float density = 1.0f;
    float motionStart = 0.0f;
    float motionEnd = 0.0f;
    unsigned keys = 1;
};

}  // namespace quorvane::arnold

#pragma once

// The current time and playback range, settable by tests. Setting the time
// dirties the time node and every animation curve.

#include <maya/MStatus.h>
#include <maya/MTime.h>

class MAnimControl {
public:
    static MTime currentTime();
    static MStatus setCurrentTime(const MTime& time);
    static MTime minTime();
    static MTime maxTime();
    static MTime animationStartTime();
    static MTime animationEndTime();
    static MStatus setMinMaxTime(const MTime& min, const MTime& max);
    static MStatus setAnimationStartEndTime(const MTime& start, const MTime& end);
    static bool isPlaying();
    static bool isScrubbing();
};

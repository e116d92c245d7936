/*
 * Converts between frames and seconds and counts the frames of a range. Rates pass through
 * validFramesPerSecond first, and those near an NTSC rate are then computed as base * 1000 / 1001.
 */
#include <quorvane/graph/frame_time.h>

#include <cmath>
#include <stdexcept>

namespace quorvane {

namespace {

double validRate(double rate) { return validFramesPerSecond(rate); }

}  // namespace

double validFramesPerSecond(double rate) { return rate > 0.0 && std::isfinite(rate) ? rate : 24.0; }

double ntscBaseRate(double rate) {
    // A whole rate is never an NTSC rate, however close 1.001 times it lands.
    const double whole = std::round(rate);
    if (std::fabs(rate - whole) < 1e-9) return 0.0;
    const double x = rate * 1.001;
    const double base = std::round(x);
    if (!(base >= 1.0)) return 0.0;
    // For 23.976, x is 23.999976, which is within 0.0024 of 24, so the base is 24. For 23.98, x is
    // 24.00398, too far off, so the result is 0, meaning no NTSC rate.
    return std::fabs(x - base) < base * 1e-4 ? base : 0.0;
}

double exactFramesPerSecond(double framesPerSecond) {
    const double rate = validRate(framesPerSecond);
    const double base = ntscBaseRate(rate);
    return base > 0.0 ? base * 1000.0 / 1001.0 : rate;
}

// Multiplications before the one division, so that every host gets the same
// bits for the same frame.
double frameToSeconds(double frame, double framesPerSecond) {
    const double rate = validRate(framesPerSecond);
    const double base = ntscBaseRate(rate);
    return base > 0.0 ? frame * 1001.0 / (base * 1000.0) : frame / rate;
}

double secondsToFrame(double seconds, double framesPerSecond) {
    const double rate = validRate(framesPerSecond);
    const double base = ntscBaseRate(rate);
    return base > 0.0 ? base * 1000.0 * seconds / 1001.0 : seconds * rate;
}

double wholeFrameOf(double frame) { return std::floor(frame + 1e-6); }

// The small addition makes up for a quotient that lands just below a whole number. From 1 to 2 by
// 0.3 gives floor(3.33) + 1 = 4 frames.
double frameCountOf(double first, double last, double step) { return std::floor((last - first) / step + 1e-6) + 1.0; }

void checkFrameCount(double first, double last, double step, bool nanFails) {
    const double count = frameCountOf(first, last, step);
    // A NaN count is never greater than the limit, so it passes unless nanFails is set.
    if (count > kMaxFrames || (nanFails && std::isnan(count)))
        throw std::invalid_argument("the frame range makes more than 1000000 frames: use a larger step");
}

}  // namespace quorvane

/*
 * Converts seconds to frames and back with matching branches, so a round trip returns the starting
 * value up to rounding.
 */
#include <quorvane/frame_time.h>

#include <cmath>

namespace quorvane {

double secondsToFrame(double seconds, double framesPerSecond) {
    double rate = framesPerSecond;
    if (!(rate > 0.0) || !std::isfinite(rate)) rate = 24.0;
    // At 23.976, rate * 1.001 is 23.999976, so base is 24 and ntsc about 23.97602. The rate is
    // close enough to count as 24000/1001, and 1001 seconds give exactly 24000 frames.
    const double base = std::round(rate * 1001.0 / 1000.0);
    const double ntsc = base * 1000.0 / 1001.0;
    if (base > 0.0 && rate != std::floor(rate) && std::fabs(rate - ntsc) <= 1e-4 * ntsc)
        return seconds * base * 1000.0 / 1001.0;
    return seconds * rate;
}

double frameToSeconds(double frames, double framesPerSecond) {
    double rate = framesPerSecond;
    if (!(rate > 0.0) || !std::isfinite(rate)) rate = 24.0;
    const double base = std::round(rate * 1001.0 / 1000.0);
    const double ntsc = base * 1000.0 / 1001.0;
    if (base > 0.0 && rate != std::floor(rate) && std::fabs(rate - ntsc) <= 1e-4 * ntsc)
        return frames * 1001.0 / (base * 1000.0);
    return frames / rate;
}

}  // namespace quorvane

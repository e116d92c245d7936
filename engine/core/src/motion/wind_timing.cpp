/*
 * Works out where the wind's noise is sampled at a time t. Without a valid loop the sample point
 * travels in a straight line along d; with one it runs round a circle in the plane across d, so it
 * returns to its start after the loop's length.
 */
#include <quorvane/graph/frame_time.h>
#include <quorvane/motion/wind_timing.h>

#include <algorithm>
#include <cmath>

namespace quorvane {

namespace {

constexpr double kTwoPi = 6.283185307179586;

Vec3f crossNormalized(const Vec3f& a, const Vec3f& b) {
    const Vec3f c = cross(a, b);
    const double len =
        std::sqrt(static_cast<double>(c.x) * c.x + static_cast<double>(c.y) * c.y + static_cast<double>(c.z) * c.z);
    if (len == 0.0) return Vec3f(0.0f, 0.0f, 0.0f);
    return Vec3f(static_cast<float>(c.x / len), static_cast<float>(c.y / len), static_cast<float>(c.z / len));
}

}  // namespace

WindTiming windTiming(const Vec3f& d, float frequency, double speed, double t, double rate, bool loop, double loopStart,
                      double loopEnd) {
    WindTiming out;
    const double c = static_cast<double>(frequency) * speed;
    const double h = 2.0 * std::max(std::fabs(c), 1.0);
    if (!loop || !(loopEnd > loopStart)) {
        const double travel = c * t;
        out.noiseOffset =
            Vec3f(static_cast<float>(d.x * travel), static_cast<float>(d.y * travel), static_cast<float>(d.z * travel));
        // fmod keeps the sign of its input, so negative times are lifted into the positive turn
        // below.
        out.flutterPhase = static_cast<float>(std::fmod(h * kTwoPi * t, kTwoPi));
        if (out.flutterPhase < 0.0f) out.flutterPhase = static_cast<float>(out.flutterPhase + kTwoPi);
        return out;
    }
    const double length = loopEnd - loopStart;
    // Rounding to a millionth of a frame removes conversion noise, so the loop's last frame lands
    // exactly on its first.
    const double frame = std::round(secondsToFrame(t, rate) * 1e6) / 1e6;
    double p = std::fmod(frame - loopStart, length);
    if (p < 0.0) p += length;
    const double phase = p < length ? p / length : 0.0;
    const double seconds = frameToSeconds(length, rate);
    out.looping = 1;
    out.loopAxisA = std::fabs(d.x) < 0.9f ? crossNormalized(d, Vec3f(1.0f, 0.0f, 0.0f))
                                          : crossNormalized(d, Vec3f(0.0f, 1.0f, 0.0f));
    out.loopAxisB = cross(d, out.loopAxisA);
    const double cycles = c * seconds;
    if (std::fabs(cycles) > 1e-9) {
        // The circumference equals the distance travelled in one loop: 2 cycles give a radius of
        // about 0.318.
        out.loopRadius = static_cast<float>(std::fabs(cycles) / kTwoPi);
        out.loopRate = static_cast<float>(kTwoPi / cycles);
    }
    out.loopAngle = static_cast<float>(phase * kTwoPi);
    // Only whole turns close the loop; at least one is kept.
    const double turns = std::max(std::round(seconds * h), 1.0);
    out.flutterPhase = static_cast<float>(std::fmod(turns * kTwoPi * phase, kTwoPi));
    return out;
}

}  // namespace quorvane

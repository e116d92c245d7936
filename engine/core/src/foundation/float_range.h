#pragma once

// The one rule for keeping a double (a param, a JSON field, a number a client
// sent) as a float: outside float's range the conversion is undefined, and in
// practice an infinity that no writer stores and every kernel spreads.

#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>

namespace quorvane::detail {

// The float nearest x, or nothing for NaN, an infinity or a number past
// float's range.
inline std::optional<float> floatInRange(double x) {
    // Numbers just past the largest float that round to it are its shortest
    // decimal form ("3.4028235e+38", as the groom writer stores it); from the
    // midpoint to the next power of two up, rounding gives an infinity.
    constexpr double kLargest = std::numeric_limits<float>::max();
    constexpr double kRoundsToInfinity = 340282356779733661637539395458142568448.0;  // 2^128 - 2^103
    const double magnitude = std::fabs(x);
    if (!(magnitude < kRoundsToInfinity)) return std::nullopt;
    // Converting a number past the largest float is undefined; its rounding is known.
    if (magnitude > kLargest) return x < 0.0 ? -std::numeric_limits<float>::max() : std::numeric_limits<float>::max();
    return static_cast<float>(x);
}

// The same rounding for the few numbers whose readers have their own rule for
// NaN and infinities (a comparison that drops a strand, a refusal in their own
// words): past the range is the infinity of its sign, NaN stays NaN, and
// nothing is undefined.
inline float floatOrInfinity(double x) {
    if (const std::optional<float> f = floatInRange(x)) return *f;
    if (std::isnan(x)) return std::numeric_limits<float>::quiet_NaN();
    return x > 0.0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
}

// A float as an integer in [lo, hi], clamped while it is still a float:
// converting a float past the integer's range is undefined (in practice the
// most negative value, which turns a clamp to the image into an empty span),
// so a strand wider than the image or a coordinate of 1e30 would touch
// nothing. The float is truncated toward zero, as a cast does; NaN gives lo,
// which callers choose so that it touches nothing or the first element.
template <typename Int>
Int clampedInteger(double x, Int lo, Int hi) {
    static_assert(std::is_integral_v<Int>, "an integer type");
    if (!(x > static_cast<double>(lo))) return lo;  // NaN too
    // hi as a double may round up past hi (2^63 - 1 becomes 2^63): compare
    // against that and give hi itself.
    if (!(x < static_cast<double>(hi))) return hi;
    return static_cast<Int>(x);
}

// The nearest integer (halves away from zero, as lround) in [lo, hi]; NaN
// gives lo. lround past long's range is unspecified, and NaN gives whatever
// the processor makes of it.
template <typename Int>
Int roundedInteger(double x, Int lo, Int hi) {
    return clampedInteger<Int>(std::round(x), lo, hi);
}

}  // namespace quorvane::detail

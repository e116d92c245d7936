#pragma once
// Numbers and tuples as USD text writes them: "(x, y)" and "(x, y, z)" in the
// layer's float format. The put forms write into a buffer with room for the
// longest text (the k...Text bounds, each with room for a ", " before it) and
// return the end; the append forms add to a string.
#include <quorvane/usd/usd_curves_writer.h>
#include <quorvane/foundation/vec.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace quorvane::detail {

// A float is at most 15 characters (sign, 9 digits, point, "e-38"), an int64
// at most 20; each bound counts the ", " that may come before an element.
constexpr std::size_t kFloatText = 17;
constexpr std::size_t kPairText = 36;
constexpr std::size_t kTripleText = 53;
constexpr std::size_t kQuaternionText = 70;
constexpr std::size_t kIntText = 13;
constexpr std::size_t kInt64Text = 22;

inline char* putText(char* out, const char* text, std::size_t n) {
    std::memcpy(out, text, n);
    return out + n;
}

inline char* putSeparator(char* out) { return putText(out, ", ", 2); }

inline char* putFloat(char* out, float value) {
    if (!std::isfinite(value)) value = 0.0f;
    return std::to_chars(out, out + kFloatText, value).ptr;
}

inline char* putInt(char* out, int64_t value) { return std::to_chars(out, out + kInt64Text, value).ptr; }

inline char* putPair(char* out, const Vec2f& v) {
    *out++ = '(';
    out = putSeparator(putFloat(out, v.x));
    out = putFloat(out, v.y);
    *out++ = ')';
    return out;
}

inline char* putTriple(char* out, const Vec3f& v) {
    *out++ = '(';
    out = putSeparator(putFloat(out, v.x));
    out = putSeparator(putFloat(out, v.y));
    out = putFloat(out, v.z);
    *out++ = ')';
    return out;
}

inline void appendPair(std::string& out, const Vec2f& v) {
    char buffer[kPairText];
    out.append(buffer, putPair(buffer, v));
}

inline void appendTriple(std::string& out, const Vec3f& v) {
    char buffer[kTripleText];
    out.append(buffer, putTriple(buffer, v));
}

}  // namespace quorvane::detail

#pragma once
// Tuples as USD text writes them: "(x, y)" and "(x, y, z)" in the layer's
// float format.
#include <quorvane/usd_curves_writer.h>
#include <quorvane/vec.h>

#include <string>

namespace quorvane::detail {

inline void appendPair(std::string& out, const Vec2f& v) {
    out += '(';
    formatFloat(out, v.x);
    out += ", ";
    formatFloat(out, v.y);
    out += ')';
}

inline void appendTriple(std::string& out, const Vec3f& v) {
    out += '(';
    formatFloat(out, v.x);
    out += ", ";
    formatFloat(out, v.y);
    out += ", ";
    formatFloat(out, v.z);
    out += ')';
}

}  // namespace quorvane::detail

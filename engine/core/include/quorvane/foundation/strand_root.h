#pragma once

#include <cstdint>

namespace quorvane {

// Where a strand sits on the scalp: a triangle and the barycentric weights of
// its second and third corner (the first takes 1 - u - v). A negative face
// means the strand is not rooted.
struct StrandRoot {
    int32_t face = -1;
    float u = 0.0f;
    float v = 0.0f;
};

inline bool operator==(const StrandRoot& a, const StrandRoot& b) {
    return a.face == b.face && a.u == b.u && a.v == b.v;
}
inline bool operator!=(const StrandRoot& a, const StrandRoot& b) { return !(a == b); }

}  // namespace quorvane

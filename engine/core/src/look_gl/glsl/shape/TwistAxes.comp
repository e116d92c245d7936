#buffer gOffsets
#buffer gIn
#buffer gOut rw
#buffer gAux0
#include "common.glsl"
#include "twist_axes.glsl"

// The first lane of each half computes its clump's whole axis and length.
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
void main()
{
    uint lane = gl_LocalInvocationID.x;
    if (lane % 32u != 0u) return;
    uint t = threadIndex(64u);
    uint c = 2u * (t / 64u) + lane / 32u;
    uint clumps = Look_0.gFlag_0.y;
    if (c >= clumps) return;
    uint first = gAux0_0._data[c];
    uint last = gAux0_0._data[c + 1u];
    vec3 previous = vec3(0.0);
    precise float length_ = 0.0;
    for (uint k = 0u; k < kAxisPoints; ++k) {
        precise float at = float(k) / float(kAxisPoints - 1u);
        precise vec3 sum = vec3(0.0);
        for (uint m = first; m < last; ++m) {
            uint member = gAux0_0._data[clumps + 1u + m];
            uint mb = strandBegin(member);
            uint mn = strandCountOf(member);
            if (mn >= 2u)
                sum = sum + pointAlongIn(mb, mn, at);
            else if (mn == 1u)
                sum = sum + loadPoint(mb);
        }
        precise vec3 point = vec3(0.0);
        if (last > first) {
            float count = float(last - first);
            point = vec3(sum.x / count, sum.y / count, sum.z / count);
        }
        uint w = 3u * kAxisPoints * c + 3u * k;
        storeFloat(w, point.x);
        storeFloat(w + 1u, point.y);
        storeFloat(w + 2u, point.z);
        if (k > 0u) length_ += vlength(point - previous);
        previous = point;
    }
    storeFloat(3u * kAxisPoints * clumps + c, length_);
}

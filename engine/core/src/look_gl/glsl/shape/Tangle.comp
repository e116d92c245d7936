#buffer gOffsets
#buffer gIn
#buffer gOut rw
#buffer gFields
#buffer gAux0
#include "common.glsl"

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
void main()
{
    uint s = threadIndex(64u);
    if (s >= Look_0.gStrandCount_0) return;
    uint begin = strandBegin(s);
    uint n = strandCountOf(s);
    copyStrand(begin, n);
    if (n < 2u) return;
    uint partner = gAux0_0._data[4u * s];
    // A partner past the strands or of fewer than two points has no segment
    // to sample: the strand stays as it is.
    if (partner >= Look_0.gStrandCount_0) return;
    uint pb = strandBegin(partner);
    uint pn = strandCountOf(partner);
    if (pn < 2u) return;
    float u = uintBitsToFloat(gAux0_0._data[4u * s + 1u]);
    float weight = uintBitsToFloat(gAux0_0._data[4u * s + 2u]);
    precise float half_ = 0.5 * Look_0.gValue_0.z;
    precise float lo = min(Look_0.gValue_0.y + half_, 1.0);
    precise float centre = lo + (max(1.0 - half_ / 2.0, lo) - lo) * u;
    float k = clampf(fieldAt(0, Look_0.gValue_0.x, s, 0u), 0.0, 1.0);
    float reach = Look_0.gValue_0.w;
    bool moved = false;
    for (uint i = 1u; i < n; ++i) {
        precise float t = float(i) / float(n - 1u);
        precise float x = (t - centre) / half_;
        // Also skips the NaN of a zero span.
        if (!(abs(x) < 1.0)) continue;
        precise float bump = (1.0 - x * x) * (1.0 - x * x);
        vec3 src = loadPoint(begin + i);
        precise vec3 to = pointAlongIn(pb, pn, t) - src;
        precise float held = reach > 0.0 ? 1.0 - smoothstepStd(0.5 * reach, reach, vlength(to)) : 1.0;
        precise float w = weight * k * bump * held;
        if (w > 0.0) {
            precise vec3 v = src + to * w;
            storePoint(begin + i, v);
            moved = true;
        }
    }
    if (!moved) return;
    precise vec3 previous = loadPoint(begin);
    for (uint i = 1u; i < n; ++i) {
        precise vec3 d = loadOut(begin + i) - previous;
        precise vec3 seg = loadPoint(begin + i) - loadPoint(begin + i - 1u);
        float dl = vlength(d);
        previous = dl > 1e-12 ? previous + d * (vlength(seg) / dl) : previous + seg;
        storePoint(begin + i, previous);
    }
}

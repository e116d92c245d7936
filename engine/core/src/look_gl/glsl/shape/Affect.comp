#buffer gOffsets
#buffer gIn
#buffer gOut rw
#buffer gOut2 rw
#buffer gFields
#buffer gAux1
#include "common.glsl"

// NaN counts as 0, so a bad weight keeps the input.
float clamp01(float v)
{
    if (v >= 0.0 && v <= 1.0) return v;
    return v > 1.0 ? 1.0 : 0.0;
}

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
void main()
{
    uint s = threadIndex(64u);
    if (s >= Look_0.gStrandCount_0) return;
    uint begin = strandBegin(s);
    uint n = strandCountOf(s);
    if (n == 0u) return;
    bool perPoint = fieldPerPoint(0);
    float ws = clamp01(fieldAt(0, Look_0.gValue_0.x, s, begin));
    if (!perPoint && ws >= 1.0) return;
    bool positions = Look_0.gFlag_0.z != 0u;
    bool widths = Look_0.gFlag_0.y != 0u;
    for (uint p = begin; p < begin + n; ++p) {
        float m = perPoint ? clamp01(fieldAt(0, Look_0.gValue_0.x, s, p)) : ws;
        if (m >= 1.0) continue;
        if (positions) {
            vec3 was = loadPoint(p);
            vec3 made = loadOut(p);
            precise vec3 v = m <= 0.0 ? was : was + (made - was) * m;
            storePoint(p, v);
        }
        if (widths) {
            float was = uintBitsToFloat(gAux1_0._data[p]);
            float made = uintBitsToFloat(gOut2_0._data[p]);
            precise float v = m <= 0.0 ? was : was + (made - was) * m;
            gOut2_0._data[p] = floatBitsToUint(v);
        }
    }
}

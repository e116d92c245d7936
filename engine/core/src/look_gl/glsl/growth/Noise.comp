#buffer gOffsets
#buffer gStrandData
#buffer gIn
#buffer gOut rw
#buffer gRamps
#buffer gFields
#include "common.glsl"
#include "noise.glsl"
#include "noise_stage.glsl"

// World-space kinks follow the arc length from the root.
void noiseKinkyWorld(uint s, uint begin, uint n)
{
    precise vec3 base = saturated(loadPoint(begin) * Look_0.gValue_0.y);
    precise float arc = 0.0;
    vec3 previous = loadPoint(begin);
    for (uint i = 1u; i < n; ++i) {
        vec3 v = loadPoint(begin + i);
        arc = arc + vlength(v - previous);
        float amp = noiseAmplitude(s, i, n, begin + i);
        precise float u = saturated(arc * Look_0.gValue_0.y);
        precise vec3 moved = v + kinkAt(base, u) * amp;
        storePoint(begin + i, amp == 0.0 ? v : moved);
        previous = v;
    }
}

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
void main()
{
    uint s = threadIndex(64u);
    if (s >= Look_0.gStrandCount_0) return;
    uint begin = strandBegin(s);
    uint n = strandCountOf(s);
    if (n == 0u) return;
    storePoint(begin, loadPoint(begin));
    if (n < 2u) return;
    if (worldSpace() && kinky()) {
        noiseKinkyWorld(s, begin, n);
        return;
    }
    float spacing = kinky() ? 0.0 : noiseSpacing(begin, n);
    for (uint i = 1u; i < n; ++i) storePoint(begin + i, noiseAt(s, i, n, begin + i, loadPoint(begin + i), spacing));
}

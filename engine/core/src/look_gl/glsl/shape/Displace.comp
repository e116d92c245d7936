#buffer gOffsets
#buffer gStrandData
#buffer gIn
#buffer gOut rw
#buffer gRamps
#buffer gFields
#buffer gAux0
#include "common.glsl"
#include "shapers.glsl"

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
void main()
{
    uint s = threadIndex(64u);
    if (s >= Look_0.gStrandCount_0) return;
    uint begin = strandBegin(s);
    uint n = strandCountOf(s);
    if (n == 0u) return;
    RootFrame frame = rootFrame(s);
    vec3 dir = Look_0.gFlag_0.x != 0u && frame.onScalp ? frame.normal : stageDirection(s, Look_0.gValue2_0.xyz);
    storePoint(begin, loadPoint(begin));
    float total = strandLength(begin, n);
    bool perPoint = fieldPerPoint(0);
    float strandAmount = fieldAt(0, Look_0.gValue_0.x, s, 0u);
    precise float along = 0.0;
    for (uint i = 1u; i < n; ++i) {
        vec3 p = loadPoint(begin + i);
        along += vlength(p - loadPoint(begin + i - 1u));
        precise float t = total > 1e-12 ? along / total : float(i) / float(n - 1u);
        float amount = perPoint ? fieldAt(0, Look_0.gValue_0.x, s, begin + i) : strandAmount;
        precise vec3 v = p + dir * (amount * rampAt(t));
        storePoint(begin + i, v);
    }
}

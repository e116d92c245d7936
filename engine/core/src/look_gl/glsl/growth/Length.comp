#buffer gOffsets
#buffer gStrandData
#buffer gIn
#buffer gOut rw
#buffer gFields
#include "common.glsl"

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
void main()
{
    uint s = threadIndex(64u);
    if (s >= Look_0.gStrandCount_0) return;
    uint begin = strandBegin(s);
    uint n = strandCountOf(s);
    precise float keep = fieldAt(0, Look_0.gValue_0.x, s, 0u);
    if (Look_0.gValue_0.w > 0.0) {
        float fraction = fieldAt(1, Look_0.gValue_0.y, s, 0u);
        vec4 d = strandData(s);
        if (fraction >= 1.0 || d.w < fraction)
            keep *= 1.0 - (Look_0.gValue_0.z + (Look_0.gValue_0.w - Look_0.gValue_0.z) * d.x);
    }
    keep = max(0.0, keep);
    if (n < 2u) {
        copyStrand(begin, n);
        return;
    }
    precise float step = strandLength(begin, n) * min(keep, 1.0) / float(n - 1u);
    ArcWalk walk = arcWalkStart(begin);
    for (uint i = 0u; i < n; ++i) {
        precise float target = step * float(i);
        storePoint(begin + i, arcWalkAt(walk, begin, n, target));
    }
}

#buffer gOffsets
#buffer gIn
#buffer gOut rw
#buffer gRamps
#buffer gFields
#buffer gAux0
#include "common.glsl"
#include "blend.glsl"

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
void main()
{
    uint s = threadIndex(64u);
    if (s >= Look_0.gStrandCount_0) return;
    uint begin = strandBegin(s);
    uint n = strandCountOf(s);
    if (Look_0.gFlag_0.x == 0u || n < 2u) {
        for (uint i = 0u; i < n; ++i) storePoint(begin + i, blendAt(s, i, n, begin + i));
        return;
    }
    precise vec3 at = blendAt(s, 0u, n, begin);
    storePoint(begin, at);
    for (uint i = 1u; i < n; ++i) {
        uint p = begin + i;
        float f = mixShare(s, i, n, p);
        precise vec3 segA = loadPoint(p) - loadPoint(p - 1u);
        precise vec3 segB = auxPoint(p) - auxPoint(p - 1u);
        precise vec3 way = segA + (segB - segA) * f;
        float la = vlength(segA);
        precise float len = la + (vlength(segB) - la) * f;
        float wl = vlength(way);
        precise vec3 step_ = wl > 1e-12 ? way * (len / wl) : way;
        // The ends of the mix snap to a or b exactly, so the chain restarts there.
        if (f == 0.0)
            at = loadPoint(p);
        else if (f == 1.0)
            at = auxPoint(p);
        else
            at = at + step_;
        storePoint(p, at);
    }
}

// The root frames and axes the shaper kernels build at each strand's root:
// 32 bytes a strand in gAux0 (scalp normal, on-scalp flag, U direction).

const float kRadiansPerDegree = 0.01745329238474369;

struct RootFrame {
    vec3 normal;
    bool onScalp;
    vec3 u;
};

RootFrame rootFrame(uint s)
{
    RootFrame f;
    uint w = 8u * s;
    f.normal = vec3(uintBitsToFloat(gAux0_0._data[w]), uintBitsToFloat(gAux0_0._data[w + 1u]),
                    uintBitsToFloat(gAux0_0._data[w + 2u]));
    f.onScalp = uintBitsToFloat(gAux0_0._data[w + 3u]) != 0.0;
    f.u = vec3(uintBitsToFloat(gAux0_0._data[w + 4u]), uintBitsToFloat(gAux0_0._data[w + 5u]),
               uintBitsToFloat(gAux0_0._data[w + 6u]));
    return f;
}

vec3 stageDirection(uint s, vec3 constant_)
{
    if (Look_0.gTable_0.z == 0u) return constant_;
    return recordAt(Look_0.gTable_0.z + s).xyz;
}

vec3 firstDirectionIn(uint begin, uint n)
{
    vec3 root = loadPoint(begin);
    for (uint i = 1u; i < n; ++i) {
        precise vec3 d = loadPoint(begin + i) - root;
        if (vlength(d) > 1e-12) return vnormalized(d);
    }
    return vec3(0.0);
}

struct RootAxes {
    vec3 t;
    vec3 n;
    vec3 b;
    bool onScalp;
};

RootAxes rootAxesOf(uint s, uint begin, uint n, vec3 reference, bool byUV)
{
    RootFrame f = rootFrame(s);
    RootAxes r;
    r.onScalp = f.onScalp;
    r.n = f.onScalp ? vnormalized(f.normal) : firstDirectionIn(begin, n);
    if (vlength(r.n) < 0.5) r.n = vec3(0.0, 1.0, 0.0);
    precise vec3 t = vec3(0.0);
    if (byUV && f.onScalp) t = f.u - r.n * vdot(f.u, r.n);
    if (vlength(t) <= 1e-6) t = reference - r.n * vdot(reference, r.n);
    if (vlength(t) <= 1e-6) t = anyPerpendicular(r.n);
    r.t = vnormalized(t);
    r.b = vcross(r.t, r.n);
    return r;
}

float arccosOf(float x)
{
    return acosAccurate(clampf(x, -1.0, 1.0));
}

#buffer gOffsets
#buffer gIn
#buffer gOut rw
#buffer gRamps
#buffer gFields
#include "common.glsl"

// The low-pass filter in double precision, as the CPU form carries it. One
// strand a group (the plan dispatches a group per strand); its first lane
// filters it and works out the window ends the CPU form reads from a table.
const uint kMaxCells = 128u;

dvec3 B[kMaxCells + 1u];
dvec3 D[2u * kMaxCells];
dvec3 S[2u * kMaxCells + 1u];
dvec3 filtered[2u * kMaxCells];

struct WindowEnd {
    double turns;
    double frac;
    uint j;
};

// Entry `record` of the window table: ends d + c for the first 2m entries
// and d - c for the next, d = i + 0.5, split into wraps, cell and fraction.
WindowEnd windowEnd(uint record, uint m, double c)
{
    uint n2 = 2u * m;
    double b = double(n2);
    double d = double(record % n2) + 0.5lf;
    precise double y = record < n2 ? d + c : d - c;
    WindowEnd e;
    e.turns = floor(y / b);
    precise double f = y - e.turns * b;
    double truncated = f > 0.0lf ? floor(f) : 0.0lf;
    e.j = uint(min(b - 1.0lf, truncated));
    precise double frac = f - double(e.j);
    e.frac = frac;
    return e;
}

dvec3 integral(uint record, uint m, double c)
{
    WindowEnd e = windowEnd(record, m, c);
    uint j = min(e.j, 2u * m - 1u);
    precise dvec3 r = (S[2u * m] * e.turns + S[j]) + D[j] * e.frac;
    return r;
}

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
void main()
{
    uint s = gl_WorkGroupID.y * Look_0.gDispatch_0.x + gl_WorkGroupID.x;
    if (gl_LocalInvocationID.x != 0u || s >= Look_0.gStrandCount_0) return;
    uint begin = strandBegin(s);
    uint n = strandCountOf(s);
    copyStrand(begin, n);
    if (n < 3u) return;
    float k = clampf(fieldAt(0, Look_0.gValue_0.x, s, 0u), 0.0, 1.0);
    float L = strandLength(begin, n);
    float scale = Look_0.gValue_0.y;
    uint m = Look_0.gFlag_0.x;
    if (!(scale > 0.0) || !(k > 0.0) || !(L > 0.0) || m < 1u || m > kMaxCells) return;
    precise double w = min(2.0lf * double(m), 2.0lf * double(scale) * double(m));
    double c = w / 2.0lf;
    precise float cell = L / float(m);

    {
        uint seg = 0u;
        precise double segStart = 0.0lf;
        double segLen = double(vlength(loadPoint(begin + 1u) - loadPoint(begin)));
        for (uint c = 0u; c < m; ++c) {
            precise double target = double(c) * double(cell);
            while (seg + 2u < n && segStart + segLen < target) {
                segStart += segLen;
                ++seg;
                segLen = double(vlength(loadPoint(begin + seg + 1u) - loadPoint(begin + seg)));
            }
            precise double f = segLen > 0.0lf ? min(max((target - segStart) / segLen, 0.0lf), 1.0lf) : 1.0lf;
            dvec3 p0 = dvec3(loadPoint(begin + seg));
            dvec3 p1 = dvec3(loadPoint(begin + seg + 1u));
            precise dvec3 b = p0 + (p1 - p0) * f;
            B[c] = b;
        }
        B[m] = dvec3(loadPoint(begin + n - 1u));
    }
    for (uint c = 0u; c < m; ++c) {
        precise dvec3 d = B[c + 1u] - B[c];
        D[c] = d;
        D[2u * m - 1u - c] = d;
    }
    if (w > 0.0lf) {
        for (int pass = 0; pass < 3; ++pass) {
            S[0] = dvec3(0.0lf);
            for (uint c = 0u; c < 2u * m; ++c) {
                precise dvec3 sum = S[c] + D[c];
                S[c + 1u] = sum;
            }
            for (uint q = 0u; q < 2u * m; ++q) {
                precise dvec3 v = (integral(q, m, c) - integral(2u * m + q, m, c)) * (1.0lf / w);
                filtered[q] = v;
            }
            for (uint c = 0u; c < 2u * m; ++c) D[c] = filtered[c];
        }
    }
    S[0] = dvec3(0.0lf);
    for (uint c = 0u; c < m; ++c) {
        precise dvec3 sum = S[c] + D[c];
        S[c + 1u] = sum;
    }

    dvec3 behind = S[0];
    vec3 targetBefore = loadPoint(begin);
    precise vec3 moved = targetBefore;
    precise float arc = 0.0;
    for (uint i = 1u; i < n; ++i) {
        vec3 pi = loadPoint(begin + i);
        precise vec3 old = pi - loadPoint(begin + i - 1u);
        float segment = vlength(old);
        arc += segment;
        precise float x = clampf(arc / cell, 0.0, float(m));
        uint j = min(uint(x), m - 1u);
        precise dvec3 ahead = S[j] + D[j] * (double(x) - double(j));
        precise dvec3 dd_ = ahead - behind;
        vec3 d = vec3(dd_);
        vec3 unit = vec3(0.0);
        precise float least = 1e-6 * segment;
        if (vlength(d) > least)
            unit = vnormalized(d);
        else if (segment > 0.0)
            unit = vec3(old.x / segment, old.y / segment, old.z / segment);
        precise vec3 target = targetBefore + unit * segment;
        precise vec3 dd = (pi + (target - pi) * (k * clampf(rampAlong(i, n), 0.0, 1.0))) - moved;
        float ddl = vlength(dd);
        moved = ddl > least ? moved + dd * (segment / ddl) : moved + (target - targetBefore);
        storePoint(begin + i, moved);
        behind = ahead;
        targetBefore = target;
    }
}

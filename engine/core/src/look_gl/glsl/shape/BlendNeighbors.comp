#buffer gOffsets
#buffer gStrandData
#buffer gIn
#buffer gOut rw
#buffer gRamps
#buffer gFields
#buffer gAux0
#buffer gAux1
#buffer gAux2
#include "common.glsl"

// The rotation that takes one root normal onto another: 0 none, 1 half
// turn, 2 general.
struct NormalTurn {
    int kind;
    vec3 k;
    float x;
    float inv;
};

vec3 applyTurn(NormalTurn t, vec3 v)
{
    if (t.kind == 1) {
        precise vec3 r = t.k * (2.0 * vdot(t.k, v)) - v;
        return r;
    }
    if (t.kind == 2) {
        precise vec3 r = (v * t.x + vcross(t.k, v)) + t.k * (vdot(t.k, v) * t.inv);
        return r;
    }
    return v;
}

const float kAligned = 0.99999898672103882;

NormalTurn turnBetween(vec4 from_, vec4 to)
{
    NormalTurn t;
    t.kind = 0;
    t.k = vec3(0.0);
    t.x = 1.0;
    t.inv = 0.0;
    if (from_.w == 0.0 || to.w == 0.0) return t;
    float x = vdot(from_.xyz, to.xyz);
    if (x > kAligned) return t;
    if (x < -kAligned) {
        t.kind = 1;
        t.k = anyPerpendicular(from_.xyz);
        return t;
    }
    t.kind = 2;
    t.k = vcross(from_.xyz, to.xyz);
    t.x = x;
    precise float inv = divExact(1.0, 1.0 + x);
    t.inv = inv;
    return t;
}

vec3 local_[128];
bool inOut;

vec3 meanAt(uint begin, uint j)
{
    return inOut ? loadOut(begin + j) : local_[j];
}

void setMean(uint begin, uint j, vec3 v)
{
    if (inOut)
        storePoint(begin + j, v);
    else
        local_[j] = v;
}

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
void main()
{
    uint s = threadIndex(64u);
    if (s >= Look_0.gStrandCount_0) return;
    uint begin = strandBegin(s);
    uint n = strandCountOf(s);
    float amount = n >= 2u ? clampf(fieldAt(0, Look_0.gValue_0.x, s, 0u), 0.0, 1.0) : 0.0;
    uint first = gAux0_0._data[s];
    uint last = gAux0_0._data[s + 1u];
    if (n < 2u || !(amount > 0.0) || last <= first) {
        copyStrand(begin, n);
        return;
    }
    // The mean shape: a local array for short strands, the output for long ones.
    inOut = n > 128u;
    for (uint j = 1u; j < n; ++j) setMean(begin, j, vec3(0.0));
    vec4 to = recordAt(Look_0.gTable_0.y + s);
    for (uint e = first; e < last; ++e) {
        uint g = gAux1_0._data[e];
        float wt = uintBitsToFloat(gAux2_0._data[e]);
        // A neighbour past the strands, or without a segment to resample, adds nothing.
        if (g >= Look_0.gStrandCount_0) continue;
        uint gb = strandBegin(g);
        uint gn = strandCountOf(g);
        if (gn != n && gn < 2u) continue;
        NormalTurn turn = turnBetween(recordAt(Look_0.gTable_0.y + g), to);
        vec3 groot = loadPoint(gb);
        if (gn == n) {
            for (uint j = 1u; j < n; ++j) {
                precise vec3 m = meanAt(begin, j) + applyTurn(turn, loadPoint(gb + j) - groot) * wt;
                setMean(begin, j, m);
            }
        } else {
            precise float step_ = strandLength(gb, gn) / float(n - 1u);
            ArcWalk walk = arcWalkStart(gb);
            for (uint j = 1u; j < n; ++j) {
                precise float target = float(j) * step_;
                vec3 p = arcWalkAt(walk, gb, gn, target);
                precise vec3 m = meanAt(begin, j) + applyTurn(turn, p - groot) * wt;
                setMean(begin, j, m);
            }
        }
    }
    vec3 root = loadPoint(begin);
    storePoint(begin, root);
    precise float before = 0.0;
    precise float after = 0.0;
    vec3 previous = root;
    for (uint j = 1u; j < n; ++j) {
        vec3 pj = loadPoint(begin + j);
        before += vlength(pj - loadPoint(begin + j - 1u));
        precise vec3 offset = pj - root;
        precise vec3 q = (root + offset) + (meanAt(begin, j) - offset) * (amount * clampf(rampAlong(j, n), 0.0, 1.0));
        after += vlength(q - previous);
        storePoint(begin + j, q);
        previous = q;
    }
    precise float least = 1e-6 * before;
    if (Look_0.gFlag_0.x != 0u && before > 1e-8 && after > least) {
        precise float ratio = before / after;
        for (uint j = 1u; j < n; ++j) {
            precise vec3 v = root + (loadOut(begin + j) - root) * ratio;
            storePoint(begin + j, v);
        }
    }
}

#buffer gOffsets
#buffer gStrandData
#buffer gOut rw
#buffer gOut3 rw
#buffer gRamps
#buffer gAux0
#buffer gAux1
#buffer gAux2
#include "common.glsl"
#include "binding.glsl"
#include "clearance_push.glsl"

// Keeps interpolated strands off the skin, in place on Interpolate's result:
// where the skin under a strand bulges more than under its guides, the part
// that would sink in is lifted onto the skin at the wanted height, every
// segment keeps its interpolated length and past the bulge the strand eases
// back to its path. The skin's host paths stay on the CPU (the planner
// refuses them): here they give no push.

const uint kNoVertex = 0xFFFFFFFFu;
const int kDescentScans = 64;

struct RestCursor {
    uint vertex;
    vec3 anchor;
    float clear;  // radius of a ball around anchor where nothing needs a push
};

uint gWalkAt;  // 0: the skin is not deformed
bool gHostAsked;
FieldTables gTables;

uint skinWord(uint w)
{
    return gAux2_0._data[gWalkAt + w];
}

uint skinTable(uint k)
{
    return gWalkAt + skinWord(k);
}

vec3 skinVertex(uint v)
{
    uint w = skinTable(1u) + 3u * v;
    return vec3(uintBitsToFloat(gAux2_0._data[w]), uintBitsToFloat(gAux2_0._data[w + 1u]),
                uintBitsToFloat(gAux2_0._data[w + 2u]));
}

float skinApart2(uint v, vec3 p)
{
    precise vec3 d = skinVertex(v) - p;
    return vdot(d, d);
}

// The deformed skin's vertex nearest p: a greedy descent from the cursor,
// else the nearest seed; kNoVertex when p lies clear of the skin (the
// cursor then holds the clear ball) or there is no seed.
uint restLocate(vec3 p, float searchRadius, inout RestCursor cursor)
{
    if (cursor.clear > 0.0 && vlength(p - cursor.anchor) < cursor.clear) return kNoVertex;
    if (cursor.vertex != kNoVertex) {
        uint v = cursor.vertex;
        float best = skinApart2(v, p);
        for (int scan = 0; scan < kDescentScans; ++scan) {
            uint from = skinWord(skinWord(2u) + v);
            uint to = skinWord(skinWord(2u) + v + 1u);
            uint nearer = kNoVertex;
            for (uint e = from; e < to; ++e) {
                uint u = skinWord(skinWord(3u) + e);
                float d = skinApart2(u, p);
                if (d < best) {
                    best = d;
                    nearer = u;
                }
            }
            if (nearer == kNoVertex) {
                cursor.vertex = v;
                cursor.clear = -1.0;
                return v;
            }
            v = nearer;
        }
    }
    uint seeds = skinWord(6u);
    if (seeds == 0u) return kNoVertex;
    uint seed = skinWord(skinWord(5u));
    float best = skinApart2(seed, p);
    for (uint i = 1u; i < seeds; ++i) {
        uint v = skinWord(skinWord(5u) + i);
        float d = skinApart2(v, p);
        if (d < best) {
            best = d;
            seed = v;
        }
    }
    float dist = sqrt(best);
    float reach = uintBitsToFloat(skinWord(7u));
    float biggest = max(max(abs(p.x), abs(p.y)), abs(p.z));
    precise float clear = ((dist - reach) - searchRadius) - ((searchRadius + dist + biggest) * 0.0001 + 0.000001);
    if (clear > 0.0) {
        cursor.vertex = kNoVertex;
        cursor.anchor = p;
        cursor.clear = clear;
        return kNoVertex;
    }
    cursor.vertex = seed;
    cursor.clear = -1.0;
    return seed;
}

vec3 motionVec(uint m, uint w)
{
    return vec3(uintBitsToFloat(gAux2_0._data[m + w]), uintBitsToFloat(gAux2_0._data[m + w + 1u]),
                uintBitsToFloat(gAux2_0._data[m + w + 2u]));
}

// One call of the field-table query whatever the path, so the program
// holds it once.
uint walkPush(vec3 p, float target, float maxDepth, float searchRadius, inout Probe probe, out vec3 delta,
              inout RestCursor cursor)
{
    delta = vec3(0.0);
    if (gHostAsked) return 0u;
    vec3 q = p;
    bool framed = false;
    vec3 d0, d1, d2, r0, r1, r2;
    if (gWalkAt != 0u) {
        learnt(probe, -infinityF(), 0.0);
        uint v = restLocate(p, searchRadius, cursor);
        if (v == kNoVertex) return 0u;
        uint m = skinTable(4u) + 25u * v;
        uint kind = gAux2_0._data[m];
        if (kind == 2u) return 0u;  // the host's mesh: no push off the host
        if (kind != 1u) {
            vec3 deformedOrigin = motionVec(m, 1u);
            vec3 restOrigin = motionVec(m, 13u);
            d0 = motionVec(m, 4u);
            d1 = motionVec(m, 7u);
            d2 = motionVec(m, 10u);
            r0 = motionVec(m, 16u);
            r1 = motionVec(m, 19u);
            r2 = motionVec(m, 22u);
            precise vec3 local = p - deformedOrigin;
            precise vec3 rest = ((restOrigin + r0 * vdot(local, d0)) + r1 * vdot(local, d1)) + r2 * vdot(local, d2);
            q = rest;
            framed = true;
        }
    }
    vec3 pushed;
    uint r = clearancePush(0u, true, gTables, q, target, maxDepth, searchRadius, probe, pushed);
    if (!framed) {
        delta = pushed;
    } else if (r == 1u) {
        precise vec3 back = (d0 * vdot(pushed, r0) + d1 * vdot(pushed, r1)) + d2 * vdot(pushed, r2);
        delta = back;
    }
    return r;
}

vec3 keepLength(vec3 prev, vec3 p, float wanted)
{
    precise vec3 d = p - prev;
    float L = vlength(d);
    if (!(L > 0.0)) return p;
    precise vec3 r = prev + d * (wanted / L);
    return r;
}

void copyOutToKept(uint begin, uint n)
{
    for (uint i = 3u * begin; i < 3u * (begin + n); ++i) gOut3_0._data[i] = gOut_0._data[i];
}

void copyKeptToOut(uint begin, uint n)
{
    for (uint i = 3u * begin; i < 3u * (begin + n); ++i) gOut_0._data[i] = gOut3_0._data[i];
}

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
void main()
{
    uint s = threadIndex(64u);
    if (s >= Look_0.gStrandCount_0) return;
    BindingHeader header = bindingHeader(s);
    if (header.count == 0u) return;
    uint begin = strandBegin(s);
    uint n = strandCountOf(s);
    float influence = bindingInfluence(header);
    TubeTable table = tubeTable();
    TubePlace place = tubePlaceOf(table, s);
    if (place.tube >= 0) influence = 1.0;
    vec4 root = strandData(s);
    bool walks = (influence > 0.0 || place.edge >= 0) && n >= 2u && vlength(root.xyz) > 0.0;
    if (!walks) return;
    precise float target = Look_0.gValue_0.y * influence;
    if (Look_0.gFlag2_0.y != 0u) {
        bool changed = false;
        for (uint i = 0u; i < header.count && !changed; ++i) changed = guideWord(guideRecordOf(header, i).guide, 5u) != 0u;
        if (!changed) {
            copyKeptToOut(begin, n);
            return;
        }
    }

    gHostAsked = Look_0.gOctaveSeeds_0[3].z != 0u;
    gWalkAt = Look_0.gFlag2_0.z;
    if (!gHostAsked) gTables = fieldTables(0u);

    float maxDepth = Look_0.gValue_0.z;
    float searchRadius = uintBitsToFloat(Look_0.gFlag_0.z);
    float ease = Look_0.gValue2_0.x;
    RestCursor cursor;
    cursor.vertex = floatBitsToUint(root.w);
    cursor.anchor = vec3(0.0);
    cursor.clear = -1.0;
    Probe known;
    known.heightLow = -infinityF();
    known.distanceLow = 0.0;
    Probe again = known;
    vec3 at = loadOut(begin);
    vec3 came0 = at;
    vec3 anchor = vec3(0.0);
    bool moved = false;
    bool knows = false;
    for (uint m = 1u; m < n; ++m) {
        vec3 c = loadOut(begin + m);
        float wanted = vlength(c - came0);
        vec3 p = c;
        if (moved) {
            // Keep the along-path part of the previous point's lift and a
            // share of its sideways part that shrinks segment by segment.
            precise vec3 way = c - came0;
            precise vec3 off = at - came0;
            float way2 = vdot(way, way);
            precise float share = way2 != 0.0 ? vdot(off, way) / way2 : 0.0;
            precise vec3 along = way * share;
            precise vec3 across = off - along;
            // An ease of 0 over a segment of length 0 keeps nothing sideways.
            precise float spread = ease + wanted;
            precise float keep = spread > 0.0 ? ease / spread : 0.0;
            precise vec3 lifted = (c + along) + across * keep;
            p = keepLength(at, lifted, wanted);
        }
        bool skip = false;
        if (knows) {
            precise float d = vlength(p - anchor) * 1.0001 + Look_0.gValue_0.y * 0.001;
            precise float below = known.heightLow - 2.0 * d;
            precise float aside = known.distanceLow - d;
            skip = below >= target || aside > searchRadius;
        }
        if (!skip) {
            knows = true;
            vec3 base = p;
            for (int k = 0; k < 4; ++k) {
                vec3 delta;
                Probe probe = k == 0 ? known : again;
                uint r = walkPush(p, target, maxDepth, searchRadius, probe, delta, cursor);
                if (k == 0)
                    known = probe;
                else
                    again = probe;
                if (r != 1u) break;
                precise vec3 pushed = p + delta;
                if (k == 3) {
                    p = pushed;
                    break;
                }
                p = keepLength(at, pushed, wanted);
                moved = true;
                knows = false;
            }
            anchor = base;
        }
        if (moved) storePoint(begin + m, p);
        at = p;
        came0 = c;
    }
    if (Look_0.gFlag2_0.w == 0u) copyOutToKept(begin, n);
}

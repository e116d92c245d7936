#buffer gOffsets
#buffer gIn
#buffer gOut rw
#buffer gOut2 rw
#buffer gAux0
#buffer gAux2
#include "common.glsl"
#include "clearance_push.glsl"

// Collide walks each strand from root to tip keeping its rest lengths and
// pushes every point out of up to two surfaces given as field tables in
// gAux2. With softness the first dispatch flags the strands a collider
// touched and the second smooths their corrections back along the strand
// and walks once more. The host's deformed surfaces are the CPU engine's:
// here they never push and never settle.

// The diagonal of a cell's 2 x 2 x 2 neighbourhood, in cells.
const float kCellReach = 3.4641016;

uint gSurfaces;
uint gBases[2];
FieldTables gTables[2];

bool viaHost(uint m)
{
    return ((Look_0.gFlag_0.w >> m) & 1u) != 0u;
}

bool collider(uint m)
{
    return ((Look_0.gFlag_0.z >> m) & 1u) != 0u;
}

float apart(vec3 a, vec3 b)
{
    precise vec3 d = a - b;
    return sqrtExact(vdot(d, d));
}

vec3 keepLength(vec3 prev, vec3 p, float wanted)
{
    precise vec3 d = p - prev;
    float len = sqrtExact(vdot(d, d));
    if (!(len > 0.0)) return p;
    precise vec3 r = prev + d * divExact(wanted, len);
    return r;
}

// Whether one table lookup settles the ball of `radius` around p: its
// height and distance bounds, or none known.
bool fieldBounds(uint m, vec3 p, float radius, out float heightLow, out float distanceLow)
{
    FieldTables t = gTables[m];
    uint base = gBases[m];
    heightLow = 0.0;
    distanceLow = 0.0;
    precise vec3 g = vec3(p.x * t.inverseCell - 0.5, p.y * t.inverseCell - 0.5, p.z * t.inverseCell - 0.5);
    bool outside = false;
    float excess = -infinityF();
    for (int k = 0; k < 3; ++k) {
        if (!(g[k] >= t.lo[k] && g[k] < t.hi[k])) outside = true;
        precise float below = t.lo[k] - g[k];
        precise float above = g[k] - t.hi[k];
        excess = max(excess, max(below, above));
    }
    if (outside) {
        // A NaN point never settles.
        precise float out_ = excess * t.cell;
        precise float reach = radius + t.cell;
        if (!(out_ > reach)) return false;
        heightLow = -infinityF();
        distanceLow = infinityF();
        return true;
    }
    ivec3 brick;
    ivec3 region;
    for (int k = 0; k < 3; ++k) {
        brick[k] = (int(floor(g[k])) - t.loCell[k]) / 4;
        region[k] = brick[k] / 4;
    }
    uint R = regionRecord(t, region);
    float h = fieldNumber(base, R + 1u);
    float d = fieldNumber(base, R + 2u);
    uint firstBrick = fieldWord(base, R + 3u);
    if (fieldWord(base, R) == 0u && firstBrick != 0xFFFFFFFFu) {
        uint B = brickRecord(t, firstBrick, brick, region);
        h = fieldNumber(base, B + 1u);
        d = fieldNumber(base, B + 2u);
    }
    precise float hl = h - 2.0 * radius;
    precise float dl = d - radius;
    heightLow = hl;
    distanceLow = dl;
    return true;
}

// Up to gFlag.x root-to-tip walks, ending after one that moved nothing;
// true when a collider pushed a point.
bool walk(uint begin, uint n, bool carried, bool fromIn, vec3 root, float skipWithin[2])
{
    bool touched = false;
    float offset = Look_0.gValue_0.x;
    float maxDepth = Look_0.gValue_0.y;
    float searchRadius = Look_0.gValue_0.z;
    for (uint pass = 0u; pass < Look_0.gFlag_0.x; ++pass) {
        bool inWalked = fromIn && pass == 0u;
        vec3 last = inWalked ? loadPoint(begin) : loadOut(begin);
        vec3 previous = loadOut(begin);
        bool shifted = false;
        bool moved = false;
        for (uint i = 1u; i < n; ++i) {
            float wanted = apart(loadPoint(begin + i), loadPoint(begin + i - 1u));
            vec3 here = carried && inWalked ? loadPoint(begin + i) : loadOut(begin + i);
            // Once a collider pushed, later points ride along with it.
            precise vec3 ride = previous + (here - last);
            vec3 p = carried && shifted ? ride : keepLength(previous, here, wanted);
            for (uint m = 0u; m < gSurfaces; ++m) {
                // A settled surface is not asked within its radius.
                if (skipWithin[m] >= 0.0 && apart(p, root) <= skipWithin[m]) continue;
                if (viaHost(m)) continue;
                // The push, then once more from where it left the point.
                for (int attempt = 0; attempt < 2; ++attempt) {
                    Probe probe;
                    learnt(probe, -infinityF(), 0.0);
                    vec3 delta;
                    uint r = clearancePush(gBases[m], false, gTables[m], p, offset, maxDepth, searchRadius, probe, delta);
                    if (attempt == 1) {
                        if (r == 1u) {
                            precise vec3 pushed = p + delta;
                            p = pushed;
                        }
                        break;
                    }
                    if (r != 1u) break;
                    if (collider(m)) {
                        shifted = true;
                        touched = true;
                    }
                    precise vec3 pushed = p + delta;
                    p = keepLength(previous, pushed, wanted);
                    moved = true;
                }
            }
            storePoint(begin + i, p);
            last = here;
            previous = p;
        }
        if (!moved) break;
    }
    return touched;
}

float segmentAt(uint begin, uint i)
{
    return apart(loadPoint(begin + i), loadPoint(begin + i - 1u));
}

vec3 correctionAt(uint begin, uint i)
{
    precise vec3 c = loadOut(begin + i) - loadPoint(begin + i);
    return c;
}

// Spreads the collider's corrections back over the softness length before
// the touch, faded in from the root, and re-lays the strand at rest lengths.
void smoothStrand(uint begin, uint n, float softness)
{
    float fadeOver = softness;
    precise float arc = 0.0;
    for (uint i = 0u; i < n; ++i) {
        if (i > 0u) arc = arc + segmentAt(begin, i);
        vec3 o = loadOut(begin + i);
        vec3 p = loadPoint(begin + i);
        if (o.x != p.x || o.y != p.y || o.z != p.z) {
            fadeOver = min(softness, arc);
            break;
        }
    }
    precise float fromRoot = 0.0;
    for (uint i = 1u; i < n; ++i) {
        fromRoot = fromRoot + segmentAt(begin, i);
        precise vec3 sum = correctionAt(begin, i);
        precise float weight = 1.0;
        precise float along = 0.0;
        for (uint j = i + 1u; j < n; ++j) {
            along = along + segmentAt(begin, j);
            if (!(along < softness)) break;
            float x = divExact(along, softness);
            precise float w = 1.0 - x * x * (3.0 - 2.0 * x);
            sum = sum + correctionAt(begin, j) * w;
            weight = weight + w;
        }
        precise float fade = 1.0;
        if (fromRoot < fadeOver) {
            float x = divExact(fromRoot, fadeOver);
            fade = x * x * (3.0 - 2.0 * x);
        }
        vec3 mean = vec3(divExact(sum.x, weight), divExact(sum.y, weight), divExact(sum.z, weight));
        precise vec3 r = loadPoint(begin + i) + mean * fade;
        storePoint(begin + i, r);
    }
    precise vec3 p = loadOut(begin);
    vec3 prev = p;
    for (uint i = 1u; i < n; ++i) {
        vec3 spot = loadOut(begin + i);
        precise vec3 d = spot - prev;
        float len = sqrtExact(vdot(d, d));
        if (len > 0.0)
            p = p + d * divExact(segmentAt(begin, i), len);
        else
            p = p + (loadPoint(begin + i) - loadPoint(begin + i - 1u));
        storePoint(begin + i, p);
        prev = spot;
    }
}

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
void main()
{
    uint s = threadIndex(64u);
    if (s >= Look_0.gStrandCount_0) return;
    uint begin = strandBegin(s);
    uint n = strandCountOf(s);
    bool second = Look_0.gFlag_0.y != 0u;
    if (!second) copyStrand(begin, n);
    if (second && gAux0_0._data[s] == 0u) return;
    float softness = Look_0.gValue2_0.y;
    bool carried = softness > 0.0;
    bool flags = !second && carried && gOut2_0._data.length() > 0;
    gSurfaces = min(Look_0.gAux_0.y, 2u);
    if (n < 2u || gSurfaces == 0u) {
        if (flags) gOut2_0._data[s] = 0u;
        return;
    }
    gBases[0] = 0u;
    gBases[1] = Look_0.gAux_0.x;
    for (uint m = 0u; m < gSurfaces; ++m)
        if (!viaHost(m)) gTables[m] = fieldTables(gBases[m]);
    if (second) smoothStrand(begin, n, softness);
    vec3 root = loadOut(begin);
    float farthest = 0.0;
    for (uint i = 1u; i < n; ++i) farthest = max(farthest, apart(loadOut(begin + i), root));
    float offset = Look_0.gValue_0.x;
    precise float within = (farthest * 1.001 + offset) + 0.000001;
    float skipWithin[2] = float[2](-1.0, -1.0);
    for (uint m = 0u; m < gSurfaces; ++m) {
        if (viaHost(m)) continue;
        precise float margin = kCellReach * gTables[m].cell;
        float heightLow;
        float distanceLow;
        if (fieldBounds(m, root, within, heightLow, distanceLow)) {
            precise float high = offset + margin;
            precise float far_ = Look_0.gValue_0.z + margin;
            if (heightLow >= high || distanceLow > far_) skipWithin[m] = within;
        }
    }
    bool touched = walk(begin, n, carried, !second, root, skipWithin);
    if (flags) gOut2_0._data[s] = touched ? 1u : 0u;
}

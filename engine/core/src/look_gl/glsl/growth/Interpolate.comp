#buffer gOffsets
#buffer gStrandData
#buffer gIn
#buffer gOut rw
#buffer gOut3 rw
#buffer gRamps
#buffer gAux0
#buffer gAux1
#include "common.glsl"
#include "binding.glsl"

// Each strand grows from its bound guides: the guides' shapes, turned from
// each guide's root normal to the strand's and twisted, are blended by
// weight, laid out again at the strand's own point count along their arc
// length and mixed with the incoming strand by its influence. Take-length
// only stretches the incoming shape; tubes place the strand in a tube.

// Samples and guide frames a thread keeps; past these it recomputes them.
const uint kStoredSamples = 512u;
const uint kStoredFrames = 16u;

// ---- Tubes -----------------------------------------------------------------

vec3 auxPoint(uint w)
{
    return vec3(uintBitsToFloat(gAux1_0._data[w]), uintBitsToFloat(gAux1_0._data[w + 1u]),
                uintBitsToFloat(gAux1_0._data[w + 2u]));
}

vec3 ringPoint(uint ring, float u, float v)
{
    precise vec3 r = (auxPoint(ring) + auxPoint(ring + 3u) * u) + auxPoint(ring + 6u) * v;
    return r;
}

vec3 tubePoint(TubeTable table, int m, float t, float u, float v)
{
    uint rings = tubeAt(table, m) + 1u;
    precise float x = clampf(t, 0.0, 1.0) * float(table.rings - 1u);
    uint k = min(uint(x), table.rings - 2u);
    precise float f = x - float(k);
    vec3 p = ringPoint(rings + 9u * k, u, v);
    if (f == 0.0) return p;
    precise vec3 r = p * (1.0 - f) + ringPoint(rings + 9u * (k + 1u), u, v) * f;
    return r;
}

// A strand leaves its own root and settles into the tube over the tube's
// root blend share h.
vec3 tubeSample(TubeTable table, int m, float u, float v, vec3 root, uint i, uint n)
{
    if (i == 0u) return root;
    precise float t = float(i) / float(n - 1u);
    vec3 p = tubePoint(table, m, t, u, v);
    float h = uintBitsToFloat(gAux1_0._data[tubeAt(table, m)]);
    if (t >= h) return p;
    precise float q = 1.0 - t / h;
    precise vec3 r = p + (root - tubePoint(table, m, 0.0, u, v)) * (q * q);
    return r;
}

// ---- Guide frames ----------------------------------------------------------

const uint kTurnNone = 0u;
const uint kTurnHalf = 1u;
const uint kTurnGeneral = 2u;
const uint kTurnMatrix = 3u;

struct GuideFrame {
    uint guide;
    float weight;
    uint turning;
    float c;
    float q;
    vec3 k;
    vec3 b0;
    vec3 b1;
    vec3 b2;
};

vec3 turned(GuideFrame f, vec3 o)
{
    precise vec3 r;
    if (f.turning == kTurnNone) return o;
    if (f.turning == kTurnHalf) {
        r = f.k * (2.0 * vdot(f.k, o)) - o;
    } else if (f.turning == kTurnGeneral) {
        r = (o * f.c + vcross(f.k, o)) + f.k * (vdot(f.k, o) * f.q);
    } else {
        r = (f.b0 * o.x + f.b1 * o.y) + f.b2 * o.z;
    }
    return r;
}

GuideFrame guideFrame(BindingHeader b, uint i, vec3 normal, bool hasNormal)
{
    GuideRecord r = guideRecordOf(b, i);
    GuideFrame f;
    f.guide = r.guide;
    f.weight = r.weight;
    f.turning = kTurnNone;
    f.c = 0.0;
    f.q = 0.0;
    f.k = vec3(0.0);
    f.b0 = vec3(0.0);
    f.b1 = vec3(0.0);
    f.b2 = vec3(0.0);
    if (!hasNormal || guideWord(r.guide, 3u) == 0u) return f;
    vec3 from = vec3(uintBitsToFloat(guideWord(r.guide, 0u)), uintBitsToFloat(guideWord(r.guide, 1u)),
                     uintBitsToFloat(guideWord(r.guide, 2u)));
    float c = vdot(from, normal);
    if (c > 0.999999) {
        f.turning = kTurnNone;
    } else if (c < -0.999999) {
        f.turning = kTurnHalf;
        f.k = anyPerpendicular(from);
    } else {
        f.turning = kTurnGeneral;
        f.k = vcross(from, normal);
        f.c = c;
        precise float q = 1.0 / (1.0 + c);
        f.q = q;
    }
    float angle = guideTwistOf(b, i);
    if (angle != 0.0) {
        // The twist about the strand's normal follows the turn: both go into
        // the images of the unit axes, applied as one matrix.
        f.b0 = twistAbout(normal, turned(f, vec3(1.0, 0.0, 0.0)), angle);
        f.b1 = twistAbout(normal, turned(f, vec3(0.0, 1.0, 0.0)), angle);
        f.b2 = twistAbout(normal, turned(f, vec3(0.0, 0.0, 1.0)), angle);
        f.turning = kTurnMatrix;
    }
    return f;
}

// ---- Blended samples -------------------------------------------------------

BindingHeader gHeader;
vec3 gRoot;
vec3 gNormal;
bool gHasNormal;
uint gS;
bool gStored;
GuideFrame gFrames[kStoredFrames];
vec3 gSamples[kStoredSamples];
uint gHeldBlock;
vec3 gHeld[4];
// Up to 64 samples a strand are blended by its 16 lanes into group memory:
// four strands a group of 64 when S <= 32, two when S <= 64.
const uint kLanes = 16u;
shared vec3 sSamples[128];
bool gSharedMode;
uint gSharedBase;

GuideFrame frameOf(uint i)
{
    return i < kStoredFrames ? gFrames[i] : guideFrame(gHeader, i, gNormal, gHasNormal);
}

// Guide g's sample j: the GPU engines lay each guide's S samples out as
// three floats each (the CPU engine's blocks of four are its own).
vec3 guideSample(uint guide, uint j)
{
    uint w = Look_0.gAux_0.w + (guide * gS + j) * 3u;
    return vec3(uintBitsToFloat(gAux1_0._data[w]), uintBitsToFloat(gAux1_0._data[w + 1u]),
                uintBitsToFloat(gAux1_0._data[w + 2u]));
}

// Every sample adds the guides in record order, stored or not.
vec3 blendedSample(uint j)
{
    precise vec3 sum = gRoot;
    for (uint i = 0u; i < gHeader.count; ++i) {
        GuideFrame f = frameOf(i);
        sum = sum + turned(f, guideSample(f.guide, j)) * f.weight;
    }
    return sum;
}

void blendFrames()
{
    uint frameCount = min(gHeader.count, kStoredFrames);
    for (uint i = 0u; i < frameCount; ++i) gFrames[i] = guideFrame(gHeader, i, gNormal, gHasNormal);
}

void blendStart()
{
    if (gSharedMode) return;  // the lanes have blended the samples
    gStored = gS <= kStoredSamples;
    gHeldBlock = 0xFFFFFFFFu;
    uint frameCount = min(gHeader.count, kStoredFrames);
    for (uint i = 0u; i < frameCount; ++i) gFrames[i] = guideFrame(gHeader, i, gNormal, gHasNormal);
    if (gStored)
        for (uint j = 0u; j < gS; ++j) gSamples[j] = blendedSample(j);
}

vec3 rawSample(uint j)
{
    if (gSharedMode) return sSamples[gSharedBase + j];
    if (gStored) return gSamples[j];
    if (j / 4u != gHeldBlock) {
        gHeldBlock = j / 4u;
        for (uint l = 0u; l < 4u; ++l) gHeld[l] = 4u * gHeldBlock + l < gS ? blendedSample(4u * gHeldBlock + l) : gRoot;
    }
    return gHeld[j & 3u];
}

// The shaped samples P_0 .. P_{S-1}, one pass at a time in order: the
// blended samples, walked along the blend's directions or scaled to the
// guides' length.
struct ShapedPass {
    bool directions;
    float step_;
    float inv;
    float scale;  // 0: none
    uint j;
    vec3 rawPrev;
    vec3 at;
    vec3 first;
};

vec3 passNext(inout ShapedPass s)
{
    vec3 p = rawSample(s.j);
    if (s.j++ == 0u) {
        s.rawPrev = p;
        s.at = p;
        s.first = p;
        return p;
    }
    if (s.directions) {
        precise vec3 d = p - s.rawPrev;
        s.rawPrev = p;
        float l = vlength(d);
        if (l > 0.0) {
            // A segment shorter than half a step is eased down, not stretched.
            precise float e = min(l * s.inv, 1.0);
            precise vec3 at = s.at + d * ((s.step_ * (e * (2.0 - e))) / l);
            s.at = at;
        }
        return s.at;
    }
    if (s.scale != 0.0) {
        precise vec3 r = s.first + (p - s.first) * s.scale;
        return r;
    }
    return p;
}

void blendRoot(uint s, uint begin)
{
    vec4 rootData = recordAt(Look_0.gDataBlock_0 + s);
    gRoot = loadPoint(begin);
    gNormal = rootData.xyz;
    gHasNormal = vlength(gNormal) > 0.0;
    gS = Look_0.gFlag_0.x;
}

void blendGuides(uint s, uint begin, uint n, float influence, TubeTable table, TubePlace place)
{
    uint S = Look_0.gFlag_0.x;
    // Fewer than two samples leave no segment to lay the strand along.
    if (S < 2u) {
        copyStrand(begin, n);
        return;
    }
    blendStart();

    precise float guidesLength = 0.0;
    for (uint i = 0u; i < gHeader.count; ++i) {
        GuideRecord r = guideRecordOf(gHeader, i);
        guidesLength = guidesLength + guideLength(r.guide) * r.weight;
    }

    ShapedPass shaped;
    shaped.j = 0u;
    shaped.rawPrev = vec3(0.0);
    shaped.at = vec3(0.0);
    shaped.first = vec3(0.0);
    shaped.directions = Look_0.gValue2_0.z != 0.0;
    precise float step_ = guidesLength / float(S - 1u);
    shaped.step_ = step_;
    precise float halfStep = 0.5 * step_;
    precise float inv = 1.0 / halfStep;
    shaped.inv = halfStep > 0.0 ? inv : 0.0;
    shaped.scale = 0.0;
    if (Look_0.gFlag_0.y != 0u && !shaped.directions) {
        precise float own = 0.0;
        ShapedPass plain = shaped;
        vec3 prev = passNext(plain);
        for (uint j = 1u; j < S; ++j) {
            vec3 p = passNext(plain);
            own = own + vlength(p - prev);
            prev = p;
        }
        if (own > 1e-8 && guidesLength > 0.0) {
            precise float sc = min(guidesLength / own, 2.0);
            if (sc > 0.0) shaped.scale = sc;
        }
    }

    // The whole arc length first, then the layout walk over the same pass.
    precise float total = 0.0;
    {
        ShapedPass pass = shaped;
        vec3 prev = passNext(pass);
        for (uint j = 1u; j < S; ++j) {
            vec3 p = passNext(pass);
            total = total + vlength(p - prev);
            prev = p;
        }
    }
    precise float layoutStep = total / float(n - 1u);
    ShapedPass pass = shaped;
    vec3 p0 = passNext(pass);
    vec3 p1 = passNext(pass);
    float len = vlength(p1 - p0);
    precise float a0 = 0.0;
    precise float a1 = len;
    uint k = 1u;
    vec3 in0 = gRoot;
    for (uint p = 0u; p < n; ++p) {
        precise float target = float(p) * layoutStep;
        while (k < S - 1u && a1 < target) {
            p0 = p1;
            p1 = passNext(pass);
            len = vlength(p1 - p0);
            a0 = a1;
            a1 = a0 + len;
            ++k;
        }
        precise float t = len > 0.0 ? clampf((target - a0) / len, 0.0, 1.0) : 0.0;
        precise vec3 P = p0 + (p1 - p0) * t;
        if (influence < 1.0) {
            precise vec3 mixed = loadPoint(begin + p) * (1.0 - influence) + P * influence;
            P = p == 0u ? in0 : mixed;
        }
        if (place.edge >= 0 && p >= 1u) P = P + (tubeSample(table, place.edge, place.eu, place.ev, in0, p, n) - P) * place.lean;
        storePoint(begin + p, P);
    }
}

// Every path but the blend, written by the strand's lead lane; true when
// the guides are to be blended.
bool strandPaths(uint s, bool lead, out uint begin, out uint n, out float influence, out TubeTable table,
                 out TubePlace place)
{
    begin = strandBegin(s);
    n = strandCountOf(s);
    gHeader = bindingHeader(s);
    bool bound = gHeader.count != 0u;
    influence = 1.0;
    if (bound) influence = bindingInfluence(gHeader);
    bool blend = n >= 2u && influence > 0.0;
    table = tubeTable();
    place = tubePlaceOf(table, s);
    if (table.at != 0u && bound) {
        if (place.tube >= 0) influence = 1.0;
        blend = n >= 2u && (influence > 0.0 || place.edge >= 0);
    }
    if (lead && Look_0.gFlag2_0.x != 0u) gOut3_0._data[s] = floatBitsToUint(bound ? influence : 0.0);
    if (!bound || !blend) {
        if (lead) copyStrand(begin, n);
        return false;
    }

    if (Look_0.gFlag2_0.y != 0u) {
        // Take length: the incoming shape, stretched to the guides' length.
        precise float G = 0.0;
        for (uint i = 0u; i < gHeader.count; ++i) {
            GuideRecord r = guideRecordOf(gHeader, i);
            G = G + r.weight * guideLength(r.guide);
        }
        float own = strandLength(begin, n);
        if (own <= 1e-8) {
            if (lead) copyStrand(begin, n);
            return false;
        }
        if (!lead) return false;
        vec3 root = loadPoint(begin);
        precise float M = influence * (G / own - 1.0) + 1.0;
        storePoint(begin, root);
        for (uint p = 1u; p < n; ++p) {
            precise vec3 moved = (loadPoint(begin + p) - root) * M + root;
            storePoint(begin + p, moved);
        }
        return false;
    }

    if (place.tube >= 0) {
        if (!lead) return false;
        vec3 root = loadPoint(begin);
        storePoint(begin, root);
        for (uint p = 1u; p < n; ++p) {
            precise vec3 P = tubeSample(table, place.tube, place.u, place.v, root, p, n);
            if (place.edge >= 0) {
                vec3 E = tubeSample(table, place.edge, place.eu, place.ev, root, p, n);
                P = P + (E - P) * place.lean;
            }
            storePoint(begin + p, P);
        }
        return false;
    }

    return true;
}

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
void main()
{
    uint S = Look_0.gFlag_0.x;
    uint perGroup = S <= 32u ? 4u : 2u;
    uint lane = gl_LocalInvocationID.x;
    uint slot = lane / kLanes;
    uint sub = lane % kLanes;
    uint s = (threadIndex(64u) / 64u) * perGroup + slot;
    bool live = slot < perGroup && s < Look_0.gStrandCount_0;
    bool lead = live && sub == 0u;
    bool blends = false;
    uint begin = 0u;
    uint n = 0u;
    float influence = 1.0;
    TubeTable table;
    TubePlace place;
    if (live) blends = strandPaths(s, lead, begin, n, influence, table, place);
    gSharedMode = S <= 64u;
    gSharedBase = slot * (perGroup == 4u ? 32u : 64u);
    if (blends) blendRoot(s, begin);
    if (gSharedMode) {
        // S is the dispatch's: every lane of the group reaches the barrier.
        if (blends) {
            blendFrames();
            for (uint j = sub; j < S; j += kLanes) sSamples[gSharedBase + j] = blendedSample(j);
        }
        memoryBarrierShared();
        barrier();
    }
    if (blends && sub == 0u) blendGuides(s, begin, n, influence, table, place);
}

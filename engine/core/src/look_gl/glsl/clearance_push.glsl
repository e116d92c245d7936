// The one query that lifts a point above a surface packed as field tables
// in gAux2 (a sparse signed-height field with the mesh beside it for exact
// answers).

float infinityF()
{
    return uintBitsToFloat(0x7F800000u);
}

uint fieldWord(uint base, uint w)
{
    return gAux2_0._data[base + w];
}

float fieldNumber(uint base, uint w)
{
    return uintBitsToFloat(gAux2_0._data[base + w]);
}

vec3 fieldVec(uint base, uint w)
{
    return vec3(fieldNumber(base, w), fieldNumber(base, w + 1u), fieldNumber(base, w + 2u));
}

struct FieldTables {
    float inverseCell;
    float cell;
    float band;
    float heightScale;
    uvec3 dims;
    vec3 lo;
    vec3 hi;
    ivec3 loCell;
    uint regions;
    uint bricks;
    uint nodes;
    uint faces;
};

FieldTables fieldTables(uint base)
{
    FieldTables t;
    t.inverseCell = fieldNumber(base, 19u);
    t.cell = fieldNumber(base, 6u);
    t.band = fieldNumber(base, 7u);
    t.heightScale = fieldNumber(base, 8u);
    for (int k = 0; k < 3; ++k) {
        t.dims[k] = fieldWord(base, uint(k));
        t.loCell[k] = int(fieldWord(base, 3u + uint(k))) * 16;
    }
    t.lo = vec3(t.loCell);
    // In double: the far corner may pass what an int holds.
    t.hi = vec3(float(double(t.loCell.x) + 16.0lf * double(t.dims.x)), float(double(t.loCell.y) + 16.0lf * double(t.dims.y)),
                float(double(t.loCell.z) + 16.0lf * double(t.dims.z)));
    t.regions = fieldWord(base, 10u);
    t.bricks = fieldWord(base, 11u);
    t.nodes = fieldWord(base, 12u);
    t.faces = fieldWord(base, 13u);
    return t;
}

struct Probe {
    float heightLow;
    float distanceLow;
};

void learnt(inout Probe probe, float height, float distance)
{
    probe.heightLow = height;
    probe.distanceLow = distance;
}

// Patterns with the sign bit set, infinities and NaNs all read as +inf.
float fromHalf(uint h)
{
    h &= 0xFFFFu;
    if (h >= 0x7C00u) return infinityF();
    uint exponent = h >> 10;
    uint mantissa = h & 0x3FFu;
    if (exponent == 0u) {
        precise float r = float(mantissa) * 5.9604645e-8;
        return r;
    }
    return uintBitsToFloat(((exponent + 112u) << 23) | (mantissa << 13));
}

// 1/32767 as the nearest float (bits 0x38000100).
const float kOctScale = 3.051851e-5;

int low16(uint w)
{
    return int(w << 16) >> 16;
}

vec3 fromOctahedral(int a, int b)
{
    precise float u = float(a) * kOctScale;
    precise float v = float(b) * kOctScale;
    precise vec3 n = vec3(u, v, (1.0 - abs(u)) - abs(v));
    if (n.z < 0.0) {
        precise float x = (1.0 - abs(v)) * (u >= 0.0 ? 1.0 : -1.0);
        precise float y = (1.0 - abs(u)) * (v >= 0.0 ? 1.0 : -1.0);
        n.x = x;
        n.y = y;
    }
    return n;
}

float quantisedHeight(uint w, float scale)
{
    int q = low16(w);
    if (q == 32767) return infinityF();
    if (q == -32767) return -infinityF();
    precise float r = float(q) * scale;
    return r;
}

bool settles(inout Probe probe, float heightBound, float distanceBound, float offset, float searchRadius)
{
    learnt(probe, heightBound, max(distanceBound, 0.0));
    return distanceBound > searchRadius || heightBound >= offset;
}

bool besideAt(float height, float apart)
{
    float beside = Look_0.gValue_0.w;
    precise float twice = 2.0 * abs(height);
    return beside > 0.0 && apart > beside && twice < apart;
}

vec2 closestBarycentric(vec3 p, vec3 a, vec3 b, vec3 c)
{
    precise vec3 ab = b - a;
    precise vec3 ac = c - a;
    precise vec3 ap = p - a;
    float d1 = vdot(ab, ap);
    float d2 = vdot(ac, ap);
    precise vec3 bp = p - b;
    float d3 = vdot(ab, bp);
    float d4 = vdot(ac, bp);
    precise vec3 cp = p - c;
    float d5 = vdot(ab, cp);
    float d6 = vdot(ac, cp);
    precise float vc = d1 * d4 - d3 * d2;
    precise float vb = d5 * d2 - d1 * d6;
    precise float va = d3 * d6 - d5 * d4;
    if (d1 <= 0.0 && d2 <= 0.0) return vec2(0.0, 0.0);
    if (d3 >= 0.0 && d4 <= d3) return vec2(1.0, 0.0);
    if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0) {
        precise float r = d1 / (d1 - d3);
        return vec2(r, 0.0);
    }
    if (d6 >= 0.0 && d5 <= d6) return vec2(0.0, 1.0);
    if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0) {
        precise float r = d2 / (d2 - d6);
        return vec2(0.0, r);
    }
    precise float e43 = d4 - d3;
    precise float e56 = d5 - d6;
    if (va <= 0.0 && e43 >= 0.0 && e56 >= 0.0) {
        precise float q = e43 / (e43 + e56);
        precise float one = 1.0 - q;
        return vec2(one, q);
    }
    precise float q = 1.0 / ((va + vb) + vc);
    precise vec2 r = vec2(vb * q, vc * q);
    return r;
}

struct Nearest {
    float best;
    float reach;
    uint face;
    vec2 uv;
    vec3 at;
    uint scanned[16];
    uint scannedCount;
    bool lowestOnTies;  // of triangles exactly as near, the lowest index
};

Nearest nearestStart()
{
    Nearest n;
    n.best = 3.4028235e38;
    n.reach = 1.8446743e19;
    n.face = 0xFFFFFFFFu;
    n.uv = vec2(0.0);
    n.at = vec3(0.0);
    for (int i = 0; i < 16; ++i) n.scanned[i] = 0xFFFFFFFFu;
    n.scannedCount = 0u;
    n.lowestOnTies = false;
    return n;
}

bool cornerScanned(Nearest n, uint v)
{
    for (int i = 0; i < 16; ++i)
        if (n.scanned[i] == v) return true;
    return false;
}

bool scanAround(uint base, vec3 p, uint face, inout Nearest nearest)
{
    uint triangles = fieldWord(base, 16u);
    uint positions = fieldWord(base, 14u);
    uint starts = fieldWord(base, 17u);
    uint list = fieldWord(base, 18u);
    bool nearer = false;
    for (uint k = 0u; k < 3u; ++k) {
        uint corner = fieldWord(base, triangles + 8u * face + 5u + k);
        if (cornerScanned(nearest, corner)) continue;
        uint from = fieldWord(base, starts + corner);
        uint to = fieldWord(base, starts + corner + 1u);
        for (uint e = from; e < to; ++e) {
            uint t = fieldWord(base, list + e);
            uint tw = triangles + 8u * t;
            vec3 centre = fieldVec(base, tw);
            float radius = fieldNumber(base, tw + 3u);
            float cullLimit = fieldNumber(base, tw + 4u);
            precise vec3 dc = p - centre;
            float d2 = vdot(dc, dc);
            precise float r = radius + nearest.reach;
            precise float r2 = (r * r) * 1.0002;
            if (d2 <= cullLimit && d2 > r2) continue;
            uint ia = fieldWord(base, tw + 5u);
            uint ib = fieldWord(base, tw + 6u);
            uint ic = fieldWord(base, tw + 7u);
            if (cornerScanned(nearest, ia) || cornerScanned(nearest, ib) || cornerScanned(nearest, ic)) continue;
            vec3 a = fieldVec(base, positions + 3u * ia);
            vec3 b = fieldVec(base, positions + 3u * ib);
            vec3 cc = fieldVec(base, positions + 3u * ic);
            vec2 uv = closestBarycentric(p, a, b, cc);
            precise float w = (1.0 - uv.x) - uv.y;
            precise vec3 q = (a * w + b * uv.x) + cc * uv.y;
            precise vec3 dq = q - p;
            float e2 = vdot(dq, dq);
            if (e2 < nearest.best) {
                nearest.best = e2;
                nearest.reach = sqrt(e2);
                nearest.face = t;
                nearest.uv = uv;
                nearest.at = q;
                nearer = true;
            } else if (nearest.lowestOnTies && e2 == nearest.best && t < nearest.face) {
                nearest.face = t;
                nearest.uv = uv;
                nearest.at = q;
            }
        }
        if (nearest.scannedCount < 16u) nearest.scanned[nearest.scannedCount] = corner;
        nearest.scannedCount = min(nearest.scannedCount + 1u, 16u);
    }
    return nearer;
}

uint answerNear(uint base, vec3 p, uint seeds[8], float offset, float maxDepth, float searchRadius, inout Probe probe,
                out vec3 delta)
{
    delta = vec3(0.0);
    Nearest nearest = nearestStart();
    // The seeds in turn (each once), then up to 32 scans from the nearest
    // face while they come nearer; one call site keeps the program small.
    int i = 0;
    int scan = 0;
    for (;;) {
        bool following = i >= 8;
        uint face;
        if (!following) {
            uint seed = seeds[i];
            bool seen = false;
            for (int j = 0; j < i; ++j) seen = seen || seeds[j] == seed;
            ++i;
            if (seed == 0xFFFFFFFFu || seen) continue;
            face = seed;
        } else {
            if (scan >= 32 || nearest.face == 0xFFFFFFFFu) break;
            face = nearest.face;
        }
        bool nearer = scanAround(base, p, face, nearest);
        if (following) {
            ++scan;
            if (!nearer) break;
        }
    }
    precise float reach2 = searchRadius * searchRadius;
    if (nearest.face == 0xFFFFFFFFu || nearest.best >= reach2) {
        learnt(probe, -infinityF(), searchRadius);
        return 0u;
    }
    uint triangles = fieldWord(base, 16u);
    uint normals = fieldWord(base, 15u);
    uint tw = triangles + 8u * nearest.face;
    float u = nearest.uv.x;
    float v = nearest.uv.y;
    precise float w = (1.0 - u) - v;
    vec3 n0 = fieldVec(base, normals + 3u * fieldWord(base, tw + 5u));
    vec3 n1 = fieldVec(base, normals + 3u * fieldWord(base, tw + 6u));
    vec3 n2 = fieldVec(base, normals + 3u * fieldWord(base, tw + 7u));
    precise vec3 blended = (n0 * w + n1 * u) + n2 * v;
    vec3 n = vnormalized(blended);
    precise vec3 away = p - nearest.at;
    float height = vdot(away, n);
    float apart = vlength(away);
    learnt(probe, height, apart);
    if (height >= offset || height <= -maxDepth || besideAt(height, apart)) return 0u;
    precise vec3 d = n * (offset - height);
    delta = d;
    return 1u;
}

uint cornerOffset(int k)
{
    return uint(k & 1) + 5u * uint((k >> 1) & 1) + 25u * uint((k >> 2) & 1);
}

float lerpF(float a, float b, float t)
{
    precise float r = a + (b - a) * t;
    return r;
}

vec3 lerpV(vec3 a, vec3 b, float t)
{
    precise vec3 r = a + (b - a) * t;
    return r;
}

float trilinearF(float h[8], vec3 f)
{
    float x0 = lerpF(h[0], h[1], f.x);
    float x1 = lerpF(h[2], h[3], f.x);
    float x2 = lerpF(h[4], h[5], f.x);
    float x3 = lerpF(h[6], h[7], f.x);
    float y0 = lerpF(x0, x1, f.y);
    float y1 = lerpF(x2, x3, f.y);
    return lerpF(y0, y1, f.z);
}

vec3 trilinearV(vec3 h[8], vec3 f)
{
    vec3 x0 = lerpV(h[0], h[1], f.x);
    vec3 x1 = lerpV(h[2], h[3], f.x);
    vec3 x2 = lerpV(h[4], h[5], f.x);
    vec3 x3 = lerpV(h[6], h[7], f.x);
    vec3 y0 = lerpV(x0, x1, f.y);
    vec3 y1 = lerpV(x2, x3, f.y);
    return lerpV(y0, y1, f.z);
}

uint regionRecord(FieldTables t, ivec3 r)
{
    return t.regions + (uint(r.x) + t.dims.x * (uint(r.y) + t.dims.y * uint(r.z))) * 4u;
}

uint brickRecord(FieldTables t, uint first, ivec3 b, ivec3 r)
{
    uint i = uint((b.x - 4 * r.x) + 4 * (b.y - 4 * r.y) + 16 * (b.z - 4 * r.z));
    return t.bricks + (first + i) * 4u;
}

uint clearancePush(uint base, bool relaxedCrease, FieldTables t, vec3 p, float offset, float maxDepth, float searchRadius,
                   inout Probe probe, out vec3 delta)
{
    delta = vec3(0.0);
    precise vec3 g = vec3(p.x * t.inverseCell - 0.5, p.y * t.inverseCell - 0.5, p.z * t.inverseCell - 0.5);
    for (int k = 0; k < 3; ++k)
        if (!(g[k] >= t.lo[k] && g[k] < t.hi[k])) {
            learnt(probe, -infinityF(), searchRadius);
            return 0u;
        }
    ivec3 cell;
    ivec3 brick;
    ivec3 region;
    precise vec3 f;
    for (int k = 0; k < 3; ++k) {
        float fl = floor(g[k]);
        cell[k] = int(fl) - t.loCell[k];
        precise float frac = g[k] - fl;
        f[k] = clampf(frac, 0.0, 1.0);
        brick[k] = cell[k] / 4;
        region[k] = brick[k] / 4;
    }
    uint R = regionRecord(t, region);
    if (fieldWord(base, R) != 0u &&
        settles(probe, fieldNumber(base, R + 1u), fieldNumber(base, R + 2u), offset, searchRadius))
        return 0u;
    uint firstBrick = fieldWord(base, R + 3u);
    if (firstBrick == 0xFFFFFFFFu) return 0u;
    uint B = brickRecord(t, firstBrick, brick, region);
    if (settles(probe, fieldNumber(base, B + 1u), fieldNumber(base, B + 2u), offset, searchRadius)) return 0u;
    uint block = fieldWord(base, B + 3u);
    uint seeds[8];
    if (block == 0xFFFFFFFFu) {
        seeds[0] = fieldWord(base, B);
        ivec3 dir;
        for (int k = 0; k < 3; ++k) dir[k] = cell[k] - 4 * brick[k] >= 2 ? 1 : -1;
        for (int s = 1; s < 8; ++s) {
            seeds[s] = 0xFFFFFFFFu;
            ivec3 nb;
            ivec3 nr;
            bool inside = true;
            for (int k = 0; k < 3; ++k) {
                nb[k] = brick[k] + (((s >> k) & 1) != 0 ? dir[k] : 0);
                if (nb[k] < 0 || nb[k] >= 4 * int(t.dims[k])) inside = false;
                nr[k] = nb[k] / 4;
            }
            if (!inside) continue;
            uint NR = regionRecord(t, nr);
            uint nFirst = fieldWord(base, NR + 3u);
            if (nFirst == 0xFFFFFFFFu) continue;
            bool otherRegion = nr != region;
            if (otherRegion && fieldWord(base, NR) != 0u) continue;
            seeds[s] = fieldWord(base, brickRecord(t, nFirst, nb, nr));
        }
    } else {
        // From here every exact answer reads the block's face seeds: found below,
        // then answered once at the end.
        learnt(probe, -infinityF(), 0.0);
        uint nodeBase = t.nodes + block * 250u;
        uint first = uint((cell.x - 4 * brick.x) + 5 * (cell.y - 4 * brick.y) + 25 * (cell.z - 4 * brick.z));
        float h[8];
        uint normalWords[8];
        uint patterns[8];
        uint smallest = 0xFFFFu;
        uint largest = 0u;
        for (int k = 0; k < 8; ++k) {
            uint at = nodeBase + 2u * (first + cornerOffset(k));
            uint w0 = fieldWord(base, at);
            h[k] = quantisedHeight(w0, t.heightScale);
            patterns[k] = w0 >> 16;
            smallest = min(smallest, patterns[k]);
            largest = max(largest, patterns[k]);
            normalWords[k] = fieldWord(base, at + 1u);
        }
        float hMin = h[0];
        for (int k = 1; k < 8; ++k) hMin = min(hMin, h[k]);
        precise float diag = 1.7320508 * t.cell;
        float far_ = fromHalf(largest);
        precise float nearLimit = searchRadius + diag;
        if (fromHalf(smallest) > nearLimit) return 0u;
        bool exact = false;
        bool farOrInfinite = false;
        precise float farLimit = searchRadius - diag;
        precise float deepLimit = -maxDepth + 2.0 * diag;
        if (far_ == infinityF())
            exact = true;
        else if (far_ > farLimit)
            farOrInfinite = true;
        else if (hMin < -t.band || hMin < deepLimit)
            exact = true;
        else
            for (int k = 0; k < 8; ++k)
                if (h[k] == infinityF()) {
                    farOrInfinite = true;
                    break;
                }
        if (!exact && !farOrInfinite) {
            const float jumps[8] = float[8](0.0, 1.5, 1.5, 2.1213205, 1.5, 2.1213205, 2.1213205, 2.598076);
            for (int k = 1; k < 8; ++k) {
                precise float jump = jumps[k] * t.cell;
                precise float step_ = h[0] - h[k];
                if (abs(step_) > jump) {
                    exact = true;
                    break;
                }
            }
        }
        if (farOrInfinite) {
            precise float clearAbove = offset + 2.0 * diag;
            if (hMin >= clearAbove) {
                precise float low = hMin - 2.0 * diag;
                probe.heightLow = low;
                return 0u;
            }
            exact = true;
        }
        if (!exact) {
            float height = trilinearF(h, f);
            probe.heightLow = height;
            if (height >= offset) return 0u;
            if (Look_0.gValue_0.w > 0.0) {
                float d[8];
                for (int k = 0; k < 8; ++k) d[k] = fromHalf(patterns[k]);
                if (besideAt(height, trilinearF(d, f))) return 0u;
            }
            vec3 m[8];
            for (int k = 0; k < 8; ++k) m[k] = fromOctahedral(low16(normalWords[k]), low16(normalWords[k] >> 16));
            float crease = relaxedCrease ? 0.81 : 0.998001;
            float m0 = vdot(m[0], m[0]);
            for (int j = 1; j < 8 && !exact; ++j) {
                float d = vdot(m[0], m[j]);
                precise float dd = d * d;
                precise float bound = (crease * m0) * vdot(m[j], m[j]);
                if (d <= 0.0 || dd < bound) exact = true;
            }
            if (!exact) {
                precise vec3 r = vnormalized(trilinearV(m, f)) * (offset - height);
                delta = r;
                return 1u;
            }
        }
        uint faceBase = t.faces + block * 125u;
        for (int k = 0; k < 8; ++k) seeds[k] = fieldWord(base, faceBase + first + cornerOffset(k));
    }
    return answerNear(base, p, seeds, offset, maxDepth, searchRadius, probe, delta);
}

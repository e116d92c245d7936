#buffer gOffsets
#buffer gIn
#buffer gOut rw
#buffer gAux0
#include "common.glsl"

// MeshCut cuts strands against a closed mesh packed as a bounding-volume
// hierarchy in gAux0: strands rooted on the removed side collapse onto
// their root, the others end where they first cross the mesh, less an
// offset, resampled evenly.

// Both searches keep fixed stacks; a deeper hierarchy is searched only in part.
const uint kStackEntries = 48u;

float meshFloat(uint w)
{
    return uintBitsToFloat(gAux0_0._data[w]);
}

vec3 meshVec(uint w)
{
    return vec3(meshFloat(w), meshFloat(w + 1u), meshFloat(w + 2u));
}

uint nodeFirst(uint node)
{
    return gAux0_0._data[gAux0_0._data[1] + 2u * node];
}

uint nodeCount(uint node)
{
    return gAux0_0._data[gAux0_0._data[1] + 2u * node + 1u];
}

vec3 boxLo(uint node)
{
    return meshVec(gAux0_0._data[2] + 6u * node);
}

vec3 boxHi(uint node)
{
    return meshVec(gAux0_0._data[2] + 6u * node + 3u);
}

uint triangleAt(uint k)
{
    return gAux0_0._data[gAux0_0._data[3] + k];
}

uint cornerOfTriangle(uint t, uint k)
{
    return gAux0_0._data[gAux0_0._data[6] + 3u * t + k];
}

vec3 meshPosition(uint v)
{
    return meshVec(gAux0_0._data[4] + 3u * v);
}

vec3 meshNormal(uint v)
{
    return meshVec(gAux0_0._data[5] + 3u * v);
}

float lengthOf(vec3 v)
{
    return sqrtExact(vdot(v, v));
}

vec3 unitOf(vec3 v)
{
    float l = lengthOf(v);
    if (l > 0.0) return vec3(divExact(v.x, l), divExact(v.y, l), divExact(v.z, l));
    return vec3(0.0);
}

// The closest point of triangle abc to p, as the weights of b and c.
vec2 closestWeights(vec3 p, vec3 a, vec3 b, vec3 c)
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
    if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0) return vec2(divExact(d1, d1 - d3), 0.0);
    if (d6 >= 0.0 && d5 <= d6) return vec2(0.0, 1.0);
    if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0) return vec2(0.0, divExact(d2, d2 - d6));
    precise float e43 = d4 - d3;
    precise float e56 = d5 - d6;
    if (va <= 0.0 && e43 >= 0.0 && e56 >= 0.0) {
        float q = divExact(e43, e43 + e56);
        precise float rest = 1.0 - q;
        return vec2(rest, q);
    }
    precise float sum = (va + vb) + vc;
    float q = divExact(1.0, sum);
    precise vec2 r = vec2(vb * q, vc * q);
    return r;
}

float gapOf(float lo, float hi, float p)
{
    precise float below = lo - p;
    precise float above = p - hi;
    return max(max(below, above), 0.0);
}

float boxDistance2(uint node, vec3 p)
{
    vec3 lo = boxLo(node);
    vec3 hi = boxHi(node);
    float gx = gapOf(lo.x, hi.x, p.x);
    float gy = gapOf(lo.y, hi.y, p.y);
    float gz = gapOf(lo.z, hi.z, p.z);
    precise float r = (gx * gx + gy * gy) + gz * gz;
    return r;
}

vec3 weighted(vec3 a, vec3 b, vec3 c, vec2 uv)
{
    precise float w = 1.0 - uv.x - uv.y;
    precise vec3 q = (a * w + b * uv.x) + c * uv.y;
    return q;
}

bool cutInside(vec3 p, float hair)
{
    uint nodes[48];
    float distances[48];
    uint top = 0u;
    nodes[0] = 0u;
    distances[0] = boxDistance2(0u, p);
    top = 1u;
    float best = 3.4028235e38;
    bool found = false;
    uint face = 0u;
    vec2 bestUv = vec2(0.0);
    while (top > 0u) {
        --top;
        uint node = nodes[top];
        if (distances[top] >= best) continue;
        uint first = nodeFirst(node);
        uint count = nodeCount(node);
        if (count > 0u) {
            for (uint k = first; k < first + count; ++k) {
                uint t = triangleAt(k);
                vec3 a = meshPosition(cornerOfTriangle(t, 0u));
                vec3 b = meshPosition(cornerOfTriangle(t, 1u));
                vec3 c = meshPosition(cornerOfTriangle(t, 2u));
                vec2 uv = closestWeights(p, a, b, c);
                precise vec3 d = weighted(a, b, c, uv) - p;
                float d2 = vdot(d, d);
                if (d2 < best) {
                    best = d2;
                    found = true;
                    face = t;
                    bestUv = uv;
                }
            }
            continue;
        }
        if (top + 2u > kStackEntries) break;
        float left = boxDistance2(first, p);
        float right = boxDistance2(first + 1u, p);
        if (left <= right) {
            nodes[top] = first + 1u;
            distances[top] = right;
            nodes[top + 1u] = first;
            distances[top + 1u] = left;
        } else {
            nodes[top] = first;
            distances[top] = left;
            nodes[top + 1u] = first + 1u;
            distances[top + 1u] = right;
        }
        top += 2u;
    }
    if (!found) return false;
    vec3 a = meshPosition(cornerOfTriangle(face, 0u));
    vec3 b = meshPosition(cornerOfTriangle(face, 1u));
    vec3 c = meshPosition(cornerOfTriangle(face, 2u));
    vec3 q = weighted(a, b, c, bestUv);
    vec3 normal = unitOf(weighted(meshNormal(cornerOfTriangle(face, 0u)), meshNormal(cornerOfTriangle(face, 1u)),
                                  meshNormal(cornerOfTriangle(face, 2u)), bestUv));
    return vdot(p - q, normal) < -hair;
}

float reciprocalOf(float d)
{
    if (abs(d) <= 1e-30) return d < 0.0 ? -1e30 : 1e30;
    return divExact(1.0, d);
}

bool slab(uint node, vec3 o, vec3 inv, float best)
{
    vec3 lo = boxLo(node);
    vec3 hi = boxHi(node);
    precise vec3 a = (lo - o) * inv;
    precise vec3 b = (hi - o) * inv;
    float nearest = max(max(min(a.x, b.x), min(a.y, b.y)), min(a.z, b.z));
    float farthest = min(min(max(a.x, b.x), max(a.y, b.y)), max(a.z, b.z));
    return max(0.0, nearest) <= min(farthest, best);
}

// The ray's parameter at the triangle, or a negative value for no hit.
float triangleHit(vec3 o, vec3 d, vec3 a, vec3 b, vec3 c)
{
    precise vec3 e1 = b - a;
    precise vec3 e2 = c - a;
    vec3 p = vcross(d, e2);
    float det = vdot(e1, p);
    precise float limit = 1e-7 * lengthOf(d) * lengthOf(e1) * lengthOf(e2);
    if (!(abs(det) > limit)) return -1.0;
    float inv = divExact(1.0, det);
    precise vec3 s = o - a;
    precise float u = vdot(s, p) * inv;
    if (!(u >= 0.0 && u <= 1.0)) return -1.0;
    vec3 q = vcross(s, e1);
    precise float v = vdot(d, q) * inv;
    precise float uv = u + v;
    if (!(v >= 0.0 && uv <= 1.0)) return -1.0;
    precise float t = vdot(e2, q) * inv;
    return t >= 0.0 ? t : -1.0;
}

float cutRay(vec3 o, vec3 d)
{
    vec3 inv = vec3(reciprocalOf(d.x), reciprocalOf(d.y), reciprocalOf(d.z));
    uint stack_[48];
    uint top = 1u;
    stack_[0] = 0u;
    float best = uintBitsToFloat(0x7F800000u);
    while (top > 0u) {
        --top;
        uint node = stack_[top];
        if (!slab(node, o, inv, best)) continue;
        uint first = nodeFirst(node);
        uint count = nodeCount(node);
        if (count > 0u) {
            for (uint k = first; k < first + count; ++k) {
                uint t = triangleAt(k);
                float hit = triangleHit(o, d, meshPosition(cornerOfTriangle(t, 0u)), meshPosition(cornerOfTriangle(t, 1u)),
                                        meshPosition(cornerOfTriangle(t, 2u)));
                if (hit >= 0.0 && hit < best) best = hit;
            }
            continue;
        }
        if (top + 2u > kStackEntries) break;
        stack_[top] = first;
        stack_[top + 1u] = first + 1u;
        top += 2u;
    }
    return best;
}

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
void main()
{
    uint s = threadIndex(64u);
    if (s >= Look_0.gStrandCount_0) return;
    uint begin = strandBegin(s);
    uint n = strandCountOf(s);
    if (Look_0.gFlag_0.y == 0u || n < 2u) {
        copyStrand(begin, n);
        return;
    }
    vec3 root = loadPoint(begin);
    precise float hairA = 0.0001 * lengthOf(loadPoint(begin + 1u) - root);
    precise float hairB = 0.000004 * max(max(abs(root.x), abs(root.y)), abs(root.z));
    float hair = max(hairA, hairB);
    if (cutInside(root, hair) != (Look_0.gFlag_0.x != 0u)) {
        for (uint i = 0u; i < n; ++i) storePoint(begin + i, root);
        return;
    }
    precise float along = 0.0;
    float crossing = 0.0;
    bool crosses = false;
    for (uint i = 1u; i < n && !crosses; ++i) {
        vec3 from = loadPoint(begin + i - 1u);
        precise vec3 seg = loadPoint(begin + i) - from;
        float len = lengthOf(seg);
        if (len == 0.0) continue;
        // A root lying on the mesh is not a crossing.
        float skip = i == 1u ? 0.0001 : 0.0;
        precise vec3 start = from + seg * skip;
        precise vec3 way = seg * (1.0 - skip);
        float t = cutRay(start, way);
        if (t <= 1.0) {
            precise float c = along + len * (skip + t * (1.0 - skip));
            crossing = c;
            crosses = true;
        }
        along = along + len;
    }
    float length_ = 0.0;
    for (uint i = 1u; i < n; ++i) {
        precise float next = length_ + lengthOf(loadPoint(begin + i) - loadPoint(begin + i - 1u));
        length_ = next;
    }
    if (!crosses || length_ == 0.0) {
        copyStrand(begin, n);
        return;
    }
    precise float kept = max(crossing - Look_0.gValue_0.x, 0.0);
    float share = clampf(min(divExact(kept, length_), 1.0), 0.0, 1.0);
    precise float step = divExact(length_ * share, float(n - 1u));
    ArcWalk walk = arcWalkStart(begin);
    for (uint i = 0u; i < n; ++i) {
        precise float target = step * float(i);
        storePoint(begin + i, arcWalkAt(walk, begin, n, target));
    }
}

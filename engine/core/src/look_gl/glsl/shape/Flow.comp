#buffer gOffsets
#buffer gStrandData
#buffer gIn
#buffer gOut rw
#buffer gFields
#buffer gAux0
#buffer gAux1
#buffer gAux2
#include "common.glsl"
#include "clearance_push.glsl"
#include "double_math.glsl"

// Flow lays each strand down along the scalp in the flow field's direction,
// segment by segment from the root, lifted off the surface by an angle that
// may fall off toward the tip; on the scalp each step snaps back onto it.
// The field (per-vertex vectors, pins, sinks) is read from gAux1 and the
// scalp from its tables in gAux2, with the host's formulas. Its sin, cos and
// exp are the CPU's, in double: the float ones, a unit or two off a step,
// carried a point across where its sixth nearest pin changes.

// pi/180 as the nearest float.
const float kRadiansPerDegree = 0.01745329238474369;
const uint kNearestPins = 6u;

vec4 fieldRecord(uint r)
{
    return vec4(uintBitsToFloat(gAux1_0._data[4u * r]), uintBitsToFloat(gAux1_0._data[4u * r + 1u]),
                uintBitsToFloat(gAux1_0._data[4u * r + 2u]), uintBitsToFloat(gAux1_0._data[4u * r + 3u]));
}

float len3(vec3 v)
{
    return sqrtExact(vdot(v, v));
}

vec3 unit(vec3 v)
{
    float l = len3(v);
    if (l > 0.0) return vec3(divExact(v.x, l), divExact(v.y, l), divExact(v.z, l));
    return vec3(0.0);
}

vec3 offAxis(vec3 v, vec3 axis)
{
    precise vec3 r = v - axis * vdot(v, axis);
    return r;
}

// The pins' part of the field: the six nearest, weighted by distance.
vec3 pinsDirection(vec3 x, vec3 nh)
{
    uint pins = Look_0.gFlag_0.z;
    if (pins == 0u) return vec3(0.0);
    uint first = Look_0.gFlag_0.y;
    uint idx[6];
    float d2[6];
    uint found = 0u;
    for (uint k = 0u; k < pins; ++k) {
        precise vec3 d = x - fieldRecord(first + 2u * k).xyz;
        float e = vdot(d, d);
        if (found == kNearestPins && !(e < d2[kNearestPins - 1u])) continue;
        // Insert after every pin at most as near (ties keep the earlier pin).
        uint at = min(found, kNearestPins - 1u);
        while (at > 0u && e < d2[at - 1u]) {
            if (at < kNearestPins) {
                d2[at] = d2[at - 1u];
                idx[at] = idx[at - 1u];
            }
            --at;
        }
        d2[at] = e;
        idx[at] = k;
        found = min(found + 1u, kNearestPins);
    }
    float d0 = max(1e-12, d2[0]);
    precise vec3 sum = vec3(0.0);
    for (uint k = 0u; k < found; ++k) {
        vec3 dir = fieldRecord(first + 2u * idx[k] + 1u).xyz;
        vec3 p = offAxis(dir, nh);
        float len = len3(p);
        if (len < 1e-6) continue;
        precise float below = 0.25 * d0 + d2[k];
        float r = divExact(d0, below);
        vec3 pl = vec3(divExact(p.x, len), divExact(p.y, len), divExact(p.z, len));
        sum = sum + pl * (r * r);
    }
    return len3(sum) > 1e-12 ? unit(sum) : vec3(0.0);
}

vec3 fieldDirectionAt(vec3 x, vec3 n)
{
    vec3 nh = unit(n);
    vec3 base = pinsDirection(x, nh);
    uint sinks = Look_0.gFlag2_0.x;
    if (sinks == 0u) return base;
    uint first = Look_0.gFlag_0.y + 2u * Look_0.gFlag_0.z;
    precise vec3 s = vec3(0.0);
    precise float w = 0.0;
    for (uint i = 0u; i < sinks; ++i) {
        vec4 centre = fieldRecord(first + 2u * i);
        float angle = fieldRecord(first + 2u * i + 1u).w;
        vec3 d = offAxis(x - centre.xyz, nh);
        float m = len3(d);
        float r = centre.w;
        precise float least = r * 1e-6;
        if (m >= r || m < least || isnan(m)) continue;
        vec3 dh = vec3(divExact(d.x, m), divExact(d.y, m), divExact(d.z, m));
        float t = divExact(m, r);
        precise float f = t < 0.35 ? 1.0 : 1.0 - divExact(t - 0.35, 0.65);
        precise float weight = (3.0 - 2.0 * f) * f * f;
        if (!(weight > 0.0)) continue;
        vec2 turn = sinCosOf(angle);
        precise vec3 dir = dh * turn.y + vcross(nh, dh) * turn.x;
        s = s + dir * weight;
        w = w + weight;
    }
    if (!(w > 0.0)) return base;
    float c = w > 1.0 ? divExact(1.0, w) : 1.0;
    precise vec3 v = s * c + base * (1.0 - min(w, 1.0));
    return len3(v) > 1e-12 ? unit(v) : base;
}

uint cornerIndex(uint face, uint k)
{
    return fieldWord(0u, fieldWord(0u, 16u) + 8u * face + 5u + k);
}

vec3 blendAt(uint table, uint face, vec2 uv)
{
    vec3 a = fieldVec(0u, table + 3u * cornerIndex(face, 0u));
    vec3 b = fieldVec(0u, table + 3u * cornerIndex(face, 1u));
    vec3 c = fieldVec(0u, table + 3u * cornerIndex(face, 2u));
    precise float w = 1.0 - uv.x - uv.y;
    precise vec3 r = a * w + b * uv.x + c * uv.y;
    return r;
}

// The field at a scalp point (face, u, v) with normal n: the per-vertex
// vectors when they say enough, else the marks at that point.
vec3 fieldDirectionNear(uint face, vec2 uv, vec3 n)
{
    uint vectors = Look_0.gFlag_0.y;
    if (vectors > 0u) {
        vec3 a = fieldRecord(cornerIndex(face, 0u)).xyz;
        vec3 b = fieldRecord(cornerIndex(face, 1u)).xyz;
        vec3 c = fieldRecord(cornerIndex(face, 2u)).xyz;
        precise float w = 1.0 - uv.x - uv.y;
        precise vec3 mixed = a * w + b * uv.x + c * uv.y;
        vec3 v = offAxis(mixed, unit(n));
        if (len3(v) >= 0.5) return unit(v);
    }
    return fieldDirectionAt(blendAt(fieldWord(0u, 14u), face, uv), n);
}

vec3 flowHeading(vec3 field, vec3 rootN, vec3 N, vec3 own, float spin)
{
    vec3 d;
    if (len3(field) < 1e-6) {
        precise float limit = 0.001 * len3(own);
        if (!(len3(offAxis(own, rootN)) > limit && len3(offAxis(own, N)) > limit)) return vec3(0.0);
        d = offAxis(own, N);
    } else {
        d = field;
    }
    d = unit(d);
    if (spin != 0.0) {
        vec2 turn = sinCosOf(spin);
        precise vec3 turned = d * turn.y + vcross(N, d) * turn.x;
        d = unit(turned);
    }
    return d;
}

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
void main()
{
    uint s = threadIndex(64u);
    if (s >= Look_0.gStrandCount_0) return;
    uint begin = strandBegin(s);
    uint n = strandCountOf(s);
    copyStrand(begin, n);
    if (n < 2u) return;
    uint record = 12u * s;
    uint face = gAux0_0._data[record];
    vec2 uv = vec2(uintBitsToFloat(gAux0_0._data[record + 1u]), uintBitsToFloat(gAux0_0._data[record + 2u]));
    vec3 rootNormal = vec3(uintBitsToFloat(gAux0_0._data[record + 4u]), uintBitsToFloat(gAux0_0._data[record + 5u]),
                           uintBitsToFloat(gAux0_0._data[record + 6u]));
    vec3 rootDirection = vec3(uintBitsToFloat(gAux0_0._data[record + 8u]),
                              uintBitsToFloat(gAux0_0._data[record + 9u]),
                              uintBitsToFloat(gAux0_0._data[record + 10u]));
    bool onScalp = face != 0xFFFFFFFFu && Look_0.gFlag2_0.y != 0u;
    bool arrows = Look_0.gFlag_0.x != 0u;

    vec3 p0 = loadPoint(begin);
    vec3 N0 = onScalp ? rootNormal : unit(loadPoint(begin + 1u) - p0);
    float spin = Look_0.gValue_0.z > 0.0 ? Look_0.gValue_0.z * strandData(s).x : 0.0;
    precise float lift = fieldAt(0, Look_0.gValue_0.x, s, 0u) * kRadiansPerDegree;
    float bend = Look_0.gValue_0.y;
    float length_ = strandLength(begin, n);
    float ease = max(0.1 * length_, 1e-6);

    vec3 first = vec3(0.0);
    if (onScalp)
        first = rootDirection;
    else if (arrows)
        first = fieldDirectionAt(p0, N0);
    vec3 dir = flowHeading(first, N0, N0, loadPoint(begin + n - 1u) - p0, spin);
    if (len3(dir) < 0.5) dir = anyPerpendicular(N0);

    uint m = max(n - 1u, 2u);
    vec3 skin = p0;
    vec3 N = N0;
    precise float height = 0.0;
    for (uint i = 1u; i < n; ++i) {
        precise float angle = saturated(lift * (1.0 - bend * paramAt(i - 1u, m)));
        precise vec3 own = loadPoint(begin + i) - loadPoint(begin + i - 1u);
        float len = len3(own);
        vec3 wanted = vec3(0.0);
        if (arrows) wanted = onScalp ? fieldDirectionNear(face, uv, N) : fieldDirectionAt(skin, N);
        vec3 want = flowHeading(wanted, N0, N, own, spin);
        if (len3(want) < 0.5) want = dir;
        precise float k = 1.0 - float(expDouble(double(-divExact(len, ease))));
        precise vec3 eased = dir + (want - dir) * k;
        vec3 t = offAxis(eased, N);
        vec3 heading = len3(t) > 1e-6 ? unit(t) : want;
        vec2 lean = sinCosOf(angle);
        precise vec3 next = skin + heading * (len * lean.y);
        height = height + len * lean.x;
        if (onScalp) {
            // The nearest scalp point: a walk over the triangles around the
            // current face, at most 64 more scans.
            // Of triangles exactly as near (a split seam's or pole's, each
            // with a normal of its own), the lowest, as on the CPU: all of
            // them lie in the welded rings of the nearest one's corners.
            Nearest nearest = nearestStart();
            nearest.lowestOnTies = true;
            for (uint scan = 0u; scan <= 64u; ++scan) {
                uint from = scan == 0u ? face : nearest.face;
                if (from == 0xFFFFFFFFu) break;
                bool nearer = scanAround(0u, next, from, nearest);
                if (scan > 0u && !nearer) break;
            }
            precise float reach = 2.0 * len + 1e-6;
            if (nearest.face != 0xFFFFFFFFu && nearest.best < reach * reach) {
                precise vec3 back = next - nearest.at;
                float apart = len3(back);
                precise float tiny = 0.001 * len;
                precise float half_ = 0.5 * apart;
                // An offset that runs mostly along the heading lands past an edge.
                if (apart <= tiny || abs(vdot(back, heading)) <= half_) {
                    next = nearest.at;
                    N = unit(blendAt(fieldWord(0u, 15u), nearest.face, nearest.uv));
                    face = nearest.face;
                    uv = nearest.uv;
                    vec3 along = offAxis(heading, N);
                    heading = len3(along) < 1e-6 ? want : unit(along);
                }
            }
        }
        precise vec3 placed = next + N * height;
        storePoint(begin + i, placed);
        skin = next;
        dir = heading;
    }
}

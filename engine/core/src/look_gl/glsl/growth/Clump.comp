#buffer gOffsets
#buffer gStrandData
#buffer gIn
#buffer gOut rw
#buffer gRamps
#buffer gFields
#buffer gAux0
#buffer gAux1
#include "common.glsl"
#include "centers.glsl"

// Strands pulled toward their clump's centre, into a lock, a ribbon or out
// of a parting. The centres lie in gAux1.

vec3 auxVec(uint w)
{
    return vec3(uintBitsToFloat(gAux1_0._data[w]), uintBitsToFloat(gAux1_0._data[w + 1u]),
                uintBitsToFloat(gAux1_0._data[w + 2u]));
}

vec3 centerPoint(uint c, uint k)
{
    return auxVec(3u * (kSamples * c + k));
}

CenterFrame centerFrame(uint c, uint k)
{
    uint w = Look_0.gAux_0.y + 9u * (kSamples * c + k);
    CenterFrame f;
    f.t = auxVec(w);
    f.n = auxVec(w + 3u);
    f.b = auxVec(w + 6u);
    return f;
}

float centerArc(uint c, uint k)
{
    return uintBitsToFloat(gAux1_0._data[Look_0.gAux_0.w + kSamples * c + k]);
}

vec3 centerRootNormal(uint c, uint centers)
{
    return auxVec(Look_0.gAux_0.y + 288u * centers + 4u * c);
}

vec4 centerDraws(uint c)
{
    uint w = Look_0.gAux_0.z + 4u * c;
    return vec4(uintBitsToFloat(gAux1_0._data[w]), uintBitsToFloat(gAux1_0._data[w + 1u]),
                uintBitsToFloat(gAux1_0._data[w + 2u]), uintBitsToFloat(gAux1_0._data[w + 3u]));
}

CenterFrame frameBetween(CenterFrame x, CenterFrame y, float f)
{
    if (f <= 0.0) return x;
    if (f >= 1.0) return y;
    precise vec3 t = x.t * (1.0 - f) + y.t * f;
    t = vdot(t, t) > 0.0 ? vnormalized(t) : x.t;
    precise vec3 m = x.n * (1.0 - f) + y.n * f;
    m = m - t * vdot(m, t);
    CenterFrame r;
    r.t = t;
    r.n = vdot(m, m) > 1e-12 ? vnormalized(m) : anyPerpendicular(t);
    r.b = vcross(r.t, r.n);
    return r;
}

vec3 flattened(vec3 p, vec3 center, CenterFrame fr, float tx, float ty, float w, float flat_)
{
    precise vec3 o = p - center;
    precise vec3 way = fr.n * tx + fr.b * ty;
    precise vec3 r = center + (o - way * ((vdot(o, way) * flat_) * w));
    return r;
}

vec3 repelled(uint c, vec3 p, float length_, float arc, float amount, float R, vec3 rootOffset, float angle, vec3 skin,
              float t)
{
    precise float along = length_ > 0.0 ? min(arc / length_, 1.0) : 0.0;
    precise float x = clampf(along, 0.0, 1.0) * float(kSamples - 1u);
    uint j = 0u;
    if (x > 0.0) j = min(uint(x), kSamples - 2u);
    precise float f = x - float(j);
    precise vec3 center = centerPoint(c, j) * (1.0 - f) + centerPoint(c, j + 1u) * f;
    precise float knAt = along * 31.0 + 0.5;
    uint kn = uint(floor(knAt));
    precise vec3 chord = centerPoint(c, min(kn + 1u, kSamples - 1u)) - centerPoint(c, kn > 0u ? kn - 1u : 0u);
    vec3 tangent = vnormalized(chord);
    precise vec3 dd = p - center;
    precise vec3 across = dd - tangent * vdot(dd, tangent);
    precise float beyond = max(arc - length_, 0.0);
    precise float r = sqrt(vdot(across, across) + beyond * beyond);
    if (!(r < 2.0 * R)) return p;
    precise float nearBy = 0.01 * R;
    vec3 side = anyPerpendicular(tangent);
    precise vec3 aside = rootOffset - tangent * vdot(rootOffset, tangent) +
                         (side * cosOf(angle) + vcross(tangent, side) * sinOf(angle)) * nearBy;
    precise vec3 wayIn = across + vnormalized(aside) * nearBy;
    vec3 way = vnormalized(wayIn);
    float up = vdot(way, skin);
    precise float lift = up < 0.0 ? up : up * (1.0 - t);
    precise float q = (0.5 * r) / R;
    precise vec3 moved = p + (way - skin * lift) * (amount * R * ((1.0 - q) * (1.0 - q) * (1.0 + q)));
    return moved;
}

float escapeOf(uint s, vec4 d, vec4 cd)
{
    precise float escape = Look_0.gValue2_0.x > 0.0 ? 1.0 - Look_0.gValue2_0.x * cd.x : 1.0;
    if (Look_0.gValue2_0.w > 0.0) escape = escape * (1.0 - Look_0.gValue2_0.w * d.w);
    return escape;
}

float strengthAt(uint s, uint p, float escape)
{
    precise float r = fieldAt(0, Look_0.gValue_0.x, s, p) * escape;
    return r;
}

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
void main()
{
    uint s = threadIndex(64u);
    if (s >= Look_0.gStrandCount_0) return;
    uint begin = strandBegin(s);
    uint n = strandCountOf(s);
    if (n == 0u) return;
    vec3 p0 = loadPoint(begin);
    storePoint(begin, p0);
    uint c = gAux0_0._data[s];
    if (c == kNoCenter) {
        copyStrand(begin + 1u, n - 1u);
        return;
    }
    uint centers = Look_0.gFlag_0.w;
    vec4 d = strandData(s);
    vec4 cd = centerDraws(c);
    float escape = escapeOf(s, d, cd);
    bool perPoint = fieldPerPoint(0);

    precise float angle = kTurn * d.y;
    precise float lockR = Look_0.gValue2_0.y > 0.0 ? Look_0.gValue_0.w * (1.0 + Look_0.gValue2_0.y * (2.0 * cd.y - 1.0))
                                                   : Look_0.gValue_0.w;
    lockR = lockR * d.z;
    float volume = fieldAt(1, Look_0.gValue_0.y, s, 0u);

    bool shaped = Look_0.gValue_0.z > 0.0;
    CenterFrame f0 = centerFrame(c, 0u);
    precise float thinX = 1.0;
    precise float thinY = 0.0;
    if (shaped) {
        precise vec3 skin;
        if (Look_0.gFlag_0.z == 1u) {
            precise float ca = kTurn * cd.z;
            skin = f0.n * cosOf(ca) + f0.b * sinOf(ca);
        } else if (Look_0.gFlag_0.z == 2u) {
            skin = vcross(f0.t, uintBitsToFloat(Look_0.gFlag2_0.xyz));
        } else {
            vec3 rn = centerRootNormal(c, centers);
            skin = vdot(rn, rn) > 0.0 ? rn : f0.n;
        }
        float x = vdot(skin, f0.n);
        float y = vdot(skin, f0.b);
        precise float l = sqrt(x * x + y * y);
        if (l > 1e-6) {
            thinX = x / l;
            thinY = y / l;
        }
    }

    float R = uintBitsToFloat(Look_0.gFlag_0.x);
    bool repelling = false;
    if (R > 0.0)
        for (uint i = 1u; i < n && !repelling; ++i) {
            precise float raw = strengthAt(s, perPoint ? begin + i : 0u, escape) * rampAlong(i, n);
            repelling = raw < 0.0;
        }
    vec3 skinR = vec3(0.0);
    if (repelling) {
        vec4 root = recordAt(Look_0.gTable_0.y + s);
        if (root.w != 0.0) skinR = root.xyz;
    }

    float length_ = centerArc(c, kSamples - 1u);
    precise vec3 rootOffset = p0 - centerPoint(c, 0u);
    precise float wayX = cosOf(angle);
    precise float wayY = sinOf(angle);
    if (Look_0.gValue_0.w > 0.0) {
        float qx = vdot(rootOffset, f0.n);
        float qy = vdot(rootOffset, f0.b);
        precise float ql = sqrt(qx * qx + qy * qy);
        precise float least = 1e-6 * (1.0 + vlength(rootOffset));
        if (ql > least) {
            wayX = qx / ql;
            wayY = qy / ql;
        }
    }
    precise vec3 lastChord = centerPoint(c, kSamples - 1u) - centerPoint(c, kSamples - 2u);
    vec3 lastDir = vnormalized(lastChord);

    uint k = 0u;
    vec3 previous = p0;
    precise float arc = 0.0;
    for (uint i = 1u; i < n; ++i) {
        precise float raw = strengthAt(s, perPoint ? begin + i : 0u, escape) * rampAlong(i, n);
        float t = paramAt(i, n);
        vec3 p = loadPoint(begin + i);
        precise vec3 seg = p - loadPoint(begin + i - 1u);
        float segLen = vlength(seg);
        arc = arc + segLen;
        precise vec3 moved;
        if (raw < 0.0 && R > 0.0) {
            moved = repelled(c, p, length_, arc, min(-raw, 1.0), R, rootOffset, angle, skinR, t);
        } else {
            float w = clampf(raw, 0.0, 1.0);
            while (k + 2u < kSamples && centerArc(c, k + 1u) < arc) ++k;
            precise float span = centerArc(c, k + 1u) - centerArc(c, k);
            precise float f = span > 0.0 ? clampf((arc - centerArc(c, k)) / span, 0.0, 1.0) : 0.0;
            precise vec3 at = centerPoint(c, k) * (1.0 - f) + centerPoint(c, k + 1u) * f;
            if (Look_0.gFlag_0.y != 0u && arc > length_) at = at + lastDir * (arc - length_);
            CenterFrame fr;
            fr.t = vec3(0.0);
            fr.n = vec3(0.0);
            fr.b = vec3(0.0);
            if (Look_0.gValue_0.w > 0.0 || shaped) fr = frameBetween(centerFrame(c, k), centerFrame(c, k + 1u), f);
            if (Look_0.gValue_0.w > 0.0) {
                precise vec3 target = at + fr.n * (lockR * wayX) + fr.b * (lockR * wayY);
                moved = p + (target - p) * w;
            } else {
                moved = p + (at - p) * w;
            }
            if (shaped) moved = flattened(moved, at, fr, thinX, thinY, w, Look_0.gValue_0.z);
            if (volume != 0.0) {
                precise float v = volume * rampAlong2(i, n);
                if (v != 0.0) {
                    precise vec3 tanChord = centerPoint(c, k + 1u) - centerPoint(c, k);
                    vec3 tan_ = vnormalized(tanChord);
                    precise vec3 e = moved - at;
                    moved = moved + (e - tan_ * vdot(e, tan_)) * v;
                }
            }
        }
        if (repelling) {
            precise vec3 step = moved - previous;
            float stepLen = vlength(step);
            if (stepLen != segLen) moved = stepLen > 1e-12 ? previous + step * (segLen / stepLen) : previous + seg;
        }
        storePoint(begin + i, moved);
        previous = moved;
    }
}

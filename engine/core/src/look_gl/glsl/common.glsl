// What every look kernel stands on: the thread index, the offsets layouts,
// points and per-strand records as 32-bit words, fields and ramps. Vector
// arithmetic is written out in the CPU kernels' order, each result precise.

uint threadIndex(uint lanes)
{
    return gl_GlobalInvocationID.y * Look_0.gDispatch_0.x * lanes + gl_GlobalInvocationID.x;
}

#include "vectors.glsl"
#include "angle_reduction.glsl"

// As std::min(std::max(v, lo), hi): a NaN stays NaN, where GLSL's min and
// max may answer the other operand.
float clampf(float v, float lo, float hi)
{
    precise float m = v < lo ? lo : v;
    precise float r = hi < m ? hi : m;
    return r;
}

// A product or sum of finite params held at the largest float of its sign
// where it leaves float range, as the CPU kernels hold it: sin, cos and floor
// of an infinity are NaN, and so is an infinity times 0 further on.
float saturated(float v)
{
    return clampf(v, -3.4028235e38, 3.4028235e38);
}

vec3 saturated(vec3 v)
{
    return vec3(saturated(v.x), saturated(v.y), saturated(v.z));
}

float paramAt(uint i, uint n)
{
    if (n > 1u) {
        precise float r = float(i) / float(n - 1u);
        return r;
    }
    return 0.0;
}

#ifdef HAS_gOffsets
bool pairLayout()
{
    return Look_0.gTable2_0.w != 0u;
}

uint strandBegin(uint s)
{
    return pairLayout() ? gOffsets_0._data[2u * s] : gOffsets_0._data[s];
}

uint strandEnd(uint s)
{
    return pairLayout() ? gOffsets_0._data[2u * s + 1u] : gOffsets_0._data[s + 1u];
}

uint strandCountOf(uint s)
{
    return strandEnd(s) - strandBegin(s);
}

struct PointPlace {
    uint strand;
    uint begin;
    uint count;
    uint index;
};

#ifdef HAS_gPointStrands
PointPlace pointAt(uint p)
{
    PointPlace r;
    uint n = Look_0.gUniformCount_0;
    if (n != 0u) {
        r.strand = p / n;
        r.begin = r.strand * n;
        r.count = n;
    } else {
        r.strand = gPointStrands_0._data[p];
        r.begin = strandBegin(r.strand);
        r.count = strandCountOf(r.strand);
    }
    r.index = p - r.begin;
    return r;
}
#endif
#endif

#ifdef HAS_gIn
vec3 loadPoint(uint p)
{
    return vec3(uintBitsToFloat(gIn_0._data[3u * p]), uintBitsToFloat(gIn_0._data[3u * p + 1u]),
                uintBitsToFloat(gIn_0._data[3u * p + 2u]));
}

float strandLength(uint begin, uint n)
{
    precise float sum = 0.0;
    for (uint i = 1u; i < n; ++i) sum += vlength(loadPoint(begin + i) - loadPoint(begin + i - 1u));
    return sum;
}
#endif

#ifdef HAS_gOut
vec3 loadOut(uint p)
{
    return vec3(uintBitsToFloat(gOut_0._data[3u * p]), uintBitsToFloat(gOut_0._data[3u * p + 1u]),
                uintBitsToFloat(gOut_0._data[3u * p + 2u]));
}

void storePoint(uint p, vec3 v)
{
    gOut_0._data[3u * p] = floatBitsToUint(v.x);
    gOut_0._data[3u * p + 1u] = floatBitsToUint(v.y);
    gOut_0._data[3u * p + 2u] = floatBitsToUint(v.z);
}

float outFloat(uint i)
{
    return uintBitsToFloat(gOut_0._data[i]);
}

void storeFloat(uint i, float v)
{
    gOut_0._data[i] = floatBitsToUint(v);
}
#endif

#if defined(HAS_gIn) && defined(HAS_gOut)
void copyStrand(uint begin, uint n)
{
    for (uint i = 3u * begin; i < 3u * (begin + n); ++i) gOut_0._data[i] = gIn_0._data[i];
}
#endif

#ifdef HAS_gStrandData
vec4 recordAt(uint record)
{
    return vec4(uintBitsToFloat(gStrandData_0._data[4u * record]), uintBitsToFloat(gStrandData_0._data[4u * record + 1u]),
                uintBitsToFloat(gStrandData_0._data[4u * record + 2u]), uintBitsToFloat(gStrandData_0._data[4u * record + 3u]));
}

vec4 strandData(uint s)
{
    return recordAt(Look_0.gDataBlock_0 + s);
}
#endif

uint fieldMode(int k)
{
    return k == 0 ? Look_0.gField_0.x : Look_0.gField_0.z;
}

bool fieldPerPoint(int k)
{
    return fieldMode(k) == 2u;
}

#ifdef HAS_gFields
float fieldAt(int k, float number, uint s, uint p)
{
    uint mode = fieldMode(k);
    uint offset = k == 0 ? Look_0.gField_0.y : Look_0.gField_0.w;
    if (mode == 1u) {
        precise float r = uintBitsToFloat(gFields_0._data[offset + s]) * number;
        return r;
    }
    if (mode == 2u) {
        precise float r = uintBitsToFloat(gFields_0._data[offset + p]) * number;
        return r;
    }
    return number;
}
#endif

#ifdef HAS_gRamps
float rampKeyOf(uvec4 r, uint what, uint k)
{
    return uintBitsToFloat(gRamps_0._data[r.y + 3u * k + what]);
}

float rampHermite(float f, float va, float ma, float vb, float mb)
{
    precise float f2 = f * f;
    precise float f3 = f * f2;
    precise float r = ((vb * (3.0 * f2 - 2.0 * f3)) + ((ma * (f + (f3 - 2.0 * f2))) + (va * (1.0 + (2.0 * f3 - 3.0 * f2))))) +
                      ((f3 - f2) * mb);
    return r;
}

float rampAtOf(uvec4 r, float t)
{
    if (r.x == 0u) return 1.0;
    if (!(t > rampKeyOf(r, 0u, 0u))) return rampKeyOf(r, 1u, 0u);
    uint last = r.x - 1u;
    if (t >= rampKeyOf(r, 0u, last)) return rampKeyOf(r, 1u, last);
    uint hi = 1u;
    if (last >= 2u) {
        hi = last;
        for (uint i = 1u; i < last; ++i)
            if (t < rampKeyOf(r, 0u, i)) {
                hi = i;
                break;
            }
    }
    uint lo = hi - 1u;
    float p0 = rampKeyOf(r, 0u, lo);
    precise float span = rampKeyOf(r, 0u, hi) - p0;
    if (span <= 0.0) return rampKeyOf(r, 1u, hi);
    precise float f = (t - p0) / span;
    float va = rampKeyOf(r, 1u, lo);
    float vb = rampKeyOf(r, 1u, hi);
    if (r.z != 0u) {
        precise float v = (vb - va) * f + va;
        return v;
    }
    precise float ma = rampKeyOf(r, 2u, lo) * span;
    precise float mb = span * rampKeyOf(r, 2u, hi);
    return rampHermite(f, va, ma, vb, mb);
}

float rampAt(float t)
{
    return rampAtOf(Look_0.gRamp_0, t);
}

float rampAt2(float t)
{
    return rampAtOf(Look_0.gRamp2_0, t);
}

float rampAlong(uint i, uint n)
{
    if (Look_0.gRamp_0.w != 0xFFFFFFFFu && n == Look_0.gRamp_0.w) return uintBitsToFloat(gRamps_0._data[Look_0.gTable_0.x + i]);
    return rampAt(paramAt(i, n));
}

float rampAlong2(uint i, uint n)
{
    if (Look_0.gRamp2_0.w != 0xFFFFFFFFu && n == Look_0.gRamp2_0.w) return uintBitsToFloat(gRamps_0._data[Look_0.gTable2_0.x + i]);
    return rampAt2(paramAt(i, n));
}
#endif

float smoothstepStd(float e0, float e1, float x)
{
    if (e1 == e0) return x < e0 ? 0.0 : 1.0;
    precise float t = min(max((x - e0) / (e1 - e0), 0.0), 1.0);
    precise float r = t * t * (3.0 - 2.0 * t);
    return r;
}

// Pointers into bound point buffers, by buffer: the arc walk reads gIn.
#ifdef HAS_gIn
struct ArcWalk {
    uint seg;
    float segStart;
    float segLen;
};

ArcWalk arcWalkStart(uint begin)
{
    ArcWalk w;
    w.seg = 0u;
    w.segStart = 0.0;
    w.segLen = vlength(loadPoint(begin + 1u) - loadPoint(begin));
    return w;
}

// Targets come in non-decreasing order; past the end the walk stays on the
// last segment, clamped at its end.
vec3 arcWalkAt(inout ArcWalk w, uint begin, uint n, float target)
{
    while (w.seg + 2u < n && w.segStart + w.segLen < target) {
        precise float start = w.segStart + w.segLen;
        w.segStart = start;
        w.seg = w.seg + 1u;
        w.segLen = vlength(loadPoint(begin + w.seg + 1u) - loadPoint(begin + w.seg));
    }
    precise float u = w.segLen > 0.0 ? clampf((target - w.segStart) / w.segLen, 0.0, 1.0) : 0.0;
    vec3 p0 = loadPoint(begin + w.seg);
    vec3 p1 = loadPoint(begin + w.seg + 1u);
    precise vec3 r = (p1 - p0) * u + p0;
    return r;
}

vec3 pointAlongIn(uint begin, uint n, float t)
{
    precise float x = t * float(n - 1u);
    uint i = 0u;
    if (x > 0.0) i = min(uint(min(x, 4294967040.0)), n - 2u);
    precise float f = x - float(i);
    precise vec3 r = loadPoint(begin + i) * (1.0 - f) + loadPoint(begin + i + 1u) * f;
    return r;
}
#endif

// Turning by half-angle quaternions, in the CPU kernels' order.
vec4 turnAboutAxis(vec3 unitAxis, float angle)
{
    precise float half_ = 0.5 * angle;
    precise float s = sinOf(half_);
    precise vec4 q = vec4(unitAxis.x * s, unitAxis.y * s, unitAxis.z * s, cosOf(half_));
    return q;
}

vec3 turnApplied(vec4 q, vec3 p)
{
    vec3 axis = q.xyz;
    vec3 c = vcross(axis, p);
    precise vec3 r = (p + c * (2.0 * q.w)) + vcross(axis, c) * 2.0;
    return r;
}

// The arctangent polynomial of the kernels' GPU forms (v >= 0), and the
// quadrant rule built on it.
float atanAccurate(float v)
{
    precise float x;
    float y;
    if (v > 2.41421365737915039) {
        x = -1.0 / v;
        y = 1.57079637050628662;
    } else if (v > 0.41421356797218323) {
        x = (v - 1.0) / (v + 1.0);
        y = 0.78539818525314331;
    } else {
        x = v;
        y = 0.0;
    }
    precise float z = x * x;
    precise float r = y + (((0.08053744584321976 * z - 0.13877685368061066) * z + 0.19977711141109467) * z -
                           0.33332949876785278) * z * x + x;
    return r;
}

float atanPrecise(float v)
{
    return v < 0.0 ? -atanAccurate(-v) : atanAccurate(v);
}

float atan2Precise(float y, float x)
{
    if (x == 0.0) return y > 0.0 ? 1.57079637050628662 : (y < 0.0 ? -1.57079637050628662 : 0.0);
    precise float a = atanPrecise(y / x);
    if (x > 0.0) return a;
    precise float r = y < 0.0 ? a - 3.14159274101257324 : a + 3.14159274101257324;
    return r;
}

float acosAccurate(float x)
{
    precise float s = sqrt((1.0 - x) * (1.0 + x));
    float a = abs(x);
    precise float r;
    if (s > a)
        r = 1.57079637050628662 - atanAccurate(a / s);
    else if (a > 0.0)
        r = atanAccurate(s / a);
    else
        r = 0.0;
    if (x < 0.0) r = 3.14159274101257324 - r;
    return r;
}

vec3 turnedToward(vec3 dir, vec3 target, float w)
{
    float c = clampf(vdot(dir, target), -1.0, 1.0);
    vec3 axis = vcross(dir, target);
    float sine = vlength(axis);
    if (sine > 1e-6)
        axis = vec3(axis.x / sine, axis.y / sine, axis.z / sine);
    else
        axis = anyPerpendicular(dir);
    precise float angle = atan2Precise(sine, c) * w;
    if (angle > 0.0) return turnApplied(turnAboutAxis(axis, angle), dir);
    return dir;
}

vec3 twistAbout(vec3 axis, vec3 v, float angle)
{
    precise float c = cosOf(angle);
    precise vec3 r = ((v * c) + vcross(axis, v) * sinOf(angle)) + axis * (vdot(axis, v) * (1.0 - c));
    return r;
}

// Correctly rounded division and square root: a driver's may be off by a
// unit in the last place, so the quotient is checked against its exact
// remainder (Dekker's product error) and moved to the neighbour that leaves
// the smaller one. Outside the range where the check is safe it stands.
vec2 halves(float a)
{
    precise float c = 4097.0 * a;
    precise float big = c - a;
    precise float hi = c - big;
    precise float lo = a - hi;
    return vec2(hi, lo);
}

float productError(float a, float b, float p)
{
    vec2 x = halves(a);
    vec2 y = halves(b);
    precise float r = ((((x.x * y.x) - p) + x.x * y.y) + x.y * y.x) + x.y * y.y;
    return r;
}

float remainderOf(float a, float b, float c)
{
    precise float p = c * b;
    precise float r = (a - p) - productError(c, b, p);
    return r;
}

float nextFloat(float q, bool up)
{
    uint bits = floatBitsToUint(q);
    return uintBitsToFloat((q > 0.0) == up ? bits + 1u : bits - 1u);
}

// q is a computed a / b, at most a unit or two off.
float correctedQuotient(float a, float b, float q)
{
    float aq = abs(q);
    float ab = abs(b);
    if (!(aq > 1e-30 && aq < 1e30 && ab > 1e-30 && ab < 1e30)) return q;
    float r = remainderOf(a, b, q);
    if (r == 0.0) return q;
    // A positive remainder means q·b falls short of a.
    bool up = (r > 0.0) == (b > 0.0);
    float next = nextFloat(q, up);
    float rn = remainderOf(a, b, next);
    if (!(abs(rn) < abs(r))) return q;
    float further = nextFloat(next, up);
    float rf = remainderOf(a, b, further);
    return abs(rf) < abs(rn) ? further : next;
}

float divExact(float a, float b)
{
    precise float q = a / b;
    return correctedQuotient(a, b, q);
}

// q is a computed square root of x, at most a unit or two off.
float correctedRoot(float x, float q)
{
    if (!(x > 1e-30 && x < 1e30)) return q;
    float r = remainderOf(x, q, q);
    if (r == 0.0) return q;
    bool up = r > 0.0;
    float next = nextFloat(q, up);
    float rn = remainderOf(x, next, next);
    if (!(abs(rn) < abs(r))) return q;
    float further = nextFloat(next, up);
    float rf = remainderOf(x, further, further);
    return abs(rf) < abs(rn) ? further : next;
}

float sqrtExact(float x)
{
    precise float q = sqrt(x);
    return correctedRoot(x, q);
}

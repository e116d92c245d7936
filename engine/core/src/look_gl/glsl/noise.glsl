// The kernels' lattice gradient noise: cell corners hashed with 64-bit
// arithmetic carried in pairs of 32-bit words (x low, y high) under the
// dispatch's per-octave seeds, the fractal sum that fades octaves finer than
// a strand's points, the kink noise between random knots and the gust.

const uint kMaxOctaves = 8u;

uvec2 add64(uvec2 a, uvec2 b)
{
    uint lo = a.x + b.x;
    return uvec2(lo, a.y + b.y + (lo < a.x ? 1u : 0u));
}

uvec2 mul64(uvec2 a, uvec2 b)
{
    uint hi;
    uint lo;
    umulExtended(a.x, b.x, hi, lo);
    return uvec2(lo, hi + a.x * b.y + a.y * b.x);
}

uvec2 shr64(uvec2 a, uint n)
{
    if (n == 0u) return a;
    if (n < 32u) return uvec2((a.x >> n) | (a.y << (32u - n)), a.y >> n);
    return uvec2(a.y >> (n - 32u), 0u);
}

// A floored coordinate as a 64-bit cell; values no 64-bit integer holds (and
// NaN) give 0.
uvec2 cellOf(float floored)
{
    if (!(floored > -9.2e18 && floored < 9.2e18)) return uvec2(0u);
    float a = abs(floored);
    uvec2 m;
    if (a < 2147483648.0) {
        m = uvec2(uint(a), 0u);
    } else {
        uint bits = floatBitsToUint(a);
        uint e = (bits >> 23) - 127u;
        uvec2 mant = uvec2((bits & 0x7FFFFFu) | 0x800000u, 0u);
        // e >= 31 here: shift the 24-bit mantissa left by e - 23.
        uint left = e - 23u;
        m = left < 32u ? uvec2(mant.x << left, left == 0u ? 0u : mant.x >> (32u - left)) : uvec2(0u, mant.x << (left - 32u));
    }
    if (floored < 0.0) m = add64(uvec2(~m.x, ~m.y), uvec2(1u, 0u));
    return m;
}

const uvec2 kNoiseP1 = uvec2(0x85EBCA87u, 0x9E3779B1u);
const uvec2 kNoiseP2 = uvec2(0x27D4EB4Fu, 0xC2B2AE3Du);
const uvec2 kNoiseP3 = uvec2(0x9E3779F9u, 0x165667B1u);
const uvec2 kNoiseP4 = uvec2(0x6659FD93u, 0xD6E8FEB8u);
const uvec2 kNoiseM = uvec2(0x1CE4E5B9u, 0xBF58476Du);

uvec2 hashFinish(uvec2 h)
{
    h = mul64(h ^ shr64(h, 29u), kNoiseM);
    return h ^ shr64(h, 32u);
}

uvec2 cornerHash3(uvec2 x, uvec2 y, uvec2 z, uvec2 seed)
{
    return hashFinish(mul64(x, kNoiseP1) ^ mul64(y, kNoiseP2) ^ mul64(z, kNoiseP3) ^ seed);
}

// Bits 16k .. 16k + 15 of a hash.
uint hashChannel(uvec2 h, int k)
{
    return k == 0 ? (h.x & 0xFFFFu) : (k == 1 ? (h.x >> 16) : (h.y & 0xFFFFu));
}

// The edge midpoints of a cube, as in Perlin's improved noise.
vec3 gradient3(uint g)
{
    const vec3 table[12] = vec3[12](vec3(1, 1, 0), vec3(-1, 1, 0), vec3(1, -1, 0), vec3(-1, -1, 0), vec3(1, 0, 1),
                                    vec3(-1, 0, 1), vec3(1, 0, -1), vec3(-1, 0, -1), vec3(0, 1, 1), vec3(0, -1, 1),
                                    vec3(0, 1, -1), vec3(0, -1, -1));
    return table[g];
}

float noiseFade(float t)
{
    precise float r = t * t * t * (t * (t * 6.0 - 15.0) + 10.0);
    return r;
}

float noiseLerp(float a, float b, float t)
{
    precise float r = a + (b - a) * t;
    return r;
}

float blend8(float v[8], float ux, float uy, float uz)
{
    float a0 = noiseLerp(v[0], v[1], ux);
    float a1 = noiseLerp(v[2], v[3], ux);
    float a2 = noiseLerp(v[4], v[5], ux);
    float a3 = noiseLerp(v[6], v[7], ux);
    float b0 = noiseLerp(a0, a1, uy);
    float b1 = noiseLerp(a2, a3, uy);
    return noiseLerp(b0, b1, uz);
}

vec3 latticeNoise(vec3 p, uvec2 seed, int channels)
{
    vec3 fl = floor(p);
    uvec2 ix = cellOf(fl.x);
    uvec2 iy = cellOf(fl.y);
    uvec2 iz = cellOf(fl.z);
    precise vec3 f = p - fl;
    float ux = noiseFade(f.x);
    float uy = noiseFade(f.y);
    float uz = noiseFade(f.z);
    float values0[8];
    float values1[8];
    float values2[8];
    for (uint c = 0u; c < 8u; ++c) {
        uint dx = c & 1u;
        uint dy = (c >> 1) & 1u;
        uint dz = (c >> 2) & 1u;
        uvec2 h = cornerHash3(add64(ix, uvec2(dx, 0u)), add64(iy, uvec2(dy, 0u)), add64(iz, uvec2(dz, 0u)), seed);
        precise float rx = f.x - float(dx);
        precise float ry = f.y - float(dy);
        precise float rz = f.z - float(dz);
        for (int k = 0; k < channels; ++k) {
            vec3 g = gradient3(hashChannel(h, k) % 12u);
            precise float v = (g.x * rx + g.y * ry) + g.z * rz;
            if (k == 0) values0[c] = v;
            else if (k == 1) values1[c] = v;
            else values2[c] = v;
        }
    }
    vec3 out_ = vec3(0.0);
    out_.x = blend8(values0, ux, uy, uz);
    if (channels > 1) out_.y = blend8(values1, ux, uy, uz);
    if (channels > 2) out_.z = blend8(values2, ux, uy, uz);
    return out_;
}

// The 4-D gradient of a 5-bit value: the component g >> 3 is 0, the others
// take -1 for a set bit, bits 0, 1, 2 in turn.
vec4 gradient4(uint g)
{
    uint zero = g >> 3;
    uint bit = 0u;
    vec4 r;
    for (uint c = 0u; c < 4u; ++c) {
        float v = 0.0;
        if (c != zero) {
            v = ((g >> bit) & 1u) != 0u ? -1.0 : 1.0;
            ++bit;
        }
        r[c] = v;
    }
    return r;
}

vec3 latticeNoise4(vec3 p, float w, uvec2 seed, int channels)
{
    vec4 co = vec4(p, w);
    vec4 fl = floor(co);
    uvec2 i0 = cellOf(fl.x);
    uvec2 i1 = cellOf(fl.y);
    uvec2 i2 = cellOf(fl.z);
    uvec2 i3 = cellOf(fl.w);
    precise vec4 f = co - fl;
    vec4 u = vec4(noiseFade(f.x), noiseFade(f.y), noiseFade(f.z), noiseFade(f.w));
    float lo0[8], lo1[8], lo2[8], hi0[8], hi1[8], hi2[8];
    for (uint c = 0u; c < 16u; ++c) {
        uvec4 d = uvec4(c & 1u, (c >> 1) & 1u, (c >> 2) & 1u, (c >> 3) & 1u);
        uvec2 h = mul64(add64(i3, uvec2(d.w, 0u)), kNoiseP4) ^ mul64(add64(i0, uvec2(d.x, 0u)), kNoiseP1) ^
                  mul64(add64(i1, uvec2(d.y, 0u)), kNoiseP2) ^ mul64(add64(i2, uvec2(d.z, 0u)), kNoiseP3) ^ seed;
        h = hashFinish(h);
        precise vec4 r = f - vec4(d);
        for (int k = 0; k < channels; ++k) {
            vec4 g = gradient4(hashChannel(h, k) & 0x1Fu);
            precise float v = ((g.x * r.x + g.y * r.y) + g.z * r.z) + g.w * r.w;
            uint j = c & 7u;
            if (c < 8u) {
                if (k == 0) lo0[j] = v;
                else if (k == 1) lo1[j] = v;
                else lo2[j] = v;
            } else {
                if (k == 0) hi0[j] = v;
                else if (k == 1) hi1[j] = v;
                else hi2[j] = v;
            }
        }
    }
    vec3 out_ = vec3(0.0);
    out_.x = noiseLerp(blend8(lo0, u.x, u.y, u.z), blend8(hi0, u.x, u.y, u.z), u.w);
    if (channels > 1) out_.y = noiseLerp(blend8(lo1, u.x, u.y, u.z), blend8(hi1, u.x, u.y, u.z), u.w);
    if (channels > 2) out_.z = noiseLerp(blend8(lo2, u.x, u.y, u.z), blend8(hi2, u.x, u.y, u.z), u.w);
    return out_;
}

// The eight seeds lie as consecutive little-endian 64-bit words.
uvec2 octaveSeed(uint o)
{
    uint a = 2u * o;
    uint b = a + 1u;
    return uvec2(Look_0.gOctaveSeeds_0[a >> 2][a & 3u], Look_0.gOctaveSeeds_0[b >> 2][b & 3u]);
}

// Octave counts outside 1..8 would divide by zero or read past the seeds.
uint octaveCount()
{
    return min(max(Look_0.gFlag_0.x, 1u), kMaxOctaves);
}

// Octaves a strand segment spans more than half a cell of fade out; spacing
// 0 or below keeps every octave whole.
vec3 vectorNoise(vec3 p, float spacing)
{
    uint count = octaveCount();
    precise float frequency = spacing;
    precise vec3 q = p;
    precise vec3 sum = vec3(0.0);
    precise float a = 1.0;
    precise float norm = 0.0;
    for (uint o = 0u; o < count; ++o) {
        precise float weight = spacing > 0.0 ? 1.0 - smoothstepStd(0.5, 1.0, frequency) : 1.0;
        frequency = frequency * 2.0;
        if (weight != 0.0) sum = sum + latticeNoise(q, octaveSeed(o), 3) * (a * weight);
        norm += a;
        a = a * 0.5;
        q = saturated(q * 2.0);
    }
    precise vec3 r = vec3(sum.x / norm, sum.y / norm, sum.z / norm);
    return r;
}

const float kKnotStep = 1.618034;

vec3 kinkKnot(vec3 base, float k)
{
    precise float step = saturated(k * kKnotStep);
    precise vec3 at = saturated(base + vec3(0.0, 0.0, step));
    return vectorNoise(at, 0.0);
}

vec3 kinkAt(vec3 base, float u)
{
    float k = floor(u);
    vec3 below = kinkKnot(base, k);
    vec3 above = kinkKnot(base, k + 1.0);
    precise vec3 r = below + (above - below) * (u - k);
    return r;
}

float windGust(vec3 q)
{
    precise float r = (latticeNoise(q, octaveSeed(0u), 1).x + latticeNoise(q * 2.0, octaveSeed(1u), 1).x * 0.5) / 1.5;
    return r;
}

float windGust4(vec3 q, float w)
{
    precise float r =
        (latticeNoise4(q, w, octaveSeed(0u), 1).x + latticeNoise4(q * 2.0, w * 2.0, octaveSeed(1u), 1).x * 0.5) / 1.5;
    return r;
}

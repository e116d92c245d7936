/*
 * Computes repeatable gradient noise, octave sums and Voronoi cells from coordinates and seeds
 * alone. The gradient functions split a point into a whole cell and a fraction, hash the cell's
 * corners to pick gradients, and blend the corner values with faded weights. The fractal and
 * octave functions add these layers at rising frequencies, with a different seed derivation per
 * family. VectorNoiseSampler computes the same kind of layered sum as vfbm but remembers corner
 * data between calls. Hash constants, corner order and addition order together determine the
 * output, so changing one alters existing patterns.
 */
#include <quorvane/expr/noise.h>

#include <quorvane/expr/expression_builtins.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/saturated.h>

#include "builtin_math.h"

#include <algorithm>
#include <cmath>

namespace quorvane {

namespace {

// One odd multiplier per axis keeps equal coordinates on different axes from cancelling in the
// XOR; P4 serves w. VectorNoiseSampler gets the same values through cornerHash3.
constexpr uint64_t P1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t P2 = 0xC2B2AE3D27D4EB4Full;
constexpr uint64_t P3 = 0x165667B19E3779F9ull;
constexpr uint64_t P4 = 0xD6E8FEB86659FD93ull;
constexpr uint64_t M = 0xBF58476D1CE4E5B9ull;

// The edge midpoints of a cube, as in Perlin's improved noise.
constexpr float kGradients3[12][3] = {{1, 1, 0},  {-1, 1, 0},  {1, -1, 0}, {-1, -1, 0}, {1, 0, 1},  {-1, 0, 1},
                                      {1, 0, -1}, {-1, 0, -1}, {0, 1, 1},  {0, -1, 1},  {0, 1, -1}, {0, -1, -1}};

// Maps 0 to 0, 0.5 to 0.5 and 1 to 1, with zero first and second derivatives at both ends, so
// neighbouring cells join without creases.
inline float fade(float t) { return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f); }
inline float lerp(float a, float b, float t) { return a + (b - a) * t; }

// floor as a cell coordinate; values no 64-bit integer holds (and NaN) give 0
// instead of undefined behaviour.
inline int64_t cellOf(float floored) {
    // Written as a negated range test so that NaN, which fails both comparisons, is caught too.
    // The limit lies below 2^63 and leaves room for callers to add 1 for the far corner.
    if (!(floored > -9.2e18f && floored < 9.2e18f)) return 0;
    return static_cast<int64_t>(floored);
}

// The cast to unsigned makes negative coordinates wrap in a defined way. Callers cut the result
// into 16-bit fields, one per channel, so the final mixing has to reach the low 48 bits.
inline uint64_t cornerHash3(int64_t x, int64_t y, int64_t z, uint64_t seed) {
    uint64_t h =
        (static_cast<uint64_t>(x) * P1) ^ (static_cast<uint64_t>(y) * P2) ^ (static_cast<uint64_t>(z) * P3) ^ seed;
    h = (h ^ (h >> 29)) * M;
    return h ^ (h >> 32);
}

// The grouping matters: VectorNoiseSampler stores the x and y part and adds z later, which follows
// this same order of rounding.
inline float dot3(const float* g, float x, float y, float z) { return (g[0] * x + g[1] * y) + g[2] * z; }

// Expects corner values indexed by bits: bit 0 is x, bit 1 is y, bit 2 is z. It blends pairs along
// x, then y, then z.
inline float blend8(const float* v, float ux, float uy, float uz) {
    const float a0 = lerp(v[0], v[1], ux);
    const float a1 = lerp(v[2], v[3], ux);
    const float a2 = lerp(v[4], v[5], ux);
    const float a3 = lerp(v[6], v[7], ux);
    const float b0 = lerp(a0, a1, uy);
    const float b1 = lerp(a2, a3, uy);
    return lerp(b0, b1, uz);
}

// The 4-D gradient of a 5-bit value: the component g >> 3 is 0, the others
// take -1 for a set bit, bits 0, 1, 2 in turn.
inline void gradient4(unsigned g, float* out) {
    // Example: g = 10 is binary 01010, so component 1 is zero and bits 0, 1, 2 are 0, 1, 0, giving
    // (1, 0, -1, 1).
    const unsigned zero = g >> 3;
    unsigned bit = 0;
    for (unsigned c = 0; c < 4; ++c) {
        if (c == zero) {
            out[c] = 0.0f;
        } else {
            out[c] = ((g >> bit) & 1u) ? -1.0f : 1.0f;
            ++bit;
        }
    }
}

// Up to 1e7 a float still holds every whole number, so a cell and its neighbours stay distinct.
// NaN fails both comparisons and passes through.
inline float clampCoordinate(float c) { return std::min(std::max(c, -1e7f), 1e7f); }

int octaveCount(float octaves) {
    // NaN gives no octaves, so the fractal sums return 0. Other values are clamped to 1 to 8 and
    // truncated: 0.2 gives 1, 3.9 gives 3, and 100 gives 8.
    if (std::isnan(octaves)) return 0;
    const float c = std::min(std::max(octaves, 1.0f), 8.0f);
    return static_cast<int>(c);
}

inline uint64_t octaveSeed(SeedPair seeds, int i) {
    // The first octave has a seed of its own; octave 2, for example, uses base + 2.
    return i == 0 ? seeds.first : seeds.base + static_cast<uint64_t>(i);
}

}  // namespace

// Returns up to three independent noise values from one hash per corner. Channels outside 0 to 3
// are clamped and unused components stay 0. At whole-number points the result is 0, because the
// only corner with weight has a zero offset.
Vec3f gradientNoise3(const Vec3f& p, uint64_t seed, int channels) {
    const float flx = std::floor(p.x), fly = std::floor(p.y), flz = std::floor(p.z);
    const int64_t ix = cellOf(flx), iy = cellOf(fly), iz = cellOf(flz);
    // Floor rather than truncation keeps the fraction between 0 and 1 for negative input: -0.25
    // lies in cell -1 with fraction 0.75.
    const float fx = p.x - flx, fy = p.y - fly, fz = p.z - flz;
    const float ux = fade(fx), uy = fade(fy), uz = fade(fz);
    const int n = std::min(std::max(channels, 0), 3);
    float values[3][8];
    for (int c = 0; c < 8; ++c) {
        const int dx = c & 1, dy = (c >> 1) & 1, dz = (c >> 2) & 1;
        const uint64_t h = cornerHash3(ix + dx, iy + dy, iz + dz, seed);
        const float rx = fx - static_cast<float>(dx), ry = fy - static_cast<float>(dy),
                    rz = fz - static_cast<float>(dz);
        for (int k = 0; k < n; ++k) {
            // Each channel takes its own 16 bits of the hash, so asking for more channels leaves
            // the earlier ones unchanged.
            const unsigned g = static_cast<unsigned>((h >> (16 * k)) & 0xFFFFu) % 12u;
            values[k][c] = dot3(kGradients3[g], rx, ry, rz);
        }
    }
    float out[3] = {0.0f, 0.0f, 0.0f};
    for (int k = 0; k < n; ++k) out[k] = blend8(values[k], ux, uy, uz);
    return Vec3f(out[0], out[1], out[2]);
}

// Same scheme as gradientNoise3 with w as a fourth axis, so 16 corners instead of 8.
Vec3f gradientNoise4(const Vec3f& p, float w, uint64_t seed, int channels) {
    const float fl[4] = {std::floor(p.x), std::floor(p.y), std::floor(p.z), std::floor(w)};
    const float co[4] = {p.x, p.y, p.z, w};
    int64_t i[4];
    float f[4], u[4];
    for (int a = 0; a < 4; ++a) {
        i[a] = cellOf(fl[a]);
        f[a] = co[a] - fl[a];
        u[a] = fade(f[a]);
    }
    const int n = std::min(std::max(channels, 0), 3);
    float values[3][16];
    for (int c = 0; c < 16; ++c) {
        // Bit 3 is w, so values 0 to 7 belong to the lower w cell and 8 to 15 to the upper one.
        // The two blend8 calls below depend on that split.
        const int d[4] = {c & 1, (c >> 1) & 1, (c >> 2) & 1, (c >> 3) & 1};
        uint64_t h = (static_cast<uint64_t>(i[3] + d[3]) * P4) ^ (static_cast<uint64_t>(i[0] + d[0]) * P1) ^
                     (static_cast<uint64_t>(i[1] + d[1]) * P2) ^ (static_cast<uint64_t>(i[2] + d[2]) * P3) ^ seed;
        h = (h ^ (h >> 29)) * M;
        h = h ^ (h >> 32);
        float r[4];
        for (int a = 0; a < 4; ++a) r[a] = f[a] - static_cast<float>(d[a]);
        for (int k = 0; k < n; ++k) {
            float g[4];
            // Only 5 bits of each 16-bit field are needed, since gradient4 has 32 input values.
            gradient4(static_cast<unsigned>((h >> (16 * k)) & 0x1Fu), g);
            values[k][c] = ((g[0] * r[0] + g[1] * r[1]) + g[2] * r[2]) + g[3] * r[3];
        }
    }
    float out[3] = {0.0f, 0.0f, 0.0f};
    for (int k = 0; k < n; ++k) {
        const float* v = values[k];
        const float lo = blend8(v, u[0], u[1], u[2]);
        const float hi = blend8(v + 8, u[0], u[1], u[2]);
        out[k] = lerp(lo, hi, u[3]);
    }
    return Vec3f(out[0], out[1], out[2]);
}

float periodicNoise(const Vec3f& p, const Vec3f& period, uint64_t seed) {
    const float pc[3] = {period.x, period.y, period.z};
    const float co[3] = {clampCoordinate(p.x), clampCoordinate(p.y), clampCoordinate(p.z)};
    int64_t per[3], i[3];
    float f[3], u[3];
    for (int a = 0; a < 3; ++a) {
        per[a] = detail::toInteger(pc[a]);
        // Periods below 2, including zero and negatives, become 1. That keeps the remainder below
        // from dividing by zero and gives all corners on the axis the same wrapped coordinate.
        if (per[a] < 2) per[a] = 1;
        const float fl = std::floor(co[a]);
        i[a] = cellOf(fl);
        f[a] = co[a] - fl;
        u[a] = fade(f[a]);
    }
    float values[8];
    for (int c = 0; c < 8; ++c) {
        const int d[3] = {c & 1, (c >> 1) & 1, (c >> 2) & 1};
        int64_t w[3];
        // The remainder of a negative number is negative, so the period is added and the remainder
        // taken again: with period 4, corner -1 gives -1, then 3, then 3. Corner 4 wraps to 0,
        // which makes opposite edges match.
        for (int a = 0; a < 3; ++a) w[a] = (((i[a] + d[a]) % per[a]) + per[a]) % per[a];
        const uint64_t h =
            hashCombine(hashCombine(hashCombine(seed, static_cast<uint64_t>(w[0])), static_cast<uint64_t>(w[1])),
                        static_cast<uint64_t>(w[2]));
        // Only the hash uses the wrapped corner. The offset still comes from the true position in
        // the cell, otherwise the noise would jump at the seam.
        values[c] = dot3(kGradients3[h % 12u], f[0] - static_cast<float>(d[0]), f[1] - static_cast<float>(d[1]),
                         f[2] - static_cast<float>(d[2]));
    }
    return blend8(values, u[0], u[1], u[2]);
}

// The sum is not divided by the total amplitude, so its range grows with octaves and gain, unlike
// fbm. With gain 0.5 and three octaves the amplitudes are 1, 0.5 and 0.25.
float fractalSum(const Vec3f& p, float octaves, float lacunarity, float gain, bool turbulent, SeedPair seeds) {
    const int count = octaveCount(octaves);
    float sum = 0.0f, frequency = 1.0f, amplitude = 1.0f;
    for (int i = 0; i < count; ++i) {
        float value = gradientNoise3(p * frequency, octaveSeed(seeds, i), 1).x;
        // The absolute value is taken per octave, before summing, which creates creases wherever a
        // layer crosses zero.
        if (turbulent) value = std::fabs(value);
        sum += amplitude * value;
        frequency *= lacunarity;
        amplitude *= gain;
    }
    return sum;
}

Vec3f vectorFractalSum(const Vec3f& p, float octaves, float lacunarity, float gain, bool turbulent, SeedPair seeds) {
    const int count = octaveCount(octaves);
    Vec3f sum;
    float frequency = 1.0f, amplitude = 1.0f;
    for (int i = 0; i < count; ++i) {
        // The octave seed is hashed once more with 0 here but not in fractalSum, so x of this
        // result is not the scalar sum for the same seeds.
        Vec3f v = gradientNoise3(p * frequency, hashCombine(octaveSeed(seeds, i), 0), 3);
        if (turbulent) v = Vec3f(std::fabs(v.x), std::fabs(v.y), std::fabs(v.z));
        sum = Vec3f(sum.x + amplitude * v.x, sum.y + amplitude * v.y, sum.z + amplitude * v.z);
        frequency *= lacunarity;
        amplitude *= gain;
    }
    return sum;
}

float fractalSum4(const Vec3f& p, float w, float octaves, float lacunarity, float gain, SeedPair seeds) {
    const int count = octaveCount(octaves);
    float sum = 0.0f, frequency = 1.0f, amplitude = 1.0f;
    for (int i = 0; i < count; ++i) {
        // w is scaled along with p, so finer layers also change faster along w.
        sum += amplitude * gradientNoise4(p * frequency, w * frequency, hashCombine(octaveSeed(seeds, i), 0), 1).x;
        frequency *= lacunarity;
        amplitude *= gain;
    }
    return sum;
}

Vec3f vectorFractalSum4(const Vec3f& p, float w, float octaves, float lacunarity, float gain, SeedPair seeds) {
    const int count = octaveCount(octaves);
    Vec3f sum;
    float frequency = 1.0f, amplitude = 1.0f;
    for (int i = 0; i < count; ++i) {
        const Vec3f v = gradientNoise4(p * frequency, w * frequency, hashCombine(octaveSeed(seeds, i), 0), 3);
        sum = Vec3f(sum.x + amplitude * v.x, sum.y + amplitude * v.y, sum.z + amplitude * v.z);
        frequency *= lacunarity;
        amplitude *= gain;
    }
    return sum;
}

// Halves the amplitude and doubles the frequency per octave, then divides by the amplitude total:
// three octaves divide by 1.75. A count below 1 is raised to 1, so total is never 0.
float octaveNoise4(const Vec3f& p, float w, uint64_t seed, int octaves) {
    const int count = std::max(octaves, 1);
    float sum = 0.0f, total = 0.0f, frequency = 1.0f, amplitude = 1.0f;
    for (int k = 0; k < count; ++k) {
        sum +=
            amplitude * gradientNoise4(p * frequency, w * frequency, hashCombine(seed, static_cast<uint64_t>(k)), 1).x;
        total += amplitude;
        frequency *= 2.0f;
        amplitude *= 0.5f;
    }
    return sum / total;
}

// Uses the same seeds as octaveNoise4, so its x follows the scalar version.
Vec3f octaveVectorNoise4(const Vec3f& p, float w, uint64_t seed, int octaves) {
    const int count = std::max(octaves, 1);
    Vec3f sum;
    float total = 0.0f, frequency = 1.0f, amplitude = 1.0f;
    for (int k = 0; k < count; ++k) {
        const Vec3f v = gradientNoise4(p * frequency, w * frequency, hashCombine(seed, static_cast<uint64_t>(k)), 3);
        sum = Vec3f(sum.x + amplitude * v.x, sum.y + amplitude * v.y, sum.z + amplitude * v.z);
        total += amplitude;
        frequency *= 2.0f;
        amplitude *= 0.5f;
    }
    return Vec3f(sum.x / total, sum.y / total, sum.z / total);
}

float fbm(const Vec3f& p, uint64_t seed, int octaves) {
    const int count = std::max(octaves, 1);
    float sum = 0.0f, total = 0.0f, frequency = 1.0f, amplitude = 1.0f;
    for (int k = 0; k < count; ++k) {
        sum += amplitude * gradientNoise3(p * frequency, hashCombine(seed, static_cast<uint64_t>(k)), 1).x;
        total += amplitude;
        frequency *= 2.0f;
        amplitude *= 0.5f;
    }
    return sum / total;
}

// weights may be null, meaning 1 everywhere; otherwise it needs one entry per octave, and at least
// one even when octaves is 0.
Vec3f vfbm(const Vec3f& p, uint64_t seed, int octaves, const float* weights) {
    const int count = std::max(octaves, 1);
    Vec3f sum;
    float total = 0.0f, frequency = 1.0f, amplitude = 1.0f;
    for (int k = 0; k < count; ++k) {
        const float weight = weights ? weights[k] : 1.0f;
        if (weight != 0.0f) {
            const Vec3f v = gradientNoise3(p * frequency, hashCombine(seed, static_cast<uint64_t>(k)), 3);
            const float a = amplitude * weight;
            sum = Vec3f(sum.x + a * v.x, sum.y + a * v.y, sum.z + a * v.z);
        }
        // Added for muted octaves too, so a weight of 0 removes detail without making the
        // remaining octaves stronger.
        total += amplitude;
        frequency *= 2.0f;
        amplitude *= 0.5f;
    }
    return Vec3f(sum.x / total, sum.y / total, sum.z / total);
}

// Fades out octaves whose frequency, x doubled k times, passes from 0.5 to 1. With x = 0.3 the
// frequencies are 0.3, 0.6 and 1.2: full weight, partly faded, and 0. An x that is zero, negative
// or NaN leaves every weight at 1. vfbm and VectorNoiseSampler skip the noise for a zero weight.
void octaveWeights(float x, int count, float* weights) {
    float frequency = x;
    for (int k = 0; k < count; ++k) {
        weights[k] = x > 0.0f ? 1.0f - smoothstep(0.5f, 1.0f, frequency) : 1.0f;
        frequency *= 2.0f;
    }
}

uint64_t cellHash(float x, float y, float z, uint64_t seed) {
    // Truncates toward zero, so 0.7 and -0.7 share cell 0. A caller that wants floor cells has to
    // floor first, as voronoiCells does.
    const auto whole = [](float c) { return static_cast<uint64_t>(cellOf(std::trunc(c))); };
    return hashCombine(hashCombine(hashCombine(seed, whole(x)), whole(y)), whole(z));
}

Vec3f cellColor(float x, float y, float z, uint64_t seed) {
    const uint64_t h = cellHash(x, y, z, seed);
    // Adding 1, 2 and 3 before rehashing gives each channel its own value from a single cell hash.
    return Vec3f(unitFromHash(hash64(h + 1)), unitFromHash(hash64(h + 2)), unitFromHash(hash64(h + 3)));
}

// Finds the nearest and second nearest feature points among the 27 cells around q, with one point
// per cell. Jitter is held to 0.001 to 1: small values keep points near cell centres, while 1
// spreads them over the whole cell.
VoronoiCells voronoiCells(const Vec3f& q, float jitter) {
    const float j = std::min(std::max(jitter, 0.001f), 1.0f);
    const float c0[3] = {std::floor(clampCoordinate(q.x)), std::floor(clampCoordinate(q.y)),
                         std::floor(clampCoordinate(q.z))};
    VoronoiCells out;
    float best = 1e30f, second = 1e30f;
    for (int dz = -1; dz <= 1; ++dz) {
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                const float cell[3] = {c0[0] + static_cast<float>(dx), c0[1] + static_cast<float>(dy),
                                       c0[2] + static_cast<float>(dz)};
                const uint64_t h = cellHash(cell[0], cell[1], cell[2], 28816);
                float fp[3];
                for (int k = 0; k < 3; ++k) {
                    const float r = unitFromHash(hash64(h + 1 + static_cast<uint64_t>(k)));
                    // r shifts the point around the cell centre by at most half of j, so with j =
                    // 1 and r = 0 it lies on the lower face.
                    fp[k] = (cell[k] + 0.5f) + (r - 0.5f) * j;
                }
                const Vec3f point(fp[0], fp[1], fp[2]);
                const float ex = point.x - q.x, ey = point.y - q.y, ez = point.z - q.z;
                const float e = (ex * ex + ey * ey) + ez * ez;
                // Squared distances suffice for the comparison. The old best must move to second
                // before it is overwritten: distances 4, 1, 2 leave best 1 and second 2. On a tie
                // the cell visited first stays nearest.
                if (e < best) {
                    second = best;
                    out.p2 = out.p1;
                    best = e;
                    out.p1 = point;
                    out.cell = {cell[0], cell[1], cell[2]};
                } else if (e < second) {
                    second = e;
                    out.p2 = point;
                }
            }
        }
    }
    out.d1 = std::sqrt(best);
    out.d2 = std::sqrt(second);
    return out;
}

Vec3f voronoiPerturb(const Vec3f& p, float fbmScale, float octaves, float lacunarity, float gain) {
    // The negated test also catches NaN, so a zero, negative or NaN scale returns p untouched.
    if (!(fbmScale > 0.0f)) return p;
    return p + vectorFractalSum(p, octaves, lacunarity, gain, false, SeedPair{28162, 0xFC00}) * fbmScale;
}

VectorNoiseSampler::VectorNoiseSampler(const uint64_t* seeds, int octaves, const float* weights) {
    // init has to run first because it sets count_, which bounds the seed loop. seeds needs an
    // entry for each octave kept after clamping.
    init(octaves, weights);
    for (int k = 0; k < count_; ++k) octaves_[k].seed = seeds[k];
}

VectorNoiseSampler::VectorNoiseSampler(uint64_t seed, int octaves, const float* weights) {
    init(octaves, weights);
    // The same seed derivation as vfbm, so both pick the same gradients for an octave.
    for (int k = 0; k < count_; ++k) octaves_[k].seed = hashCombine(seed, static_cast<uint64_t>(k));
}

void VectorNoiseSampler::init(int octaves, const float* weights) {
    // Clamped to the fixed octave storage; requests above kMaxOctaves lose their finest layers.
    count_ = std::min(std::max(octaves, 1), kMaxOctaves);
    for (int k = 0; k < count_; ++k) octaves_[k].weight = weights ? weights[k] : 1.0f;
}

// Sums the octaves like vfbm but reuses work from the previous call at two levels: gradients while
// the cell is unchanged, and the x and y products while those fractions are unchanged. Stepping
// along z inside a cell is therefore cheapest. The caches are written here, so threads must not
// share one sampler.
Vec3f VectorNoiseSampler::sample(const Vec3f& p) {
    Vec3f sum;
    float total = 0.0f, frequency = 1.0f, amplitude = 1.0f;
    for (int k = 0; k < count_; ++k) {
        Octave& o = octaves_[k];
        if (o.weight != 0.0f) {
            const Vec3f q = saturated(p * frequency);
            const float fl[3] = {std::floor(q.x), std::floor(q.y), std::floor(q.z)};
            const int64_t cell[3] = {cellOf(fl[0]), cellOf(fl[1]), cellOf(fl[2])};
            const float fx = q.x - fl[0], fy = q.y - fl[1], fz = q.z - fl[2];
            if (!o.cellValid || cell[0] != o.cell[0] || cell[1] != o.cell[1] || cell[2] != o.cell[2]) {
                for (int c = 0; c < 8; ++c) {
                    const uint64_t h =
                        cornerHash3(cell[0] + (c & 1), cell[1] + ((c >> 1) & 1), cell[2] + ((c >> 2) & 1), o.seed);
                    for (int ch = 0; ch < 3; ++ch)
                        o.gradients[c][ch] = static_cast<uint8_t>(((h >> (16 * ch)) & 0xFFFFu) % 12u);
                }
                o.cell[0] = cell[0];
                o.cell[1] = cell[1];
                o.cell[2] = cell[2];
                o.cellValid = true;
                // The stored products were built from the old gradients, so a new cell must
                // discard them even if the fractions happen to be equal.
                o.xyValid = false;
            }
            // Exact comparison is intended: any change in the fraction, however small, needs new
            // products. NaN never compares equal and so recomputes.
            if (!o.xyValid || fx != o.lastX || fy != o.lastY) {
                for (int c = 0; c < 8; ++c) {
                    const float rx = fx - static_cast<float>(c & 1), ry = fy - static_cast<float>((c >> 1) & 1);
                    for (int ch = 0; ch < 3; ++ch) {
                        const float* g = kGradients3[o.gradients[c][ch]];
                        o.xy[c][ch] = g[0] * rx + g[1] * ry;
                    }
                }
                o.lastX = fx;
                o.lastY = fy;
                o.xyValid = true;
            }
            const float ux = fade(fx), uy = fade(fy), uz = fade(fz);
            float values[3][8];
            for (int c = 0; c < 8; ++c) {
                const float rz = fz - static_cast<float>((c >> 2) & 1);
                // Completes the dot product with the z term, the one part that is not cached.
                for (int ch = 0; ch < 3; ++ch) values[ch][c] = o.xy[c][ch] + kGradients3[o.gradients[c][ch]][2] * rz;
            }
            const float a = amplitude * o.weight;
            sum = Vec3f(sum.x + a * blend8(values[0], ux, uy, uz), sum.y + a * blend8(values[1], ux, uy, uz),
                        sum.z + a * blend8(values[2], ux, uy, uz));
        }
        total += amplitude;
        frequency *= 2.0f;
        amplitude *= 0.5f;
    }
    return Vec3f(sum.x / total, sum.y / total, sum.z / total);
}

}  // namespace quorvane

#pragma once

// Lattice gradient noise in three and four dimensions, hashed from the cell
// coordinates and a 64-bit seed: no permutation table, the same values on
// every run, any number of independent streams by seed. The values are part
// of the look of saved grooms, so every constant is fixed.

#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/vec.h>

#include <array>
#include <cstdint>

namespace quorvane {

// Octave i's seed of a fractal sum: first for octave 0, base + i after it.
struct SeedPair {
    uint64_t first = 0;
    uint64_t base = 0;
};

struct VoronoiCells {
    float d1 = 0.0f;
    float d2 = 0.0f;
    Vec3f p1;
    Vec3f p2;
    std::array<float, 3> cell{};
};

// Channels not asked for are 0.
Vec3f gradientNoise3(const Vec3f& p, uint64_t seed, int channels);
Vec3f gradientNoise4(const Vec3f& p, float w, uint64_t seed, int channels);
float periodicNoise(const Vec3f& p, const Vec3f& period, uint64_t seed);

// The sums behind fbm and turbulence: not divided by the total amplitude.
float fractalSum(const Vec3f& p, float octaves, float lacunarity, float gain, bool turbulent, SeedPair seeds);
Vec3f vectorFractalSum(const Vec3f& p, float octaves, float lacunarity, float gain, bool turbulent, SeedPair seeds);
float fractalSum4(const Vec3f& p, float w, float octaves, float lacunarity, float gain, SeedPair seeds);
Vec3f vectorFractalSum4(const Vec3f& p, float w, float octaves, float lacunarity, float gain, SeedPair seeds);

// Normalised octave sums: octave k at frequency 2^k and amplitude 0.5^k.
float octaveNoise4(const Vec3f& p, float w, uint64_t seed, int octaves);
Vec3f octaveVectorNoise4(const Vec3f& p, float w, uint64_t seed, int octaves);
float fbm(const Vec3f& p, uint64_t seed, int octaves);
// weights: one per octave, or null for all 1; a weight of 0 skips its octave
// but still counts in the divisor.
Vec3f vfbm(const Vec3f& p, uint64_t seed, int octaves, const float* weights);
// Fades out octaves whose frequency x * 2^k rises from 0.5 to 1.
void octaveWeights(float x, int count, float* weights);

uint64_t cellHash(float x, float y, float z, uint64_t seed);
Vec3f cellColor(float x, float y, float z, uint64_t seed);
VoronoiCells voronoiCells(const Vec3f& p, float jitter);
Vec3f voronoiPerturb(const Vec3f& p, float fbmScale, float octaves, float lacunarity, float gain);

// vfbm with per-octave caches, for many samples in a row along z or inside
// one cell. One thread at a time.
class VectorNoiseSampler {
public:
    static constexpr int kMaxOctaves = 8;
    VectorNoiseSampler(const uint64_t* seeds, int octaves, const float* weights);
    VectorNoiseSampler(uint64_t seed, int octaves, const float* weights);
    Vec3f sample(const Vec3f& p);

private:
    struct Octave {
        uint64_t seed = 0;
        float weight = 1.0f;
        int64_t cell[3] = {0, 0, 0};
        bool cellValid = false;
        uint8_t gradients[8][3] = {};
        float lastX = 0.0f;
        float lastY = 0.0f;
        bool xyValid = false;
        float xy[8][3] = {};
    };
    void init(int octaves, const float* weights);
    Octave octaves_[kMaxOctaves];
    int count_ = 1;
};

}  // namespace quorvane

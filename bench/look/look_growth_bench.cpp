// CPU look kernels of growth, clearance, curl, clumping, twist, noise and wind
// over 1M strands of 16 points on all cores, each against a parallel memcpy of the bytes its
// dispatches read and write, measured in the same run.

#include <quorvane/collision/distance_field.h>
#include <quorvane/look/look_engine.h>
#include <quorvane/look/look_kernel.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <benchmark/benchmark.h>

#include "look_bench_scene.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

using namespace quorvane;
using namespace quorvane::gpu;

namespace {

using namespace quorvane::gpu::bench;

// One group covers 64 strands. The division drops any remainder, so a strand count that is not a
// multiple of 64 would leave its last strands without a group.
constexpr uint32_t kStrandGroups = kStrands / 64;

// Times one twist dispatch in which each strand looks up an axis through its record. Buffer 50
// holds four words a strand, with the axis index in the first. Buffer 51 holds the points of all
// axes, followed by one length per axis.
void BM_Twist(benchmark::State& state) {
    LookEngine& e = *scene().engine;
    const uint32_t axes = 1024;
    std::vector<uint32_t> records(4 * uint64_t(kStrands), 0);
    // Neighbouring strands name different axes, so lookups jump about in the axis buffer: strand
    // 1023 takes axis 1023 and strand 1024 goes back to axis 0.
    for (uint32_t s = 0; s < kStrands; ++s) records[4 * s] = s % axes;
    std::vector<float> axis(97 * axes);
    for (uint32_t a = 0; a < axes; ++a) {
        for (uint32_t k = 0; k < 32; ++k) {
            axis[96 * a + 3 * k] = static_cast<float>(a);
            // Each axis is a straight line along y: 0 at point 0 and 4 at point 31, with x set to
            // the axis number.
            axis[96 * a + 3 * k + 1] = 4.0f * k / 31.0f;
        }
        // The lengths start after 96 * 1024 = 98304 floats of points. The value has to match the
        // 4.0 span laid out above.
        axis[96 * axes + a] = 4.0f;
    }
    put(e, 50, records);
    put(e, 51, axis);
    Look l{};
    l.gValue[0] = 0.5f;
    l.gFlag[1] = axes;
    // A 32-point axis has 31 segments, so this reciprocal must change together with the point
    // count of the axes.
    l.gValue2[0] = 1.0f / 31.0f;
    // The byte count covers points read and written plus 16 bytes of records a strand. The axis
    // buffer, 97 * 1024 floats, is not counted.
    runSteps(state, {{kTwist, l, points(50, 51), kStrandGroups}}, 2 * kPointBytes + 16 * uint64_t(kStrands));
}

// Base settings for the noise, flyaway and wind benchmarks. The struct is zeroed first, so flags
// that a caller does not set stay 0, and callers overwrite values on their own copy.
Look noiseLook(uint32_t octaves) {
    Look l{};
    l.gValue[0] = 0.2f;
    l.gValue[1] = 1.5f;
    l.gValue[2] = 1.0f;
    l.gFlag[0] = octaves;
    // All eight seed pairs are filled whatever the octave count, so a caller may raise the count
    // up to 8 without touching the seeds. The unsigned product wraps modulo 2^32.
    for (uint32_t o = 0; o < 8; ++o) {
        l.gOctaveSeeds[2 * o] = 0x9e3779b9u * (o + 1);
        l.gOctaveSeeds[2 * o + 1] = 0x85ebca6bu + o;
    }
    return l;
}

void BM_NoiseSmoothStrand(benchmark::State& state) {
    runSteps(state, {{kNoise, noiseLook(4), points(), kStrandGroups}}, 2 * kPointBytes + 16 * uint64_t(kStrands));
}

void BM_NoiseKinkyWorld(benchmark::State& state) {
    Look l = noiseLook(4);
    // These two flags are the only difference from BM_NoiseSmoothStrand, so the gap between the
    // two timings is the cost of what they select.
    l.gFlag[1] = 1;
    l.gFlag[2] = 1;
    runSteps(state, {{kNoise, l, points(), kStrandGroups}}, 2 * kPointBytes + 16 * uint64_t(kStrands));
}

void BM_Flyaway(benchmark::State& state) {
    Look l = noiseLook(1);
    // Replaces the three values noiseLook set; only its single octave and the seeds are kept.
    l.gValue[0] = 0.3f;
    l.gValue[1] = 1.0f;
    l.gValue[2] = 2.0f;
    l.gValue[3] = 0.2f;
    l.gValue2[0] = 0.3f;
    l.gValue2[1] = 0.2f;
    runSteps(state, {{kFlyaway, l, points(), kStrandGroups}}, 2 * kPointBytes + 32 * uint64_t(kStrands));
}

void BM_WindLooped(benchmark::State& state) {
    Look l = noiseLook(1);
    l.gValue[0] = 0.6f;
    l.gValue[1] = 0.5f;
    l.gValue[2] = 0.3f;
    l.gValue[3] = 0.4f;
    l.gValue2[0] = 1.0f;
    l.gValue2[3] = 0.7f;
    // The flags are integer words, so a float has to travel as its bit pattern. A plain assignment
    // would convert 1.1 to 1.
    const auto word = [](float f) {
        uint32_t b;
        std::memcpy(&b, &f, 4);
        return b;
    };
    l.gFlag[0] = word(1.1f);
    l.gFlag[1] = word(0.8f);
    l.gFlag[3] = 1;
    l.gFlag2[2] = word(1.0f);
    l.gFlag2[3] = word(2.0f);
    runSteps(state, {{kWind, l, points(), kStrandGroups}}, 2 * kPointBytes + 16 * uint64_t(kStrands));
}

// Runs two dependent dispatches: kCenters fills buffer 53 from the chosen axis strands, then
// kClump pulls each strand using that buffer and the strand's center index.
void BM_CentersClump(benchmark::State& state) {
    LookEngine& e = *scene().engine;
    const uint32_t centers = 10000;
    std::vector<uint32_t> axisStrands(centers), centerOf(kStrands);
    for (uint32_t c = 0; c < centers; ++c) axisStrands[c] = c * (kStrands / centers);
    // Consecutive strands share a center. When kStrands is not a multiple of the center count, the
    // quotient runs past the last center, and the modulo wraps those strands to the first ones
    // instead of indexing out of range.
    for (uint32_t s = 0; s < kStrands; ++s) centerOf[s] = (s / (kStrands / centers)) % centers;
    // One buffer holds four sections, addressed by word offsets. With 10000 centers, frames start
    // at 960000, draws at 3880000 and arcs at 3920000, and the whole is 4240000 words.
    const uint32_t frames = 96 * centers, draws = frames + 292 * centers, arcs = draws + 4 * centers;
    const uint32_t words = arcs + 32 * centers;
    std::vector<float> buffer(words, 0.0f);
    // Sets the second word of each center's four-word record. These records fill the last 4 of the
    // 292 words a center in the frames section, so they end exactly where draws begins.
    for (uint32_t c = 0; c < centers; ++c) buffer[frames + 288 * centers + 4 * c + 1] = 1.0f;
    put(e, 52, axisStrands);
    put(e, 53, buffer);
    put(e, 54, centerOf);
    Look c{};
    c.gFlag[0] = centers;
    c.gFlag[1] = 1;
    c.gFlag[3] = 1;
    c.gAux[1] = frames;
    c.gAux[2] = draws;
    c.gAux[3] = arcs;
    KernelBindings cb = points(52);
    cb.out1 = 53;
    // Copying keeps the section offsets in gAux the same for both kernels. The flags are then
    // reset, because the center count sits in flag 0 for kCenters but in flag 3 for kClump.
    Look k = c;
    k.gValue[0] = 0.8f;
    k.gValue[2] = 0.3f;
    k.gValue[3] = 0.05f;
    k.gFlag[0] = 0;
    k.gFlag[1] = 0;
    k.gFlag[2] = 0;
    k.gFlag[3] = centers;
    // The order matters: kClump reads what kCenters has just written. The center groups round up,
    // so 10000 centers need 157 groups and the last one is partly filled.
    runSteps(state, {{kCenters, c, cb, (centers + 63) / 64}, {kClump, k, points(54, 53), kStrandGroups}},
             2 * kPointBytes + 20 * uint64_t(kStrands) + 4 * uint64_t(words));
}

// Returns the bits of a float unchanged, so that floats can sit in buffers and flags made of
// 32-bit integers. For 1.0 this gives 0x3f800000.
uint32_t floatWord(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// Interpolate's buffers: 4 guides a strand of 4096 guides of 16 samples,
// one-word records of weight 1/4, guide samples in blocks of four.
constexpr uint32_t kGuides = 4096;
// Must stay a multiple of four: the samples are stored in blocks of four, and the block count is a
// truncating division.
constexpr uint32_t kSamples = 16;

// Builds the two word buffers that kInterpolate reads. The binding has two header words a strand,
// then four records a strand; the guides have eight words each, then the blocks of samples. The
// callers keep an instance as a static, so it is computed once per process.
struct Growth {
    std::vector<uint32_t> binding;
    std::vector<uint32_t> guides;
    // The height of a guide is reach * (0.25t - dip * t * t), so dip decides where the tip ends.
    // Reach 2 with dip 0.2 ends at +0.1, above the root, while reach 0.25 with dip 0.5 ends at
    // -0.0625, below it.
    Growth(const Vec3f& guideNormal, float reach, float dip) {
        binding.resize(6 * uint64_t(kStrands));
        for (uint32_t s = 0; s < kStrands; ++s) {
            const uint32_t at = 2 * kStrands + 4 * s;
            // The low six bits hold the record count and the rest the word offset of the first
            // record, so the offset has to stay below 2^26.
            binding[2 * s] = 4u | at << 6;
            binding[2 * s + 1] = 0;
            // The low half of a record is the guide and the high half the weight code: 16383
            // stands for 16384 / 65536 = 1/4. The four guides lie 977 apart modulo 4096, so a
            // strand never names the same guide twice.
            for (uint32_t i = 0; i < 4; ++i)
                binding[at + i] = ((s * 2654435761u >> 7) + 977 * i) % kGuides | 16383u << 16;
        }
        const uint32_t blocks = kSamples / 4;
        guides.resize(8 * kGuides + 12 * blocks * kGuides);
        for (uint32_t g = 0; g < kGuides; ++g) {
            uint32_t* r = &guides[8 * g];
            r[0] = floatWord(guideNormal.x);
            r[1] = floatWord(guideNormal.y);
            r[2] = floatWord(guideNormal.z);
            r[3] = floatWord(1.0f);
            float length = 0.0f;
            Vec3f prev;
            for (uint32_t j = 0; j < kSamples; ++j) {
                const float t = static_cast<float>(j) / (kSamples - 1);
                const float a = 0.001f * g;
                const Vec3f o(reach * t * std::cos(a), reach * (0.25f * t - dip * t * t),
                              reach * t * std::sin(a) + 0.02f * std::sin(3.0f * t + a));
                // The length is the sum of the straight pieces between samples, not that of the
                // smooth curve. Sample 0 has no predecessor and adds nothing.
                if (j > 0) length += (o - prev).length();
                prev = o;
                // A block is four x values, then four y, then four z. Sample 5 of a guide lands in
                // its block 1, at words 1, 5 and 9.
                uint32_t* b = &guides[8 * kGuides + 12 * (g * blocks + j / 4)];
                b[j % 4] = floatWord(o.x);
                b[4 + j % 4] = floatWord(o.y);
                b[8 + j % 4] = floatWord(o.z);
            }
            // Only known once all samples are laid out. Words 5 to 7 of the record stay zero from
            // the resize.
            r[4] = floatWord(length);
        }
    }
};

Look interpolateLook() {
    Look l{};
    l.gFlag[0] = kSamples;
    l.gFlag[1] = 1;  // preserveLength
    l.gAux[0] = 1;
    // Word offset of the first sample block, just past the eight-word guide records; it has to
    // follow the layout Growth writes.
    l.gAux[3] = 8 * kGuides;
    return l;
}

void BM_Interpolate(benchmark::State& state) {
    LookEngine& e = *scene().engine;
    // Static, because the library may call this function several times while it settles the
    // iteration count.
    static const Growth growth(Vec3f(0.2f, 1.0f, 0.1f).normalized(), 2.0f, 0.2f);
    put(e, 55, growth.binding);
    put(e, 56, growth.guides);
    KernelBindings b = points(55, 56);
    // Roots, records and binding read; every point written.
    runSteps(state, {{kInterpolate, interpolateLook(), b, kStrandGroups}},
             kPointBytes + 52 * uint64_t(kStrands) + 4 * growth.guides.size());
}

// A UV sphere of radius 1: 316 rings of 316 segments, about 200k triangles.
std::shared_ptr<const ScalpMesh> headMesh() {
    // Gives 2 + 315 * 316 = 99542 vertices and 199080 triangles.
    const int rings = 316, segments = 316;
    const float pi = 3.14159265358979f;
    std::vector<Vec3f> p;
    std::vector<ScalpMesh::Triangle> t;
    p.emplace_back(0.0f, 0.0f, 1.0f);
    // Rings 0 and 316 are the poles, each a single vertex, so only rings 1 to 315 get a full
    // circle.
    for (int r = 1; r < rings; ++r) {
        const float theta = pi * r / rings;
        for (int k = 0; k < segments; ++k) {
            const float phi = 2.0f * pi * k / segments;
            p.emplace_back(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta));
        }
    }
    p.emplace_back(0.0f, 0.0f, -1.0f);
    const int south = static_cast<int>(p.size()) - 1;
    // Vertex 0 is the north pole, hence the leading 1. The modulo closes each ring: at(1, 316) is
    // vertex 1 again, so no seam vertices are duplicated.
    auto at = [&](int r, int k) { return 1 + (r - 1) * segments + k % segments; };
    for (int k = 0; k < segments; ++k) t.push_back({0, at(1, k), at(1, k + 1)});
    for (int r = 1; r < rings - 1; ++r)
        for (int k = 0; k < segments; ++k) {
            t.push_back({at(r, k), at(r + 1, k), at(r + 1, k + 1)});
            t.push_back({at(r, k), at(r + 1, k + 1), at(r, k + 1)});
        }
    // Runs from k + 1 to k, the reverse of the north cap, so that these triangles also face
    // outward.
    for (int k = 0; k < segments; ++k) t.push_back({south, at(rings - 1, k + 1), at(rings - 1, k)});
    return std::make_shared<const ScalpMesh>(std::move(p), std::move(t));
}

// Strands rooted all over the head along its normal; guides that lie down
// and dip under the skin, so clearance lifts most tips.
void BM_InterpolateClearance(benchmark::State& state) {
    LookEngine& e = *scene().engine;
    static const MeshDistanceField field(headMesh(), 1.0f / 128.0f, 0.0625f, 4);
    static const std::shared_ptr<const std::vector<uint32_t>> tables = field.kernelData(0.01f, 0.05f);
    static const Growth growth(Vec3f(0.0f, 1.0f, 0.0f), 0.25f, 0.5f);
    // The scene's engine outlives one call, so the roots and normals are uploaded only the first
    // time.
    static bool rooted = false;
    if (!rooted) {
        std::vector<float> roots(3 * kTotal, 0.0f);
        std::vector<float> data(4 * 3 * uint64_t(kStrands));
        // Buffer 1 grows from two four-float records a strand to three. The old two are read back
        // and copied to the front, since other benchmarks on the same engine still read them.
        std::vector<uint8_t> old = e.readBack(1, 4 * 2 * 4 * uint64_t(kStrands));
        std::memcpy(data.data(), old.data(), old.size());
        parallelRange(
            0, kStrands,
            [&](std::size_t s) {
                // Equal steps in z cut a sphere into bands of equal area, and turning by the
                // golden angle spreads the roots evenly. The half step keeps every root off the
                // poles.
                const float z = 1.0f - 2.0f * (static_cast<float>(s) + 0.5f) / kStrands;
                // Rounding could push the difference slightly below zero, and the square root
                // would then give NaN.
                const float r = std::sqrt(std::max(0.0f, 1.0f - z * z));
                const float a = 2.3999632f * static_cast<float>(s);
                const Vec3f n(r * std::cos(a), r * std::sin(a), z);
                for (uint32_t i = 0; i < kPoints; ++i) {
                    float* q = &roots[3 * (s * kPoints + i)];
                    q[0] = n.x * (1.0f + 0.01f * i);
                    q[1] = n.y * (1.0f + 0.01f * i);
                    q[2] = n.z * (1.0f + 0.01f * i);
                }
                // The normals go in the third block, from record 2 * kStrands on; gDataBlock below
                // points the kernels there.
                float* d = &data[4 * (2 * uint64_t(kStrands) + s)];
                d[0] = n.x;
                d[1] = n.y;
                d[2] = n.z;
                d[3] = 0.0f;
            },
            4096);
        put(e, 57, roots);
        put(e, 1, data);
        e.reserve(58, kPointBytes);
        rooted = true;
    }
    // Uploaded on every call because BM_Interpolate puts its own guides under the same two ids.
    put(e, 55, growth.binding);
    put(e, 56, growth.guides);
    put(e, 59, *tables);
    Look l = interpolateLook();
    l.gDataBlock = 2 * kStrands;
    l.gFlag[3] = 1;
    // This and the next value repeat the numbers passed to kernelData above; change them together.
    l.gValue[1] = 0.01f;  // clearance
    l.gValue[2] = 0.05f;  // maxDepth
    l.gFlag[2] = floatWord(0.05f);
    l.gValue2[0] = 0.03f;  // ease
    l.gValue2[3] = 1.0f;
    KernelBindings ib = points(55, 56);
    ib.in0 = 57;
    // Starts from the interpolate bindings, so both dispatches take their roots from buffer 57.
    // Only the distance tables and the extra output 58 are added.
    KernelBindings cb = ib;
    cb.in6 = 59;
    cb.out3 = 58;
    runSteps(state, {{kInterpolate, l, ib, kStrandGroups}, {kClearance, l, cb, kStrandGroups}},
             4 * kPointBytes + 92 * uint64_t(kStrands) + 4 * (growth.guides.size() + tables->size()));
}

Look curlLook() {
    Look l{};
    l.gValue[0] = 0.05f;  // radius
    l.gValue[1] = 2.0f;   // frequency
    l.gValue[2] = 0.3f;   // randomness
    l.gValue[3] = 0.1f;   // phase
    l.gFlag[1] = floatWord(0.5f);
    return l;
}

void BM_CurlOwnAxis(benchmark::State& state) {
    // Curl is dispatched in groups of 256 strands, not 64, and the count is rounded up so a
    // partial last group still runs.
    runSteps(state, {{kCurl, curlLook(), points(), (kStrands + 255) / 256}}, 2 * kPointBytes + 32 * uint64_t(kStrands));
}

// Clumps of 64 neighbouring strands.
void BM_CurlByClump(benchmark::State& state) {
    LookEngine& e = *scene().engine;
    // Needs kStrands to be a multiple of 64. Otherwise the last strands would get clump index K,
    // one past the last record.
    const uint32_t K = kStrands / 64;
    std::vector<uint32_t> clumpOf(kStrands), lists(K + 1 + uint64_t(kStrands));
    for (uint32_t s = 0; s < kStrands; ++s) clumpOf[s] = s / 64;
    // Runs to K inclusive: clump c owns the entries from lists[c] up to lists[c + 1], so the last
    // clump needs an end as well. The strand indices follow after these K + 1 words.
    for (uint32_t c = 0; c <= K; ++c) lists[c] = 64 * c;
    for (uint32_t s = 0; s < kStrands; ++s) lists[K + 1 + s] = s;
    std::vector<float> records(8 * uint64_t(K));
    for (uint32_t c = 0; c < K; ++c) {
        records[8 * c + 1] = 1.0f;
        // Fills the last four words with repeatable pseudo-random numbers in [0, 1): the shift
        // leaves 24 bits, which a float holds exactly, and the divisor is 2^24.
        for (int k = 0; k < 4; ++k)
            records[8 * c + 4 + k] = static_cast<float>((c * 2654435761u + 977u * k) >> 8) / 16777216.0f;
    }
    put(e, 60, clumpOf);
    put(e, 61, lists);
    put(e, 62, records);
    // Room for 576 floats a clump, written by kCurlAxes and read by kCurl.
    e.reserve(63, 576 * 4 * uint64_t(K));
    Look axes = curlLook();
    axes.gFlag[0] = K;
    axes.gFlag[2] = 1;
    KernelBindings ab = points(61, 62);
    ab.out1 = 63;
    Look curl = curlLook();
    curl.gFlag[2] = 1;
    // The axes have to come first, since the curl reads buffer 63. Axis groups take two clumps
    // each, rounded up.
    runSteps(state, {{kCurlAxes, axes, ab, (K + 1) / 2}, {kCurl, curl, points(60, 63, 62), (kStrands + 255) / 256}},
             3 * kPointBytes + 8 * uint64_t(kStrands) + 4 * uint64_t(K) * (2 * 576 + 2 * 8 + 1));
}

}  // namespace

// Wall time is used throughout because the work is spread over threads, while the library's
// default CPU time covers only the calling thread.
BENCHMARK(BM_Interpolate)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InterpolateClearance)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlOwnAxis)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlByClump)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Twist)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NoiseSmoothStrand)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NoiseKinkyWorld)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Flyaway)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WindLooped)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CentersClump)->Unit(benchmark::kMillisecond)->UseRealTime();

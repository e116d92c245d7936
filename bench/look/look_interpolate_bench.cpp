// The CPU look engine's Interpolate stage at the growth road's size: 1M
// strands of 16 points, each blending 13 guides of a 71 x 71 lattice over 32
// samples along the blend's directions, with the length kept. Beside it in
// the same run: the plain program of the same blend (structure of arrays, no
// engine types in its loops, the same float operations) and a parallel
// memcpy of the output points; and the binding's upload against a memcpy of
// its words.

#include <quorvane/look/interpolate_binding.h>
#include <quorvane/look/look_engine.h>
#include <quorvane/look/look_kernel.h>
#include <quorvane/look/look_stage.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/strand_set.h>

#include <benchmark/benchmark.h>

#include "bench_memcpy.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace quorvane;
using namespace quorvane::gpu;

namespace {

// QV_INTERPOLATE_SIDE (a power of two from 8) makes the scene smaller, for callgrind.
uint32_t sideOfScene() {
    // An unset variable gives 1024. Text that is not a number parses as 0, fails the range test
    // below and also falls back to 1024.
    const char* text = std::getenv("QV_INTERPOLATE_SIDE");
    const long side = text ? std::strtol(text, nullptr, 10) : 1024;
    // A power of two shares no bits with the number below it: 8 & 7 is 0, but 12 & 11 is 8. With a
    // side of at least 8, the strand count is a multiple of 64 and the dispatches can divide by 64
    // exactly.
    return side >= 8 && side <= 4096 && (side & (side - 1)) == 0 ? static_cast<uint32_t>(side) : 1024u;
}

// Set at run time from the environment, so the constants derived from it must be defined after it
// in this file.
const uint32_t kSide = sideOfScene();
const uint32_t kStrands = kSide * kSide;
constexpr uint32_t kPoints = 16;
constexpr uint32_t kLattice = 71;
// 71 * 71 = 5041 guides, which fits the 16 bits that a record and guides16 give to a guide index.
constexpr uint32_t kGuides = kLattice * kLattice;
constexpr uint32_t kSamples = 32;
// Samples are packed four to a block, so kSamples has to stay a multiple of four.
constexpr uint32_t kBlocks = kSamples / 4;
constexpr uint32_t kRows = 13;
// Three floats a point: 201326592 bytes at the default side of 1024.
const uint64_t kOutBytes = 12ull * kStrands * kPoints;

enum : int32_t { kInPoints = 40, kOutPoints = 41, kBindingWords = 43, kGuideWords = 44 };

uint32_t wordOf(float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

// A point of the scalp at (u, v) in [0, 1]^2 and its normal: a patch of the
// unit sphere (curved: the guides' frames turn) or the plane z = 0.
struct Place {
    float p[3], n[3];
};

// On the unit sphere the position and the normal are the same vector. Theta runs from 0.4 to 1.3,
// which keeps the patch away from the pole, where all phi would meet in one point.
Place placeAt(float u, float v, bool curved) {
    Place r;
    if (curved) {
        const float theta = 0.4f + 0.9f * u, phi = 1.3f * v;
        const float n[3] = {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)};
        for (int a = 0; a < 3; ++a) r.p[a] = r.n[a] = n[a];
    } else {
        r.p[0] = u;
        r.p[1] = v;
        r.p[2] = 0.0f;
        r.n[0] = r.n[1] = 0.0f;
        r.n[2] = 1.0f;
    }
    return r;
}

// The scene in the plain program's arrays: per strand its root, normal and
// 13 (guide, weight) rows; per guide its normal, length and samples. The
// strands lie in rows over the scalp, or shuffled (as Scatter leaves them
// over large triangles: each strand's guides far from the last one's).
struct Scene {
    bool curved;
    bool shuffled;
    std::vector<float> rootX, rootY, rootZ, normalX, normalY, normalZ;
    std::vector<uint32_t> rowGuide;  // kRows per strand
    std::vector<uint16_t> rowCode;   // the weight is (code + 1) / 65536
    std::vector<float> guideNX, guideNY, guideNZ, guideLength;
    std::vector<float> sampleX, sampleY, sampleZ;  // kSamples per guide

    // Lays out the guides first, then picks and weights 13 of them for each strand in parallel.
    // Each strand writes only its own entries, so the threads need no lock.
    Scene(bool curvedScalp, bool shuffledStrands) : curved(curvedScalp), shuffled(shuffledStrands) {
        rootX.resize(kStrands), rootY.resize(kStrands), rootZ.resize(kStrands);
        normalX.resize(kStrands), normalY.resize(kStrands), normalZ.resize(kStrands);
        rowGuide.resize(uint64_t(kRows) * kStrands), rowCode.resize(uint64_t(kRows) * kStrands);
        guideNX.resize(kGuides), guideNY.resize(kGuides), guideNZ.resize(kGuides), guideLength.resize(kGuides);
        sampleX.resize(kSamples * kGuides), sampleY.resize(kSamples * kGuides), sampleZ.resize(kSamples * kGuides);
        for (uint32_t g = 0; g < kGuides; ++g) {
            // Guides are numbered row by row: guide 72 is column 1, row 1, so u and v are both
            // 1/70.
            const float u = static_cast<float>(g % kLattice) / (kLattice - 1);
            const float v = static_cast<float>(g / kLattice) / (kLattice - 1);
            const Place at = placeAt(u, v, curved);
            guideNX[g] = at.n[0], guideNY[g] = at.n[1], guideNZ[g] = at.n[2];
            // Out along the normal, bending over to +x with a wave of its own.
            float length = 0.0f, prev[3] = {0, 0, 0};
            for (uint32_t j = 0; j < kSamples; ++j) {
                const float t = static_cast<float>(j) / (kSamples - 1);
                const float bend = 0.2f * t * t, wave = 0.01f * std::sin(9.0f * t + 0.37f * g);
                // Samples are offsets from the guide's root, not positions; the blend adds them to
                // the strand's own root.
                const float o[3] = {at.n[0] * 0.3f * t + bend, at.n[1] * 0.3f * t + wave, at.n[2] * 0.3f * t - bend};
                sampleX[kSamples * g + j] = o[0], sampleY[kSamples * g + j] = o[1], sampleZ[kSamples * g + j] = o[2];
                if (j > 0) {
                    const float d[3] = {o[0] - prev[0], o[1] - prev[1], o[2] - prev[2]};
                    // The sums are bracketed here as in plainStrand. Float addition depends on its
                    // order, and the results are compared bit for bit.
                    length = length + std::sqrt((d[0] * d[0] + d[1] * d[1]) + d[2] * d[2]);
                }
                std::memcpy(prev, o, sizeof prev);
            }
            guideLength[g] = length;
        }
        // The 13 lattice guides about the nearest, by inverse square distance.
        static const int offsets[kRows][2] = {{0, 0},  {1, 0},  {-1, 0}, {0, 1},  {0, -1}, {1, 1}, {-1, 1},
                                              {1, -1}, {-1, -1}, {2, 0}, {-2, 0}, {0, 2},  {0, -2}};
        parallelRange(
            0, kStrands,
            [&](std::size_t s) {
                // An odd multiplier permutes 0 .. 2^k - 1.
                const uint32_t cell = shuffled ? static_cast<uint32_t>(s * 2654435761u) % kStrands : static_cast<uint32_t>(s);
                // The half step puts strands at cell centres, so u and v stay strictly between 0
                // and 1.
                const float u = (static_cast<float>(cell % kSide) + 0.5f) / kSide;
                const float v = (static_cast<float>(cell / kSide) + 0.5f) / kSide;
                const Place at = placeAt(u, v, curved);
                rootX[s] = at.p[0], rootY[s] = at.p[1], rootZ[s] = at.p[2];
                normalX[s] = at.n[0], normalY[s] = at.n[1], normalZ[s] = at.n[2];
                // The offsets reach two lattice steps either way, so the centre is held between 2
                // and 68. At u near 0 the nearest column 0 becomes 2, and the guides used span
                // columns 0 to 4.
                const int ci = std::clamp(static_cast<int>(std::lround(u * (kLattice - 1))), 2, int(kLattice) - 3);
                const int cj = std::clamp(static_cast<int>(std::lround(v * (kLattice - 1))), 2, int(kLattice) - 3);
                double w[kRows], sum = 0.0;
                for (uint32_t r = 0; r < kRows; ++r) {
                    const double du = u * (kLattice - 1) - (ci + offsets[r][0]);
                    const double dv = v * (kLattice - 1) - (cj + offsets[r][1]);
                    // The 0.05 keeps the weight finite, at most 20, when a strand sits exactly on
                    // a guide.
                    w[r] = 1.0 / (du * du + dv * dv + 0.05);
                    sum += w[r];
                }
                for (uint32_t r = 0; r < kRows; ++r) {
                    rowGuide[kRows * s + r] = (cj + offsets[r][1]) * kLattice + (ci + offsets[r][0]);
                    // Stores the normalised weight as a 16-bit code, one less than its count of
                    // 65536ths: 0.25 becomes 16383. A share that rounds to zero would give -1 and
                    // is raised to code 0, so each row still weighs at least 1/65536.
                    rowCode[kRows * s + r] =
                        static_cast<uint16_t>(std::clamp(std::lround(w[r] / sum * 65536.0) - 1, 0L, 65535L));
                }
            },
            4096);
    }
};

// ---- The plain program ------------------------------------------------------

// One strand: blend, walk along the blend's directions, lay out n points.
void plainStrand(const Scene& sc, uint32_t s, float* out) {
    // Works in three steps on stack arrays: sum the guides' turned samples into p, rebuild them as
    // a with corrected segment lengths, then resample a at equal arc length into out. It touches
    // no shared state besides its own output range, so strands can run in parallel.
    float px[kSamples], py[kSamples], pz[kSamples];
    const float rx = sc.rootX[s], ry = sc.rootY[s], rz = sc.rootZ[s];
    const float nx = sc.normalX[s], ny = sc.normalY[s], nz = sc.normalZ[s];
    // Every sample starts at the strand's root, because the guide samples added below are offsets.
    for (uint32_t j = 0; j < kSamples; ++j) px[j] = rx, py[j] = ry, pz[j] = rz;
    float guidesLength = 0.0f;
    for (uint32_t r = 0; r < kRows; ++r) {
        const uint32_t g = sc.rowGuide[kRows * uint64_t(s) + r];
        // Undoes the code's minus one, so 16383 gives back exactly 0.25.
        const float w = static_cast<float>(sc.rowCode[kRows * uint64_t(s) + r] + 1) * (1.0f / 65536.0f);
        guidesLength = guidesLength + sc.guideLength[g] * w;
        const float fx = sc.guideNX[g], fy = sc.guideNY[g], fz = sc.guideNZ[g];
        // Cosine of the angle between the guide's normal and the strand's, both of unit length.
        const float c = (fx * nx + fy * ny) + fz * nz;
        const float* ox = &sc.sampleX[kSamples * g];
        const float* oy = &sc.sampleY[kSamples * g];
        const float* oz = &sc.sampleZ[kSamples * g];
        // Normals closer than about 0.0014 radians count as parallel and the samples are added
        // unturned. On the flat scene every row takes this path.
        if (c > 0.999999f) {
            for (uint32_t j = 0; j < kSamples; ++j)
                px[j] = px[j] + ox[j] * w, py[j] = py[j] + oy[j] * w, pz[j] = pz[j] + oz[j] * w;
            continue;
        }
        // The scenes turn by less than a half turn.
        const float kx = fy * nz - fz * ny, ky = fz * nx - fx * nz, kz = fx * ny - fy * nx;
        // Turns one normal onto the other without any trigonometric call: 1 / (1 + c) replaces (1
        // - c) / sin^2. It would divide by zero at c = -1, hence the limit noted above.
        const float q = 1.0f / (1.0f + c);
        for (uint32_t j = 0; j < kSamples; ++j) {
            const float x = ox[j], y = oy[j], z = oz[j];
            const float kd = ((kx * x + ky * y) + kz * z) * q;
            const float tx = (x * c + (ky * z - kz * y)) + kx * kd;
            const float ty = (y * c + (kz * x - kx * z)) + ky * kd;
            const float tz = (z * c + (kx * y - ky * x)) + kz * kd;
            px[j] = px[j] + tx * w, py[j] = py[j] + ty * w, pz[j] = pz[j] + tz * w;
        }
    }
    // Along the blend's directions, each segment eased to the guides' step.
    const float step = guidesLength / static_cast<float>(kSamples - 1);
    // Reciprocal of half a step; guides of zero length give 0 instead of a division by zero.
    const float inv = 0.5f * step > 0.0f ? 1.0f / (0.5f * step) : 0.0f;
    float ax[kSamples], ay[kSamples], az[kSamples], seg[kSamples];
    ax[0] = px[0], ay[0] = py[0], az[0] = pz[0];
    float total = 0.0f;
    for (uint32_t j = 1; j < kSamples; ++j) {
        const float dx = px[j] - px[j - 1], dy = py[j] - py[j - 1], dz = pz[j] - pz[j - 1];
        const float l = std::sqrt((dx * dx + dy * dy) + dz * dz);
        // Begins at the previous point, so a blended segment of zero length simply repeats it.
        ax[j] = ax[j - 1], ay[j] = ay[j - 1], az[j] = az[j - 1];
        if (l > 0.0f) {
            // A segment of at least half a step is set to the full step. Shorter ones fade out
            // smoothly: a quarter step gives e = 0.5 and a length of 0.75 steps. Without this, a
            // tiny segment with an arbitrary direction would be stretched to full length.
            const float e = std::min(l * inv, 1.0f);
            const float f = (step * (e * (2.0f - e))) / l;
            ax[j] = ax[j] + dx * f, ay[j] = ay[j] + dy * f, az[j] = az[j] + dz * f;
        }
        // Measured again from the stored points, so the total used for the layout includes their
        // rounding.
        const float sx = ax[j] - ax[j - 1], sy = ay[j] - ay[j - 1], sz = az[j] - az[j - 1];
        seg[j] = std::sqrt((sx * sx + sy * sy) + sz * sz);
        total = total + seg[j];
    }
    // n points at equal arc length.
    const float layoutStep = total / static_cast<float>(kPoints - 1);
    // Targets only grow, so k never moves back and one pass over the segments serves all 16
    // points.
    uint32_t k = 1;
    float a0 = 0.0f, a1 = seg[1];
    for (uint32_t p = 0; p < kPoints; ++p) {
        const float target = static_cast<float>(p) * layoutStep;
        // Stops at the last segment even if rounding leaves its end just short of the final
        // target, so k cannot run past the arrays.
        while (k < kSamples - 1 && a1 < target) {
            ++k;
            a0 = a1;
            a1 = a0 + seg[k];
        }
        const float len = seg[k];
        // The clamp keeps rounding from placing a point outside its segment, and a segment of zero
        // length yields its start point.
        const float t = len > 0.0f ? std::min(std::max((target - a0) / len, 0.0f), 1.0f) : 0.0f;
        float* o = out + 3 * p;
        o[0] = ax[k - 1] + (ax[k] - ax[k - 1]) * t;
        o[1] = ay[k - 1] + (ay[k] - ay[k - 1]) * t;
        o[2] = az[k - 1] + (az[k] - az[k - 1]) * t;
    }
}

// ---- The engine's inputs -----------------------------------------------------

struct EngineScene {
    // Holds one scene packed into the engine's buffers, along with the output array of the plain
    // program. The constructor does all uploads and sets the constants, so run() costs no more
    // than the dispatch.
    std::unique_ptr<LookEngine> engine = makeCpuLookEngine();
    std::vector<float> plainOut;

    explicit EngineScene(const Scene& sc) {
        std::vector<uint32_t> offsets(kStrands + 1);
        // One offset more than there are strands, so the last strand has an end too.
        for (uint32_t s = 0; s <= kStrands; ++s) offsets[s] = s * kPoints;
        put(0, offsets);
        std::vector<float> data(4 * uint64_t(kStrands), 0.0f), points(3ull * kStrands * kPoints, 0.0f);
        for (uint32_t s = 0; s < kStrands; ++s) {
            data[4 * s] = sc.normalX[s], data[4 * s + 1] = sc.normalY[s], data[4 * s + 2] = sc.normalZ[s];
            for (uint32_t i = 0; i < kPoints; ++i) {
                float* q = &points[3 * (uint64_t(s) * kPoints + i)];
                // The input points stand along the normal, 0.02 apart, with point 0 exactly on the
                // root.
                const float h = 0.02f * i;
                q[0] = sc.rootX[s] + sc.normalX[s] * h, q[1] = sc.rootY[s] + sc.normalY[s] * h,
                q[2] = sc.rootZ[s] + sc.normalZ[s] * h;
            }
        }
        put(1, data);
        put(kInPoints, points);
        // The output buffer is reserved here, so that run() has it ready to bind.
        engine->reserve(kOutPoints, kOutBytes);
        // Headers (count, records' offset), then one-word records.
        std::vector<uint32_t> binding(2 * uint64_t(kStrands) + uint64_t(kRows) * kStrands);
        for (uint32_t s = 0; s < kStrands; ++s) {
            // The records follow all the headers, 13 words a strand.
            const uint32_t at = 2 * kStrands + kRows * s;
            binding[2 * s] = kRows | at << 6;
            binding[2 * s + 1] = 0;
            // Weight code in the high half, guide index in the low half, the same numbers
            // plainStrand reads from its arrays.
            for (uint32_t r = 0; r < kRows; ++r)
                binding[at + r] = uint32_t(sc.rowCode[kRows * s + r]) << 16 | sc.rowGuide[kRows * s + r];
        }
        put(kBindingWords, binding);
        // Per guide: normal, has-normal, length; then each guide's samples in blocks of four.
        std::vector<uint32_t> guides(8 * kGuides + 12 * kBlocks * kGuides, 0);
        for (uint32_t g = 0; g < kGuides; ++g) {
            uint32_t* r = &guides[8 * g];
            r[0] = wordOf(sc.guideNX[g]), r[1] = wordOf(sc.guideNY[g]), r[2] = wordOf(sc.guideNZ[g]);
            r[3] = wordOf(1.0f);
            r[4] = wordOf(sc.guideLength[g]);
            for (uint32_t j = 0; j < kSamples; ++j) {
                // Same samples as the plain arrays, regrouped in blocks of 12 words: sample 6 goes
                // to block 1, at words 2, 6 and 10.
                uint32_t* b = &guides[8 * kGuides + 12 * (g * kBlocks + j / 4)];
                b[j % 4] = wordOf(sc.sampleX[kSamples * g + j]);
                b[4 + j % 4] = wordOf(sc.sampleY[kSamples * g + j]);
                b[8 + j % 4] = wordOf(sc.sampleZ[kSamples * g + j]);
            }
        }
        put(kGuideWords, guides);
        Look l{};
        l.gFlag[0] = kSamples;
        l.gFlag[1] = 1;       // preserveLength
        l.gValue2[2] = 1.0f;  // blend directions
        l.gAux[0] = 1;
        // The sample blocks start at word 8 * 5041 = 40328, right after the guide records.
        l.gAux[3] = 8 * kGuides;
        l.gStrandCount = kStrands;
        l.gPointCount = kStrands * kPoints;
        l.gDispatch[0] = kStrands / 64;
        engine->setConstants(&l, 1, sizeof(Look));
        // Filling the array now means its memory has been written before the first timed pass.
        plainOut.assign(3ull * kStrands * kPoints, 0.0f);
    }

    template <typename T>
    void put(int32_t id, const std::vector<T>& v) {
        engine->upload(id, v.data(), v.size() * sizeof(T), true);
    }

    // May be called repeatedly: it reads the fixed inputs and writes kOutPoints again. The group
    // count has to agree with gDispatch, set in the constructor.
    void run() {
        KernelBindings b;
        b.in0 = kInPoints;
        b.out1 = kOutPoints;
        b.in4 = kBindingWords;
        b.in5 = kGuideWords;
        engine->dispatch(kInterpolate, 0, b, kStrands / 64, 1);
    }
};

// Mixes every byte by xor and a multiply that wraps modulo 2^64. It works on bits, not values, so
// 0.0 and -0.0 count as different.
uint64_t hashWords(const void* data, std::size_t bytes) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint64_t h = 1469598103934665603ull;
    for (std::size_t i = 0; i < bytes; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

std::string hex(uint64_t h) {
    char text[32];
    std::snprintf(text, sizeof text, "%016" PRIx64, h);
    return text;
}

// Builds each of the four scenes on first use and keeps it until the process ends, so repeated
// runs do not pay for it again. Curved and ordered is slot 2, flat and shuffled slot 1.
const Scene& plainOf(bool curved, bool shuffled) {
    static Scene* scenes[4] = {};
    Scene*& scene = scenes[2 * curved + shuffled];
    if (!scene) scene = new Scene(curved, shuffled);
    return *scene;
}

EngineScene& sceneOf(bool curved, bool shuffled) {
    static EngineScene* engines[4] = {};
    // A reference to the slot itself, so the assignment below fills the cache and not a local
    // copy.
    EngineScene*& engine = engines[2 * curved + shuffled];
    if (!engine) engine = new EngineScene(plainOf(curved, shuffled));
    return *engine;
}

template <typename F>
double secondsOf(F&& f) {
    // A steady clock cannot be set back during the measurement.
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The engine's kernel, timed; the plain program and the memcpy measured in
// the same run, each as its best of the runs.
void BM_InterpolateKernel(benchmark::State& state) {
    const bool curved = state.range(0) != 0, shuffled = state.range(1) != 0;
    const Scene& sc = plainOf(curved, shuffled);
    EngineScene& e = sceneOf(curved, shuffled);
    double kernel = 1e30, plain = 1e30;
    // Each iteration runs both the kernel and the plain program, so the time the library reports
    // is their sum. The separate figures are in the counters.
    for (auto _ : state) {
        kernel = std::min(kernel, secondsOf([&] { e.run(); }));
        plain = std::min(plain, secondsOf([&] {
                             parallelRange(
                                 0, kStrands,
                                 [&](std::size_t s) {
                                     // Each strand owns 48 floats of the output, so the parallel
                                     // ranges never overlap.
                                     plainStrand(sc, static_cast<uint32_t>(s), &e.plainOut[3ull * kPoints * s]);
                                 },
                                 64);
                         }));
    }
    const double copy = quorvane::bench::memcpySeconds(kOutBytes);
    // Read back after the loop, so the copy is not part of any timing.
    const std::vector<uint8_t> out = e.engine->readBack(kOutPoints, kOutBytes);
    state.counters["kernel_ms"] = kernel * 1e3;
    state.counters["plain_ms"] = plain * 1e3;
    state.counters["memcpy_ms"] = copy * 1e3;
    state.counters["x_plain"] = kernel / plain;
    state.counters["x_memcpy"] = kernel / copy;
    const uint64_t h = hashWords(out.data(), out.size());
    const uint64_t hp = hashWords(e.plainOut.data(), kOutBytes);
    // The label shows whether kernel and plain program agree to the last bit, and gives both
    // hashes when they do not.
    state.SetLabel("points " + hex(h) + (h == hp ? " (= plain)" : " (plain " + hex(hp) + ")"));
}
// The head patch's case (turning frames, strands in order) and the square's
// (no turns, strands shuffled).
BENCHMARK(BM_InterpolateKernel)
    ->Args({1, 0})
    ->Args({0, 1})
    ->ArgNames({"curved", "shuffled"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

// ---- The binding's upload -------------------------------------------------

std::shared_ptr<Binding> bindingOf(const Scene& sc, uint32_t salt) {
    // Packs the scene's rows into the chunked form that the engine's planned Interpolate stage
    // takes, one chunk per parallel task.
    auto b = std::make_shared<Binding>();
    b->strandCount = kStrands;
    b->guidePositions.assign(kGuides, Vec3f(0, 0, 0));
    const std::size_t size = bindingChunkSize();
    // Rounded up, so a partial last chunk is kept; the inner loop ends at kStrands for that one.
    b->chunks.resize((kStrands + size - 1) / size);
    parallelRange(
        0, b->chunks.size(),
        [&](std::size_t c) {
            auto chunk = std::make_shared<BindingChunk>();
            // Starts with 0 and gets the running row count after each strand, so strand i of the
            // chunk owns rows rowStart[i] up to rowStart[i + 1].
            chunk->rowStart.push_back(0);
            for (std::size_t s = c * size; s < std::min<std::size_t>(kStrands, (c + 1) * size); ++s) {
                for (uint32_t r = 0; r < kRows; ++r) {
                    chunk->guides16.push_back(static_cast<uint16_t>(sc.rowGuide[kRows * s + r]));
                    // A salt of 1 flips the lowest bit of each code. The two bindings then differ
                    // in every weight, though by only 1/65536.
                    chunk->weights.push_back(static_cast<uint16_t>(sc.rowCode[kRows * s + r] ^ salt));
                }
                chunk->rowStart.push_back(static_cast<uint32_t>(chunk->weights.size()));
                chunk->nearestSq.push_back(0.01f);
                chunk->bound.push_back(1);
            }
            // The vector already has its final size and each task fills its own slot, so no lock
            // is needed.
            b->chunks[c] = std::move(chunk);
        },
        1);
    return b;
}

// A new binding each evaluation (no chunk shared): the whole upload.
void BM_BindingUpload(benchmark::State& state) {
    const Scene& sc = plainOf(true, false);
    static std::shared_ptr<const StrandSet> strands = [] {
        auto set = std::make_shared<StrandSet>();
        // Two points a strand are enough here, since the loop only prepares the stage and never
        // runs it.
        const std::vector<Vec3f> line = {Vec3f(0, 0, 0), Vec3f(0, 1, 0)};
        for (uint32_t s = 0; s < kStrands; ++s) set->addStrand(s, line);
        return std::shared_ptr<const StrandSet>(set);
    }();
    auto engine = makeCpuLookEngine();
    engine->uploadStrands(strands, nullptr);
    // Two bindings with separate chunks, used in turn, so that no evaluation finds the chunks of
    // the one before.
    std::shared_ptr<Binding> bindings[2] = {bindingOf(sc, 0), bindingOf(sc, 1)};
    auto rows = std::make_shared<InterpolateGuideRows>();
    StagePlan plan;
    Stage stage;
    stage.kind = StageKind::Interpolate;
    plan.stages = {stage};
    plan.inputs.resize(1);
    // Both inputs share the same guide rows, so the binding is all that changes between
    // evaluations.
    auto inputsOf = [&](int k) {
        auto st = std::make_shared<InterpolateState>();
        st->binding = bindings[k];
        auto in = std::make_shared<InterpolateInputs>();
        in->state = st;
        in->guideRows = rows;
        return in;
    };
    std::shared_ptr<InterpolateInputs> inputs[2] = {inputsOf(0), inputsOf(1)};
    // The untimed first preparation uses binding 1 because the loop starts with binding 0. The
    // first timed pass therefore already meets a changed binding.
    plan.inputs[0].interpolate = inputs[1];
    engine->prepareRun(plan, false);
    double best = 1e30;
    int k = 0;
    for (auto _ : state) {
        plan.inputs[0].interpolate = inputs[k];
        best = std::min(best, secondsOf([&] { engine->prepareRun(plan, false); }));
        // Switches between 0 and 1 for the next pass.
        k ^= 1;
    }
    // Two header words and 13 records make 60 bytes a strand, or 62914560 bytes at the default
    // side.
    const uint64_t bytes = (2ull + kRows) * 4 * kStrands;
    const double copy = quorvane::bench::memcpySeconds(bytes);
    state.counters["upload_ms"] = best * 1e3;
    state.counters["memcpy_ms"] = copy * 1e3;
    state.counters["x_memcpy"] = best / copy;
    state.counters["MB"] = bytes / 1e6;
}
// An even count, so each of the two bindings is uploaded three times.
BENCHMARK(BM_BindingUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);

}  // namespace

// Reference photos: the camera solve of 100 exact pairs against the same
// linear estimate written plainly (normalise, 12 × 12 normal matrix,
// textbook Jacobi), the orientation field of a 4096² photo on one thread
// and on all against the plain filter bank and a memcpy of its pixels, with
// the peak resident memory of the call, and the spreading of hints (a fully
// painted overlay, or strokes across the picture) at the default radii
// against the plain sample-by-sample walk and a memcpy of the output bytes.

#include "bench_memcpy.h"
#include "hints_plain.h"
#include "orientation_plain.h"
#include "photos/field/orientation_filters.h"
#include "photos/views/hint_directions.h"

#include <quorvane/photos/camera_solve.h>
#include <quorvane/photos/orientation_field.h>
#include <quorvane/foundation/parallel.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace {

using namespace quorvane;

constexpr double kPi = 3.14159265358979323846;

std::vector<CameraPointPair> exactPairs(int count) {
    const CameraPose pose = candidateToPose(lookAtCandidate({5, 10, 60}, {1, 2, -3}, 0.2, 1.0));
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> d(-10.0, 10.0);
    std::vector<CameraPointPair> pairs;
    while (int(pairs.size()) < count) {
        const Vec3d p{1 + d(rng), 2 + d(rng), -3 + d(rng)};
        double u = 0, v = 0;
        if (projectToPhoto(pose, 1500, 1920, 1080, p, u, v)) pairs.push_back({u, v, p.x, p.y, p.z});
    }
    return pairs;
}

// The plain anchor: the direct linear transform's normal matrix and its
// smallest eigenvector by textbook cyclic Jacobi, on bare arrays.
double plainLinearSolve(const std::vector<CameraPointPair>& pairs, double cx, double cy) {
    const std::size_t n = pairs.size();
    double l = 0, h = 0, mx = 0, my = 0, mz = 0;
    for (const CameraPointPair& p : pairs) {
        l += p.u - cx;
        h += p.v - cy;
        mx += p.x;
        my += p.y;
        mz += p.z;
    }
    l /= n, h /= n, mx /= n, my /= n, mz /= n;
    double di = 0, dw = 0;
    for (const CameraPointPair& p : pairs) {
        di += std::hypot(p.u - cx - l, p.v - cy - h);
        dw += std::sqrt((p.x - mx) * (p.x - mx) + (p.y - my) * (p.y - my) + (p.z - mz) * (p.z - mz));
    }
    const double si = std::sqrt(2.0) / (di / n);
    const double sw = std::sqrt(3.0) / (dw / n);
    double a[12][12] = {};
    for (const CameraPointPair& p : pairs) {
        const double xn = si * (p.u - cx - l), yn = si * (p.v - cy - h);
        const double qx = sw * (p.x - mx), qy = sw * (p.y - my), qz = sw * (p.z - mz);
        const double r1[12] = {0, 0, 0, 0, qx, qy, qz, 1, -yn * qx, -yn * qy, -yn * qz, -yn};
        const double r2[12] = {qx, qy, qz, 1, 0, 0, 0, 0, -xn * qx, -xn * qy, -xn * qz, -xn};
        for (int i = 0; i < 12; ++i)
            for (int j = 0; j < 12; ++j) a[i][j] += r1[i] * r1[j] + r2[i] * r2[j];
    }
    double v[12][12] = {};
    for (int i = 0; i < 12; ++i) v[i][i] = 1;
    for (int sweep = 0; sweep < 100; ++sweep) {
        double off = 0;
        for (int p = 0; p < 12; ++p)
            for (int q = p + 1; q < 12; ++q) off += a[p][q] * a[p][q];
        if (off < 1e-30) break;
        for (int p = 0; p < 12; ++p)
            for (int q = p + 1; q < 12; ++q) {
                if (std::fabs(a[p][q]) < 1e-300) continue;
                const double theta = (a[q][q] - a[p][p]) / (2 * a[p][q]);
                const double t = (theta < 0 ? -1.0 : 1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
                const double c = 1 / std::sqrt(t * t + 1), s = t * c;
                for (int k = 0; k < 12; ++k) {
                    const double kp = a[k][p], kq = a[k][q];
                    a[k][p] = kp * c - kq * s;
                    a[k][q] = kp * s + kq * c;
                }
                for (int k = 0; k < 12; ++k) {
                    const double pk = a[p][k], qk = a[q][k];
                    a[p][k] = pk * c - qk * s;
                    a[q][k] = pk * s + qk * c;
                }
                for (int k = 0; k < 12; ++k) {
                    const double kp = v[k][p], kq = v[k][q];
                    v[k][p] = kp * c - kq * s;
                    v[k][q] = kp * s + kq * c;
                }
            }
    }
    int best = 0;
    for (int i = 1; i < 12; ++i)
        if (a[i][i] < a[best][best]) best = i;
    return v[11][best];
}

void BM_SolveCamera100ExactPairs(benchmark::State& state) {
    const std::vector<CameraPointPair> pairs = exactPairs(100);
    CameraSolveOptions o;
    o.width = 1920;
    o.height = 1080;
    double solveSeconds = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        CameraSolveResult r = solveCamera(pairs, o);
        solveSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (!r.ok) state.SkipWithError(r.error.c_str());
        benchmark::DoNotOptimize(r);
    }
    const int reps = 200;
    const auto t0 = std::chrono::steady_clock::now();
    double sink = 0.0;
    for (int i = 0; i < reps; ++i) sink += plainLinearSolve(pairs, 960.0, 540.0);
    benchmark::DoNotOptimize(sink);
    const double plain = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / reps;
    state.counters["plain_linear_us"] = plain * 1e6;
    state.counters["solve_over_plain_linear"] = solveSeconds / double(state.iterations()) / plain;
}
BENCHMARK(BM_SolveCamera100ExactPairs)->Unit(benchmark::kMillisecond);

// A one-channel w × h photo whose pixel (x, y) is grey(x, y).
template <class Grey>
RefImage greyPhoto(int w, int h, const Grey& grey) {
    RefImage r;
    r.width = w;
    r.height = h;
    r.channels = 1;
    r.pixels.resize(std::size_t(w) * std::size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) r.pixels[std::size_t(y) * std::size_t(w) + std::size_t(x)] = grey(x, y);
    return r;
}

const RefImage& bigStripes() {
    static const RefImage im = greyPhoto(4096, 4096, [](int x, int y) {
        const double t = 30.0 * kPi / 180.0;
        const double across = (y + 0.5) * std::cos(t) - (x + 0.5) * std::sin(t);
        return float(0.5 + 0.5 * std::cos(2 * kPi * across / 4.0));
    });
    return im;
}

// Fnv-1a over the bits of angle, confidence and vectors, as the golden test hashes them.
uint64_t fieldBitsHash(const OrientationField& f) {
    uint64_t h = 1469598103934665603ull;
    for (const std::vector<float>* v : {&f.angle, &f.confidence, &f.vectors})
        for (float x : *v) {
            uint32_t b = 0;
            std::memcpy(&b, &x, 4);
            h = (h ^ b) * 1099511628211ull;
        }
    return h;
}

double residentGiB(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string k;
    while (status >> k) {
        if (k == key) {
            double kb = 0;
            status >> kb;
            return kb / (1024.0 * 1024.0);
        }
        std::getline(status, k);
    }
    return 0.0;
}

// CPU seconds of every thread of the process so far.
double processCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// Restarts the kernel's high-water mark of resident memory at the current size.
void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A hair mask of a quarter the photo's size: an ellipse over most of it.
const RefImage& bigMask() {
    static const RefImage m = greyPhoto(1024, 1024, [](int x, int y) {
        const double u = (x - 540.0) / 430.0, v = (y - 500.0) / 470.0;
        return u * u + v * v <= 1.0 ? 1.0f : 0.0f;
    });
    return m;
}

// The fields of the 4096² stripes, without and with the mask, before any
// faster path; a changed bit fails the run.
constexpr uint64_t kField4096Hash[2] = {0x1e5619dc51211408ull, 0x71d59371ff2fbc0dull};

// Threads: 1, or 0 for all; then without or with the mask. Beside it in the same run: the plain filter bank
// over the same three levels on as many threads, and a memcpy of the pixels.
void BM_OrientationField4096(benchmark::State& state) {
    const RefImage& im = bigStripes();
    const bool masked = state.range(1) != 0;
    if (masked) bigMask();
    const std::size_t before = threadCount();
    setThreadCount(std::size_t(state.range(0)));
    const std::size_t threads = threadCount();
    OrientationFieldSettings s;
    s.orientations = 32;
    s.wavelength = 4.0f;
    s.scales = 3;
    // The plain bank on the same level images (made outside the clock).
    std::vector<RefImage> levels{im};
    for (int l = 1; l < s.scales; ++l) levels.push_back(resampleImage(im, im.width >> l, im.height >> l));
    int R = 0;
    const std::vector<float> bank = plain_orientation::gaborBank(s.orientations, s.wavelength, R);
    std::vector<float> peaks(im.pixels.size());
    // The field and the plain bank take turns, the best of each kept, so a
    // shared machine's load falls on both alike.
    double field = 1e30;
    double plain = 1e30;
    // CPU time too: on a loaded machine it still says how much work each does.
    double fieldCpu = 1e30;
    double plainCpu = 1e30;
    double peakGiB = 0.0;
    uint64_t hash = 0;
    for (auto _ : state) {
        resetPeakResident();
        const double start = residentGiB("VmRSS:");
        double c0 = processCpuSeconds();
        auto t0 = std::chrono::steady_clock::now();
        OrientationField f = orientationField(im, masked ? bigMask() : RefImage{}, s);
        field = std::min(field, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        fieldCpu = std::min(fieldCpu, processCpuSeconds() - c0);
        peakGiB = std::max(peakGiB, residentGiB("VmHWM:") - start);
        hash = fieldBitsHash(f);
        benchmark::DoNotOptimize(f.vectors.data());
        f = OrientationField();
        c0 = processCpuSeconds();
        t0 = std::chrono::steady_clock::now();
        for (const RefImage& level : levels)
            plain_orientation::peakResponses<32>(level.pixels.data(), level.width, level.height, bank, R, peaks.data(),
                                                 unsigned(threads));
        plain = std::min(plain, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        plainCpu = std::min(plainCpu, processCpuSeconds() - c0);
    }
    setThreadCount(before);
    if (kField4096Hash[masked] && hash != kField4096Hash[masked]) state.SkipWithError("the field's bits changed");

    // Same bits: the plain bank's peaks of the coarsest level against the engine's own responses.
    {
        const RefImage& last = levels.back();
        plain_orientation::peakResponses<32>(last.pixels.data(), last.width, last.height, bank, R, peaks.data(),
                                             unsigned(threads));
        const std::vector<float> r =
            gaborResponses(last, std::vector<uint8_t>(last.pixels.size(), 1), s.orientations, s.wavelength);
        for (std::size_t p = 0; p < last.pixels.size(); ++p)
            if (*std::max_element(r.begin() + std::ptrdiff_t(p * 32), r.begin() + std::ptrdiff_t(p * 32 + 32)) !=
                peaks[p]) {
                state.SkipWithError("the plain bank's bits differ from the engine's");
                break;
            }
    }
    const double pixelBytes = double(im.pixels.size() * sizeof(float));
    const double copy = bench::memcpySeconds(uint64_t(pixelBytes));
    const double outputBytes = 4.0 * pixelBytes;
    state.counters["threads"] = double(threads);
    state.counters["plain_bank_s"] = plain;
    state.counters["over_plain_bank"] = field / plain;
    state.counters["cpu_over_plain_bank"] = fieldCpu / plainCpu;
    state.counters["over_memcpy_of_pixels"] = field / copy;
    state.counters["peak_GiB"] = peakGiB;
    state.counters["peak_over_pixels"] = peakGiB * 1073741824.0 / pixelBytes;
    state.counters["peak_beyond_output_over_pixels"] = (peakGiB * 1073741824.0 - outputBytes) / pixelBytes;
    char label[32];
    std::snprintf(label, sizeof label, "bits %016llx", (unsigned long long)hash);
    state.SetLabel(label);
}
BENCHMARK(BM_OrientationField4096)->Args({0, 0})->Args({0, 1})->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_OrientationField4096)->Args({1, 0})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// side² pixels; kind 0: every pixel painted, the way turning across the
// picture; kind 1: 400 directed strokes across it at slopes that step.
std::vector<HintSample> benchHints(int32_t side, int kind) {
    std::vector<HintSample> samples;
    if (kind == 0) {
        for (int32_t y = 0; y < side; ++y)
            for (int32_t x = 0; x < side; ++x) {
                const double t = 3.0 * double(x + y) / double(side);
                samples.push_back({float(x) + 0.5f, float(y) + 0.5f, float(std::cos(t)), float(std::sin(t)), 1});
            }
        return samples;
    }
    ReferenceView view;
    for (int i = 0; i < 400; ++i) {
        const float y0 = float(side) * float(i) / 400.0f, y1 = float(side) * float((i * 7) % 400) / 400.0f;
        view.hints.push_back({{{{-0.1f * float(side), y0}}, {{1.1f * float(side), y1}}}, true});
    }
    return hintSamples(view, 1.0f, side, side, 0.08f * 0.5f * float(side));
}

void BM_ApplyHints(benchmark::State& state) {
    const int32_t side = int32_t(state.range(0));
    const int kind = int(state.range(1));
    const std::vector<HintSample> samples = benchHints(side, kind);
    const float a = 0.08f * 0.5f * float(side), b = 0.025f * 0.5f * float(side);
    PreparedView view;
    view.width = view.height = side;
    auto field = std::make_shared<OrientationField>();
    field->width = field->height = side;
    field->vectors.assign(2 * std::size_t(side) * std::size_t(side), 0.0f);
    for (std::size_t i = 0; i < field->vectors.size(); i += 2) field->vectors[i] = 1.0f;
    const std::shared_ptr<const OrientationField> given = field;
    double spread = 1e30;
    for (auto _ : state) {
        view.field = given;
        const auto t0 = std::chrono::steady_clock::now();
        applyHints(view, samples, a, b);
        spread = std::min(spread, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        benchmark::DoNotOptimize(view.hintDirections.data());
    }
    std::vector<plain_hints::Sample> bare;
    for (const HintSample& s : samples) bare.push_back({s.x, s.y, s.dx, s.dy, s.directed});
    std::vector<float> vectors = given->vectors, directions(3 * std::size_t(side) * std::size_t(side));
    const auto t0 = std::chrono::steady_clock::now();
    plain_hints::spread(bare.data(), bare.size(), side, side, a, b, vectors.data(), directions.data());
    const double plain = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (vectors.size() != view.field->vectors.size() ||
        std::memcmp(vectors.data(), view.field->vectors.data(), vectors.size() * sizeof(float)) != 0 ||
        directions.size() != view.hintDirections.size() ||
        std::memcmp(directions.data(), view.hintDirections.data(), directions.size() * sizeof(float)) != 0)
        state.SkipWithError("the plain walk's bits differ from the engine's");
    const double outputBytes = double((vectors.size() + directions.size()) * sizeof(float));
    const double copy = bench::memcpySeconds(uint64_t(outputBytes));
    state.counters["samples"] = double(samples.size());
    state.counters["plain_walk_s"] = plain;
    state.counters["over_plain_walk"] = spread / plain;
    state.counters["over_memcpy_of_output"] = spread / copy;
}
// A fully painted and a stroked 384² view; the plain walk of the painted one
// takes some seconds.
BENCHMARK(BM_ApplyHints)->Args({384, 0})->Args({384, 1})->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

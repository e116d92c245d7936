// Guides from reference photos: the whole run (two 768² striped photos of a
// sphere head, 300 roots) on one thread and on all, beside the view
// preparation alone; and the camera line-up of 30 landmark pairs with its
// disagreement search, beside the one camera solve it starts from; and a
// memcpy of the photos' bytes. All in one run: compare the times directly.

#include "bench_memcpy.h"
#include "photos/reference_test_support.h"

#include <quorvane/photos/camera_solve.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/photos/reference_guides.h>
#include <quorvane/photos/reference_overlays.h>

#include <benchmark/benchmark.h>

#include <random>

namespace {

using namespace quorvane;

// Built on the first call and then shared, so the guide run and the view preparation work on the
// same mesh.
const ScalpMesh& head() {
    static const ScalpMesh mesh = test::sphereScalp(1.0f, 48, 96);
    return mesh;
}

// Side 0 keeps the front camera; side 1 moves it to x = 5 and overwrites four rotation entries to
// look along the x axis, leaving the others as Mat3d() sets them. Both sides get the same stripes
// and mask.
ReferenceView headView(int side) {
    constexpr int32_t size = 768;
    ReferenceView view;
    view.camera = test::frontCamera(size * 0.8, size, size);
    if (side == 1) {
        view.camera.rotation = Mat3d();
        view.camera.rotation.m[0] = 0.0;
        view.camera.rotation.m[2] = 1.0;
        view.camera.rotation.m[6] = -1.0;
        view.camera.rotation.m[8] = 0.0;
        view.camera.position = {5.0, 0.0, 0.0};
    }
    view.image = test::stripedImage(size, size, 6.0f);
    view.mask = test::filledImage(size, size, 1, 0.0f);
    // The mask is sized from the projection: a focal length of 614.4 pixels at distance 5 shows a
    // radius of 1 as 122 whole pixels, and the margin of 12 makes r 134 around the centre c = 384.
    const int32_t c = size / 2, r = int32_t(size * 0.8 / 5.0) + 12;
    // The masked block runs further down than up, and the clamp keeps it inside the picture: 384 +
    // 3 * 134 is 786, past the last row, so y stops at 767.
    for (int32_t y = c - r; y < std::min(c + 3 * r, size); ++y)
        for (int32_t x = c - r; x < c + r; ++x) view.mask.pixels[std::size_t(y * size + x)] = 1.0f;
    return view;
}

const std::vector<ReferenceView>& views() {
    static const std::vector<ReferenceView> v = {headView(0), headView(1)};
    return v;
}

// Both timed benchmarks take these same settings, so the preparation can be set against the whole
// run.
ReferenceGuideSettings settings() {
    ReferenceGuideSettings s;
    s.crop_to_subject = false;
    return s;
}

void BM_GuidesFromReference(benchmark::State& state) {
    // The thread count outlives this function, so it is put back after the loop for the benchmarks
    // that follow.
    const std::size_t before = threadCount();
    setThreadCount(std::size_t(state.range(0)));
    std::size_t guides = 0;
    for (auto _ : state) guides = guidesFromReference(head(), views(), settings()).guides.size();
    setThreadCount(before);
    state.counters["guides"] = double(guides);
}
// Argument 0 asks for all threads. Real time is reported because the calling thread's CPU time
// would miss work done on other threads.
BENCHMARK(BM_GuidesFromReference)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PrepareReferenceViews(benchmark::State& state) {
    const std::size_t before = threadCount();
    setThreadCount(std::size_t(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(prepareReferenceViews(head(), views(), settings(), scalpDiagonal(head())));
    setThreadCount(before);
}
BENCHMARK(BM_PrepareReferenceViews)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The anchor: a memcpy of the photos' and masks' float bytes.
void BM_MemcpyOfTheViews(benchmark::State& state) {
    uint64_t bytes = 0;
    // Four bytes per float, over the images and masks of both views.
    for (const ReferenceView& v : views()) bytes += 4 * (v.image.pixels.size() + v.mask.pixels.size());
    // The reported time is what the helper returns, so summing the sizes above stays out of it.
    for (auto _ : state) state.SetIterationTime(bench::memcpySeconds(bytes));
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_MemcpyOfTheViews)->UseManualTime()->Unit(benchmark::kMillisecond);

std::vector<CameraPointPair> landmarkPairs() {
    const CameraPose pose = candidateToPose(lookAtCandidate({5, 10, 60}, {1, 2, -3}, 0.2, 1.0));
    // The fixed seed gives the line-up and the single solve the same pairs.
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> d(-10.0, 10.0), noise(-0.5, 0.5);
    std::vector<CameraPointPair> pairs;
    while (pairs.size() < 30) {
        const Vec3d p{1 + d(rng), 2 + d(rng), -3 + d(rng)};
        double u = 0, v = 0;
        // A point that does not project is dropped and another drawn, so the loop ends with
        // exactly 30 pairs. The braces below fix the order of the two noise draws, u before v.
        if (projectToPhoto(pose, 1500, 1920, 1080, p, u, v))
            pairs.push_back({u + noise(rng), v + noise(rng), p.x, p.y, p.z});
    }
    // Sixty pixels is 120 times the largest noise on a coordinate, so this pair stands clearly
    // apart from the other 29.
    pairs[7].u += 60.0;  // one landmark placed on the wrong feature
    return pairs;
}

void BM_LineUpCamera(benchmark::State& state) {
    ReferencePhotoEditor editor;
    // Each pair adds one landmark per side in the same step, so the nth OLD marker (a pixel, z
    // unused) belongs to the nth NEW marker (a point in space).
    for (const CameraPointPair& p : landmarkPairs()) {
        editor.addLandmark(MarkerSide::OLD, MarkerPoint(Vec3f(float(p.u), float(p.v), 0.0f)));
        editor.addLandmark(MarkerSide::NEW, MarkerPoint(Vec3f(float(p.x), float(p.y), float(p.z))));
    }
    int bad = 0;
    for (auto _ : state) {
        // The picture size and focal length repeat those landmarkPairs() projected with; change
        // them together.
        const LandmarkLineUp r = lineUpCamera(editor, 1920, 1080, 1500, false, std::nullopt, true);
        bad = int(std::count(r.bad.begin(), r.bad.end(), true));
    }
    state.counters["bad"] = bad;
}
BENCHMARK(BM_LineUpCamera)->Unit(benchmark::kMillisecond);

void BM_SolveCameraOnce(benchmark::State& state) {
    // The misplaced pair is still among these, so the single solve works on the same data as the
    // line-up.
    const std::vector<CameraPointPair> pairs = landmarkPairs();
    CameraSolveOptions options;
    options.width = 1920;
    options.height = 1080;
    options.focalPx = 1500;
    for (auto _ : state) benchmark::DoNotOptimize(solveCamera(pairs, options));
}
BENCHMARK(BM_SolveCameraOnce)->Unit(benchmark::kMillisecond);

}  // namespace

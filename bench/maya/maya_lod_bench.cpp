// The viewport's level items after a camera move, over 1M strands of 16
// points in clumps of 100: updateLodItems (plan, 33 index buffers through the
// stand-in's staging, 34 slots bound) against the engine's plan plus
// writeSegmentIndices alone, a plain loop writing the same segment pairs and
// a parallel memcpy of the index bytes, all in the same run.

#include "bench_memcpy.h"
#include "clumped_strands.h"

#include "groom_subscene_override.h"
#include "item_catalogue.h"
#include "shape_types.h"

#include <maya/MFrameContext.h>
#include <maya/MSubSceneContainer.h>
#include <mayastandin/scene.h>

#include <quorvane/display/display.h>
#include <quorvane/display/strand_lod.h>
#include <quorvane/foundation/strand_set.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <vector>

namespace {

using namespace quorvane;
using namespace quorvane::maya;

constexpr int kHeight = 1080;
constexpr float kFocalPixels = 1500.0f;
// Two eyes on the same axis, 20 units apart. Each pass switches between them, so the view differs
// from the previous one every time.
const Vec3f kEyes[2] = {Vec3f(25, 1, 40), Vec3f(25, 1, 60)};

// One set for the whole file, built on first use, so all benchmarks plan over identical strands.
const std::shared_ptr<const StrandSet>& strands() {
    static const std::shared_ptr<const StrandSet> s = quorvane::bench::makeClumpedStrands(0.0f);
    return s;
}

// A perspective view from `eye` down -z with kFocalPixels of focal length.
void lookFrom(MHWRender::MFrameContext& frame, const Vec3f& eye) {
    MMatrix view, projection;
    // Maya multiplies row vectors, so the translation belongs in the last row.
    view[3][0] = -eye.x;
    view[3][1] = -eye.y;
    view[3][2] = -eye.z;
    // 2 * 1500 / 1080 = 2.78: an offset of 1 at depth 1 maps to 2.78, and half the height, 540
    // pixels, turns that back into 1500 pixels.
    projection[0][0] = projection[1][1] = 2.0 * kFocalPixels / kHeight;
    projection[2][2] = -1.0;
    // Makes w the distance d in front of the eye. With the -0.2 below, depth is (d - 0.2) / d,
    // which is -1 at d = 0.1 and nears 1 far away, so there is no far plane.
    projection[2][3] = -1.0;
    projection[3][2] = -0.2;
    // A new MMatrix is the identity, so this 1 has to be cleared or w would be off by one.
    projection[3][3] = 0.0;
    frame.standinSetViewport(0, 0, 1920, kHeight);
    frame.standinSetView(view, projection);
}

// Describes the same eye, direction and focal length that lookFrom gives the frame context, so the
// engine runs plan for the views the viewport sees. The strands must be set first, because the key
// takes the groom's center from `lod`.
LodViewKey keyOf(const ClumpLod& lod, int which) {
    return lodViewKey(kEyes[which], Vec3f(0, 0, -1), kFocalPixels, false, lod.groomCenter(), lod.groomCenter(),
                      INT32_MIN, INT32_MIN);
}

uint64_t indexBytes(const ClumpLodPlan& p) {
    uint64_t n = 0;
    // A segment is two 4-byte indices, so a whole strand of 16 points takes 15 * 8 = 120 bytes.
    for (uint64_t c : p.segmentCounts) n += 2 * c * sizeof(uint32_t);
    return n;
}

void BM_UpdateLodItemsAfterCameraMove(benchmark::State& state) {
    mayastandin::reset();
    quorvane::maya::testing::registerShapeTypes();
    MObject node = mayastandin::createGroom("groom1").shape;
    auto override_ = std::make_unique<GroomSubSceneOverride>(node);
    MHWRender::MSubSceneContainer container;
    MHWRender::MFrameContext frames[2];
    lookFrom(frames[0], kEyes[0]);
    lookFrom(frames[1], kEyes[1]);
    auto geometry = std::make_shared<DisplayGeometry>();
    geometry->lines = makeStrandLines(strands(), nullptr, false, nullptr);
    const float white[4] = {1, 1, 1, 1};
    // The strands item and its lines have to be in place before the level items are updated from
    // them.
    override_->updateItem(container, kStrandsItem, white, 1, geometry, 1.0f, nullptr);
    override_->keepStrandLines(geometry->lines);
    // An untimed first update from eye 0 takes the one-time setup out of the loop. The loop flips
    // to eye 1 first, so even its first pass is a real camera move.
    override_->updateLodItems(container, frames[0]);
    int which = 0;
    double selectMs = 0.0, indicesMs = 0.0;
    for (auto _ : state) {
        which ^= 1;
        override_->updateLodItems(container, frames[which]);
        // Read right after each update and summed here; the counters below divide by the
        // iterations to give a mean per move.
        selectMs += viewportCounters().lod.selectMs;
        indicesMs += viewportCounters().lod.indicesMs;
    }
    const LodStats& s = viewportCounters().lod;
    state.counters["on"] = s.on;
    state.counters["items"] = double(s.items);
    state.counters["drawn"] = double(s.drawnStrands);
    state.counters["indexMB"] = s.megabytes;
    state.counters["planMs"] = selectMs / double(state.iterations());
    state.counters["indicesMs"] = indicesMs / double(state.iterations());
    // The override goes first, then the container, then the scene, so nothing is torn down while a
    // later one still uses it.
    override_.reset();
    container.clear();
    mayastandin::reset();
}

// The engine alone: the same two keys planned in turn and every buffer
// written into memory allocated once for the larger of the two plans.
void BM_PlanAndWriteSegmentIndices(benchmark::State& state) {
    ClumpLod lod;
    lod.setStrands(strands(), "clumpId");
    std::array<uint64_t, kLodBuffers> most{};
    for (int which = 0; which < 2; ++which) {
        const ClumpLodPlan& p = lod.plan(keyOf(lod, which), ClumpLodSettings());
        // The maximum is taken buffer by buffer, since the nearer view need not have the larger
        // count in each of them.
        for (int j = 0; j < kLodBuffers; ++j) most[size_t(j)] = std::max(most[size_t(j)], p.segmentCounts[size_t(j)]);
    }
    std::vector<std::unique_ptr<uint32_t[]>> out;
    // The extra element keeps an empty buffer from being a zero-length array. Plain new leaves the
    // memory unfilled, so only the index writes touch it.
    for (uint64_t n : most) out.emplace_back(new uint32_t[2 * n + 1]);
    int which = 0;
    uint64_t bytes = 0;
    double planMs = 0.0;
    for (auto _ : state) {
        which ^= 1;
        // Times the plan on its own for planMs; it remains part of the pass's total as well.
        const auto start = std::chrono::steady_clock::now();
        const ClumpLodPlan& p = lod.plan(keyOf(lod, which), ClumpLodSettings());
        planMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        for (int j = 0; j < kLodBuffers; ++j) {
            // Buffers 0 to 31 pass their own number and false; buffer 32 is the special one,
            // passed as 0 with true. The length counts indices, two per segment.
            lod.writeSegmentIndices(j == 32 ? 0 : j, j == 32, out[size_t(j)].get(), 2 * p.segmentCounts[size_t(j)]);
        }
        bytes = indexBytes(p);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["indexMB"] = double(bytes) / 1e6;
    state.counters["planMs"] = planMs / double(state.iterations());
}

// Plain anchor: the segment pairs of each level's strands of the two plans
// in turn, from plain offset arrays into memory made once, and a parallel
// memcpy of the same bytes.
struct PlainLevels {
    // Everything the two plain anchors need, held apart from the engine so their loops make no
    // engine calls. The arrays of two are indexed by eye, like kEyes.
    std::vector<uint64_t> offsets;
    std::vector<std::vector<uint32_t>> levelStrands[2];
    uint64_t bytes[2] = {0, 0};
};

const PlainLevels& plainLevels() {
    static const PlainLevels levels = [] {
        PlainLevels l;
        ClumpLod lod;
        lod.setStrands(strands(), "clumpId");
        l.offsets = strands()->offsets();
        for (int which = 0; which < 2; ++which) {
            const ClumpLodPlan& p = lod.plan(keyOf(lod, which), ClumpLodSettings());
            // Copied out, because `lod` and its plans end with this lambda.
            for (const auto& level : p.levelStrands) l.levelStrands[which].push_back(level);
            l.bytes[which] = indexBytes(p);
        }
        return l;
    }();
    return levels;
}

void BM_PlainSegmentPairsAnchor(benchmark::State& state) {
    const PlainLevels& l = plainLevels();
    // Sized for the larger plan, so neither view makes it grow.
    std::vector<uint32_t> out(std::max(l.bytes[0], l.bytes[1]) / sizeof(uint32_t) + 1);
    int which = 0;
    for (auto _ : state) {
        which ^= 1;
        uint32_t* o = out.data();
        for (const std::vector<uint32_t>& level : l.levelStrands[which]) {
            for (uint32_t s : level) {
                // The test on p + 1 stops one point early: a strand at 32 to 47 gives (32, 33) up
                // to (46, 47), 15 pairs, and never joins the next strand. A strand of one point
                // gives none.
                for (uint64_t p = l.offsets[s]; p + 1 < l.offsets[s + 1]; ++p) {
                    *o++ = uint32_t(p);
                    *o++ = uint32_t(p + 1);
                }
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
    // `which` still names the view of the last pass, so this is that view's size and not a mean.
    state.counters["indexMB"] = double(l.bytes[which]) / 1e6;
}

void BM_IndexBytesMemcpyAnchor(benchmark::State& state) {
    const PlainLevels& l = plainLevels();
    const uint64_t most = std::max(l.bytes[0], l.bytes[1]);
    // Filling both arrays touches their pages before the loop, which keeps first-use page faults
    // out of the copy's time.
    std::vector<uint8_t> from(most, 1), to(most, 0);
    int which = 0;
    for (auto _ : state) {
        which ^= 1;
        quorvane::bench::parallelMemcpy(to.data(), from.data(), l.bytes[which]);
        benchmark::DoNotOptimize(to.data());
    }
    state.counters["indexMB"] = double(l.bytes[which]) / 1e6;
}

// What the stand-in adds: acquiring (it zero-fills its staging) and
// committing index buffers of the plan's sizes, nothing written.
void BM_StandinIndexStaging(benchmark::State& state) {
    ClumpLod lod;
    lod.setStrands(strands(), "clumpId");
    std::array<uint64_t, kLodBuffers> counts[2];
    // Only the counts are kept, so the loop does no planning.
    for (int which = 0; which < 2; ++which)
        counts[which] = lod.plan(keyOf(lod, which), ClumpLodSettings()).segmentCounts;
    std::vector<std::unique_ptr<MHWRender::MIndexBuffer>> buffers;
    for (int j = 0; j < kLodBuffers; ++j) {
        buffers.push_back(std::make_unique<MHWRender::MIndexBuffer>(MHWRender::MGeometry::kUnsignedInt32));
    }
    int which = 0;
    for (auto _ : state) {
        which ^= 1;
        for (int j = 0; j < kLodBuffers; ++j) {
            const uint64_t n = counts[which][size_t(j)];
            // A level without segments has nothing to stage and is passed over.
            if (n == 0) continue;
            void* data = buffers[size_t(j)]->acquire(unsigned(2 * n), true);
            benchmark::DoNotOptimize(data);
            buffers[size_t(j)]->commit(data);
        }
    }
}

// Wall time, because parallel work such as the memcpy's would be missing from the main thread's
// CPU time.
BENCHMARK(BM_UpdateLodItemsAfterCameraMove)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlanAndWriteSegmentIndices)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StandinIndexStaging)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainSegmentPairsAnchor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IndexBytesMemcpyAnchor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

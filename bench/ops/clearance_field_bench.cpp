// Interpolate's clearance walk over 1M strands of 16 points, asking the
// scalp's distance field through the host as the CPU look engine does: on a
// new field (cold, filled as the walk asks) and on a filled one (warm), on
// the head patch and on the two-triangle square. Anchors in the same run: the
// same walk asking a plain height table of the skin, and a parallel memcpy
// of the output positions. The walks on the field ask it through the
// collider's query or, as the Clearance kernel does, straight through its
// field push; their labels carry the hash of the lifted positions.

#include <quorvane/graph/builtin_registration.h>
#include <quorvane/collision/collision_surface.h>
#include <quorvane/collision/distance_field.h>
#include <quorvane/collision/distance_field_cache.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/guides/guide.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/growth/interpolate_clearance.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include "bench_memcpy.h"
#include "bench_meshes.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

using namespace quorvane;

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// The growth benchmark's scenes: the head patch under a 71 x 71 guide
// lattice, and the 100 x 100 square of two triangles under 100 x 50 guides.
struct Scene {
    // Shared with the distance fields made for the scene, which are built on this mesh.
    std::shared_ptr<const ScalpMesh> scalp;
    ClearanceSettings settings;
    std::vector<Vec3f> points;  // 16 a strand, as Interpolate leaves them before clearance
    // The point array holds exactly 16 times this many entries, and strand i starts at 16 * i; the
    // walks index by that rule.
    std::size_t strands = 0;
};

// Defaults go in before the caller sets parameters of its own, so an override such as density is
// not undone. The type must already be registered with the given registry.
std::unique_ptr<Operator> make(const OperatorRegistry& registry, const std::string& type) {
    auto op = registry.create(type);
    op->applyDefaults();
    return op;
}

// Builds the skin, plants guides on it, scatters roots and interpolates strands between the
// guides. Scene 0 is the head patch and any other value the square. Both aim at about a million
// strands: 1e6 over the patch's area, or 100 a unit over 100 * 100 units.
Scene makeScene(int which) {
    Scene s;
    float side = 20.0f;
    int columns = 71, rows = 71;
    double density = 0.0;
    if (which == 0) {
        s.scalp = std::make_shared<const ScalpMesh>(quorvane::bench::headPatch());
        density = 1e6 / s.scalp->totalArea;
    } else {
        side = 100.0f;
        columns = 100;
        rows = 50;
        auto m = std::make_shared<ScalpMesh>(std::vector<Vec3f>{{0, 0, 0}, {side, 0, 0}, {side, side, 0}, {0, side, 0}},
                                             std::vector<ScalpMesh::Triangle>{{0, 1, 2}, {0, 2, 3}});
        // Six entries, three a triangle, in the order of the triangle's corners; the two corners
        // on the shared diagonal therefore appear twice with equal values.
        m->setCornerUvs({{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}});
        s.scalp = m;
        density = 100.0;
    }
    auto set = std::make_shared<GuideSet>();
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x) {
            // Guides aim at the middles of the lattice cells, so none sits on the border: with
            // side 20 and 71 columns, x runs from about 0.14 to 19.86. The closest point on the
            // skin then becomes the root.
            const Vec3f at((x + 0.5f) * side / columns, (y + 0.5f) * side / rows, 0.0f);
            const SurfacePoint hit = s.scalp->closestPoint(at);
            std::vector<Vec3f> points;
            for (int j = 0; j < 16; ++j) {
                const float t = j / 15.0f;
                points.push_back(hit.position + hit.normal * (3.0f * t) + Vec3f(0.2f * t * t, 0.1f * t, 0.0f));
            }
            // Numbers start at 1 and run along the rows, so each guide has its own.
            Guide& g = set->addGuide(static_cast<uint64_t>(1 + x + columns * y), std::move(points));
            g.root = hit.root;
        }
    OperatorRegistry registry;
    registerScatterOperator(registry);
    registerInterpolateOperator(registry);
    EvalContext context;
    // 15 segments give the 16 points a strand that the walk and its indexing count on.
    context.strandSegments = 15;
    auto scatter = make(registry, "Scatter");
    scatter->params().set("density", ParamValue{density});
    NodeValue roots = scatter->evaluate(context, {NodeValue{s.scalp}});
    auto interpolate = make(registry, "Interpolate");
    // Clearance is switched off here so that the walks get points that have not been lifted yet;
    // otherwise little would be left for them to do.
    interpolate->params().set("keepClearance", ParamValue{false});
    NodeValue grown = interpolate->evaluate(context, {roots, NodeValue{set}, NodeValue{s.scalp}});
    const std::shared_ptr<const StrandSet> out = strandsFromValue(&grown);
    s.strands = out->strandCount();
    s.points.assign(out->positions().begin(), out->positions().end());
    s.settings = clearanceSettings(s.scalp.get());
    return s;
}

// Builds a scene on first request and keeps it. The pointers keep each scene at a fixed address,
// which walkAll relies on to tell the two apart. Only 0 and 1 are valid.
const Scene& scene(int which) {
    static std::vector<std::unique_ptr<Scene>> scenes(2);
    if (!scenes[which]) scenes[which] = std::make_unique<Scene>(makeScene(which));
    return *scenes[which];
}

// A new field for the scene, as Interpolate's collider would make it on a
// new scalp object.
std::shared_ptr<const InterpolateClearance> newClearance(const Scene& s) {
    const ClearanceSettings& c = s.settings;
    // The padding is the coarse step in whole cells, rounded up, plus four: a step of 2.5 cells
    // gives 3 + 4 = 7.
    const int32_t pad = static_cast<int32_t>(std::ceil(c.coarseStep / c.cell)) + 4;
    auto surface = std::make_shared<CollisionSurface>();
    surface->mesh = s.scalp;
    surface->field = std::make_shared<const MeshDistanceField>(s.scalp, c.cell, detail::distanceFieldBand(c.band), pad);
    auto clearance = std::make_shared<InterpolateClearance>();
    clearance->offset = c.offset;
    clearance->reach = c.reach;
    clearance->band = c.band;
    clearance->gridStep = c.gridStep;
    clearance->hostMode = true;
    clearance->scalp = s.scalp;
    clearance->collider = surface;
    return clearance;
}

float len3(const Vec3f& v) { return std::sqrt(dot(v, v)); }

// Moves p along the line from prev until it is the wanted distance away: from the origin, (0, 0,
// 2) with a wanted length of 1 becomes (0, 0, 1). When the two points coincide there is no
// direction to follow, and p comes back unchanged; the negated test catches a NaN length too.
Vec3f keepLength(const Vec3f& prev, const Vec3f& p, float wanted) {
    const Vec3f d = p - prev;
    const float L = len3(d);
    if (!(L > 0.0f)) return p;
    return prev + d * (wanted / L);
}

// The Clearance kernel's walk of one strand (influence 1): lifts, keeps each
// segment's length, eases back, and asks the skin only where the probe of the
// last ask does not prove the point clear. `Ask` is (p, probe, delta) -> 0/1.
template <typename Ask>
uint32_t walk(const ClearanceSettings& c, const Vec3f* in, Vec3f* out, Ask&& ask) {
    const float target = c.offset, searchRadius = c.band, ease = c.coarseStep;
    // known keeps the probe of a point's first ask, which later points may reuse; again takes the
    // probes of repeated asks, so that known always belongs to the anchor.
    float known[2] = {-kInf, 0.0f}, again[2] = {-kInf, 0.0f};
    // at is the previous point as written and came0 the same point as it came in; their difference
    // is the lift carried on to the next point.
    Vec3f at = in[0], came0 = at, anchor;
    out[0] = in[0];
    bool moved = false, knows = false;
    uint32_t asks = 0;
    for (int m = 1; m < 16; ++m) {
        const Vec3f cm = in[m];
        const float wanted = len3(cm - came0);
        Vec3f p = cm;
        if (moved) {
            const Vec3f way = cm - came0;
            const Vec3f off = at - came0;
            const float way2 = dot(way, way);
            // Splits the carried lift into a part along the incoming segment, kept whole, and a
            // part across it, which fades. With ease 0.1 and a segment of 0.1, keep is 0.5, so a
            // sideways lift of 0.1 becomes 0.05 before the length is restored. A repeated input
            // point has no direction; its share is 0, and it lands on the previous output point.
            const float share = way2 != 0.0f ? dot(off, way) / way2 : 0.0f;
            const Vec3f along = way * share;
            const Vec3f across = off - along;
            const float spread = ease + wanted;
            const float keep = spread > 0.0f ? ease / spread : 0.0f;
            p = keepLength(at, (cm + along) + across * keep, wanted);
        }
        bool skip = false;
        if (knows) {
            // The distance from the last asked point is enlarged slightly to absorb rounding. With
            // target 0.01 and known[0] 0.05, a step of 0.015 leaves about 0.02 and the ask is
            // skipped; a step of 0.03 leaves less than zero, so this bound no longer proves the
            // point clear.
            const float d = len3(p - anchor) * 1.0001f + target * 0.001f;
            skip = known[0] - 2.0f * d >= target || known[1] - d > searchRadius;
        }
        if (!skip) {
            knows = true;
            const Vec3f base = p;
            // At most four asks a point. Restoring the length after a push can bring the point
            // back towards the skin, so it is asked again. The fourth push is kept as it is,
            // without restoring the length, so clearance wins over length there.
            for (int k = 0; k < 4; ++k) {
                Vec3f delta;
                ++asks;
                if (ask(p, k == 0 ? known : again, delta) != 1) break;
                const Vec3f pushed = p + delta;
                if (k == 3) {
                    p = pushed;
                    break;
                }
                p = keepLength(at, pushed, wanted);
                moved = true;
                // A push makes the stored probe unfit for reuse, so the next point has to ask for
                // itself.
                knows = false;
            }
            anchor = base;
        }
        out[m] = p;
        at = p;
        came0 = cm;
    }
    return asks;
}

// One buffer shared by the walks, the copy benchmark and the label. It only grows, so it may be
// longer than n, and it holds whatever was written last.
std::vector<Vec3f>& output(std::size_t n) {
    static std::vector<Vec3f> out;
    if (out.size() < n) out.assign(n, Vec3f());
    return out;
}

// Strand indices by the Morton key of their roots' cells.
std::vector<uint32_t> cellOrder(const Scene& s) {
    std::vector<std::pair<uint64_t, uint32_t>> keys(s.strands);
    for (std::size_t i = 0; i < s.strands; ++i) {
        const Vec3f& r = s.points[16 * i];
        // Adding 1024 cells before the cast keeps roots with small negative coordinates apart;
        // anything further below is clamped to cell 0.
        const uint32_t x = static_cast<uint32_t>(std::max(r.x / s.settings.cell + 1024.0f, 0.0f));
        const uint32_t y = static_cast<uint32_t>(std::max(r.y / s.settings.cell + 1024.0f, 0.0f));
        uint64_t key = 0;
        // Bits of x go to even places and bits of y to odd ones, so nearby cells tend to get
        // nearby keys: x = 3 and y = 1 give 1 + 4 + 2 = 7.
        for (int b = 0; b < 20; ++b)
            key |= (uint64_t((x >> b) & 1) << (2 * b)) | (uint64_t((y >> b) & 1) << (2 * b + 1));
        // The index as second member settles equal keys, so the order is the same on each run.
        keys[i] = {key, static_cast<uint32_t>(i)};
    }
    std::sort(keys.begin(), keys.end());
    std::vector<uint32_t> order(s.strands);
    for (std::size_t i = 0; i < s.strands; ++i) order[i] = keys[i].second;
    return order;
}

// Read by walkAll, so a benchmark sets it before it walks; the value stays in force until another
// one changes it.
bool gSorted = false;

const std::vector<uint32_t>& sortedOrder(int which) {
    static std::vector<std::vector<uint32_t>> orders(2);
    if (orders[which].empty()) orders[which] = cellOrder(scene(which));
    return orders[which];
}

// All strands in groups of 64 on all cores, each strand asking through its
// own ask from makeAsk (where a walk keeps its state); the asks made.
template <typename MakeAsk>
uint64_t walkAll(const Scene& s, MakeAsk&& makeAsk) {
    const std::vector<uint32_t>* order = gSorted ? &sortedOrder(&s == &scene(0) ? 0 : 1) : nullptr;
    std::vector<Vec3f>& out = output(s.points.size());
    // Rounded up so that a partial group is walked too: 130 strands make 3 groups, the last with 2
    // strands.
    const std::size_t groups = (s.strands + 63) / 64;
    std::vector<uint64_t> asks(groups, 0);
    parallelRange(
        0, groups,
        [&](std::size_t g) {
            uint64_t n = 0;
            for (std::size_t k = 64 * g; k < std::min(s.strands, 64 * g + 64); ++k) {
                // Sorting changes only the order of visits. Input and output both use the strand's
                // own index, so the positions land in the same places either way.
                const std::size_t i = order ? (*order)[k] : k;
                // A new ask for each strand keeps its state from passing between strands or
                // threads, so results don't depend on how groups are shared out.
                auto ask = makeAsk();
                n += walk(s.settings, s.points.data() + 16 * i, out.data() + 16 * i, ask);
            }
            // Each group writes its own slot, so the counts need no lock and are summed after the
            // parallel part.
            asks[g] = n;
        },
        1);
    uint64_t total = 0;
    for (uint64_t n : asks) total += n;
    return total;
}

uint64_t walkField(const Scene& s, const InterpolateClearance& clearance, bool direct) {
    const ClearanceSettings& c = s.settings;
    if (direct)
        return walkAll(s, [&] {
            // The FieldWalk lives in the mutable lambda and so lasts through one strand's asks;
            // the collider way below starts a new cursor for each ask.
            return [&, walk = FieldWalk()](const Vec3f& p, float(&probe)[2], Vec3f& delta) mutable {
                return clearance.fieldPush(p, c.offset, c.reach, c.band, probe, delta, walk);
            };
        });
    return walkAll(s, [&] {
        return [&](const Vec3f& p, float(&probe)[2], Vec3f& delta) {
            CollisionCursor cursor;
            return clearance.colliderPush(p, c.offset, c.reach, c.band, probe, delta, cursor);
        };
    });
}

// The lifted positions' hash, the same for either way of asking.
void positionsLabel(const Scene& s, benchmark::State& state) {
    // Reads the shared buffer, so it has to run after the walk and before anything else writes
    // there. The count seeds the hash, and the order of points and of x, y and z matters.
    const std::vector<Vec3f>& out = output(s.points.size());
    uint64_t h = hash64(s.points.size());
    for (std::size_t k = 0; k < s.points.size(); ++k)
        h = hashCombineFloat(hashCombineFloat(hashCombineFloat(h, out[k].x), out[k].y), out[k].z);
    char text[32];
    std::snprintf(text, sizeof text, "positions %016" PRIx64, h);
    state.SetLabel(text);
}

// What the walk filled: near bricks, sample arrays and computed samples.
void fieldCounts(const MeshDistanceField& field, benchmark::State& state) {
    uint64_t samples = 0;
    for (int64_t b = 0; b < field.blockCount(); ++b) {
        const std::atomic<FieldBrick*>* table = field.blocks[b].bricks;
        // Blocks without a brick table, and bricks without a sample array, hold nothing to count
        // and are passed over.
        if (!table) continue;
        for (int k = 0; k < 64; ++k) {
            const FieldBrick* brick = table[k].load();
            const BrickSamples* values = brick ? brick->samples.load() : nullptr;
            if (!values) continue;
            for (int i = 0; i < 125; ++i) samples += values->values[i].load() != kSampleNotComputed;
        }
    }
    state.counters["near_bricks"] = static_cast<double>(field.nearBricks.load());
    state.counters["sample_arrays"] = static_cast<double>(field.sampleArrays.load());
    state.counters["samples"] = static_cast<double>(samples);
}

// Fills, in parallel, every near brick holding a point of the strands as
// Interpolate leaves them, before the walk asks.
void fillAskedBricks(const Scene& s, const MeshDistanceField& field) {
    parallelRange(
        0, s.points.size(),
        [&](std::size_t k) {
            const std::optional<CellLocation> cell = field.locate(s.points[k]);
            if (!cell || cell->block->far) return;
            const FieldBrick& brick = field.cachedBrick(*cell->block, cell->brickX, cell->brickY, cell->brickZ);
            if (!brick.near) return;
            const BrickSamples* values = brick.samples.load(std::memory_order_acquire);
            // The last of the 125 samples serves as the mark of a filled brick and spares a refill
            // for further points in it. Two threads can both get past this test for one brick, so
            // fillBrick must bear that.
            if (values && values->values[124].load(std::memory_order_acquire) != kSampleNotComputed) return;
            field.fillBrick(brick);
        },
        256);
}

// The second argument has three values: 0 walks in strand order, 1 in sorted order, and 2 fills
// the bricks ahead and then walks in strand order.
void BM_ClearanceCold(benchmark::State& state) {
    const Scene& s = scene(static_cast<int>(state.range(0)));
    gSorted = state.range(1) == 1;
    uint64_t asks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto clearance = newClearance(s);
        state.ResumeTiming();
        // Filling ahead is inside the timed part, so its cost is weighed against what the walk
        // saves.
        if (state.range(1) == 2) fillAskedBricks(s, *clearance->collider->field);
        asks = walkField(s, *clearance, state.range(2) != 0);
        state.PauseTiming();
        fieldCounts(*clearance->collider->field, state);
        // Released while the clock is stopped, so tearing down the field is not measured.
        clearance.reset();
        state.ResumeTiming();
    }
    state.counters["asks"] = static_cast<double>(asks);
    state.counters["memcpy_ms"] = quorvane::bench::memcpySeconds(s.points.size() * sizeof(Vec3f)) * 1e3;
    positionsLabel(s, state);
}
BENCHMARK(BM_ClearanceCold)
    ->ArgsProduct({{0, 1}, {0, 1, 2}, {0, 1}})
    ->ArgNames({"square", "sorted", "direct"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ClearanceWarm(benchmark::State& state) {
    const Scene& s = scene(static_cast<int>(state.range(0)));
    gSorted = state.range(1) != 0;
    const bool direct = state.range(2) != 0;
    auto clearance = newClearance(s);
    // An untimed walk by the same route computes the samples that the timed walks will ask for.
    walkField(s, *clearance, direct);
    uint64_t asks = 0;
    for (auto _ : state) asks = walkField(s, *clearance, direct);
    state.counters["asks"] = static_cast<double>(asks);
    state.counters["memcpy_ms"] = quorvane::bench::memcpySeconds(s.points.size() * sizeof(Vec3f)) * 1e3;
    positionsLabel(s, state);
}
BENCHMARK(BM_ClearanceWarm)
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1}})
    ->ArgNames({"square", "sorted", "direct"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The plain anchor: the same walk asking a dense table of the skin's height
// over the plane (bilinear, the cell size of the field), pushing straight up.
void BM_PlainClearance(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const Scene& s = scene(which);
    // These sides must match the ones in makeScene, or the table would not cover the strands.
    const float side = which == 0 ? 20.0f : 100.0f;
    const float cell = s.settings.cell;
    // Two extra entries leave room for the right and upper neighbours: side 20 with cell 0.5 gives
    // n = 42, positions are clamped to 40, and the neighbour 41 is the last entry.
    const int n = static_cast<int>(side / cell) + 2;
    std::vector<float> table(static_cast<std::size_t>(n) * n);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            table[static_cast<std::size_t>(j) * n + i] =
                which == 0 ? std::sin(i * cell) * std::cos(0.75f * (j * cell)) : 0.0f;
    const ClearanceSettings& c = s.settings;
    uint64_t asks = 0;
    gSorted = false;
    for (auto _ : state)
        asks = walkAll(s, [&] {
            return [&](const Vec3f& p, float(&probe)[2], Vec3f& delta) -> uint32_t {
                const float gx = std::min(std::max(p.x / cell, 0.0f), static_cast<float>(n - 2));
                const float gy = std::min(std::max(p.y / cell, 0.0f), static_cast<float>(n - 2));
                const int i = static_cast<int>(gx), j = static_cast<int>(gy);
                const float fx = gx - static_cast<float>(i), fy = gy - static_cast<float>(j);
                const float* row = table.data() + static_cast<std::size_t>(j) * n + i;
                const float a = row[0] + (row[1] - row[0]) * fx;
                const float b = row[n] + (row[n + 1] - row[n]) * fx;
                const float h = p.z - (a + (b - a) * fy);
                // Both bounds are lowered by a margin in cells, so the walk's skip test stays
                // cautious about the table's coarseness.
                probe[0] = h - 2.0f * cell;
                probe[1] = std::fabs(h) - cell;
                // No push when the point is already high enough, nor when it is at or below the
                // reach. Otherwise it rises exactly to the offset: h = -0.01 with offset 0.02
                // moves up by 0.03.
                if (h >= c.offset || h <= -c.reach) return 0;
                delta = Vec3f(0.0f, 0.0f, c.offset - h);
                return 1;
            };
        });
    state.counters["asks"] = static_cast<double>(asks);
}
BENCHMARK(BM_PlainClearance)->Arg(0)->Arg(1)->ArgName("square")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemcpyPositions(benchmark::State& state) {
    const Scene& s = scene(0);
    const std::size_t bytes = s.points.size() * sizeof(Vec3f);
    // Writes to the buffer the walks use, replacing their positions.
    std::vector<Vec3f>& out = output(s.points.size());
    for (auto _ : state) {
        quorvane::bench::parallelMemcpy(out.data(), s.points.data(), bytes);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["MB"] = bytes / 1e6;
}
BENCHMARK(BM_MemcpyPositions)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

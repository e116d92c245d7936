// Groom data the session carries: the part side test, flow queries at roots,
// and the part, flow and sculpt texts, each against a plain anchor.

#include <quorvane/session/flow.h>
#include <quorvane/session/part_lines.h>
#include <quorvane/session/parts.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/session/sculpt.h>

#include <benchmark/benchmark.h>

#include "bench_meshes.h"

#include <quorvane/platform/json.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace quorvane;

using bench::wavyGrid;

// A small linear congruential generator. A fixed seed gives the same sequence in each run, so
// timings compare the same inputs.
struct Random {
    uint64_t state;
    float next() {
        // The arithmetic is meant to wrap at 64 bits, which is well defined for unsigned integers.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The shift keeps the top 24 bits, which a float holds exactly. Scaling by 2^-24 gives
        // values from 0 up to 16777215 / 16777216, so 1.0 is not reached.
        return static_cast<float>(state >> 40) * 0x1p-24f;
    }
};

// --- Side test on a 1,000-point part -------------------------------------

struct SideFixture {
    ScalpMesh scalp = wavyGrid(64);
    PartLines lines;
    std::vector<Vec3f> queries;

    SideFixture() {
        std::vector<Vec3f> stroke;
        for (int i = 0; i < 1000; ++i) {
            const float t = static_cast<float>(i) / 999.0f;
            // The stroke runs from x = 0.05 to 0.95 and swings between about y = 0.2 and 0.8, so
            // it winds through the area the queries are drawn from.
            stroke.push_back({0.05f + 0.9f * t, 0.5f + 0.3f * std::sin(12.0f * t), 0.0f});
        }
        PartSet set;
        // The set holds this one part, which is why the brute force anchor can read restPoints[0]
        // alone.
        set.parts.push_back(makePart("long", stroke, scalp));
        lines = PartLines(set, scalp);
        Random random{11};
        // The count is a power of two because the benchmarks wrap their query index with a mask of
        // 4095. Change both together.
        for (int i = 0; i < 4096; ++i) queries.push_back({random.next(), random.next(), 0.0f});
    }
};

// Built on first use and shared, so the side test and its anchor answer the same queries on the
// same part.
const SideFixture& sideFixture() {
    static const SideFixture fixture;
    return fixture;
}

void BM_PartSideAt(benchmark::State& state) {
    const SideFixture& f = sideFixture();
    std::size_t q = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.lines.sideAt(f.queries[q]));
        // Steps through the queries and goes from 4095 back to 0 without a division.
        q = (q + 1) & 4095;
    }
}
BENCHMARK(BM_PartSideAt);

// Anchor: every segment tested in order.
void BM_PartSideBruteForce(benchmark::State& state) {
    const SideFixture& f = sideFixture();
    const std::vector<Vec3f>& pts = f.lines.restPoints[0];
    std::size_t q = 0;
    for (auto _ : state) {
        const Vec3f p = f.queries[q];
        float best = std::numeric_limits<float>::max();
        std::size_t segment = 0;
        // Written as j + 1 < size() because size() - 1 would wrap to a huge number for an empty
        // list.
        for (std::size_t j = 0; j + 1 < pts.size(); ++j) {
            const Vec3f d = pts[j + 1] - pts[j];
            const float dd = dot(d, d);
            // s is how far along the segment the nearest point lies, clamped to its ends: a
            // projection of 1.5 becomes 1, the end point. A segment of zero length has dd = 0 and
            // takes s = 0, which avoids the division by zero.
            const float s = dd > 0.0f ? std::min(1.0f, std::max(0.0f, dot(p - pts[j], d) / dd)) : 0.0f;
            const float dist = (p - (pts[j] + d * s)).length();
            // The comparison is strict, so on a tie, such as a query nearest to a point shared by
            // two segments, the earlier segment is kept.
            if (dist < best) {
                best = dist;
                segment = j;
            }
        }
        // Both results are handed to DoNotOptimize, or the compiler could remove the search.
        benchmark::DoNotOptimize(segment);
        benchmark::DoNotOptimize(best);
        q = (q + 1) & 4095;
    }
}
BENCHMARK(BM_PartSideBruteForce);

// --- Flow at roots: 1M queries, 200k-point scalp, 1,000 pins ---------------

struct FlowFixture {
    // Must stay declared before field: members are initialised in declaration order, and field is
    // built from this mesh.
    ScalpMesh scalp = wavyGrid(446);  // 199,809 points
    FlowField field;
    std::vector<StrandRoot> roots;
    std::vector<Vec3f> normals;

    // Static because it runs in the constructor's initialiser list, before field exists. It works
    // only from the mesh passed to it.
    static FlowSet pins(const ScalpMesh& scalp) {
        FlowSet flow;
        Random random{3};
        while (flow.pins.size() < 1000) {
            // The random point lies in the plane z = 0, so it is first moved to the closest place
            // on the surface.
            const SurfacePoint at = scalp.closestPoint({random.next(), random.next(), 0.0f});
            // The factor is 2 pi, so the angle covers a full turn and the direction passed on is a
            // unit vector in the xy plane.
            const float a = 6.2831853f * random.next();
            flow.pins.push_back(makeFlowPin(scalp, at, {std::cos(a), std::sin(a), 0.0f}));
        }
        return flow;
    }

    FlowFixture() : field(pins(scalp), scalp) {
        Random random{5};
        const int32_t faces = static_cast<int32_t>(scalp.triangles.size());
        for (int i = 0; i < 1000000; ++i) {
            StrandRoot r;
            // The product is truncated to a face index, and min caps it at the last face.
            r.face = std::min(faces - 1, static_cast<int32_t>(random.next() * static_cast<float>(faces)));
            // u and v each stay below 0.5, so their sum is below 1 and the root lies inside its
            // triangle. Draws of 0.9 and 0.8, for instance, give 0.45 + 0.40 = 0.85.
            r.u = 0.5f * random.next();
            r.v = 0.5f * random.next();
            roots.push_back(r);
            // Normals are computed here once, index for index with roots, so neither flow
            // benchmark times them.
            normals.push_back(scalp.normalAt(r));
        }
    }
};

const FlowFixture& flowFixture() {
    static const FlowFixture fixture;
    return fixture;
}

void BM_FlowDirectionAtRoot(benchmark::State& state) {
    const FlowFixture& f = flowFixture();
    for (auto _ : state) {
        Vec3f sum;
        // One iteration goes through all the roots. The sum gives each result a use, so no query
        // can be optimised away.
        for (std::size_t i = 0; i < f.roots.size(); ++i)
            sum += f.field.directionAtRoot(f.scalp, f.roots[i], f.normals[i]);
        benchmark::DoNotOptimize(sum);
    }
    // Counts roots, not passes, so the reported rate is queries per second and can be set beside
    // the anchor's.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f.roots.size()));
}
BENCHMARK(BM_FlowDirectionAtRoot)->Unit(benchmark::kMillisecond);

// Anchor: the per-point blend written inline, without the fallback.
void BM_FlowVertexBlendInline(benchmark::State& state) {
    const FlowFixture& f = flowFixture();
    const std::vector<Vec3f>& D = f.field.vertexDirections();
    for (auto _ : state) {
        Vec3f sum;
        for (std::size_t i = 0; i < f.roots.size(); ++i) {
            const StrandRoot& r = f.roots[i];
            const auto& t = f.scalp.triangles[static_cast<std::size_t>(r.face)];
            // Blends the directions at the triangle's three corners by the root's barycentric u
            // and v.
            Vec3f v = barycentricMix(D[static_cast<std::size_t>(t[0])], D[static_cast<std::size_t>(t[1])],
                                     D[static_cast<std::size_t>(t[2])], r.u, r.v);
            const Vec3f n = f.normals[i].normalized();
            // Takes out the part of v along the unit normal, leaving the tangent part. With n =
            // (0, 0, 1) and v = (0.6, 0, 0.8) the dot product is 0.8 and (0.6, 0, 0) remains,
            // which normalises to (1, 0, 0).
            v = v - n * dot(n, v);
            sum += v.normalized();
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f.roots.size()));
}
BENCHMARK(BM_FlowVertexBlendInline)->Unit(benchmark::kMillisecond);

// --- Texts of 50,000 items ------------------------------------------------

constexpr int kItems = 50000;

std::string partText() {
    PartSet set;
    Random random{17};
    // 500 parts of 100 points each make up the 50,000 items.
    for (int p = 0; p < kItems / 100; ++p) {
        Part part;
        part.name = "part" + std::to_string(p);
        for (int i = 0; i < 100; ++i)
            part.points.push_back({static_cast<int32_t>(random.next() * 5000.0f), random.next(), random.next()});
        set.parts.push_back(std::move(part));
    }
    return set.toJson();
}

std::string flowText() {
    FlowSet set;
    Random random{19};
    for (int i = 0; i < kItems; ++i) {
        FlowPin pin;
        pin.root = {static_cast<int32_t>(random.next() * 5000.0f), random.next(), random.next()};
        pin.local = Vec3f(random.next(), random.next(), 0.0f).normalized();
        pin.line = i / 50;
        pin.seq = i % 50;
        set.pins.push_back(pin);
    }
    return set.toJson();
}

std::string sculptText() {
    SculptEditsByNode edits;
    Random random{23};
    // 5,000 guides with 10 keys each, again 50,000 items.
    for (int g = 0; g < kItems / 10; ++g) {
        std::vector<SculptKey> keys;
        for (int k = 0; k < 10; ++k)
            keys.push_back({static_cast<float>(k) / 10.0f, random.next(), random.next(), 1.0f + random.next()});
        // Guide ids go 1, 8, 15 and so on. They are distinct, so no guide's keys replace
        // another's, and all sit under one node.
        edits["Sculpt1"].guides[static_cast<uint64_t>(g) * 7 + 1] = std::move(keys);
    }
    return SculptEdits::toJson(edits);
}

// The first call builds all three texts, whichever is asked for. kind indexes the array directly,
// so it must be 0 for part, 1 for flow or 2 for sculpt, the values the Arg calls pass.
const std::string& textOf(int kind) {
    static const std::string texts[3] = {partText(), flowText(), sculptText()};
    return texts[kind];
}

void BM_GroomTextRead(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    // Fetched before the loop, so building the texts is not timed.
    const std::string& text = textOf(kind);
    for (auto _ : state) {
        if (kind == 0) benchmark::DoNotOptimize(PartSet::fromJson(text));
        if (kind == 1) benchmark::DoNotOptimize(FlowSet::fromJson(text));
        if (kind == 2) benchmark::DoNotOptimize(SculptEdits::fromJson(text));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_GroomTextRead)->Arg(0)->Arg(1)->Arg(2)->ArgName("part_flow_sculpt")->Unit(benchmark::kMillisecond);

void BM_GroomTextWrite(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    const std::string& text = textOf(kind);
    // Only the chosen kind is parsed and the other two stay empty. This happens before the loop,
    // so the timing covers writing alone.
    const PartSet parts = kind == 0 ? PartSet::fromJson(text) : PartSet();
    const FlowSet flow = kind == 1 ? FlowSet::fromJson(text) : FlowSet();
    const SculptEditsByNode sculpts = kind == 2 ? SculptEdits::fromJson(text) : SculptEditsByNode();
    for (auto _ : state) {
        if (kind == 0) benchmark::DoNotOptimize(parts.toJson());
        if (kind == 1) benchmark::DoNotOptimize(flow.toJson());
        if (kind == 2) benchmark::DoNotOptimize(SculptEdits::toJson(sculpts));
    }
    // Uses the size of the text that was read, the same figure as in the reading benchmark, so the
    // two rates share one base.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_GroomTextWrite)->Arg(0)->Arg(1)->Arg(2)->ArgName("part_flow_sculpt")->Unit(benchmark::kMillisecond);

// Anchors: the JSON library's parse and dump of the same texts.
void BM_JsonParse(benchmark::State& state) {
    const std::string& text = textOf(static_cast<int>(state.range(0)));
    // Parses into a generic document without building groom types. The gap to BM_GroomTextRead
    // therefore shows what the groom readers cost beside a plain parse.
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_JsonParse)->Arg(0)->Arg(1)->Arg(2)->ArgName("part_flow_sculpt")->Unit(benchmark::kMillisecond);

void BM_JsonDump(benchmark::State& state) {
    // Parsed once outside the loop. No byte rate is set here, so compare it with BM_GroomTextWrite
    // by time.
    const nlohmann::json doc = nlohmann::json::parse(textOf(static_cast<int>(state.range(0))));
    for (auto _ : state) benchmark::DoNotOptimize(doc.dump());
}
BENCHMARK(BM_JsonDump)->Arg(0)->Arg(1)->Arg(2)->ArgName("part_flow_sculpt")->Unit(benchmark::kMillisecond);

}  // namespace

/*
 * Times four jobs on synthetic hair data: laying out cards, writing and reading a card atlas as
 * JSON, meshing strands as ribbons, and building cards from clumped strands. Each job is paired
 * with an anchor, a simpler task on data of the same size, so its time can be judged against the
 * machine's speed. The card jobs start from one generated mesh, which must be laid out before an
 * atlas is made from it. The strand jobs share sets that are built on first use and kept. Inputs
 * are prepared ahead of the timed loops, and item counts turn times into rates.
 */
#include <quorvane/cards/card_atlas.h>
#include <quorvane/cards/card_layout.h>
#include <quorvane/cards/card_mesh_build.h>
#include <quorvane/foundation/polyline.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/cards/strand_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <benchmark/benchmark.h>
#include <quorvane/platform/json.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace quorvane;

// 20,000 straight cards of 9 stations and 33 path samples, of varied sizes.
CardMesh benchCards() {
    // Sizes cycle by 11 lengths and 7 widths, which share no factor, so a length and width pair
    // returns only after 77 cards. Card 10, for example, has length 1 + 0.37 * 10 = 4.7 and width
    // 0.1 + 0.013 * 3 = 0.139. Roots stand on a grid 141 wide, one unit apart.
    CardMesh mesh;
    mesh.nodes = {"cards1"};
    mesh.cards.resize(20000);
    for (std::size_t c = 0; c < mesh.cards.size(); ++c) {
        CardMesh::Card& card = mesh.cards[c];
        card.stations = 9;
        const float length = 1.0f + 0.37f * static_cast<float>(c % 11);
        const float width = 0.1f + 0.013f * static_cast<float>(c % 7);
        const Vec3f root(static_cast<float>(c % 141), 0.0f, static_cast<float>(c / 141));
        for (int i = 0; i < 33; ++i) {
            // Dividing by 32, one less than the sample count, puts the last sample at t = 1
            // exactly, where the width has shrunk to half.
            const float t = static_cast<float>(i) / 32.0f;
            card.path.push_back(root + Vec3f(0.1f * std::sin(3.0f * t), length * t, 0.0f));
            card.pathSide.push_back(Vec3f(1, 0, 0));
            card.pathNormal.push_back(Vec3f(0, 0, 1));
            card.pathWidth.push_back(width * (1.0f - 0.5f * t));
        }
        // The path is widest at its root, where t is 0, so the root width is the maximum.
        card.maxWidth = width;
        // Two strand indices a card give 0 to 39,999 over the whole mesh; benchAtlas must add at
        // least that many strands.
        card.strands = {2 * c, 2 * c + 1};
        card.colors.assign(8, Vec3f(0.3f, 0.2f, 0.1f));
        // Comes last because the path, sides, normals and widths it works from have to be in
        // place.
        card.resample();
    }
    return mesh;
}

// Sizes come from the source alone, so the target's arrays must already be at least as long; the
// caller ensures this by starting from a full copy of the mesh.
void copyVertices(const CardMesh& from, CardMesh& to) {
    std::memcpy(to.positions.data(), from.positions.data(), from.positions.size() * sizeof(Vec3f));
    std::memcpy(to.normals.data(), from.normals.data(), from.normals.size() * sizeof(Vec3f));
    std::memcpy(to.tints.data(), from.tints.data(), from.tints.size() * sizeof(Vec3f));
    std::memcpy(to.u.data(), from.u.data(), from.u.size() * sizeof(float));
    std::memcpy(to.v.data(), from.v.data(), from.v.size() * sizeof(float));
    std::memcpy(to.quads.data(), from.quads.data(), from.quads.size() * sizeof(int32_t));
}

void BM_LayoutCards(benchmark::State& state) {
    CardMesh mesh = benchCards();
    for (auto _ : state) {
        // The same mesh is laid out again in each iteration, so later rounds start with the arrays
        // an earlier one left.
        layoutCards(mesh, 0.004f);
        benchmark::DoNotOptimize(mesh.positions.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * mesh.cards.size()));
}
BENCHMARK(BM_LayoutCards)->Unit(benchmark::kMillisecond);

// Anchor: copying the vertex arrays the layout writes.
void BM_LayoutCardsAnchorMemcpy(benchmark::State& state) {
    CardMesh mesh = benchCards();
    layoutCards(mesh, 0.004f);
    CardMesh copy = mesh;
    for (auto _ : state) {
        copyVertices(mesh, copy);
        benchmark::DoNotOptimize(copy.positions.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * mesh.cards.size()));
}
BENCHMARK(BM_LayoutCardsAnchorMemcpy)->Unit(benchmark::kMillisecond);

CardAtlas benchAtlas() {
    CardMesh mesh = benchCards();
    layoutCards(mesh, 0.004f);
    auto strands = std::make_shared<StrandSet>();
    // Strand index s gets the number 1000 + s, so index and number differ for each strand. The
    // 40,000 strands cover the two that each of the 20,000 cards refers to.
    for (uint64_t s = 0; s < 40000; ++s) strands->addStrand(1000 + s, {Vec3f(0, 0, 0), Vec3f(0, 1, 0)});
    return cardAtlasFromMesh(mesh, strands);
}

void BM_AtlasWrite(benchmark::State& state) {
    const CardAtlas atlas = benchAtlas();
    // The returned value is made and destroyed inside the loop, so its allocation counts towards
    // the time.
    for (auto _ : state) benchmark::DoNotOptimize(writeCardAtlasJson(atlas));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * atlas.size()));
}
BENCHMARK(BM_AtlasWrite)->Unit(benchmark::kMillisecond);

// Anchor: the library's dump of the same document, already built.
void BM_AtlasWriteAnchorNlohmann(benchmark::State& state) {
    const CardAtlas atlas = benchAtlas();
    const nlohmann::json doc = nlohmann::json::parse(writeCardAtlasJson(atlas));
    for (auto _ : state) benchmark::DoNotOptimize(doc.dump());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * atlas.size()));
}
BENCHMARK(BM_AtlasWriteAnchorNlohmann)->Unit(benchmark::kMillisecond);

void BM_AtlasRead(benchmark::State& state) {
    const std::string text = writeCardAtlasJson(benchAtlas());
    for (auto _ : state) benchmark::DoNotOptimize(readCardAtlasJson(text));
    // Only the text is at hand here, so the card count of benchCards is repeated as a literal;
    // change both together.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 20000));
}
BENCHMARK(BM_AtlasRead)->Unit(benchmark::kMillisecond);

// Anchor: the library's parse of the same text.
void BM_AtlasReadAnchorNlohmann(benchmark::State& state) {
    const std::string text = writeCardAtlasJson(benchAtlas());
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 20000));
}
BENCHMARK(BM_AtlasReadAnchorNlohmann)->Unit(benchmark::kMillisecond);

// 1,000,000 strands of 6 points as ribbons: 12 vertices a strand.
const StrandSet& benchStrands() {
    // Built once, on the first call, and then shared, so the cost of six million points is not
    // paid by each benchmark run.
    static const StrandSet set = [] {
        StrandSet s;
        s.resizeUniform(1000000, 6);
        std::vector<Vec3f>& p = s.mutablePositions();
        std::vector<float>& w = s.mutableWidths();
        for (std::size_t i = 0; i < 1000000; ++i) {
            const Vec3f root(static_cast<float>(i % 1000), 0.0f, static_cast<float>(i / 1000));
            for (std::size_t j = 0; j < 6; ++j) {
                // Points of a strand lie next to each other, strand i starting at 6 * i. The
                // sideways offset grows with the square of j, from 0 to 1.25 at j = 5, which bends
                // the strand.
                p[6 * i + j] = root + Vec3f(0.05f * static_cast<float>(j * j), static_cast<float>(j), 0.0f);
                w[6 * i + j] = 0.01f;
            }
        }
        return s;
    }();
    return set;
}

StrandMeshSettings ribbonSettings() {
    StrandMeshSettings s;
    s.style = 1;
    return s;
}

void BM_StrandMeshVertices(benchmark::State& state) {
    const StrandSet& strands = benchStrands();
    const StrandMeshSettings settings = ribbonSettings();
    // The output is sized before the loop, so the timing holds the vertex writing and not the
    // allocation.
    std::vector<Vec3f> out(strandMeshVertexCount(strands, settings));
    setThreadCount(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        buildStrandMeshVertices(strands, nullptr, settings, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    // The thread count outlives this function, so it is put back to 0, the same value the second
    // registered run asks for.
    setThreadCount(0);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * strands.strandCount()));
}
// Wall time is used because the default CPU time covers the main thread only and would miss work
// done on other threads.
BENCHMARK(BM_StrandMeshVertices)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// Anchor: copying an output of the same size.
void BM_StrandMeshVerticesAnchorMemcpy(benchmark::State& state) {
    const StrandSet& strands = benchStrands();
    const std::size_t n = strandMeshVertexCount(strands, ribbonSettings());
    std::vector<Vec3f> from(n, Vec3f(1, 2, 3)), to(n);
    for (auto _ : state) {
        // One copy on the calling thread, so the run with one thread is its closest counterpart.
        std::memcpy(to.data(), from.data(), n * sizeof(Vec3f));
        benchmark::DoNotOptimize(to.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * strands.strandCount()));
}
BENCHMARK(BM_StrandMeshVerticesAnchorMemcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

// 200,000 strands of 16 points in 2,000 clumps of 100 by the clump channel.
const StrandSet& clumpedStrands() {
    static const StrandSet set = [] {
        StrandSet s;
        s.resizeUniform(200000, 16);
        std::vector<Vec3f>& p = s.mutablePositions();
        std::vector<float>& w = s.mutableWidths();
        std::vector<float>& clump = s.addStrandChannel("clumpId", 0.0f);
        for (std::size_t i = 0; i < 200000; ++i) {
            const std::size_t c = i / 100;
            // Successive strands turn by the golden angle, and the radius grows with the square
            // root of the rank, which spreads 100 roots evenly over a disc. Strand 12,345 is in
            // clump 123 at column 23, row 2, with radius 0.05 * sqrt(0.46), about 0.034. Clump
            // centres are one unit apart, so discs never overlap.
            const float a = 2.399963f * static_cast<float>(i % 100);
            const float r = 0.05f * std::sqrt(static_cast<float>(i % 100 + 1) / 100.0f);
            const Vec3f root(static_cast<float>(c % 50) + r * std::cos(a), 0.0f,
                             static_cast<float>(c / 50) + r * std::sin(a));
            for (std::size_t j = 0; j < 16; ++j) {
                const float t = static_cast<float>(j) / 15.0f;
                p[16 * i + j] = root + Vec3f(0.2f * t * t, 2.0f * t, 0.0f);
                w[16 * i + j] = 0.002f;
            }
            // Clump numbers end at 1,999, which a float holds exactly, so no two clumps merge
            // through rounding.
            clump[i] = static_cast<float>(c);
        }
        return s;
    }();
    return set;
}

void BM_BuildCardMesh(benchmark::State& state) {
    const StrandSet& strands = clumpedStrands();
    CardSettings settings;
    setThreadCount(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(buildCardMesh(strands, nullptr, settings));
    setThreadCount(0);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * strands.strandCount()));
}
BENCHMARK(BM_BuildCardMesh)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// Anchor: resampling every strand to 33 points.
void BM_BuildCardMeshAnchorResample(benchmark::State& state) {
    const StrandSet& strands = clumpedStrands();
    std::vector<Vec3f> out(33);
    for (auto _ : state) {
        for (std::size_t i = 0; i < strands.strandCount(); ++i) {
            // The same 33 points are overwritten for each strand, on one thread. The count 16 must
            // match the points a strand has in clumpedStrands.
            resampleInto(strands.strandPoints(i), 16, out.data(), 33, 1.0f);
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * strands.strandCount()));
}
BENCHMARK(BM_BuildCardMeshAnchorResample)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

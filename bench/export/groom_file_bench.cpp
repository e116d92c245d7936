// The groom file reader and writer on a production-sized groom (a scalp of
// 200,000 triangles and 50,000 guides of 20 points), beside the JSON library
// alone parsing and dumping the same text, so the ratio shows what the
// groom file's own work costs.

#include <quorvane/groom/groom_file.h>
#include <quorvane/guides/guide.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <benchmark/benchmark.h>
#include <quorvane/platform/json.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

namespace {

using namespace quorvane;

const GroomFile& largeGroom() {
    // Built once and shared by the benchmarks, which only read it.
    static const GroomFile groom = [] {
        // A 501 x 201 grid of points: 500 x 200 quads, two triangles each.
        constexpr int kColumns = 501;
        constexpr int kRows = 201;
        std::vector<Vec3f> points;
        points.reserve(kColumns * kRows);
        // Points are stored row by row, so point (r, c) has index r * kColumns + c, which the
        // triangles below depend on. The grid spans 10 in x and 4 in z.
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < kColumns; ++c)
                points.emplace_back(c * 0.02f, 0.1f * std::sin(c * 0.05f + r * 0.03f), r * 0.02f);
        std::vector<ScalpMesh::Triangle> triangles;
        triangles.reserve(2 * (kColumns - 1) * (kRows - 1));
        for (int r = 0; r + 1 < kRows; ++r) {
            for (int c = 0; c + 1 < kColumns; ++c) {
                // For r = 1, c = 2 this is 503, and the quad's triangles are 503, 504, 1005 and
                // 503, 1005, 1004.
                const int a = r * kColumns + c;
                triangles.push_back({a, a + 1, a + kColumns + 1});
                triangles.push_back({a, a + kColumns + 1, a + kColumns});
            }
        }
        ScalpMesh scalp(points, triangles);
        std::vector<ScalpMesh::Uv> uvs;
        uvs.reserve(triangles.size() * 3);
        // One UV for each triangle corner, in triangle order, so a point shared by several
        // triangles is repeated: 600,000 in all. The divisors are the grid's extents, which keeps
        // the values between 0 and 1.
        for (const ScalpMesh::Triangle& t : triangles)
            for (const int i : t) uvs.push_back({points[i].x / 10.0f, points[i].z / 4.0f});
        scalp.setCornerUvs(std::move(uvs));

        auto guides = std::make_shared<GuideSet>();
        guides->guides.reserve(50000);
        for (int g = 0; g < 50000; ++g) {
            // The stride 7919 is prime and does not divide the 100,701 points, so the 50,000
            // guides start at different points, scattered over the grid: guide 1 at point 7919,
            // guide 13 at 102,947 - 100,701 = 2246.
            const Vec3f& root = points[(static_cast<std::size_t>(g) * 7919u) % points.size()];
            std::vector<Vec3f> shape;
            shape.reserve(20);
            // The guide climbs 0.05 a point and leans outwards by 0.01 a point, in a direction
            // that turns with g, so the coordinates differ from guide to guide.
            for (int k = 0; k < 20; ++k)
                shape.emplace_back(root.x + 0.01f * k * std::cos(g * 0.1f), root.y + 0.05f * k,
                                   root.z + 0.01f * k * std::sin(g * 0.1f));
            // Ids start at 1. With fewer guides than triangles, the remainder is g itself and no
            // two guides share a triangle.
            guides->addGuide(static_cast<uint64_t>(g) + 1, std::move(shape)).root =
                StrandRoot{static_cast<int32_t>(g % triangles.size()), 0.25f, 0.25f};
        }

        GroomFile file;
        // The scalp becomes const here, so its UVs have to be set before this.
        file.data.scalp = std::make_shared<const ScalpMesh>(std::move(scalp));
        file.data.guides = std::move(guides);
        return file;
    }();
    return groom;
}

const std::string& largeGroomText() {
    static const std::string text = groomFileToJson(largeGroom());
    return text;
}

std::string benchPath() {
    return (std::filesystem::temp_directory_path() / ("qv_groom_bench_" + std::to_string(::getpid()) + ".groom"))
        .string();
}

void BM_WriteGroomFile(benchmark::State& state) {
    const GroomFile& groom = largeGroom();
    const std::string path = benchPath();
    for (auto _ : state) writeGroomFile(path, groom);
    // The rate counts the length of the JSON text. If this is the first use of largeGroomText, the
    // text is made here, after the timed loop.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(largeGroomText().size()));
    std::filesystem::remove(path);
}
// No iteration count is fixed, so the library picks one, and without UseRealTime the byte rate is
// worked out over CPU time.
BENCHMARK(BM_WriteGroomFile)->Unit(benchmark::kMillisecond);

void BM_ReadGroomFile(benchmark::State& state) {
    const std::string path = benchPath();
    // Writes its own input, so this benchmark also works when run alone through a filter.
    writeGroomFile(path, largeGroom());
    for (auto _ : state) {
        GroomFile file = readGroomFile(path);
        benchmark::DoNotOptimize(file.data.scalp);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(largeGroomText().size()));
    std::filesystem::remove(path);
}
BENCHMARK(BM_ReadGroomFile)->Unit(benchmark::kMillisecond);

// The anchors: the JSON library alone on the same text.
void BM_JsonParseSameText(benchmark::State& state) {
    const std::string& text = largeGroomText();
    for (auto _ : state) {
        // The parsed document is destroyed at the end of the iteration, so freeing its nodes is
        // timed along with the parsing.
        nlohmann::json document = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_JsonParseSameText)->Unit(benchmark::kMillisecond);

void BM_JsonDumpSameText(benchmark::State& state) {
    const nlohmann::json document = nlohmann::json::parse(largeGroomText());
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = document.dump();
        // Takes the size of the dump itself, since dump() without an indent writes compact text
        // whose length can differ from the text that was parsed.
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_JsonDumpSameText)->Unit(benchmark::kMillisecond);

}  // namespace

// Renders as RenderMan drives them: every procedural's Bound first, then
// the subdivision of those not culled, over files rewritten, repainted or
// restored between two renders. The cache holds no more than its budget, no
// curve or bound of a file's earlier version reaches a render, and a failure
// is read and reported again by the next render.

#include "curves_cache.h"
#include "fresh_renders.h"
#include "procedural_exports.h"
#include "render_curves.h"
#include "test_grooms.h"
#include "test_parameters.h"

#include <ristandin/recorder.h>

#include <quorvane/groom/groom_file.h>
#include <quorvane/image/png.h>

#include <quorvane/platform/json.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace quorvane::renderman {
namespace {

using test::ParameterList;

class ScriptedRenderTest : public test::FreshRenders {
protected:
    // The same path with another groom in it: the density of its Scatter.
    static void writeGroom(const std::string& path, double density) {
        const std::string made = test::patchVariant("scripted_source", density, {});
        std::filesystem::copy_file(made, path + ".new", std::filesystem::copy_options::overwrite_existing);
        std::filesystem::rename(path + ".new", path);
        std::filesystem::remove(made);
    }
    static std::string groomPath() {
        return std::string(QUORVANE_TEST_OUTPUT_DIR) + "/scripted_" + std::to_string(getpid()) + ".groom";
    }

    static std::unique_ptr<ParameterList> procedural(const std::string& path, int i) {
        auto list = std::make_unique<ParameterList>();
        list->text("constant string filename", path.c_str()).text("name", ("p" + std::to_string(i)).c_str());
        list->number("density", 0.25f);
        return list;
    }
    static ProceduralData dataOf(const std::string& path) {
        ProceduralData data = test::dataFor(path);
        data.name = "p0";
        data.density = 0.25f;
        return data;
    }
    static std::array<float, 6> bound(const ParameterList& list) {
        std::array<float, 6> b;
        b.fill(99.0f);
        Bound(list.count(), list.tokens(), list.values(), b.data());
        return b;
    }
};

TEST_F(ScriptedRenderTest, TwoThousandProceduralsOverARewrittenFile) {
    constexpr int kProcedurals = 2000;
    const std::string path = groomPath();
    writeGroom(path, 4.0);
    const auto first = evaluateCurves(dataOf(path));
    // Room for a few evaluations: most bounds of a render are evicted
    // before their subdivision.
    const std::size_t budget = 8 * curvesBytes(*first);
    setCurvesCacheBudget(budget);

    std::vector<std::unique_ptr<ParameterList>> lists;
    for (int i = 0; i < kProcedurals; ++i) lists.push_back(procedural(path, i));

    // A render: every bound, then the subdivisions of the procedurals not
    // culled; each must be the file's present version.
    auto render = [&](const RenderCurves& expected, int culledEvery) {
        ristandin::reset();
        std::size_t largest = 0;
        std::size_t wrongBounds = 0, wrongCurves = 0;
        for (const auto& list : lists) {
            if (bound(*list) != expected.bound) ++wrongBounds;
            largest = std::max(largest, curvesCacheBytes());
        }
        std::size_t subdivided = 0;
        for (int i = 0; i < kProcedurals; ++i) {
            if (i % culledEvery == 0) continue;
            Subdivide2(nullptr, 1.0f, lists[i]->count(), lists[i]->tokens(), lists[i]->values());
            ++subdivided;
            largest = std::max(largest, curvesCacheBytes());
        }
        const std::vector<const ristandin::Call*> curves = ristandin::curvesCalls();
        EXPECT_EQ(curves.size(), subdivided);
        for (const ristandin::Call* call : curves)
            if (call->param("P")->floats != expected.keyPoints[0]) ++wrongCurves;
        EXPECT_EQ(wrongBounds, 0u) << "bounds of another version of the file";
        EXPECT_EQ(wrongCurves, 0u) << "curves of another version of the file";
        EXPECT_LE(largest, budget) << "the cache held more than its budget";
        EXPECT_TRUE(ristandin::faults().empty());
    };

    render(*first, 2);

    writeGroom(path, 6.0);
    const auto second = evaluateCurves(dataOf(path));
    ASSERT_NE(second->vertexCounts.size(), first->vertexCounts.size()) << "the rewrite changes the groom";
    // Other procedurals are culled this time: some culled in the first
    // render are subdivided in the second.
    render(*second, 3);
    std::filesystem::remove(path);
}

TEST_F(ScriptedRenderTest, ACulledProceduralsEntryDoesNotOutliveItsFile) {
    const std::string path = groomPath();
    writeGroom(path, 4.0);
    const auto list = procedural(path, 0);
    const auto before = evaluateCurves(dataOf(path));
    EXPECT_EQ(bound(*list), before->bound);  // culled: never subdivided

    // Rewritten to the same size: the modification time alone tells.
    const std::filesystem::file_time_type written = std::filesystem::last_write_time(path);
    const std::uintmax_t size = std::filesystem::file_size(path);
    writeGroom(path, 6.0);
    ASSERT_EQ(std::filesystem::file_size(path), size);
    const auto after = evaluateCurves(dataOf(path));
    ASSERT_NE(after->bound, before->bound);
    std::filesystem::last_write_time(path, written + std::chrono::seconds(2));

    const std::size_t evaluations = curvesEvaluations();
    ristandin::reset();
    EXPECT_EQ(bound(*list), after->bound);
    Subdivide2(nullptr, 1.0f, list->count(), list->tokens(), list->values());
    EXPECT_EQ(curvesEvaluations(), evaluations + 1) << "the new bound's evaluation serves its subdivision";
    ASSERT_EQ(ristandin::curvesCalls().size(), 1u);
    EXPECT_EQ(ristandin::curvesCalls()[0]->param("P")->floats, after->keyPoints[0]);
    EXPECT_EQ(curvesCacheSize(), 1u);
    std::filesystem::remove(path);
}

// A density map of the patch: white, or black but for its top-left quarter.
void paintDensityMap(const std::string& path, bool thinned) {
    constexpr int kSide = 16;
    std::vector<uint8_t> pixels(kSide * kSide * 3, 255);
    if (thinned)
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x)
                if (x >= kSide / 4 || y >= kSide / 4)
                    for (int c = 0; c < 3; ++c) pixels[(y * kSide + x) * 3 + c] = 0;
    writePngFile(path, kSide, kSide, 3, pixels);
}

// The patch with its Scatter's density read from the map.
void writeMappedGroom(const std::string& path, const std::string& map) {
    GroomFile file = readGroomFile(test::patchPath());
    nlohmann::json graph = nlohmann::json::parse(file.data.graphJson);
    for (nlohmann::json& node : graph.at("nodes"))
        if (node.at("type") == "Scatter")
            node["params"]["density"] = {{"texture", map}, {"component", "r"}, {"min", 0.0}, {"max", 6.0}};
    file.data.graphJson = graph.dump();
    writeGroomFile(path, file);
}

TEST_F(ScriptedRenderTest, TheNextRenderReadsEveryFileAgainAndReportsAgain) {
    const std::string base = std::string(QUORVANE_TEST_OUTPUT_DIR) + "/next_render_" + std::to_string(getpid());
    const std::string map = base + "_density.png", lateMap = base + "_late.png";
    const std::string mapped = base + "_mapped.groom", lateMapped = base + "_late_mapped.groom";
    const std::string late = base + "_late.groom", never = base + "_never.groom";
    for (const std::string& path : {map, lateMap, late, never}) std::filesystem::remove(path);
    paintDensityMap(map, false);
    writeMappedGroom(mapped, map);
    writeMappedGroom(lateMapped, lateMap);

    // A repainted map, a map and a groom file missing until the second
    // render, and a groom file missing in both.
    const std::vector<std::string> files = {mapped, lateMapped, late, never};
    std::vector<std::unique_ptr<ParameterList>> lists;
    for (std::size_t i = 0; i < files.size(); ++i) lists.push_back(procedural(files[i], static_cast<int>(i)));
    auto fresh = [&](std::size_t i) {
        ProceduralData data = dataOf(files[i]);
        data.name = "p" + std::to_string(i);
        return evaluateCurves(data);
    };
    auto errorsNaming = [](const std::string& path) {
        return ristandin::countMessages(ristandin::Severity::Error, "[quorvane] " + path + ": ");
    };

    // The first render bounds them all and culls them all.
    const auto before = fresh(0);
    EXPECT_EQ(bound(*lists[0]), before->bound);
    for (std::size_t i = 1; i < files.size(); ++i) {
        EXPECT_EQ(bound(*lists[i]), (std::array<float, 6>{})) << files[i];
        EXPECT_EQ(errorsNaming(files[i]), 1u) << files[i];
    }

    paintDensityMap(map, true);
    paintDensityMap(lateMap, false);
    writeGroom(late, 4.0);
    ristandin::reset();

    // The second render bounds and subdivides them all.
    std::vector<std::shared_ptr<const RenderCurves>> expected;
    for (std::size_t i = 0; i + 1 < files.size(); ++i) expected.push_back(fresh(i));
    ASSERT_LT(expected[0]->vertexCounts.size(), before->vertexCounts.size()) << "the repainted map thins the strands";
    ristandin::reset();
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::array<float, 6> b = bound(*lists[i]);
        if (i < expected.size()) {
            EXPECT_EQ(b, expected[i]->bound) << files[i];
        }
    }
    for (const auto& list : lists) Subdivide2(nullptr, 1.0f, list->count(), list->tokens(), list->values());
    const std::vector<const ristandin::Call*> curves = ristandin::curvesCalls();
    ASSERT_EQ(curves.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(curves[i]->vertexCounts, expected[i]->vertexCounts) << files[i];
        EXPECT_EQ(curves[i]->param("P")->floats, expected[i]->keyPoints[0]) << files[i];
        EXPECT_EQ(errorsNaming(files[i]), 0u) << files[i];
    }
    EXPECT_EQ(errorsNaming(never), 1u) << "the file still missing is reported again";
    EXPECT_EQ(ristandin::countMessages(ristandin::Severity::Error, ""), 1u);
    EXPECT_EQ(curvesCacheSize(), files.size()) << "the second render's entries, the earlier one's gone";
    for (const std::string& path : {map, lateMap, mapped, lateMapped, late}) std::filesystem::remove(path);
}

TEST_F(ScriptedRenderTest, TheNewestEntryStaysEvenOverTheBudget) {
    const std::string path = groomPath();
    writeGroom(path, 4.0);
    setCurvesCacheBudget(1);
    const auto a = procedural(path, 0), b = procedural(path, 1);
    const std::size_t evaluations = curvesEvaluations();
    bound(*a);
    bound(*b);
    EXPECT_EQ(curvesCacheSize(), 1u) << "the older one went";
    Subdivide2(nullptr, 1.0f, b->count(), b->tokens(), b->values());
    EXPECT_EQ(curvesEvaluations(), evaluations + 2) << "Bound then Subdivide2 still evaluates once";
    Subdivide2(nullptr, 1.0f, a->count(), a->tokens(), a->values());
    EXPECT_EQ(curvesEvaluations(), evaluations + 3) << "the evicted one evaluates again";
    EXPECT_EQ(ristandin::curvesCalls().size(), 2u);
    EXPECT_EQ(curvesCacheSize(), 1u) << "a's evaluation, the newest, stays for the render";
    std::filesystem::remove(path);
}

// Renders of random calls over files rewritten, repainted, removed and
// restored between them: every Bound, Subdivide2 and older-interface
// Subdivide gives what a fresh procedural gives from the files as they are,
// and each render evaluates each settings of its Bound and Subdivide2 calls
// once.
TEST_F(ScriptedRenderTest, RandomRendersEqualFreshProceduralsAndEvaluateOncePerSettings) {
    const std::string base = std::string(QUORVANE_TEST_OUTPUT_DIR) + "/random_render_" + std::to_string(getpid());
    const std::string groom = base + ".groom", map = base + "_density.png", mapped = base + "_mapped.groom";
    writeGroom(groom, 4.0);
    paintDensityMap(map, false);
    writeMappedGroom(mapped, map);

    // Two procedurals of the same settings and two of their own.
    struct Settings {
        std::string file, name;
    };
    const std::vector<Settings> settings = {{groom, "p0"}, {groom, "p0"}, {groom, "p1"}, {mapped, "p0"}};
    std::vector<std::unique_ptr<ParameterList>> lists;
    for (const Settings& s : settings) {
        lists.push_back(std::make_unique<ParameterList>());
        lists.back()->text("constant string filename", s.file.c_str()).text("name", s.name.c_str());
        lists.back()->number("density", 0.25f);
    }
    auto dataOfSettings = [&](std::size_t i) {
        ProceduralData data = dataOf(settings[i].file);
        data.name = settings[i].name;
        return data;
    };
    auto keyOf = [&](std::size_t i) { return settings[i].file + "|" + settings[i].name; };

    std::mt19937 random(1357);
    constexpr int kRenders = 8;
    for (int render = 0; render < kRenders; ++render) {
        // Between two renders the files change, or not.
        if (render > 0) {
            switch (random() % 4) {
                case 0:
                    writeGroom(groom, 3.0 + double(random() % 4));
                    break;
                case 1:
                    paintDensityMap(map, random() % 2 == 0);
                    break;
                case 2:
                    std::filesystem::remove(map);
                    break;
                default:
                    break;
            }
        }
        // What a fresh procedural gives now: curves, or none after an error.
        std::vector<std::shared_ptr<const RenderCurves>> fresh;
        for (std::size_t i = 0; i < settings.size(); ++i) {
            try {
                fresh.push_back(evaluateCurves(dataOfSettings(i)));
            } catch (const std::exception&) {
                fresh.push_back(nullptr);
            }
        }
        ristandin::reset();

        const std::size_t before = curvesEvaluations();
        std::set<std::string> kept;  // the settings this render has evaluated
        std::size_t expectedEvaluations = 0, wrongBounds = 0, wrongCurves = 0, failedEvaluations = 0;
        const int calls = 10 + int(random() % 30);
        for (int c = 0; c < calls; ++c) {
            const std::size_t i = random() % settings.size();
            const std::size_t curvesBefore = ristandin::curvesCalls().size();
            const bool evaluates = kept.count(keyOf(i)) == 0;
            switch (random() % 3) {
                case 0: {
                    if (evaluates) {
                        ++expectedEvaluations;
                        failedEvaluations += fresh[i] ? 0 : 1;
                        kept.insert(keyOf(i));
                    }
                    const std::array<float, 6> got = bound(*lists[i]);
                    if (got != (fresh[i] ? fresh[i]->bound : std::array<float, 6>{})) ++wrongBounds;
                    break;
                }
                case 1:
                    if (evaluates) {
                        ++expectedEvaluations;
                        failedEvaluations += fresh[i] ? 0 : 1;
                        kept.insert(keyOf(i));
                    }
                    Subdivide2(nullptr, 1.0f, lists[i]->count(), lists[i]->tokens(), lists[i]->values());
                    break;
                default: {
                    // The older interface keeps nothing but takes what the render kept.
                    if (evaluates) {
                        ++expectedEvaluations;
                        failedEvaluations += fresh[i] ? 0 : 1;
                    }
                    const std::string text = "-filename '" + settings[i].file + "' -name " + settings[i].name +
                                             " -density 0.25";
                    RtPointer blind = ConvertParameters(text.c_str());
                    Subdivide(blind, 1.0f);
                    Free(blind);
                    break;
                }
            }
            const std::vector<const ristandin::Call*> curves = ristandin::curvesCalls();
            if (curves.size() == curvesBefore) continue;
            if (!fresh[i] || curves.size() != curvesBefore + 1 ||
                curves.back()->param("P")->floats != fresh[i]->keyPoints[0])
                ++wrongCurves;
        }
        EXPECT_EQ(wrongBounds, 0u) << "render " << render;
        EXPECT_EQ(wrongCurves, 0u) << "render " << render << ": curves of another render's files";
        EXPECT_EQ(curvesEvaluations() - before, expectedEvaluations) << "render " << render;
        EXPECT_EQ(ristandin::countMessages(ristandin::Severity::Error, ""), failedEvaluations)
            << "render " << render << ": one message per failed evaluation";
        EXPECT_TRUE(ristandin::faults().empty());
        // A missing map comes back for the next render.
        if (!std::filesystem::exists(map)) paintDensityMap(map, false);
    }
    for (const std::string& path : {groom, map, mapped}) std::filesystem::remove(path);
}

// A culled Bound's entry, then a render whose procedural comes with no
// Bound: its subdivision reads the repainted map.
TEST_F(ScriptedRenderTest, ASubdivisionWithNoBoundInItsRenderEvaluatesAfresh) {
    const std::string base = std::string(QUORVANE_TEST_OUTPUT_DIR) + "/no_bound_" + std::to_string(getpid());
    const std::string map = base + "_density.png", mapped = base + "_mapped.groom";
    paintDensityMap(map, false);
    writeMappedGroom(mapped, map);
    const auto list = procedural(mapped, 0);
    const auto before = evaluateCurves(dataOf(mapped));
    EXPECT_EQ(bound(*list), before->bound);  // culled

    paintDensityMap(map, true);
    const auto after = evaluateCurves(dataOf(mapped));
    ASSERT_LT(after->vertexCounts.size(), before->vertexCounts.size());
    ristandin::reset();
    Subdivide2(nullptr, 1.0f, list->count(), list->tokens(), list->values());
    ASSERT_EQ(ristandin::curvesCalls().size(), 1u);
    EXPECT_EQ(ristandin::curvesCalls()[0]->vertexCounts, after->vertexCounts);

    // Missing, then restored: the render after the restore has curves.
    std::filesystem::remove(map);
    ristandin::reset();
    EXPECT_EQ(bound(*list), (std::array<float, 6>{}));
    paintDensityMap(map, false);
    ristandin::reset();
    Subdivide2(nullptr, 1.0f, list->count(), list->tokens(), list->values());
    ASSERT_EQ(ristandin::curvesCalls().size(), 1u);
    EXPECT_EQ(ristandin::curvesCalls()[0]->vertexCounts, before->vertexCounts);
    EXPECT_EQ(ristandin::countMessages(ristandin::Severity::Error, ""), 0u);
    for (const std::string& path : {map, mapped}) std::filesystem::remove(path);
}

}  // namespace
}  // namespace quorvane::renderman

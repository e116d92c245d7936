// Renders at once in one process, as an interactive render beside a batch
// or preview render: each render's Bound hands its evaluation to its own
// subdivisions whatever the other does meanwhile, even when the groom file
// is saved between them; each render evaluates each settings once, its
// entries go when the renderer tells that it ended, and renders whose end
// is never told stay within the cache's byte budget, however many they are.

#include "curves_cache.h"
#include "fresh_renders.h"
#include "procedural_exports.h"
#include "render_curves.h"
#include "test_grooms.h"
#include "test_parameters.h"

#include <ristandin/recorder.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace quorvane::renderman {
namespace {

using test::ParameterList;
using Box = std::array<float, 6>;

class TwoRendersTest : public test::FreshRenders {
protected:
    // Versions of the groom a save may leave in the file: the patch with
    // another Scatter density each.
    static const std::vector<double>& densities() {
        static const std::vector<double> values = {4.0, 6.0, 3.0};
        return values;
    }
    static std::string base() {
        return std::string(QUORVANE_TEST_OUTPUT_DIR) + "/two_renders_" + std::to_string(getpid());
    }
    // A save as a host makes it: the whole file replaced at once.
    static void save(const std::string& path, std::size_t version) {
        const std::string made = test::patchVariant("two_renders_source", densities()[version], {});
        std::filesystem::copy_file(made, path + ".new", std::filesystem::copy_options::overwrite_existing);
        std::filesystem::rename(path + ".new", path);
        std::filesystem::remove(made);
    }

    struct Settings {
        std::string file;
        float density;
    };
    static std::unique_ptr<ParameterList> procedural(const Settings& s, const std::string& name) {
        auto list = std::make_unique<ParameterList>();
        list->text("constant string filename", s.file.c_str()).text("name", name.c_str());
        list->number("density", s.density);
        return list;
    }
    static Box bound(const ParameterList& list) {
        Box b;
        b.fill(99.0f);
        Bound(list.count(), list.tokens(), list.values(), b.data());
        return b;
    }
    static void subdivide(const ParameterList& list) {
        Subdivide2(nullptr, 1.0f, list.count(), list.tokens(), list.values());
    }
    static bool inside(const std::vector<float>& points, const Box& b) {
        for (std::size_t i = 0; i < points.size(); ++i)
            if (points[i] < b[2 * (i % 3)] || points[i] > b[2 * (i % 3) + 1]) return false;
        return true;
    }
    void rendersInRandomOrder(std::size_t count);
};

// Renders' Bound and Subdivide2 calls in a random order, the rewritten
// groom saved at random between them: each subdivision emits what its own
// render's Bound evaluated (the file as it was then), inside that bound,
// however many renders are open at once.
TEST_F(TwoRendersTest, EachRenderEmitsWhatItsBoundEvaluatedWhateverTheOtherDoes) {
    for (const std::size_t count : {std::size_t(2), std::size_t(9), std::size_t(12)}) {
        SCOPED_TRACE(std::to_string(count) + " renders");
        clearCurvesCache();
        ristandin::reset();
        rendersInRandomOrder(count);
    }
}

void TwoRendersTest::rendersInRandomOrder(std::size_t count) {
    const std::string rewritten = base() + "_rewritten.groom", steady = base() + "_steady.groom";
    save(rewritten, 0);
    save(steady, 0);
    const std::vector<Settings> settings = {{rewritten, 0.25f}, {rewritten, 0.5f}, {steady, 0.25f}};
    // Two procedurals of each settings in each render (one groom placed twice).
    constexpr std::size_t kPlacements = 2;

    // What each version of the file gives each settings (the name and the
    // path change no curve).
    std::vector<std::vector<std::shared_ptr<const RenderCurves>>> versions;
    for (std::size_t v = 0; v < densities().size(); ++v) {
        const std::string path = base() + "_version" + std::to_string(v) + ".groom";
        save(path, v);
        versions.emplace_back();
        for (const Settings& s : settings) {
            ProceduralData data = test::dataFor(path);
            data.density = s.density;
            versions.back().push_back(evaluateCurves(data));
        }
        std::filesystem::remove(path);
    }
    ASSERT_NE(versions[0][0]->keyPoints[0], versions[1][0]->keyPoints[0]) << "a save changes the curves";

    struct Procedural {
        std::size_t settings;
        std::unique_ptr<ParameterList> list;
        Box bound{};
        bool bounded = false;
    };
    struct Render {
        ristandin::RenderId id = 0;
        std::vector<Procedural> procedurals;
        std::map<std::size_t, std::size_t> versionOf;  // settings -> the version its first Bound read
        std::size_t subdivided = 0;
    };
    std::vector<Render> renders(count);
    for (Render& r : renders) {
        r.id = ristandin::beginRender();
        for (std::size_t s = 0; s < settings.size(); ++s)
            for (std::size_t p = 0; p < kPlacements; ++p)
                r.procedurals.push_back({s, procedural(settings[s], "p" + std::to_string(s))});
    }

    // Each render bounds a procedural before subdividing it, as RenderMan
    // does; the order across the two renders and the saves are random.
    std::mt19937 random(2468);
    std::size_t version = 0, before = curvesEvaluations();
    std::size_t subdivisionsThatEvaluated = 0, wrongCurves = 0, outside = 0, saves = 0;
    std::vector<std::pair<std::size_t, std::size_t>> pending;  // (render, procedural) still to call
    for (std::size_t r = 0; r < renders.size(); ++r)
        for (std::size_t p = 0; p < renders[r].procedurals.size(); ++p) pending.push_back({r, p});
    std::vector<std::pair<std::size_t, std::size_t>> bounded;
    while (!pending.empty() || !bounded.empty()) {
        if (random() % 3 == 0) {
            version = (version + 1) % densities().size();
            save(rewritten, version);
            ++saves;
        }
        const bool boundNext = bounded.empty() || (!pending.empty() && random() % 2 == 0);
        auto& from = boundNext ? pending : bounded;
        const std::size_t pick = random() % from.size();
        const auto [r, p] = from[pick];
        from.erase(from.begin() + static_cast<std::ptrdiff_t>(pick));
        Render& render = renders[r];
        Procedural& proc = render.procedurals[p];
        ristandin::useRender(render.id);
        if (boundNext) {
            const std::size_t fileVersion = settings[proc.settings].file == rewritten ? version : 0;
            render.versionOf.emplace(proc.settings, fileVersion);
            proc.bound = bound(*proc.list);
            proc.bounded = true;
            bounded.push_back({r, p});
            EXPECT_EQ(proc.bound, versions[render.versionOf.at(proc.settings)][proc.settings]->bound)
                << "render " << r << ": the bound of the file its first Bound of the settings read";
            continue;
        }
        const std::size_t evaluations = curvesEvaluations();
        subdivide(*proc.list);
        subdivisionsThatEvaluated += curvesEvaluations() != evaluations;
        const std::vector<const ristandin::Call*> curves = ristandin::curvesCalls();
        ASSERT_EQ(curves.size(), ++render.subdivided) << "render " << r;
        const std::vector<float>& points = curves.back()->param("P")->floats;
        wrongCurves += points != versions[render.versionOf.at(proc.settings)][proc.settings]->keyPoints[0];
        outside += !inside(points, proc.bound);
    }
    EXPECT_GT(saves, 3u);
    EXPECT_EQ(curvesEvaluations() - before, renders.size() * settings.size()) << "one per settings per render";
    EXPECT_EQ(subdivisionsThatEvaluated, 0u) << "every Subdivide2 takes its render's entry";
    EXPECT_EQ(wrongCurves, 0u) << "curves of another version than the render bounded";
    EXPECT_EQ(outside, 0u) << "points outside the bound the render reported";
    for (const Render& r : renders) {
        ristandin::useRender(r.id);
        EXPECT_TRUE(ristandin::faults().empty()) << ristandin::faults().front();
    }
    EXPECT_EQ(ristandin::countMessages(ristandin::Severity::Error, ""), 0u);

    // Every render but the last ends: their entries go, the last one's stay
    // for its further subdivisions.
    EXPECT_EQ(curvesCacheSize(), renders.size() * settings.size());
    for (std::size_t r = 0; r + 1 < renders.size(); ++r) ristandin::endRender(renders[r].id);
    EXPECT_EQ(curvesCacheSize(), settings.size());
    EXPECT_EQ(curvesCacheRenders(), 1u);
    save(rewritten, (version + 1) % densities().size());
    ristandin::useRender(renders.back().id);
    before = curvesEvaluations();
    for (const Procedural& proc : renders.back().procedurals) subdivide(*proc.list);
    EXPECT_EQ(curvesEvaluations(), before) << "the render still open keeps its entries";
    ristandin::endRender(renders.back().id);
    EXPECT_EQ(curvesCacheSize(), 0u);
    EXPECT_EQ(curvesCacheRenders(), 0u);

    // The next render reads the file as it is now.
    const ristandin::RenderId next = ristandin::beginRender();
    ristandin::useRender(next);
    EXPECT_EQ(bound(*renders[0].procedurals[0].list), versions[(version + 1) % densities().size()][0]->bound);
    for (const std::string& path : {rewritten, steady}) std::filesystem::remove(path);
}

// Each render on its own thread, the groom saved over and over meanwhile:
// within a render every procedural of a settings gets one bound and emits
// the curves of that bound, and each render evaluates each settings once.
TEST_F(TwoRendersTest, RendersOnTheirOwnThreadsKeepTheirOwnEvaluations) {
    const std::string path = base() + "_threads.groom";
    save(path, 0);
    const std::vector<Settings> settings = {{path, 0.25f}, {path, 0.5f}};
    constexpr int kRenders = 2, kRounds = 20;
    std::atomic<int> running{kRenders};
    std::thread saver([&] {
        for (std::size_t v = 1; running.load() > 0; ++v) save(path, v % densities().size());
    });

    struct Outcome {
        ristandin::RenderId id = 0;
        std::vector<Box> bounds;  // per settings, every Bound of the render
        std::size_t differentBounds = 0, wrongCurves = 0, outside = 0, emitted = 0;
    };
    std::vector<Outcome> outcomes(kRenders);
    for (Outcome& o : outcomes) o.id = ristandin::beginRender();
    const std::size_t before = curvesEvaluations();
    std::vector<std::thread> threads;
    for (int t = 0; t < kRenders; ++t)
        threads.emplace_back([&, t] {
            Outcome& o = outcomes[t];
            ristandin::useRender(o.id);
            std::vector<std::unique_ptr<ParameterList>> lists;
            for (std::size_t s = 0; s < settings.size(); ++s) lists.push_back(procedural(settings[s], "p"));
            o.bounds.resize(settings.size());
            std::vector<bool> seen(settings.size(), false);
            for (int round = 0; round < kRounds; ++round) {
                for (std::size_t s = 0; s < settings.size(); ++s) {
                    const Box b = bound(*lists[s]);
                    if (seen[s] && b != o.bounds[s]) ++o.differentBounds;
                    o.bounds[s] = b;
                    seen[s] = true;
                }
                for (std::size_t s = 0; s < settings.size(); ++s) {
                    const std::size_t calls = ristandin::curvesCalls().size();
                    subdivide(*lists[s]);
                    const std::vector<const ristandin::Call*> curves = ristandin::curvesCalls();
                    if (curves.size() != calls + 1) {
                        ++o.wrongCurves;
                        continue;
                    }
                    ++o.emitted;
                    o.outside += !inside(curves.back()->param("P")->floats, o.bounds[s]);
                }
            }
            --running;
        });
    for (std::thread& t : threads) t.join();
    saver.join();
    EXPECT_EQ(curvesEvaluations() - before, std::size_t(kRenders) * settings.size()) << "one per settings per render";
    for (int t = 0; t < kRenders; ++t) {
        const Outcome& o = outcomes[t];
        EXPECT_EQ(o.differentBounds, 0u) << "render " << t;
        EXPECT_EQ(o.wrongCurves, 0u) << "render " << t;
        EXPECT_EQ(o.emitted, std::size_t(kRounds) * settings.size()) << "render " << t;
        EXPECT_EQ(o.outside, 0u) << "render " << t;
        ristandin::useRender(o.id);
        EXPECT_TRUE(ristandin::faults().empty()) << "render " << t;
        EXPECT_EQ(ristandin::storedKeys().size(), 1u) << "render " << t << ": its end asked for once";
    }
    std::filesystem::remove(path);
}

// Renders that never end, or whose end the renderer cannot tell: however
// many are open each keeps its record while the budget holds it; past the
// budget the render heard from longest ago loses its oldest entries first,
// its record with its last, and its procedurals evaluate again rather than
// fail.
TEST_F(TwoRendersTest, RendersNeverToldToEndStayWithinTheBounds) {
    const std::string path = base() + "_never_ended.groom";
    save(path, 0);
    const Settings settings{path, 0.25f};
    std::vector<std::unique_ptr<ParameterList>> lists;
    for (int i = 0; i < 3; ++i) lists.push_back(procedural(settings, "p" + std::to_string(i)));
    ProceduralData data = test::dataFor(path);
    data.density = settings.density;
    const std::size_t one = curvesBytes(*evaluateCurves(data));
    ASSERT_GT(one, std::size_t(4096)) << "an entry's own fields are small beside its curves";

    // Within the budget no number of renders drops one.
    constexpr std::size_t kMany = 12;
    std::vector<ristandin::RenderId> renders;
    for (std::size_t r = 0; r < kMany; ++r) {
        renders.push_back(ristandin::beginRender());
        ristandin::useRender(renders.back());
        bound(*lists[0]);
    }
    EXPECT_EQ(curvesCacheRenders(), kMany);
    std::size_t before = curvesEvaluations();
    for (const ristandin::RenderId render : renders) {
        ristandin::useRender(render);
        subdivide(*lists[0]);
    }
    EXPECT_EQ(curvesEvaluations(), before) << "every render keeps its entry";

    // Room for four renders' entries: those heard from longest ago go,
    // records and all, and evaluate again when they return.
    clearCurvesCache();
    const std::size_t budget = 4 * one + 4096;
    setCurvesCacheBudget(budget);
    renders.clear();
    for (std::size_t r = 0; r < kMany; ++r) {
        renders.push_back(ristandin::beginRender());
        ristandin::useRender(renders.back());
        bound(*lists[0]);
        EXPECT_LE(curvesCacheBytes(), budget);
    }
    EXPECT_EQ(curvesCacheRenders(), 4u);
    EXPECT_EQ(curvesCacheSize(), 4u);
    ristandin::useRender(renders.front());
    before = curvesEvaluations();
    subdivide(*lists[0]);
    EXPECT_EQ(curvesEvaluations(), before + 1) << "the render dropped evaluates again";
    EXPECT_EQ(ristandin::curvesCalls().size(), 1u);
    ristandin::useRender(renders.back());
    before = curvesEvaluations();
    subdivide(*lists[0]);
    EXPECT_EQ(curvesEvaluations(), before) << "the renders heard from last keep theirs";

    // Room for two evaluations: the render heard from longest ago loses its
    // oldest first.
    clearCurvesCache();
    setCurvesCacheBudget(2 * one + 2048);
    const ristandin::RenderId older = ristandin::beginRender(), newer = ristandin::beginRender();
    ristandin::useRender(older);
    bound(*lists[0]);
    bound(*lists[1]);
    ristandin::useRender(newer);
    bound(*lists[2]);
    EXPECT_EQ(curvesCacheSize(), 2u);
    EXPECT_LE(curvesCacheBytes(), 2 * one + 2048);
    before = curvesEvaluations();
    subdivide(*lists[2]);
    ristandin::useRender(older);
    subdivide(*lists[1]);
    EXPECT_EQ(curvesEvaluations(), before) << "the newer render's entry and the older's newest stayed";
    subdivide(*lists[0]);
    EXPECT_EQ(curvesEvaluations(), before + 1) << "the older render's oldest went";
    EXPECT_EQ(ristandin::curvesCalls().size(), 2u);
    EXPECT_EQ(ristandin::countMessages(ristandin::Severity::Error, ""), 0u);
    std::filesystem::remove(path);
}

// More renders than the budget holds, calling in turn round after round:
// each return of a dropped render evaluates again, but asks the renderer for
// its end only once, so the renderer's storage holds one request per render
// however long the renders last; each end then takes that render's entries,
// whichever record they are in by then, and a cleanup the host runs twice
// tells the end once.
TEST_F(TwoRendersTest, DroppedRendersAskForTheirEndOnce) {
    const std::string path = base() + "_in_turn.groom";
    save(path, 0);
    const std::unique_ptr<ParameterList> list = procedural({path, 0.25f}, "p");
    ProceduralData data = test::dataFor(path);
    data.density = 0.25f;
    const std::size_t one = curvesBytes(*evaluateCurves(data));
    constexpr std::size_t kRenders = 11, kRounds = 6, kHeld = 8;
    setCurvesCacheBudget(kHeld * (one + 1024));
    std::vector<ristandin::RenderId> renders;
    for (std::size_t r = 0; r < kRenders; ++r) renders.push_back(ristandin::beginRender());
    const std::size_t before = curvesEvaluations();
    std::size_t requestsOff = 0;
    for (std::size_t round = 0; round < kRounds; ++round)
        for (const ristandin::RenderId render : renders) {
            ristandin::useRender(render);
            bound(*list);
            requestsOff += ristandin::storedKeys().size() != 1;
        }
    EXPECT_EQ(requestsOff, 0u) << "one request of its end in each render's storage";
    EXPECT_EQ(curvesEvaluations() - before, kRenders * kRounds) << "each return of a dropped render evaluates";
    EXPECT_EQ(curvesCacheRenders(), kHeld);

    // The last render ends with its cleanup run twice (under ASan a second
    // free would show); every other render's end takes its entries too.
    ristandin::runCleanupsTwice();
    ristandin::endRender(renders.back());
    EXPECT_EQ(curvesCacheRenders(), kHeld - 1);
    for (std::size_t r = 0; r + 1 < kRenders; ++r) ristandin::endRender(renders[r]);
    EXPECT_EQ(curvesCacheRenders(), 0u);
    EXPECT_EQ(curvesCacheSize(), 0u);
    EXPECT_EQ(curvesCacheBytes(), 0u);

    // A render begun after asks for its own end again.
    const ristandin::RenderId next = ristandin::beginRender();
    ristandin::useRender(next);
    bound(*list);
    EXPECT_EQ(ristandin::storedKeys().size(), 1u);
    EXPECT_TRUE(ristandin::faults().empty());
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace quorvane::renderman

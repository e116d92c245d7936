// The five exports over the curves cache: one evaluation shared by the Bound
// and subdivision calls of a render's procedurals of the same settings,
// errors reported and never thrown, and the start-up run once.

#include "curves_cache.h"
#include "fresh_renders.h"
#include "procedural_exports.h"
#include "procedural_startup.h"
#include "render_curves.h"
#include "test_grooms.h"
#include "test_parameters.h"

#include <ristandin/recorder.h>

#include <quorvane/graph/operator_registry.h>
#include <quorvane/export/output_allocation.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace quorvane::renderman {
namespace {

using ristandin::Severity;
using test::ParameterList;

class ProceduralExportsTest : public test::FreshRenders {
protected:
    static const std::string& sparse() {
        static const std::string path = test::patchVariant("exports", 4.0, {});
        return path;
    }
    static const std::string& windy() {
        static const std::string path =
            test::patchVariant("exports_windy", 4.0, {test::node("wind", "Wind", {{"strength", 0.6}, {"gust", 0.8}})});
        return path;
    }

    static void groom(ParameterList& list, const std::string& path, float frame, const char* name = "g") {
        list.text("constant string filename", path.c_str()).number("frame", frame).text("name", name);
    }
    static std::array<float, 6> bound(const ParameterList& list) {
        std::array<float, 6> b;
        b.fill(99.0f);
        Bound(list.count(), list.tokens(), list.values(), b.data());
        return b;
    }
    static void subdivide(const ParameterList& list) {
        Subdivide2(nullptr, 1.0f, list.count(), list.tokens(), list.values());
    }
    static std::vector<std::string> errors() {
        std::vector<std::string> texts;
        for (const ristandin::Message& m : ristandin::messages())
            if (m.severity == Severity::Error) texts.push_back(m.text);
        return texts;
    }
};

TEST_F(ProceduralExportsTest, BoundHandsItsEvaluationToTheMatchingSubdivision) {
    ParameterList list;
    groom(list, sparse(), 1.0f);
    const std::size_t before = curvesEvaluations();
    ProceduralData data;
    data.fileName = sparse();
    data.name = "g";
    EXPECT_EQ(bound(list), evaluateCurves(data)->bound);
    EXPECT_EQ(curvesCacheSize(), 1u);
    subdivide(list);
    EXPECT_EQ(curvesEvaluations(), before + 1);
    EXPECT_EQ(curvesCacheSize(), 1u) << "kept for the rest of the render";
    EXPECT_EQ(ristandin::curvesCalls().size(), 1u);
    subdivide(list);
    EXPECT_EQ(curvesEvaluations(), before + 1) << "the render's entry serves every subdivision of its settings";
    EXPECT_EQ(ristandin::curvesCalls().size(), 2u);
    ristandin::reset();
    subdivide(list);
    EXPECT_EQ(curvesEvaluations(), before + 2) << "the entry went with its render";
    EXPECT_EQ(ristandin::curvesCalls().size(), 1u);
    EXPECT_TRUE(errors().empty());
}

TEST_F(ProceduralExportsTest, DebugIsNotPartOfTheKey) {
    ParameterList quiet, loud;
    groom(quiet, sparse(), 1.0f);
    groom(loud, sparse(), 1.0f);
    loud.whole("debug", 1);
    const std::size_t before = curvesEvaluations();
    bound(quiet);
    subdivide(loud);
    EXPECT_EQ(curvesEvaluations(), before + 1);
}

TEST_F(ProceduralExportsTest, TheOlderInterfaceKeepsNothing) {
    const std::size_t before = curvesEvaluations();
    const std::string text = "-filename '" + sparse() + "' -name g";
    RtPointer data = ConvertParameters(text.c_str());
    ASSERT_NE(data, nullptr);
    Subdivide(data, 1.0f);
    Subdivide(data, 1.0f);
    Free(data);
    EXPECT_EQ(curvesEvaluations(), before + 2);
    EXPECT_EQ(curvesCacheSize(), 0u);
    EXPECT_EQ(ristandin::curvesCalls().size(), 2u);
}

TEST_F(ProceduralExportsTest, NullSettingsDoNothing) {
    Free(nullptr);
    Subdivide(nullptr, 1.0f);
    Bound(0, nullptr, nullptr, nullptr);
    EXPECT_TRUE(ristandin::calls().empty());
    EXPECT_TRUE(ristandin::messages().empty());
}

TEST_F(ProceduralExportsTest, AFileThatCannotBeReadIsReportedUnderTheNameAsGiven) {
    setenv("QV_EXPORTS_MISSING", "/nonexistent_qv", 1);
    ParameterList list;
    groom(list, "$QV_EXPORTS_MISSING/none.groom", 1.0f);
    EXPECT_EQ(bound(list), (std::array<float, 6>{}));
    subdivide(list);
    const std::string text = "-filename ${QV_EXPORTS_MISSING}/none.groom";
    RtPointer data = ConvertParameters(text.c_str());
    Subdivide(data, 1.0f);
    Free(data);

    // Bound's failure is remembered for its subdivision, which says nothing
    // more; the older interface's procedural has one message of its own.
    const std::vector<std::string> reported = errors();
    ASSERT_EQ(reported.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i)
        EXPECT_EQ(
            reported[i].rfind(std::string("[quorvane] ") + (i < 1 ? "$QV_EXPORTS_MISSING" : "${QV_EXPORTS_MISSING}") +
                                  "/none.groom: cannot read '/nonexistent_qv/none.groom'",
                              0),
            0u)
            << reported[i];
    EXPECT_TRUE(ristandin::calls().empty());
    EXPECT_EQ(curvesCacheSize(), 1u) << "the failure is kept for the render";
}

TEST_F(ProceduralExportsTest, AnUnreadableFileIsOneMessageNamingItsPathOnce) {
    const std::string path = std::string(QUORVANE_TEST_OUTPUT_DIR) + "/not_json_" + std::to_string(getpid()) + ".groom";
    std::ofstream(path) << "{";
    ParameterList list;
    groom(list, path, 1.0f);
    const std::size_t before = curvesEvaluations();
    EXPECT_EQ(bound(list), (std::array<float, 6>{}));
    subdivide(list);
    EXPECT_EQ(curvesEvaluations(), before + 1) << "the file is read once for the procedural";
    const std::vector<std::string> reported = errors();
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].rfind("[quorvane] " + path + ": groom file: invalid JSON: ", 0), 0u) << reported[0];
    EXPECT_TRUE(ristandin::calls().empty());
    EXPECT_EQ(curvesCacheSize(), 1u);
    bound(list);
    EXPECT_EQ(errors().size(), 1u) << "a second Bound of the render takes the failure it reported";
    EXPECT_EQ(curvesEvaluations(), before + 1);

    // The next render's Bound reads the file again and reports it again,
    // even over the failure an earlier render kept; mended, it is read again.
    for (int render = 0; render < 2; ++render) {
        ristandin::reset();
        bound(list);
        EXPECT_EQ(errors().size(), 1u) << "render " << render;
    }
    EXPECT_EQ(curvesEvaluations(), before + 3);
    std::filesystem::copy_file(sparse(), path, std::filesystem::copy_options::overwrite_existing);
    ristandin::reset();
    EXPECT_NE(bound(list), (std::array<float, 6>{}));
    subdivide(list);
    EXPECT_EQ(ristandin::curvesCalls().size(), 1u);
    EXPECT_TRUE(errors().empty());

    // Named through a variable, the message says the name as given, once.
    std::ofstream(path) << "{";
    setenv("QV_EXPORTS_FOLDER", QUORVANE_TEST_OUTPUT_DIR, 1);
    const std::string given = "$QV_EXPORTS_FOLDER" + path.substr(std::string(QUORVANE_TEST_OUTPUT_DIR).size());
    ParameterList named;
    groom(named, given, 1.0f);
    ristandin::reset();
    bound(named);
    subdivide(named);
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_EQ(errors()[0].rfind("[quorvane] " + given + ": groom file: invalid JSON: ", 0), 0u) << errors()[0];
    std::filesystem::remove(path);
}

TEST_F(ProceduralExportsTest, AParameterListWarnsOncePerProcedural) {
    const std::string mistyped = "[quorvane] procedural parameters: 'float name' is not a string (ignored)";
    const std::string unknown = "[quorvane] procedural data: unknown key -bogus (ignored)";
    auto warned = [&] {
        return std::array<std::size_t, 2>{ristandin::countMessages(Severity::Warning, mistyped),
                                          ristandin::countMessages(Severity::Warning, unknown)};
    };
    ParameterList list;
    groom(list, sparse(), 1.0f);
    list.number("float name", 2.0f).text("data", "-bogus 1");
    bound(list);
    EXPECT_EQ(warned(), (std::array<std::size_t, 2>{1, 1}));
    subdivide(list);
    EXPECT_EQ(warned(), (std::array<std::size_t, 2>{1, 1})) << "the subdivision of the Bound that warned";
    EXPECT_EQ(ristandin::curvesCalls().size(), 1u);
    // A subdivision with no Bound in its render (a scene that gives the
    // bound itself) is the procedural's only reading of the list.
    ristandin::reset();
    subdivide(list);
    EXPECT_EQ(warned(), (std::array<std::size_t, 2>{1, 1}));
    EXPECT_EQ(ristandin::curvesCalls().size(), 1u);

    // A Bound that failed kept its failure, and its subdivision says nothing.
    ParameterList missing;
    groom(missing, "/nonexistent_qv/none.groom", 1.0f);
    missing.number("float name", 2.0f);
    ristandin::reset();
    bound(missing);
    subdivide(missing);
    EXPECT_EQ(warned(), (std::array<std::size_t, 2>{1, 0}));
    EXPECT_EQ(errors().size(), 1u);
}

TEST_F(ProceduralExportsTest, AnEmptyFileNameIsNoFilename) {
    ParameterList list;
    list.number("frame", 2.0f);
    EXPECT_EQ(bound(list), (std::array<float, 6>{}));
    EXPECT_EQ(errors(), std::vector<std::string>{"[quorvane] : no filename"});
}

TEST_F(ProceduralExportsTest, CulledProceduralsEntriesGoWithTheirRender) {
    ParameterList first;
    groom(first, sparse(), 1.0f);
    const std::size_t before = curvesEvaluations();
    for (int frame = 1; frame <= 20; ++frame) {
        ParameterList list;
        groom(list, sparse(), static_cast<float>(frame));
        bound(list);
    }
    EXPECT_EQ(curvesEvaluations(), before + 20);
    EXPECT_EQ(curvesCacheSize(), 20u);
    subdivide(first);
    EXPECT_EQ(curvesEvaluations(), before + 20) << "frame 1's entry serves its subdivision";
    ristandin::reset();
    subdivide(first);
    EXPECT_EQ(curvesEvaluations(), before + 21) << "the next render evaluates again";
    EXPECT_EQ(curvesCacheSize(), 1u) << "the earlier render's entries went";
}

TEST_F(ProceduralExportsTest, ManyProceduralsBoundThenSubdividedEvaluateOnceEach) {
    std::vector<std::unique_ptr<ParameterList>> lists;
    for (int i = 0; i < 20; ++i) {
        lists.push_back(std::make_unique<ParameterList>());
        groom(*lists.back(), sparse(), 1.0f, ("g" + std::to_string(i)).c_str());
    }
    const std::size_t before = curvesEvaluations();
    for (const auto& list : lists) bound(*list);
    EXPECT_EQ(curvesCacheSize(), 20u);
    for (const auto& list : lists) subdivide(*list);
    EXPECT_EQ(curvesEvaluations(), before + 20);
    EXPECT_EQ(curvesCacheSize(), 20u);
    EXPECT_EQ(ristandin::curvesCalls().size(), 20u);
}

// One groom placed many times: procedurals of the same settings, each
// bound and subdivided, in renders one after another.
TEST_F(ProceduralExportsTest, IdenticalProceduralsOfARenderShareOneEvaluation) {
    ParameterList list;
    groom(list, sparse(), 1.0f);
    const std::size_t before = curvesEvaluations();
    for (int render = 1; render <= 2; ++render) {
        ristandin::reset();
        for (int i = 0; i < 100; ++i) bound(list);
        for (int i = 0; i < 100; ++i) subdivide(list);
        EXPECT_EQ(curvesEvaluations(), before + render) << "render " << render;
        EXPECT_EQ(ristandin::curvesCalls().size(), 100u);
        EXPECT_EQ(curvesCacheSize(), 1u);
    }
    // Subdivisions with no Bound share too.
    ristandin::reset();
    for (int i = 0; i < 10; ++i) subdivide(list);
    EXPECT_EQ(curvesEvaluations(), before + 3);
    EXPECT_EQ(ristandin::curvesCalls().size(), 10u);
    EXPECT_TRUE(errors().empty());
}

TEST_F(ProceduralExportsTest, ASubdivisionAtAnotherFrameEvaluatesItsOwn) {
    ParameterList three, four;
    groom(three, windy(), 3.0f);
    groom(four, windy(), 4.0f);
    const std::size_t before = curvesEvaluations();
    bound(three);
    bound(three);
    EXPECT_EQ(curvesEvaluations(), before + 1) << "a second Bound of the render at the same frame shares the first's";
    EXPECT_EQ(curvesCacheSize(), 1u);
    subdivide(four);
    EXPECT_EQ(curvesEvaluations(), before + 2);

    ProceduralData data;
    data.fileName = windy();
    data.frame = 4.0f;
    const auto atFour = evaluateCurves(data);
    data.frame = 3.0f;
    ASSERT_NE(evaluateCurves(data)->keyPoints[0], atFour->keyPoints[0]) << "the wind moves the strands";
    const std::vector<const ristandin::Call*> curves = ristandin::curvesCalls();
    ASSERT_EQ(curves.size(), 1u);
    EXPECT_EQ(curves[0]->param("P")->floats, atFour->keyPoints[0]);

    subdivide(three);
    EXPECT_EQ(curvesEvaluations(), before + 2) << "frame 3's entry is still there for its own subdivision";
    EXPECT_EQ(curvesCacheSize(), 2u);
}

// Memory that runs out in an entry the renderer calls or past the graph, at
// each place the curves for the renderer are made (as a render itself lists
// them): the error says what ran out, nothing leaves the entry, and the next
// render reads again. Both interfaces.
TEST_F(ProceduralExportsTest, MemoryThatRunsOutPastTheGraphSaysWhatRanOut) {
    ParameterList list;
    groom(list, sparse(), 1.0f);
    const std::string text = "-filename '" + sparse() + "' -name g";
    failOutputAllocationsAt("");
    const std::array<float, 6> whole = bound(list);
    std::vector<std::string> places = reachedOutputAllocations();
    failOutputAllocationsAt(nullptr);
    std::sort(places.begin(), places.end());
    EXPECT_EQ(places, (std::vector<std::string>{"RenderMan curves", "RenderMan procedural", "curve export data"}));
    const std::string ranOut = "not enough memory to make the curves for RenderMan: fewer strands or points, or more "
                               "memory";
    for (const std::string& place : places) {
        // At the entry the settings are not read yet, so the error names no
        // file; past it the failed evaluation is kept and its subdivision is
        // silent.
        const bool entry = place == "RenderMan procedural";
        ristandin::reset();
        failOutputAllocationsAt(place.c_str());
        EXPECT_EQ(bound(list), (std::array<float, 6>{})) << place;
        subdivide(list);
        failOutputAllocationsAt(nullptr);
        EXPECT_EQ(errors(), entry ? std::vector<std::string>(2, "[quorvane] : " + ranOut)
                                  : std::vector<std::string>{"[quorvane] " + sparse() + ": " + ranOut})
            << place;
        EXPECT_TRUE(ristandin::calls().empty()) << place;
        ristandin::reset();
        EXPECT_EQ(bound(list), whole) << place;
        EXPECT_TRUE(errors().empty()) << place;

        // The older interface: its settings, then each subdivision.
        ristandin::reset();
        failOutputAllocationsAt(place.c_str());
        RtPointer data = ConvertParameters(text.c_str());
        failOutputAllocationsAt(nullptr);
        EXPECT_EQ(data == nullptr, entry) << place;
        if (entry) {
            EXPECT_EQ(errors(), std::vector<std::string>{"[quorvane] : " + ranOut}) << place;
            data = ConvertParameters(text.c_str());
        }
        ASSERT_NE(data, nullptr) << place;
        ristandin::reset();
        failOutputAllocationsAt(place.c_str());
        Subdivide(data, 1.0f);
        failOutputAllocationsAt(nullptr);
        EXPECT_EQ(errors(), std::vector<std::string>{"[quorvane] " + sparse() + ": " + ranOut}) << place;
        EXPECT_TRUE(ristandin::calls().empty()) << place;
        ristandin::reset();
        Subdivide(data, 1.0f);
        Free(data);
        EXPECT_TRUE(errors().empty()) << place;
        EXPECT_EQ(ristandin::curvesCalls().size(), 1u) << place;
    }
}

TEST(RenderManLibraryTest, TheLibraryExportsTheFiveUndecoratedNames) {
    void* library = dlopen(QUORVANE_RENDERMAN_MODULE, RTLD_LAZY | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const char* name : {"ConvertParameters", "Subdivide", "Free", "Bound", "Subdivide2"})
        EXPECT_NE(dlsym(library, name), nullptr) << name;
}

TEST(CurvesCacheKeyTest, NineDigitsJoinedByBars) {
    ProceduralData data;
    EXPECT_EQ(curvesCacheKey(data).text, "|||1|0|1|1|1|0|0|2");
    data.fileName = "a b.groom";
    data.searchPaths = "x;y";
    data.name = "n";
    data.frame = 1.0f / 3.0f;
    data.fps = 23.976f;
    data.density = 0.5f;
    data.widthScale = 1e-7f;
    data.lengthScale = 123456789.0f;
    data.motionStart = -0.25f;
    data.motionEnd = 0.25f;
    data.motionKeys = 3;
    data.debug = true;
    const CurvesCacheKey key = curvesCacheKey(data);
    EXPECT_EQ(key.text, "a b.groom|x;y|n|0.333333343|23.9759998|0.5|1.00000001e-07|123456792|-0.25|0.25|3");
    EXPECT_EQ(key.frame, "0.333333343");
    EXPECT_EQ(key.procedural, "a b.groom|x;y|n|23.9759998|0.5|1.00000001e-07|123456792|-0.25|0.25|3");
}

TEST_F(ProceduralExportsTest, ConcurrentFirstCallsStartUpOnce) {
    ParameterList list;
    groom(list, sparse(), 1.0f);
    std::atomic<int> waiting{16};
    std::vector<std::thread> threads;
    std::vector<std::array<float, 6>> bounds(16);
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([&, i] {
            --waiting;
            while (waiting.load() > 0) std::this_thread::yield();
            bounds[i] = bound(list);
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(renderManStartUps(), 1);
    EXPECT_TRUE(OperatorRegistry::builtin().contains("ImportCurves"));
    for (const auto& b : bounds) EXPECT_EQ(b, bounds[0]);
    EXPECT_NE(bounds[0], (std::array<float, 6>{}));
    EXPECT_EQ(curvesCacheSize(), 1u);
    EXPECT_TRUE(errors().empty());
}

}  // namespace
}  // namespace quorvane::renderman

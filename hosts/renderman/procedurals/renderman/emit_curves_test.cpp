// emitCurves through the recording stand-in: the blocks, the identifier, one
// RiCurvesV per key, and every value array sized as declared.

#include "render_curves.h"
#include "render_tokens.h"
#include "test_grooms.h"

#include <ristandin/recorder.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <thread>

namespace quorvane::renderman {
namespace {

using ristandin::CallKind;

// Clears the recorder around each test, since the calls, faults and messages it holds are shared
// by the whole process.
class EmitCurvesTest : public ::testing::Test {
protected:
    void SetUp() override { ristandin::reset(); }
    void TearDown() override { ristandin::reset(); }
};

// One strand of two points in two keys, with one primitive variable.
RenderCurves twoKeys() {
    // The arrays agree with one another as emitCurves needs: one count of 2, six floats per key
    // for two points, a time per key, a width per point, and one id for the one strand. The keys
    // differ only in the second point's x, 0 against 0.5.
    RenderCurves curves;
    curves.vertexCounts = {2};
    curves.pointCount = 2;
    curves.keyPoints = {{0, 0, 0, 0, 1, 0}, {0, 0, 0, 0.5f, 1, 0}};
    curves.keyTimes = {-0.25f, 0.25f};
    curves.widths = {0.2f, 0.1f};
    curves.primvars.push_back(Primvar{"strand_id", Primvar::Uniform, Primvar::Int, {}, {42}});
    return curves;
}

TEST_F(EmitCurvesTest, TheRequestsOfTwoKeys) {
    ProceduralData data;
    data.name = "groom";
    emitCurves(data, twoKeys());
    EXPECT_TRUE(ristandin::faults().empty());
    // The whole text is compared, so the order of blocks and parameters is held too. Both Curves
    // requests repeat the id and widths, and P alone changes. 0.2f shows as 0.200000003 because
    // floats are written to nine digits.
    EXPECT_EQ(ristandin::ribText(),
              "AttributeBegin\n"
              "  Attribute \"identifier\" \"string name\" [\"groom\"]\n"
              "  MotionBegin [-0.25 0.25]\n"
              "    Curves \"linear\" [2] \"nonperiodic\" \"uniform int strand_id\" [42] \"vertex float width\" "
              "[0.200000003 0.100000001] \"vertex point P\" [0 0 0 0 1 0]\n"
              "    Curves \"linear\" [2] \"nonperiodic\" \"uniform int strand_id\" [42] \"vertex float width\" "
              "[0.200000003 0.100000001] \"vertex point P\" [0 0 0 0.5 1 0]\n"
              "  MotionEnd\n"
              "AttributeEnd\n");
}

TEST_F(EmitCurvesTest, OneKeyAnEmptyNameAndNothingToEmit) {
    RenderCurves one = twoKeys();
    // Points and times are cut together, since there must be one time for each key.
    one.keyPoints.resize(1);
    one.keyTimes.resize(1);
    emitCurves(ProceduralData(), one);
    EXPECT_EQ(ristandin::countCalls(CallKind::Attribute), 0u) << "no name, no identifier";
    EXPECT_EQ(ristandin::countCalls(CallKind::MotionBegin), 0u);
    EXPECT_EQ(ristandin::countCalls(CallKind::AttributeBegin), 1u);
    EXPECT_EQ(ristandin::countCalls(CallKind::AttributeEnd), 1u);
    EXPECT_EQ(ristandin::curvesCalls().size(), 1u);

    ristandin::reset();
    ProceduralData named;
    named.name = "empty";
    // emitCurves returns before it opens a block when there is nothing to draw, so the name leaves
    // no trace either. The two calls reach that return differently: the first has no strands at
    // all, the second has a strand count but a pointCount of 0.
    emitCurves(named, RenderCurves());
    RenderCurves pointless = twoKeys();
    pointless.pointCount = 0;
    emitCurves(named, pointless);
    EXPECT_TRUE(ristandin::calls().empty());
}

// A RiCurvesV the renderer's own memory could not take: the shortage goes
// on to the procedural's error, and the blocks it opened are closed behind
// it, one key or two, named or not. (A motion block closed short of its
// keys is the renderer's to report; one left open would end every block
// after it.)
TEST_F(EmitCurvesTest, ACurvesCallThatRunsShortLeavesNoBlockOpen) {
    // Four combinations, since the name and the second key each add a call between the opening of
    // the attribute block and the failing RiCurvesV.
    for (const std::size_t keys : {1u, 2u})
        for (const char* name : {"", "groom"}) {
            SCOPED_TRACE(std::to_string(keys) + " key(s), name '" + name + "'");
            ristandin::reset();
            RenderCurves curves = twoKeys();
            curves.keyPoints.resize(keys);
            curves.keyTimes.resize(keys);
            ProceduralData data;
            data.name = name;
            // Set after the reset and just before the emission, so the failure meets the RiCurvesV
            // of this combination.
            ristandin::failCurvesCalls();
            // The exception must come out with its own type: emitCurves closes its blocks and
            // rethrows what it caught.
            EXPECT_THROW(emitCurves(data, curves), std::bad_alloc);
            EXPECT_TRUE(ristandin::curvesCalls().empty());
            if (keys == 1) EXPECT_TRUE(ristandin::faults().empty());
            EXPECT_EQ(ristandin::countCalls(CallKind::AttributeBegin), 1u);
            EXPECT_EQ(ristandin::countCalls(CallKind::AttributeEnd), 1u);
            // Holds as 0 and 0 for one key, where no motion block is opened, and as 1 and 1 for
            // two.
            EXPECT_EQ(ristandin::countCalls(CallKind::MotionBegin), ristandin::countCalls(CallKind::MotionEnd));
            // The attribute block is the outer one, so its end has to be the last call, after any
            // MotionEnd.
            EXPECT_EQ(ristandin::calls().back().kind, CallKind::AttributeEnd);
        }
}

TEST_F(EmitCurvesTest, EveryArrayHoldsWhatItsDeclarationSays) {
    const std::string path =
        test::patchVariant("coloured", 4.0,
                           {test::node("color", "HairColor", {{"mode", "color"}}), test::node("wet", "Wet"),
                            test::node("clumpId", "Attribute", {{"name", "clumpId"}, {"value", 2.0}})});
    ProceduralData data = test::dataFor(path);
    data.name = "coloured";
    const auto curves = evaluateCurves(data);
    // With no points emitCurves would record nothing, and the checks below would have no call to
    // look at.
    ASSERT_GT(curves->pointCount, 0u);
    emitCurves(data, *curves);
    EXPECT_TRUE(ristandin::faults().empty()) << ristandin::faults().front();
    const auto calls = ristandin::curvesCalls();
    ASSERT_EQ(calls.size(), 1u);
    const ristandin::Call& call = *calls[0];
    EXPECT_EQ(call.vertexCounts, std::vector<int>(curves->vertexCounts.begin(), curves->vertexCounts.end()));
    // The two extra parameters are the width and P, which emitCurves adds after the primitive
    // variables. That order is what lets the loop match both lists by the same index.
    ASSERT_EQ(call.params.size(), curves->primvars.size() + 2);
    for (std::size_t i = 0; i < curves->primvars.size(); ++i) {
        const Primvar& p = curves->primvars[i];
        const ristandin::Param& recorded = call.params[i];
        EXPECT_EQ(recorded.token, p.declaration());
        EXPECT_EQ(recorded.valueCount(), p.valueCount()) << p.declaration();
        // A primitive variable holds its values in one of two arrays, and its type says which;
        // emitCurves chooses by the same test.
        if (p.type == Primvar::Int)
            EXPECT_EQ(recorded.ints, std::vector<int>(p.ints.begin(), p.ints.end())) << p.declaration();
        else
            EXPECT_EQ(recorded.floats, p.floats) << p.declaration();
    }
    EXPECT_EQ(call.param("width")->floats, curves->widths);
    // One Curves call was recorded, so there is one key and its points are the first entry.
    EXPECT_EQ(call.param("P")->floats, curves->keyPoints[0]);
    // What these nodes add, under their names and classes.
    for (const char* declaration : {"uniform color hair_color", "vertex float wetness", "vertex float rman_melanin",
                                    "uniform float clumpId", "uniform float[2] st", "vertex color rman_color"})
        EXPECT_TRUE(std::any_of(call.params.begin(), call.params.end(), [&](const ristandin::Param& p) {
            return p.token == declaration;
        })) << declaration;
    // One value per strand, each 1, rather than one per point.
    EXPECT_EQ(call.param("rman_rgbShare")->floats, std::vector<float>(curves->vertexCounts.size(), 1.0f))
        << "a colour node and hair colours";
}

TEST(RenderTokensTest, OneTextOnePointer) {
    const char* a = internToken("vertex point P");
    // Put together at run time, so it lies in another buffer than the literal. Equal pointers then
    // show that the look-up goes by the characters, not by the address passed in.
    const std::string again = std::string("vertex point ") + "P";
    EXPECT_EQ(internToken(again), a);
    EXPECT_STREQ(a, "vertex point P");
    EXPECT_NE(internToken("vertex point Q"), a);
    EXPECT_STREQ(internToken(""), "");
}

TEST(RenderTokensTest, ThreadsInterningTheSameTextsAgree) {
    constexpr int kThreads = 8;
    constexpr int kTexts = 1000;
    // Sized in full before the threads start. Each thread writes to its own row, so the rows need
    // no lock and the interning is the one thing shared.
    std::vector<std::vector<const char*>> seen(kThreads, std::vector<const char*>(kTexts));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&seen, t] {
            // Each thread in another order, so inserts race with look-ups.
            for (int k = 0; k < kTexts; ++k) {
                // 7 and 1000 have no common factor, so each thread meets each text exactly once.
                // The offset moves the start: thread 0 goes 0, 7, 14 and thread 1 goes 131, 138,
                // 145.
                const int i = (k * 7 + t * 131) % kTexts;
                seen[static_cast<std::size_t>(t)][static_cast<std::size_t>(i)] =
                    internToken("token " + std::to_string(i));
            }
        });
    // The joins must come before the reads below, both so the rows are complete and so the
    // threads' writes are visible here.
    for (std::thread& t : threads) t.join();
    std::set<const char*> distinct;
    for (int i = 0; i < kTexts; ++i) {
        for (int t = 1; t < kThreads; ++t)
            ASSERT_EQ(seen[static_cast<std::size_t>(t)][static_cast<std::size_t>(i)],
                      seen[0][static_cast<std::size_t>(i)]);
        // The string each token was made from is gone by now, so this also shows that the table
        // keeps its own copy.
        EXPECT_STREQ(seen[0][static_cast<std::size_t>(i)], ("token " + std::to_string(i)).c_str());
        distinct.insert(seen[0][static_cast<std::size_t>(i)]);
    }
    // Agreement between threads alone would also hold if different texts shared a pointer; 1000
    // distinct pointers rule that out.
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kTexts));
}

}  // namespace
}  // namespace quorvane::renderman

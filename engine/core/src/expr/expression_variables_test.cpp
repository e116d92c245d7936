/*
 * Builds small strand sets and a one-triangle scalp, evaluates short expressions on them and
 * compares the results with values worked out by hand. The first group follows variables through
 * evaluation at a strand, a point and a root, with and without a binding made beforehand. The
 * second covers the text services, which need neither strands nor a scalp. Results are mostly
 * compared exactly, because the inputs were picked to stay exact in float. The test that swaps the
 * expression environment must restore it, since construction of later expressions depends on it.
 */
#include <quorvane/expr/expression.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/expr/noise.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane {
namespace {

// One triangle in the y = 0 plane whose normal is +y, with corner UVs.
ScalpMesh flatScalp() {
    // The corner order decides the normal's sign: (0,0,2) cross (2,0,0) is (0,4,0), which points
    // to +y.
    ScalpMesh mesh({{0, 0, 0}, {0, 0, 2}, {2, 0, 0}}, {{0, 1, 2}});
    // With these corners a root's u moves the second UV coordinate and its v the first.
    mesh.setCornerUvs({{0, 0}, {0, 1}, {1, 0}});
    return mesh;
}

// Without ids a strand's index is its id. Each root sits on face 0 at u = v = 0.25, which is (0.5,
// 0, 0.5) on flatScalp, whatever the strand's own first point is.
StrandSet strandsAlong(const std::vector<std::vector<Vec3f>>& strands, const std::vector<uint64_t>& ids = {}) {
    StrandSet set;
    for (std::size_t i = 0; i < strands.size(); ++i)
        set.addStrand(ids.empty() ? i : ids[i], strands[i], {}, StrandRoot{0, 0.25f, 0.25f});
    return set;
}

TEST(ExpressionVariables, StrandIdentityAndIndex) {
    // The third id lies beyond the whole numbers a float holds exactly, so it shows that the id is
    // cut to its low 24 bits: 2^24 + 5 reads as 5.
    const StrandSet set =
        strandsAlong({{{0, 0, 0}}, {{0, 0, 0}}, {{0, 0, 0}}, {{0, 0, 0}}, {{0, 0, 0}}}, {1, 2, (1ull << 24) + 5, 4, 5});
    EXPECT_EQ(Expression("$id").numberAtStrand(set, 2, nullptr, nullptr), 5.0f);
    EXPECT_EQ(Expression("$index").numberAtStrand(set, 2, nullptr, nullptr), 0.5f);
    // The face comes from the root, so it is known even though no scalp is passed.
    EXPECT_EQ(Expression("$faceId").numberAtStrand(set, 2, nullptr, nullptr), 0.0f);
    const uint64_t id = (1ull << 24) + 5;
    // The formula is repeated here on purpose of comparison: a change to the hash would alter each
    // strand's random value, and this line would show it.
    const float rand = unitFromHash(hash64(id ^ (0x9e3779b97f4b63b6ull + (id << 6) + (id >> 2))));
    EXPECT_EQ(Expression("$rand").numberAtStrand(set, 2, nullptr, nullptr), rand);
    const StrandSet one = strandsAlong({{{0, 0, 0}}});
    EXPECT_EQ(Expression("$index").numberAtStrand(one, 0, nullptr, nullptr), 0.0f);
}

TEST(ExpressionVariables, ShapeMeasures) {
    const ScalpMesh scalp = flatScalp();
    // One strand standing along the normal, one lying across it and one of a single point, which
    // has no length.
    const StrandSet set = strandsAlong({{{0.5f, 0, 0.5f}, {0.5f, 2, 0.5f}}, {{0, 0, 0}, {2, 0, 0}}, {{1, 1, 1}}});
    const auto at = [&](const char* text, std::size_t strand) {
        return Expression(text).numberAtStrand(set, strand, &scalp, nullptr);
    };
    EXPECT_EQ(at("$length", 0), 2.0f);
    EXPECT_EQ(at("$reach", 0), 2.0f);
    EXPECT_EQ(at("$straightness", 0), 1.0f);
    // Root to tip is (0, 2, 0) with a reach of 2, so its cosine with +y is 1. The next strand runs
    // along x and gives 0.
    EXPECT_EQ(at("$lift", 0), 1.0f);
    EXPECT_EQ(at("$lift", 1), 0.0f);
    EXPECT_EQ(at("$tipy", 0), 2.0f);
    // A single point has neither length nor reach, so these three lines check the values chosen in
    // place of a division by zero.
    EXPECT_EQ(at("$length", 2), 0.0f);
    EXPECT_EQ(at("$straightness", 2), 1.0f);
    EXPECT_EQ(at("$lift", 2), 0.0f);
    // The longest length belongs to the set, so the strand of length 0 still reads 2.
    EXPECT_EQ(at("$longest", 2), 2.0f);
    // The root on the scalp: position, normal and UV at (1 - u - v, u, v).
    const Vec3f p = Expression("P", ExpressionKind::Vector).vectorAtStrand(set, 0, &scalp, nullptr);
    EXPECT_EQ(p, Vec3f(0.5f, 0, 0.5f));
    EXPECT_EQ(Expression("N", ExpressionKind::Vector).vectorAtStrand(set, 0, &scalp, nullptr), Vec3f(0, 1, 0));
    // Both coordinates are 0.25 here. The factor 10 weights the second one, giving 2.75.
    EXPECT_EQ(at("$u + $v * 10", 0), 0.25f + 2.5f);
    // Without a scalp the position falls back to the first point and the
    // normal to +y.
    EXPECT_EQ(Expression("P", ExpressionKind::Vector).vectorAtStrand(set, 2, nullptr, nullptr), Vec3f(1, 1, 1));
    // The strand has a root on face 0, but with no scalp there is no triangle to take a normal
    // from.
    EXPECT_EQ(Expression("N", ExpressionKind::Vector).vectorAtStrand(set, 2, nullptr, nullptr), Vec3f(0, 1, 0));
}

TEST(ExpressionVariables, PointVariables) {
    // The first strand has segments of length 1 and 2, so measuring by length and by index give
    // different answers at its middle point. The second has no length, and the third has a single
    // point.
    const StrandSet set =
        strandsAlong({{{0, 0, 0}, {0, 1, 0}, {0, 3, 0}}, {{5, 5, 5}, {5, 5, 5}, {5, 5, 5}}, {{1, 2, 3}}});
    const Expression t("$t"), pt("$pt"), index("$pointIndex"), py("$py");
    // The middle point lies 1 along a total of 3. By index, in the next check, the same point is
    // halfway at 0.5.
    EXPECT_FLOAT_EQ(t.numberAtPoint(set, 0, 1, nullptr, nullptr), 1.0f / 3.0f);
    EXPECT_EQ(pt.numberAtPoint(set, 0, 1, nullptr, nullptr), 0.5f);
    EXPECT_EQ(index.numberAtPoint(set, 0, 2, nullptr, nullptr), 2.0f);
    EXPECT_EQ(py.numberAtPoint(set, 0, 2, nullptr, nullptr), 3.0f);
    // Coincident points share the length evenly by index.
    EXPECT_EQ(t.numberAtPoint(set, 1, 1, nullptr, nullptr), 0.5f);
    // One point: t and pt are 0; a point past the end gives the strand's block.
    EXPECT_EQ(t.numberAtPoint(set, 2, 0, nullptr, nullptr), 0.0f);
    EXPECT_EQ(pt.numberAtPoint(set, 2, 0, nullptr, nullptr), 0.0f);
    // Point 9 does not exist, so the point position stays at the strand's root, whose y is 0.
    EXPECT_EQ(py.numberAtPoint(set, 0, 9, nullptr, nullptr), 0.0f);
    EXPECT_EQ(t.numberAtPoint(set, 0, 9, nullptr, nullptr), 0.0f);
    // Interleaving two expressions on one thread keeps each one's values.
    const ExpressionBinding bt = t.bind(set), bp = py.bind(set);
    // Each call changes the expression and the stamp, so the thread's cache has to be refilled
    // each time. The strand rises straight along y, so y is also the length so far and t is y / 3.
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(py.numberAtPoint(set, 0, k, nullptr, &bp), set.positions()[k].y);
        EXPECT_FLOAT_EQ(t.numberAtPoint(set, 0, k, nullptr, &bt), set.positions()[k].y / 3.0f);
    }
}

TEST(ExpressionVariables, ChannelsAndBinding) {
    StrandSet set = strandsAlong({{{0, 0, 0}, {0, 1, 0}}, {{0, 0, 0}, {0, 4, 0}}});
    // The returned reference gives access to the values by strand, so this sets strand 1 and
    // leaves strand 0 at 0.
    set.addStrandChannel("clump", 0.0f)[1] = 7.0f;
    std::vector<float>& weight = set.addPointChannel("weight", 0.0f);
    // Point channels hold one value per point over the whole set: strand 0 owns 1 and 2, strand 1
    // owns 3 and 4.
    weight = {1, 2, 3, 4};
    // Mixes a strand channel, a point channel and a name the set does not have, which adds 0 to
    // the sum.
    const Expression e("$clump + $weight * 10 + $missing");
    const ExpressionBinding b = e.bind(set);
    EXPECT_TRUE(b.variesAlongStrand);
    // A strand evaluation reads the point channel at the first point of strand 1, so weight is 3.
    // At its point 1, in the next check, it is 4.
    EXPECT_EQ(e.numberAtStrand(set, 1, nullptr, &b), 7.0f + 30.0f);
    EXPECT_EQ(e.numberAtPoint(set, 1, 1, nullptr, &b), 7.0f + 40.0f);
    // A strand channel is the same at each point, so by itself it does not make the expression
    // vary along the strand.
    EXPECT_FALSE(Expression("$clump").bind(set).variesAlongStrand);
    // Binding the same expression to the same set again still gives a new stamp, which is what
    // makes cached points out of date.
    EXPECT_GT(e.bind(set).stamp, b.stamp);
    // The longest previewed strand.
    set.addStrandChannel("_preview", 1.0f)[1] = 0.0f;
    // Strand 1 has length 4 but its preview value is 0, so the strand of length 1 is the longest
    // left.
    EXPECT_EQ(Expression("$longest").bind(set).longest, 1.0f);
    // The expression does not read the longest length, so the strands are not measured and the
    // value stays 0.
    EXPECT_EQ(Expression("$u").bind(set).longest, 0.0f);
}

TEST(ExpressionVariables, LongestOverManyBlocks) {
    // 5000 strands need three blocks of up to 2048. The long strand, 4321, is in the last and
    // shorter one, so the test fails if that block is dropped or the block results are not merged.
    StrandSet set;
    for (std::size_t i = 0; i < 5000; ++i)
        set.addStrand(i, {{0, 0, 0}, {0, i == 4321 ? 9.0f : 1.0f, 0}}, {}, StrandRoot());
    EXPECT_EQ(Expression("$longest").bind(set).longest, 9.0f);
}

TEST(ExpressionVariables, ParallelPointEvaluationMatchesSerial) {
    StrandSet set;
    // Moving each strand along x and giving it its own id makes neighbours differ, so a value
    // carried over from another strand would show.
    for (std::size_t i = 0; i < 4000; ++i) {
        const float x = static_cast<float>(i) * 0.01f;
        set.addStrand(i, {{x, 0, 0}, {x, 1, 0.5f}, {x, 3, 1}, {x, 4, 3}}, {}, StrandRoot());
    }
    // Combines values that change per point with values fixed per strand, so both the cached block
    // and the parts written for each point take part.
    const Expression e("$t * 3 + sin($px) + $length * $pt + $rand + fbm(pointP, 2)");
    // One binding serves both loops and all threads, which just read it. The shared stamp lets the
    // points of a strand reuse the cached block.
    const ExpressionBinding binding = e.bind(set);
    std::vector<float> serial(set.pointCount()), parallel(set.pointCount());
    for (std::size_t s = 0; s < set.strandCount(); ++s)
        for (std::size_t k = 0; k < 4; ++k)
            serial[set.strandBegin(s) + k] = e.numberAtPoint(set, s, k, nullptr, &binding);
    // Each strand writes to its own range of the result, so the threads never write the same
    // element.
    parallelRange(
        0, set.strandCount(),
        [&](std::size_t s) {
            // Points out of order on purpose: the per-thread cache must not leak between strands.
            for (std::size_t k : {3u, 0u, 2u, 1u})
                parallel[set.strandBegin(s) + k] = e.numberAtPoint(set, s, k, nullptr, &binding);
        },
        16);
    // The floats are compared exactly, so the result may not depend on the thread or on the order
    // of points.
    EXPECT_EQ(serial, parallel);
}

TEST(ExpressionVariables, AtRootOnTheScalp) {
    const ScalpMesh scalp = flatScalp();
    // Unequal u and v would reveal swapped weights: 0.5 * (0,0,2) + 0.25 * (2,0,0) is (0.5, 0, 1).
    StrandRoot root{0, 0.5f, 0.25f};
    EXPECT_EQ(Expression("P", ExpressionKind::Vector).vectorAtRoot(root, &scalp), Vec3f(0.5f, 0, 1.0f));
    EXPECT_EQ(Expression("$faceId").numberAtRoot(root, &scalp), 0.0f);
    // A root has no strand id, so its random number comes from face, u and v, hashed in that
    // order. A different order gives another number.
    const float rand = unitFromHash(hashCombine(hashCombine(hash64(0), floatBits(0.5f)), floatBits(0.25f)));
    EXPECT_EQ(Expression("$rand").numberAtRoot(root, &scalp), rand);
    // A root off the scalp gives the fallbacks.
    const StrandRoot off{7, 0, 0};
    EXPECT_EQ(Expression("N", ExpressionKind::Vector).vectorAtRoot(off, &scalp), Vec3f(0, 1, 0));
    // No rest positions were set on this scalp, so the rest position equals the current one.
    EXPECT_EQ(Expression("Pref", ExpressionKind::Vector).vectorAtRoot(root, &scalp), Vec3f(0.5f, 0, 1.0f));
}

// The environment is replaced just while the expression is built. Both evaluations run after it is
// restored, so 12 + 0.5 can come only from values stored in the expression.
TEST(ExpressionVariables, TimeIsCapturedAtConstruction) {
    ExpressionEnvironment env;
    env.frame = 12.0;
    env.time = 0.5;
    const ExpressionEnvironment* previous = swapExpressionEnvironment(&env);
    const Expression e("$frame + $time");
    // Restoring before the test ends matters because env is a local, and no later expression may
    // be built from it.
    restoreExpressionEnvironment(previous);
    const StrandSet set = strandsAlong({{{0, 0, 0}}});
    EXPECT_EQ(e.numberAtStrand(set, 0, nullptr, nullptr), 12.5f);
    EXPECT_EQ(e.numberAtRoot(StrandRoot(), nullptr), 12.5f);
}

TEST(ExpressionReads, ScanWithoutCompiling) {
    // The folder and the extension are dropped from a map's name, and names are listed in order of
    // appearance.
    const ExpressionReads reads = Expression::reads("map('hair/density.png') * cmap('tint') + $frame");
    EXPECT_TRUE(reads.readsTime);
    EXPECT_EQ(reads.maps, (std::vector<std::string>{"density", "tint"}));
    // In turn: a comment, a quoted string, a call, a component that is no time name, and a name
    // stuck to a number. None of them reads time.
    for (const char* text : {"# frame", "'time'", "time(1)", "P.x", "12frame"})
        EXPECT_FALSE(Expression::reads(text).readsTime) << text;
    // The time names count with or without the $ and at any place in the text.
    for (const char* text : {"$time", "frame", "F", "1 + F"}) EXPECT_TRUE(Expression::reads(text).readsTime) << text;
    // The argument is a variable, so the map's name can't be known from the text.
    EXPECT_TRUE(Expression::reads("map($name)").maps.empty());
    // The quote is not closed, so the scan stops there. The frame behind it is not counted as a
    // read either.
    EXPECT_TRUE(Expression::reads("map('open + frame").maps.empty());
    EXPECT_FALSE(Expression::reads("map('open + frame").readsTime);
    // Spaces around the parenthesis and either kind of quote are accepted, and a map used twice is
    // listed once.
    EXPECT_EQ(Expression::reads("vmap ( \"a\" ) + map('a')").maps, (std::vector<std::string>{"a"}));
}

TEST(ExpressionReads, VariablesJson) {
    EXPECT_TRUE(parseExpressionVariables("").empty());
    EXPECT_TRUE(parseExpressionVariables("{}").empty());
    const std::vector<ExpressionVariable> v =
        parseExpressionVariables(R"({"gain": {"value": 0.5, "min": 0}, "tint": [1, 0.5, 0], "k": 2})");
    // One entry each for gain and k, and six for the vector tint.
    ASSERT_EQ(v.size(), 8u);
    EXPECT_EQ(v[0].name, "gain");
    EXPECT_EQ(v[0].value, 0.5f);
    // The text has tint before k, but the entries follow the sorted keys.
    EXPECT_EQ(v[1].name, "k");
    const char* names[] = {"tint.x", "tint.r", "tint.y", "tint.g", "tint.z", "tint.b"};
    const float values[] = {1, 1, 0.5f, 0.5f, 0, 0};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(v[2 + i].name, names[i]);
        EXPECT_EQ(v[2 + i].value, values[i]);
    }
    struct Bad {
        const char* text;
        const char* message;
    };
    // The first three texts fail as a whole, the next two at the key, and the last four at the
    // value. The object with just "min" shows that an object needs a numeric "value".
    const Bad bad[] = {
        {"[1, 2, 3]", "variables are a JSON object of numbers and vectors"},
        {"3", "variables are a JSON object of numbers and vectors"},
        {"{nope", "variables are a JSON object of numbers and vectors"},
        {R"({"2x": 1})", "'2x' is not a variable name (letters, digits and _)"},
        {R"({"": 1})", "'' is not a variable name (letters, digits and _)"},
        {R"({"a": true})", "$a is neither a number nor a vector of three"},
        {R"({"a": "1"})", "$a is neither a number nor a vector of three"},
        {R"({"a": [1, 2]})", "$a is neither a number nor a vector of three"},
        {R"({"a": {"min": 1}})", "$a is neither a number nor a vector of three"},
    };
    for (const Bad& b : bad) {
        try {
            parseExpressionVariables(b.text);
            // Reached just when nothing was thrown, which would otherwise let a bad text pass
            // unnoticed.
            ADD_FAILURE() << b.text;
        } catch (const ExpressionError& e) {
            EXPECT_STREQ(e.what(), b.message) << b.text;
        }
    }
    // The brackets are balanced, so it is the depth alone that gets this text refused.
    const std::string deep = R"({"a":)" + std::string(300000, '[') + std::string(300000, ']') + "}";
    // The inner catch checks the message and throws again, so EXPECT_THROW can still check the
    // type.
    EXPECT_THROW(
        {
            try {
                parseExpressionVariables(deep);
            } catch (const ExpressionError& e) {
                EXPECT_STREQ(e.what(), "variables nest deeper than 512 levels");
                throw;
            }
        },
        ExpressionError);
    // The same text raises no error here, since controls that can't be read count as none.
    EXPECT_TRUE(parseExpressionControls(deep).empty());
}

TEST(ExpressionReads, ControlsJson) {
    // Just gain has a usable control. The others are an array, an empty name and a number in place
    // of a name, and each is skipped without an error.
    const auto pairs = parseExpressionControls(
        R"({"gain": {"value": 0.5, "control": "ctl_gain"}, "tint": [1, 0, 0], "a": {"control": ""}, "b": {"control": 3}})");
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].first, "gain");
    EXPECT_EQ(pairs[0].second, "ctl_gain");
    // Malformed text, empty text and an array all give an empty list.
    EXPECT_TRUE(parseExpressionControls("not json").empty());
    EXPECT_TRUE(parseExpressionControls("").empty());
    EXPECT_TRUE(parseExpressionControls("[1]").empty());
}

}  // namespace
}  // namespace quorvane

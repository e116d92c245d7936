/*
 * Checks the Length, Output and Width operators: what they register, what they compute, and how
 * they update after a partial edit. The tests create operators by type name from one shared
 * registry, feed them small synthetic strand sets and unwrap the returned node value back to
 * strands. Bit-for-bit comparison is used where results must repeat exactly, and tolerances where
 * arithmetic may round. The incremental tests run a full evaluation first and hold the patched
 * result against it, so a full run must give the same bits each time for the same input,
 * parameters and seed.
 */
#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/graph/node_value.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {
namespace {

// The registry is built on the first call and then shared by the tests. It is handed out const, so
// no test can change what another one sees.
const OperatorRegistry& shapeRegistry() {
    static const OperatorRegistry registry = [] {
        OperatorRegistry r;
        registerLengthOperator(r);
        registerOutputOperator(r);
        registerResampleOperator(r);
        registerWidthOperator(r);
        return r;
    }();
    return registry;
}

std::unique_ptr<Operator> make(const std::string& type) { return shapeRegistry().create(type); }

// Turns a throw into text that can be compared. Exceptions not derived from std::exception pass
// through, and a call that returns normally yields "no error", so a missing throw shows up as a
// readable mismatch.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

std::shared_ptr<const StrandSet> outOf(const NodeValue& value) { return strandsFromValue(&value); }

// Strands rising from the x axis, sampled unevenly (the second point sits a
// fifth of the way up), with a small lean that differs by strand.
std::shared_ptr<StrandSet> leaning(std::size_t count, std::size_t points) {
    auto set = std::make_shared<StrandSet>();
    for (std::size_t s = 0; s < count; ++s) {
        std::vector<Vec3f> line;
        for (std::size_t j = 0; j < points; ++j) {
            // Dividing by points - 1 puts the last point at u = 1; a single point would give 0/0,
            // so callers ask for two or more.
            float u = static_cast<float>(j) / static_cast<float>(points - 1);
            // With 5 points, u for the second one drops from 0.25 to 0.1, so the heights are 0,
            // 0.2, 1, 1.5 and 2. A two-point strand is exempt because its second point is the tip.
            if (j == 1 && points > 2) u *= 0.4f;
            // The lean cycles through s % 3: strands 0, 3 and 6 stand vertical with length 2,
            // while the others end 0.1 or 0.2 further along x. Each strand is still a straight
            // line.
            line.push_back(Vec3f(float(s) + 0.1f * u * float(s % 3), 0.0f, 2.0f * u));
        }
        // Ids start at 100 so that they differ from indices: strand 5 has id 105. Code that mixes
        // up the two is then more likely to show it.
        set->addStrand(100 + s, line);
    }
    return set;
}

// Stricter than comparing floats: 0.0 and -0.0 count as different, and identical NaN patterns as
// equal. The size test comes first so that memcmp cannot read past the shorter vector.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}
// Looks at the flat position array alone. Ids, widths and the way points are divided among strands
// play no part, so tests that care about those check them separately.
bool samePositions(const StrandSet& a, const StrandSet& b) {
    return a.pointCount() == b.pointCount() &&
           std::memcmp(a.positions().data(), b.positions().data(), a.pointCount() * sizeof(Vec3f)) == 0;
}

TEST(ShapeRegistration, TypesPortsAndTexts) {
    struct Row {
        const char* type;
        const char* category;
        const char* description;
        const char* keywords;
        PortType in;
        PortType out;
        const char* role;
    };
    const Row rows[] = {
        {"Length", "shape", "Trims strands to a share of their length.", "trim cut shorten haircut", PortType::Curves,
         PortType::Curves, "shape"},
        {"Output", "utility", "What the groom shows and renders.", "result render final", PortType::Strands,
         PortType::Strands, "utility"},
        {"Width", "shape", "Strand thickness, root to tip.", "thickness radius taper", PortType::Strands,
         PortType::Strands, "shape"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        const OperatorInfo* info = shapeRegistry().info(row.type);
        // Stops the whole test here, since the lines below dereference info.
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->category, row.category);
        EXPECT_EQ(info->description, row.description);
        EXPECT_EQ(info->keywords, row.keywords);
        EXPECT_EQ(info->label, "");
        EXPECT_FALSE(info->hidden);
        std::unique_ptr<Operator> op = make(row.type);
        EXPECT_EQ(op->typeName(), row.type);
        ASSERT_EQ(op->inputs().size(), 1u);
        EXPECT_EQ(op->inputs()[0].name, "strands");
        EXPECT_EQ(op->inputs()[0].type, row.in);
        EXPECT_FALSE(op->inputs()[0].optional);
        EXPECT_EQ(op->output().name, "out");
        EXPECT_EQ(op->output().type, row.out);
        EXPECT_EQ(op->role(), row.role);
        EXPECT_EQ(op->version(), 1);
        // An empty input list must raise an error that starts with the operator's own type name,
        // which is why the expected text is built from the row.
        EXPECT_EQ(errorOf([&] { op->evaluate(EvalContext{}, {}); }),
                  std::string(row.type) + ": strands input not connected");
    }
}

TEST(ShapeRegistration, ParamTables) {
    struct Row {
        const char* type;
        const char* name;
        const char* description;
        const char* unit;
        bool mappable;
        bool animatable;
        bool advanced;
    };
    // Order matters: rows of one type stay together and follow the order in which the operator
    // declares its parameters, because the loop pairs them by position.
    const Row rows[] = {
        {"Length", "keep",
         "Share of each strand's length kept from the root, 0-1 (mappable; to lengthen, Transform's scale)", "fraction",
         true, true, false},
        {"Length", "fraction", "Share of the strands trimmed at random, 0-1 (mappable)", "fraction", true, true, false},
        {"Length", "randomness",
         "The most share of its kept length a strand trimmed at random loses, 0-1: each loses up to this (0: no "
         "random trim)",
         "fraction", false, true, false},
        {"Length", "seed", "Random seed", "", false, false, true},
        {"Width", "width", "Width, scene units (mappable, per point: e.g. an expression of t or a point channel)",
         "width", true, true, false},
        {"Width", "profile", "Width along the length, root to tip, times width", "", false, true, false},
        {"Width", "randomness", "Per-strand variation of the width, 0-1: up to that share thinner or thicker",
         "fraction", false, true, false},
        {"Width", "seed", "Random seed", "", false, false, true},
    };
    std::string type;
    std::vector<ParamSpec> specs;
    std::size_t index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.type) + "." + row.name);
        // A new type name reloads the specs and restarts the position. At the first Width row the
        // index goes from 4 back to 0, so "width" is compared with the first Width parameter.
        if (type != row.type) {
            type = row.type;
            specs = make(type)->paramSpecs();
            index = 0;
        }
        ASSERT_LT(index, specs.size());
        const ParamSpec& definition = specs[index++];
        EXPECT_EQ(definition.name, row.name);
        EXPECT_EQ(definition.description, row.description);
        EXPECT_EQ(definition.unit, row.unit);
        EXPECT_EQ(definition.mappable(), row.mappable);
        EXPECT_EQ(definition.animatable, row.animatable);
        EXPECT_EQ(definition.advanced, row.advanced);
    }
    const std::vector<ParamSpec> length = make("Length")->paramSpecs();
    // The row loop would not notice an extra parameter at the end of the list; the exact count
    // does. It also guards the indexing below.
    ASSERT_EQ(length.size(), 4u);
    EXPECT_EQ(length[0].min, 0.0);
    EXPECT_EQ(length[0].max, 1.0);
    EXPECT_FALSE(length[1].min.has_value());
    EXPECT_EQ(length[1].softMax, 1.0);
    // std::get throws if the default holds another type, so these lines pin the stored type as
    // well as the value: double for randomness, int64_t for seed.
    EXPECT_EQ(std::get<double>(length[2].defaultValue), 0.0);
    EXPECT_EQ(std::get<int64_t>(length[3].defaultValue), 0);
    const std::vector<ParamSpec> width = make("Width")->paramSpecs();
    ASSERT_EQ(width.size(), 4u);
    EXPECT_EQ(std::get<double>(width[0].defaultValue), 0.007);
    EXPECT_EQ(width[0].softMin, 0.0);
    EXPECT_EQ(width[0].softMax, 0.05);
    const Ramp& profile = std::get<Ramp>(width[1].defaultValue);
    ASSERT_EQ(profile.keys.size(), 2u);
    EXPECT_FALSE(profile.straight);
    EXPECT_EQ(profile.keys[1], (std::pair<float, float>{1.0f, 0.3f}));
    EXPECT_TRUE(make("Output")->paramSpecs().empty());
}

TEST(OutputNode, HandsOnTheSameObject) {
    const auto strands = leaning(3, 4);
    // Compares addresses, not contents: a copy with equal strands would fail.
    EXPECT_EQ(outOf(make("Output")->evaluate(EvalContext{}, {NodeValue{strands}})).get(), strands.get());
}

TEST(LengthNode, KeepSpreadsPointsOverTheKeptShare) {
    const auto strands = leaning(4, 5);
    std::unique_ptr<Operator> op = make("Length");
    // keep 1: evenly spread over the whole shape, the tip where it was.
    auto even = outOf(op->evaluate(EvalContext{}, {NodeValue{strands}}));
    ASSERT_NE(even, nullptr);
    // Even with nothing trimmed, the result is a new set, because the points move along the
    // strand. For strand 0 the heights 0, 0.2, 1, 1.5, 2 become about 0, 0.5, 1, 1.5, 2.
    ASSERT_NE(even.get(), strands.get());
    for (std::size_t s = 0; s < even->strandCount(); ++s) {
        const Vec3f* p = even->strandPoints(s);
        const Vec3f* q = strands->strandPoints(s);
        EXPECT_NEAR((p[4] - q[4]).length(), 0.0f, 1e-5f);
        EXPECT_EQ(p[0].x, q[0].x);
        // The first gap serves as the reference for the other three, so the check works for
        // leaning strands too, whose total length is slightly above 2.
        const float first = (p[1] - p[0]).length();
        for (int j = 1; j < 4; ++j) EXPECT_NEAR((p[j + 1] - p[j]).length(), first, 1e-5f);
    }
    // keep 0 puts every point on the root; a value above 1 is held at 1.
    op->params().set("keep", ParamValue{0.0});
    auto root = outOf(op->evaluate(EvalContext{}, {NodeValue{strands}}));
    for (std::size_t s = 0; s < root->strandCount(); ++s)
        for (std::size_t j = 0; j < 5; ++j)
            EXPECT_EQ((root->strandPoints(s)[j] - strands->strandPoints(s)[0]).length(), 0.0f);
    op->params().set("keep", ParamValue{0.5});
    auto half = outOf(op->evaluate(EvalContext{}, {NodeValue{strands}}));
    // Strand 0 is vertical and 2 long, so keeping half puts its tip at height 1. The point count
    // below stays 5: trimming slides points down rather than dropping them.
    EXPECT_NEAR(half->strandPoints(0)[4].z, 1.0f, 1e-5f);
    EXPECT_EQ(half->strandPointCount(0), 5u);
}

TEST(LengthNode, RandomTrimFollowsIdsAndSeed) {
    const auto strands = leaning(40, 5);
    std::unique_ptr<Operator> op = make("Length");
    // Keep stays at its default, so any shortening seen here comes from the random trim.
    op->params().set("randomness", ParamValue{0.5});
    auto a = outOf(op->evaluate(EvalContext{}, {NodeValue{strands}}));
    auto b = outOf(op->evaluate(EvalContext{}, {NodeValue{strands}}));
    EXPECT_TRUE(samePositions(*a, *b));
    // Starts above any possible tip height, so the check after the loop can pass only if some
    // strand really was trimmed.
    float shortest = 10.0f;
    for (std::size_t s = 0; s < a->strandCount(); ++s) {
        const float tip = a->strandPoints(s)[4].z;
        // Randomness 0.5 takes at most half of the kept length: 2 * (1 - 0.5) = 1 is the lowest
        // tip and 2 the highest, with a little room for rounding.
        EXPECT_GE(tip, 1.0f - 1e-5f);
        EXPECT_LE(tip, 2.0f + 1e-5f);
        shortest = std::min(shortest, tip);
    }
    // At least one of the 40 strands must lose more than 5 percent. The trim depends on id and
    // seed, so the outcome is the same on each run.
    EXPECT_LT(shortest, 1.9f);
    op->params().set("seed", ParamValue{int64_t(7)});
    auto c = outOf(op->evaluate(EvalContext{}, {NodeValue{strands}}));
    EXPECT_FALSE(samePositions(*a, *c));
    // A strand keeps its trim when the others go: strand 5 alone, same id.
    auto alone = std::make_shared<StrandSet>();
    std::vector<Vec3f> line(strands->strandPoints(5), strands->strandPoints(5) + 5);
    // Keeps id 105 but moves from index 5 to index 0, so a trim drawn from the index instead of
    // the id would differ.
    alone->addStrand(strands->ids()[5], line);
    auto d = outOf(op->evaluate(EvalContext{}, {NodeValue{std::shared_ptr<const StrandSet>(alone)}}));
    // Compared with c, not a, because the operator still has seed 7 set.
    EXPECT_EQ(std::memcmp(d->strandPoints(0), c->strandPoints(5), 5 * sizeof(Vec3f)), 0);
}

TEST(LengthNode, ShortStrandsPassThrough) {
    auto set = std::make_shared<StrandSet>();
    set->addStrand(1, {Vec3f(1.0f, 2.0f, 3.0f)});
    set->addStrand(2, {});
    std::unique_ptr<Operator> op = make("Length");
    op->params().set("keep", ParamValue{0.3});
    auto out = outOf(op->evaluate(EvalContext{}, {NodeValue{std::shared_ptr<const StrandSet>(set)}}));
    ASSERT_EQ(out->pointCount(), 1u);
    EXPECT_EQ(out->strandPoints(0)[0].z, 3.0f);
}

TEST(WidthNode, DefaultsOnAStraightStrand) {
    auto set = std::make_shared<StrandSet>();
    set->addStrand(9, {Vec3f(0, 0, 0), Vec3f(0, 0, 1), Vec3f(0, 0, 2)});
    auto out = outOf(make("Width")->evaluate(EvalContext{}, {NodeValue{std::shared_ptr<const StrandSet>(set)}}));
    ASSERT_EQ(out->widths().size(), 3u);
    // Width is 0.007 times the profile, which falls from 1 at the root to 0.3 at the tip. Halfway
    // it is 0.65, giving 0.00455, and at the tip 0.0021.
    EXPECT_FLOAT_EQ(out->widths()[0], 0.007f);
    EXPECT_FLOAT_EQ(out->widths()[1], 0.00455f);
    EXPECT_FLOAT_EQ(out->widths()[2], 0.0021f);
    EXPECT_TRUE(samePositions(*out, *set));
}

TEST(WidthNode, RandomnessAndCoincidentPoints) {
    auto set = std::make_shared<StrandSet>();
    for (uint64_t id = 0; id < 50; ++id) set->addStrand(id, {Vec3f(0, 0, 0), Vec3f(0, 0, 1)});
    // Follows 50 strands of two points, so its three points take width indices 100 to 102. Its
    // length is zero, which rules out measuring t as a share of length.
    set->addStrand(77, {Vec3f(1, 1, 1), Vec3f(1, 1, 1), Vec3f(1, 1, 1)});
    std::shared_ptr<const StrandSet> in = set;
    std::unique_ptr<Operator> op = make("Width");
    op->params().set("randomness", ParamValue{1.0});
    auto a = outOf(op->evaluate(EvalContext{}, {NodeValue{in}}));
    auto b = outOf(op->evaluate(EvalContext{}, {NodeValue{in}}));
    EXPECT_TRUE(sameBits(a->widths(), b->widths()));
    bool thinner = false, thicker = false;
    for (std::size_t s = 0; s < 50; ++s) {
        // Each of these strands has two points, so 2 * s is the root of strand s, where the
        // profile is 1 and just the random factor remains.
        const float w = a->widths()[2 * s];
        EXPECT_GE(w, 0.0f);
        // Randomness 1 allows up to the full share either way, so widths run from 0 to below
        // 0.014.
        EXPECT_LT(w, 2.0f * 0.007f);
        thinner |= w < 0.007f;
        thicker |= w > 0.007f;
    }
    EXPECT_TRUE(thinner && thicker);
    op->params().set("seed", ParamValue{int64_t(3)});
    EXPECT_FALSE(sameBits(outOf(op->evaluate(EvalContext{}, {NodeValue{in}}))->widths(), a->widths()));
    // All points on one spot: t runs by index.
    op->params().set("randomness", ParamValue{0.0});
    auto c = outOf(op->evaluate(EvalContext{}, {NodeValue{in}}));
    // Seed 3 is still set but has no effect at randomness 0. By index, t is 0, 0.5 and 1, which
    // gives the same widths as an evenly spaced strand.
    EXPECT_FLOAT_EQ(c->widths()[100], 0.007f);
    EXPECT_FLOAT_EQ(c->widths()[101], 0.00455f);
    EXPECT_FLOAT_EQ(c->widths()[102], 0.0021f);
}

TEST(WidthNode, FeatherShaftsKeepTheirWidths) {
    for (bool perPoint : {true, false}) {
        SCOPED_TRACE(perPoint);
        auto set = std::make_shared<StrandSet>();
        const std::vector<float> w = {0.1f, 0.2f, 0.3f};
        set->addStrand(1, {Vec3f(0, 0, 0), Vec3f(0, 0, 1), Vec3f(0, 0, 2)}, perPoint ? w : std::vector<float>{});
        set->addStrand(2, {Vec3f(1, 0, 0), Vec3f(1, 0, 1), Vec3f(1, 0, 2)}, perPoint ? w : std::vector<float>{});
        // Marks the second strand, index 1, as a shaft; the first keeps the channel's 0 and is
        // given its width as usual.
        set->addStrandChannel("rachis", 0.0f)[1] = 1.0f;
        auto out = outOf(make("Width")->evaluate(EvalContext{}, {NodeValue{std::shared_ptr<const StrandSet>(set)}}));
        ASSERT_EQ(out->widths().size(), 6u);
        EXPECT_FLOAT_EQ(out->widths()[0], 0.007f);
        // Entries 3 to 5 belong to the shaft. Its own 0.1, 0.2, 0.3 come through exactly; when the
        // input has no widths, its points read 1.0 instead of 0.007 times the profile.
        for (int j = 0; j < 3; ++j) EXPECT_EQ(out->widths()[3 + j], perPoint ? w[j] : 1.0f);
    }
}

// One edited strand is rewritten and reported, bit-equal to a full run; an
// unchanged input hands on the previous output; each doubt declines.
TEST(ShapeIncremental, PatchesOnlyTheChangedStrands) {
    for (const char* type : {"Length", "Width"}) {
        SCOPED_TRACE(type);
        std::unique_ptr<Operator> op = make(type);
        if (std::string(type) == "Length") op->params().set("keep", ParamValue{0.6});
        op->params().set("randomness", ParamValue{0.4});
        const std::shared_ptr<const StrandSet> before = leaning(8, 5);
        const auto previous = outOf(op->evaluate(EvalContext{}, {NodeValue{before}}));
        // Copying keeps ids and layout, so strand 3's new tip is the sole difference between the
        // two inputs.
        auto edited = std::make_shared<StrandSet>(*before);
        edited->mutableStrandPoints(3)[4] = Vec3f(3.5f, 0.5f, 2.5f);
        const std::shared_ptr<const StrandSet> after = edited;
        // The reference that the patched output must match, from the same operator with the same
        // parameters.
        const auto full = outOf(op->evaluate(EvalContext{}, {NodeValue{after}}));

        auto incrementalOf = [&](std::shared_ptr<const StrandChanges> record, NodeValue prev) {
            IncrementalInputs incremental;
            incremental.previous = std::move(prev);
            incremental.hasPrevious = true;
            // One change record per input, and both operators have a single input.
            incremental.inputChanges = {std::move(record)};
            return incremental;
        };
        auto one = std::make_shared<StrandChanges>();
        // Change records hold strand indices, not ids: this is 3, although the strand's id is 103.
        one->strands = {3};
        IncrementalInputs incremental = incrementalOf(one, NodeValue{previous});
        NodeValue out;
        StrandChanges changes;
        ASSERT_TRUE(op->evaluateIncremental(EvalContext{}, {NodeValue{after}}, &incremental, out, changes));
        EXPECT_EQ(changes.strands, std::vector<uint32_t>{3});
        // Covers the whole set, so the seven untouched strands must also equal the full run, not
        // just the edited one.
        EXPECT_TRUE(samePositions(*outOf(out), *full));
        EXPECT_TRUE(sameBits(outOf(out)->widths(), full->widths()));

        IncrementalInputs none = incrementalOf(std::make_shared<StrandChanges>(), NodeValue{previous});
        ASSERT_TRUE(op->evaluateIncremental(EvalContext{}, {NodeValue{before}}, &none, out, changes));
        // The very same object comes back, not an equal copy. The changes variable still held {3}
        // from the call above, so finding it empty also shows that the operator resets it.
        EXPECT_EQ(outOf(out).get(), previous.get());
        EXPECT_TRUE(changes.strands.empty());

        auto all = std::make_shared<StrandChanges>();
        all->all = true;
        // Same eight strands but six points each, 48 points against 40, so positions in the old
        // output no longer line up with the new input.
        const std::shared_ptr<const StrandSet> longer = leaning(8, 6);
        struct Doubt {
            const char* what;
            IncrementalInputs inputs;
        };
        Doubt doubts[] = {
            {"no record", incrementalOf(nullptr, NodeValue{previous})},
            {"all changed", incrementalOf(all, NodeValue{previous})},
            {"no previous", incrementalOf(one, NodeValue{})},
            {"other layout", incrementalOf(one, NodeValue{longer})},
        };
        for (Doubt& doubt : doubts) {
            SCOPED_TRACE(doubt.what);
            EXPECT_FALSE(op->evaluateIncremental(EvalContext{}, {NodeValue{after}}, &doubt.inputs, out, changes));
        }
        // A null pointer means no incremental information at all and must be declined like the
        // other cases.
        EXPECT_FALSE(op->evaluateIncremental(EvalContext{}, {NodeValue{after}}, nullptr, out, changes));
    }
}

// Handed its previous output by the graph and alone with it, Width moves the
// widths over instead of copying them; with another reader it copies, and
// what that reader sees stays as it was.
TEST(ShapeIncremental, WidthTakesItsPreviousWidthsOverWhenNobodyElseHoldsThem) {
    std::unique_ptr<Operator> op = make("Width");
    op->params().set("randomness", ParamValue{0.4});
    const std::shared_ptr<const StrandSet> before = leaning(8, 5);
    auto edited = std::make_shared<StrandSet>(*before);
    edited->mutableStrandPoints(3)[4] = Vec3f(3.5f, 0.5f, 2.5f);
    const std::shared_ptr<const StrandSet> after = edited;
    const auto full = outOf(op->evaluate(EvalContext{}, {NodeValue{after}}));
    auto one = std::make_shared<StrandChanges>();
    one->strands = {3};

    for (const bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "another reader" : "alone");
        // Made afresh on each pass, because the pass without a reader gives the widths away.
        std::shared_ptr<const StrandSet> previous = outOf(op->evaluate(EvalContext{}, {NodeValue{before}}));
        // Remembers where the buffer lives. Moving a vector keeps its storage, so an equal address
        // later proves a move, and a different one a copy.
        const float* previousWidths = previous->widths().data();
        const std::vector<float> previousCopy = previous->widths();
        // A second owner of the same set; on the first pass it stays null.
        std::shared_ptr<const StrandSet> reader = shared ? previous : nullptr;
        IncrementalInputs incremental;
        // The move matters: a plain copy would leave the local pointer as another owner, and the
        // "alone" pass would no longer be alone. The local pointer is null from here on.
        incremental.previous = NodeValue{std::move(previous)};
        incremental.hasPrevious = true;
        incremental.inputChanges = {one};
        NodeValue out;
        StrandChanges changes;
        ASSERT_TRUE(op->evaluateIncremental(EvalContext{}, {NodeValue{after}}, &incremental, out, changes));
        EXPECT_TRUE(sameBits(outOf(out)->widths(), full->widths()));
        EXPECT_EQ(outOf(out)->widths().data() == previousWidths, !shared);
        if (reader) {
            // The reader must keep both its buffer and its contents, so writing the new widths in
            // place would be caught here.
            EXPECT_EQ(reader->widths().data(), previousWidths);
            EXPECT_TRUE(sameBits(reader->widths(), previousCopy));
        }
    }
}

}  // namespace
}  // namespace quorvane

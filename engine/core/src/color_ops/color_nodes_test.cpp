#include <quorvane/builtin_registration.h>
#include <quorvane/eval_context.h>
#include <quorvane/graph_error.h>
#include <quorvane/operator.h>
#include <quorvane/operator_registry.h>
#include <quorvane/strand_set.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace quorvane {
namespace {

std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

const OperatorRegistry& colorRegistry() {
    static const OperatorRegistry registry = [] {
        OperatorRegistry r;
        registerRenderDataOperator(r);
        return r;
    }();
    return registry;
}

std::unique_ptr<Operator> make(const std::string& type) { return colorRegistry().create(type); }

// Unrooted strands of varied point counts (1 to 6) and a per-strand channel
// "weight" that an expression may read.
std::shared_ptr<StrandSet> strands(std::size_t count, uint64_t firstId = 100) {
    auto set = std::make_shared<StrandSet>();
    for (std::size_t i = 0; i < count; ++i) {
        std::vector<Vec3f> line;
        const std::size_t n = 1 + (i * 7) % 6;
        for (std::size_t j = 0; j < n; ++j) line.emplace_back(float(i), 0.0f, float(j));
        set->addStrand(firstId + i * 3, line);
    }
    std::vector<float>& weight = set->addStrandChannel("weight", 0.0f);
    for (std::size_t i = 0; i < count; ++i) weight[i] = 0.1f * float(i % 10);
    return set;
}

MapRef attribute(const std::string& name, float min, float max) {
    MapRef ref;
    ref.source = MapRef::Source::Attribute;
    ref.name = name;
    ref.min = min;
    ref.max = max;
    return ref;
}

std::shared_ptr<const StrandSet> run(Operator& op, const std::shared_ptr<const StrandSet>& in) {
    const EvalContext context;
    const NodeValue value = op.evaluate(context, {NodeValue{in}});
    return strandsFromValue(&value);
}

const std::vector<float>& opacityOf(const StrandSet& set) {
    const std::vector<float>* opacity = set.pointChannel("opacity");
    EXPECT_TRUE(opacity);
    static const std::vector<float> none;
    return opacity ? *opacity : none;
}

TEST(RenderData, DefaultsGiveFullOpacityAndOverwriteAnInputChannel) {
    auto in = strands(40);
    in->addPointChannel("opacity", 0.25f);
    std::unique_ptr<Operator> op = make("RenderData");
    const auto out = run(*op, in);
    for (const float v : opacityOf(*out)) EXPECT_EQ(v, 1.0f);
    EXPECT_EQ(out->positions().data(), in->positions().data());  // positions shared
    EXPECT_EQ(errorOf([&] { op->evaluate(EvalContext(), {}); }), "RenderData: strands input not connected");
}

TEST(RenderData, RandomFactorIsPerIdWhateverElseExists) {
    std::unique_ptr<Operator> op = make("RenderData");
    op->params().set("opacityRandom", ParamValue{1.0});
    op->params().set("opacityProfile", ParamValue{Ramp::linear(1.0f, 0.5f)});
    const auto all = run(*op, strands(60));
    // Every third strand alone, in reverse order: the same ids get the same values.
    auto some = std::make_shared<StrandSet>();
    for (std::size_t i = 60; i-- > 0;)
        if (i % 3 == 0) {
            std::vector<Vec3f> line(all->strandPoints(i), all->strandPoints(i) + all->strandPointCount(i));
            some->addStrand(all->ids()[i], line);
        }
    const auto part = run(*op, some);
    const std::vector<float>& a = opacityOf(*all);
    const std::vector<float>& b = opacityOf(*part);
    std::vector<float> factors;
    for (std::size_t k = 0; k < part->strandCount(); ++k) {
        const std::size_t i = std::find(all->ids().begin(), all->ids().end(), part->ids()[k]) - all->ids().begin();
        const std::size_t n = all->strandPointCount(i);
        ASSERT_EQ(n, part->strandPointCount(k));
        for (std::size_t j = 0; j < n; ++j)
            EXPECT_EQ(a[all->strandBegin(i) + j], b[part->strandBegin(k) + j]) << k << " " << j;
        const float root = a[all->strandBegin(i)];
        EXPECT_GT(root, 0.0f);
        EXPECT_LE(root, 1.0f);
        factors.push_back(root);
        // The profile by relative position: the tip is half the root.
        if (n > 1) {
            EXPECT_FLOAT_EQ(a[all->strandBegin(i) + n - 1], 0.5f * root);
        }
    }
    std::sort(factors.begin(), factors.end());
    EXPECT_LT(std::unique(factors.begin(), factors.end()) - factors.begin(), 21);
    EXPECT_GT(std::unique(factors.begin(), factors.end()) - factors.begin(), 15);
}

TEST(RenderData, ValuesStayInRangeAndOnePointTakesTheRoot) {
    std::unique_ptr<Operator> op = make("RenderData");
    Ramp ramp;
    ramp.keys = {{0.0f, 0.3f}, {1.0f, 4.0f}};
    op->params().set("opacityProfile", ParamValue{ramp});
    op->params().set("opacity", ParamValue{attribute("weight", -0.5f, 2.5f)});
    const auto in = strands(30);
    const auto out = run(*op, in);
    const std::vector<float>& v = opacityOf(*out);
    for (const float x : v) {
        EXPECT_GE(x, 0.0f);
        EXPECT_LE(x, 1.0f);
    }
    for (std::size_t i = 0; i < out->strandCount(); ++i)
        if (out->strandPointCount(i) == 1) {
            const float weight = (*in->strandChannel("weight"))[i];
            const float d = std::min(std::max(weight * 3.0f - 0.5f, 0.0f), 1.0f);
            EXPECT_FLOAT_EQ(v[out->strandBegin(i)], std::min(d * 0.3f, 1.0f)) << i;
        }
}

// A channel changed on one listed strand: the incremental run recomputes it
// even though the mapped opacity is not said to read the strands.
TEST(RenderData, IncrementalRunEqualsTheFullRun) {
    std::unique_ptr<Operator> op = make("RenderData");
    op->params().set("opacity", ParamValue{attribute("weight", 0.0f, 1.0f)});
    op->params().set("opacityRandom", ParamValue{0.5});
    const auto before = strands(300);
    const auto first = run(*op, before);
    auto after = std::make_shared<StrandSet>(*before);
    const std::size_t edited = 7;
    (*after->mutableStrandChannel("weight"))[edited] = 0.95f;
    auto changes = std::make_shared<StrandChanges>();
    changes->strands = {static_cast<uint32_t>(edited)};
    IncrementalInputs incremental;
    incremental.previous = NodeValue{first};
    incremental.hasPrevious = true;
    incremental.inputChanges = {changes};
    NodeValue out;
    StrandChanges outChanges;
    ASSERT_TRUE(op->evaluateIncremental(EvalContext(), {NodeValue{std::shared_ptr<const StrandSet>(after)}},
                                        &incremental, out, outChanges));
    EXPECT_EQ(outChanges.strands, changes->strands);
    const auto full = run(*op, after);
    const auto patched = strandsFromValue(&out);
    const std::vector<float>& a = opacityOf(*patched);
    const std::vector<float>& b = opacityOf(*full);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t p = 0; p < a.size(); ++p) EXPECT_EQ(a[p], b[p]) << p;
    EXPECT_NE(opacityOf(*first)[before->strandBegin(edited)], a[before->strandBegin(edited)]);

    // Nothing listed hands the previous output on.
    IncrementalInputs none;
    none.previous = NodeValue{first};
    none.hasPrevious = true;
    none.inputChanges = {std::make_shared<StrandChanges>()};
    ASSERT_TRUE(op->evaluateIncremental(EvalContext(), {NodeValue{std::shared_ptr<const StrandSet>(after)}}, &none, out,
                                        outChanges));
    EXPECT_EQ(strandsFromValue(&out), first);
    // A record that says all declines.
    IncrementalInputs all;
    all.previous = NodeValue{first};
    all.hasPrevious = true;
    auto everything = std::make_shared<StrandChanges>();
    everything->all = true;
    all.inputChanges = {everything};
    EXPECT_FALSE(op->evaluateIncremental(EvalContext(), {NodeValue{std::shared_ptr<const StrandSet>(after)}}, &all, out,
                                         outChanges));
}

}  // namespace
}  // namespace quorvane

#include "clump_ops_test_support.h"

#include <quorvane/foundation/parallel.h>

#include <gtest/gtest.h>

#include <cmath>

namespace quorvane {
namespace {

using namespace clump_test;

// Each node's output at one thread and at all, bit for bit.
TEST(ClumpFamilyThreads, OutputsDoNotDependOnTheThreadCount) {
    auto aSet = rising(3000, 9);
    aSet->mutableWidths().assign(aSet->pointCount(), 0.02f);
    const std::shared_ptr<const StrandSet> a = aSet;
    auto bSet = std::make_shared<StrandSet>(*a);
    for (Vec3f& p : bSet->mutablePositions()) p.y += 0.1f * std::sin(3.0f * p.z + p.x);
    for (float& w : bSet->mutableWidths()) w = 0.05f;
    const std::shared_ptr<const StrandSet> b = bSet;
    const std::shared_ptr<const StrandSet> other = rising(2000, 9, 50000);

    struct Run {
        const char* type;
        std::vector<NodeValue> inputs;
        void (*setUp)(Operator&);
    };
    const Run runs[] = {
        {"Noise", {NodeValue{a}}, [](Operator& op) { op.params().set("fraction", ParamValue{0.6}); }},
        {"Blend", {NodeValue{a}, NodeValue{b}}, [](Operator& op) { op.params().set("mix", ParamValue{0.3}); }},
        {"Merge", {NodeValue{a}, NodeValue{other}}, [](Operator& op) { op.params().set("blend", ParamValue{0.8}); }},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.type);
        struct Context {
            const Run* run;
            std::shared_ptr<const StrandSet> out;
        };
        auto evaluate = [](void* raw) {
            auto* c = static_cast<Context*>(raw);
            std::unique_ptr<Operator> op = make(c->run->type);
            c->run->setUp(*op);
            c->out = outOf(op->evaluate(EvalContext{}, c->run->inputs));
        };
        Context one{&run, nullptr};
        Context all{&run, nullptr};
        runWithThreads(1, evaluate, &one);
        runWithThreads(0, evaluate, &all);
        ASSERT_TRUE(one.out && all.out);
        EXPECT_TRUE(samePositions(*one.out, *all.out));
        EXPECT_EQ(one.out->widths(), all.out->widths());
        EXPECT_FALSE(samePositions(*one.out, *a));
    }
}

}  // namespace
}  // namespace quorvane

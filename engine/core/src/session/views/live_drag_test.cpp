// The host's live-drag flag reaches every view's evaluation context, also
// the context of a view detached to another thread.

#include <quorvane/session/groom_session.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace quorvane {
namespace {

// The dragging flags of the contexts it ran in, in order.
std::vector<bool>& seenDragging() {
    // The registry creates the probe operators, so a test has no instance to ask; this shared list
    // is how they report back.
    static std::vector<bool> seen;
    return seen;
}

class DragProbeOp : public Operator {
public:
    std::string typeName() const override { return "TestDragProbe"; }
    std::vector<PortSpec> inputs() const override { return {}; }
    std::vector<ParamSpec> paramSpecs() const override { return {}; }
    // Logs one flag per evaluation, so the tests check how often the probe ran as well as what it
    // saw. The single two-point strand gives the view a real result to work with.
    NodeValue evaluate(const EvalContext& context, const std::vector<NodeValue>&) override {
        seenDragging().push_back(context.dragging);
        auto set = std::make_shared<StrandSet>();
        set->addStrand(1, {Vec3f(0.0f, 0.0f, 0.0f), Vec3f(0.0f, 1.0f, 0.0f)}, std::vector<float>(2, 0.1f),
                       StrandRoot{0, 0.25f, 0.25f});
        return std::shared_ptr<const StrandSet>(set);
    }
};

class LiveDragTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        OperatorRegistry& registry = OperatorRegistry::builtin();
        // The built-in registry outlives the suite, so a repeated run in one process finds the
        // type already there and must not add it again.
        if (!registry.contains("TestDragProbe"))
            registry.add("TestDragProbe", OperatorInfo{}, [] { return std::unique_ptr<Operator>(new DragProbeOp); });
    }
    // The list is static and would otherwise carry flags over from the test before.
    void SetUp() override { seenDragging().clear(); }

    static GroomData probeData() {
        GroomData data;
        data.graphJson =
            "{\"version\": 1, \"nodes\": [{\"name\": \"probe\", \"type\": \"TestDragProbe\"}], \"output\": \"probe\"}";
        return data;
    }
};

TEST_F(LiveDragTest, OffUntilSetAndReadBack) {
    GroomSession session(probeData());
    EXPECT_FALSE(session.liveDrag());
    session.view(ViewRequest{});
    // Exact equality also requires that the view evaluated the probe just once.
    EXPECT_EQ(seenDragging(), std::vector<bool>{false});
    session.setLiveDrag(true);
    EXPECT_TRUE(session.liveDrag());
    session.setLiveDrag(false);
    EXPECT_FALSE(session.liveDrag());
}

TEST_F(LiveDragTest, ViewsAndDetachedViewsEvaluateDragging) {
    GroomSession session(probeData());
    session.setLiveDrag(true);
    session.view(ViewRequest{});
    ASSERT_EQ(seenDragging(), std::vector<bool>{true});

    // A second session has had no view yet, so its probe must run for the detached job and cannot
    // answer from the first session's result.
    GroomSession other(probeData());
    other.setLiveDrag(true);
    const std::shared_ptr<DetachedEvaluation> job = other.detachView(ViewRequest{});
    ASSERT_TRUE(job);
    job->run();
    // The first true comes from the plain view, the second from the job. The extra parentheses
    // keep the macro from splitting its arguments at the comma inside the braces.
    EXPECT_EQ(seenDragging(), (std::vector<bool>{true, true}));
}

}  // namespace
}  // namespace quorvane

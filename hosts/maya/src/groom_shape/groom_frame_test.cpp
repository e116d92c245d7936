// Publishing frames: stamps that move only with their content, render
// scaling of the bounds, error frames, and the accessors without a frame.

#include "shape_fixture.h"

#include <maya/MDataBlock.h>
#include <maya/MFnPluginData.h>

#include <quorvane/cards/follow_carry.h>

namespace quorvane::maya::testing {
namespace {

// Feeds hand-made views straight into publishFrame and compares the frames that come out, so
// versions, bounds and carries can be set without running a graph for each case. The fixture first
// evaluates the real shape once to obtain strands, which the synthetic views then share.
// Successive publishes through one EvaluationState show which stamps are held and which move. The
// last two tests leave the synthetic views aside and read real nodes.
class ShapeFrames : public ShapeTest {
protected:
    void SetUp() override {
        ShapeTest::SetUp();
        // A real evaluation gives the strands the synthetic views below hand out.
        ASSERT_GT(plug(GroomShape::outStrandCount).asInt(), 0);
        strands = shape->frameStrands();
        ASSERT_NE(strands, nullptr);
    }
    // The hierarchy and cards versions stay at 1, so two views differ only in the versions passed
    // in. The box is a cube from 0 to 2, which keeps the scaled bounds easy to work out.
    ViewResult viewOf(uint64_t evaluation, uint64_t strandsVersion) const {
        ViewResult view;
        view.sourceStrands = strands;
        view.evaluationVersion = evaluation;
        view.strandsVersion = strandsVersion;
        view.hierarchyVersion = 1;
        view.cardsVersion = 1;
        view.hasBounds = true;
        view.boundsLow = {0.0f, 0.0f, 0.0f};
        view.boundsHigh = {2.0f, 2.0f, 2.0f};
        return view;
    }
    // The state remembers the last frame and its versions, so stamps can be held only between
    // calls that pass the same state. A null view publishes an error frame.
    std::shared_ptr<const GroomFrame> publish(EvaluationState& state, const ViewResult* view) {
        MDataBlock data(shape->standinNode, MDGContext::fsNormal);
        shape->publishFrame(data, state, view, 1.0, "");
        return state.lastFrame;
    }
    std::shared_ptr<const StrandSet> strands;
};

TEST_F(ShapeFrames, StampsMoveOnlyWithTheirContent) {
    GroomSession session;
    EvaluationState state(&session, false);
    const ViewResult first = viewOf(1, 1);
    const auto a = publish(state, &first);
    const auto b = publish(state, &first);
    EXPECT_EQ(b->evaluationStamp, a->evaluationStamp);
    EXPECT_EQ(b->strandsStamp, a->strandsStamp);
    EXPECT_EQ(b->guidesStamp, a->guidesStamp);
    EXPECT_EQ(b->cardsStamp, a->cardsStamp);
    EXPECT_EQ(b->fifthStamp, a->fifthStamp);
    // Evaluation version 2 with strands version still 1: only the evaluation stamp may move.
    const ViewResult moved = viewOf(2, 1);
    const auto c = publish(state, &moved);
    EXPECT_GT(c->evaluationStamp, b->evaluationStamp);
    EXPECT_EQ(c->strandsStamp, b->strandsStamp);
    EXPECT_EQ(c->guidesStamp, b->guidesStamp);
    // Not live: no evaluation number.
    EXPECT_EQ(c->evaluationNumber, 0u);
}

TEST_F(ShapeFrames, ARenderViewWidensTheBoxWithTheLengthScale) {
    GroomSession session;
    const struct {
        float lengthScale;
        // At scale 1.5 the extra half of the side of 2 pads the box by 1, so 0 to 2 becomes -1 to
        // 3. A scale of 1 or less leaves the box as it was, never smaller.
        double low, high;
    } cases[] = {{1.5f, -1.0, 3.0}, {1.0f, 0.0, 2.0}, {0.5f, 0.0, 2.0}};
    for (const auto& c : cases) {
        EvaluationState state(&session, false);
        state.renderView = true;
        state.renderWidthScale = 1.0f;
        state.renderLengthScale = c.lengthScale;
        const ViewResult view = viewOf(1, 1);
        const auto frame = publish(state, &view);
        EXPECT_DOUBLE_EQ(frame->bounds.min().x, c.low) << c.lengthScale;
        EXPECT_DOUBLE_EQ(frame->bounds.max().z, c.high) << c.lengthScale;
    }
}

TEST_F(ShapeFrames, AnErrorFrameKeepsTheGuidesStampAndTheCarriedStrands) {
    GroomSession session;
    EvaluationState state(&session, false);
    ViewResult view = viewOf(1, 1);
    // The carry holds the strands but neither scalp, which is enough to see whether an error frame
    // passes it on.
    view.carry = std::make_shared<FollowCarry>(strands, nullptr, nullptr);
    const auto good = publish(state, &view);
    const auto bad = publish(state, nullptr);
    EXPECT_EQ(bad->guidesStamp, good->guidesStamp);
    EXPECT_GT(bad->evaluationStamp, good->evaluationStamp);
    // One new stamp serves both the evaluation and the strands of an error frame.
    EXPECT_EQ(bad->strandsStamp, bad->evaluationStamp);
    EXPECT_EQ(bad->view.sourceStrands, nullptr);
    ASSERT_NE(bad->view.carry, nullptr);
    // With the source strands gone, strands() answers from the carry.
    EXPECT_EQ(bad->view.strands(), strands);
    // The count reads 0 while the carry still shows the last good strands.
    EXPECT_EQ(plug(GroomShape::outStrandCount).asInt(), 0);
}

TEST_F(ShapeFrames, WithNothingGrownTheAccessorsAnswerDefaults) {
    // The accessors pull outFrame, so a node without a scalp evaluates to nothing.
    const MObject bare = mayastandin::createNode("quorvaneShape", "bareShape");
    auto* other = dynamic_cast<GroomShape*>(MFnDependencyNode(bare).userNode());
    ASSERT_NE(other, nullptr);
    EXPECT_FLOAT_EQ(other->frameDensity(), 1.0f);
    const auto shown = other->shownStrands();
    EXPECT_TRUE(!shown || shown->strandCount() == 0);
    const MBoundingBox box = other->boundingBox();
    // These are the corners of the unit box that boundingBox gives in place of an empty one.
    EXPECT_DOUBLE_EQ(box.min().x, -0.5);
    EXPECT_DOUBLE_EQ(box.max().y, 0.5);
}

TEST_F(ShapeFrames, ACopiedFrameDataSharesItsFrame) {
    const MObject object = plug(GroomShape::outFrame).asMObject();
    MFnPluginData fn(object);
    const auto* data = dynamic_cast<const GroomFrameData*>(fn.constData());
    ASSERT_NE(data, nullptr);
    ASSERT_NE(data->frame, nullptr);
    GroomFrameData copy;
    copy.copy(*data);
    // The pointers are compared, not the contents: a copy must hold the same frame object.
    EXPECT_EQ(copy.frame, data->frame);
    EXPECT_EQ(copy.name(), "quorvaneFrameData");
    EXPECT_EQ(copy.typeId().id(), 0x7F101u);
}

}  // namespace
}  // namespace quorvane::maya::testing

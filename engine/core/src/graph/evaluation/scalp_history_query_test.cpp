#include <quorvane/graph/scalp_history_query.h>

#include <quorvane/graph/graph.h>

#include "graph_json_test_operators.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorvane {
namespace {

using testing::port;
using testing::registerTestType;
using testing::strandsType;

class ScalpHistoryQueryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The type name has to be exactly "Jiggle", since the queries recognise the operator by
        // that name and read these four params.
        registerTestType(strandsType(
            "Jiggle", {ParamSpec("history", ParamValue(int64_t(0))), ParamSpec("loop", ParamValue(false)),
                       ParamSpec("loopStart", ParamValue(int64_t(0))), ParamSpec("loopEnd", ParamValue(int64_t(0)))}));
        registerTestType(strandsType("Plain"));
        testing::TestType pick;
        pick.type = "Pick";
        pick.inputs = {port("a"), port("b", PortType::Strands, true)};
        // The second input is inactive, so whatever is connected there should be left out of the
        // walk.
        pick.active = {true, false};
        registerTestType(pick);
    }

    uint32_t jiggle(int64_t history, bool loop = false, int64_t start = 0, int64_t end = 0) {
        const uint32_t id = graph.addNode("Jiggle");
        ParamSet& params = graph.operatorOf(id).params();
        params.set("history", ParamValue(history));
        params.set("loop", ParamValue(loop));
        params.set("loopStart", ParamValue(start));
        params.set("loopEnd", ParamValue(end));
        return id;
    }

    Graph graph;
};

TEST_F(ScalpHistoryQueryTest, AGraphWithoutJigglesAsksForNothing) {
    const uint32_t plain = graph.addNode("Plain");
    EXPECT_EQ(scalpHistoryFrames(graph, plain), 0);
    EXPECT_TRUE(scalpHistoryLoopFrames(graph, plain, 2.0).empty());
    // No node has the id 77: an unknown node gives 0 and an empty list instead of an error.
    EXPECT_EQ(scalpHistoryFrames(graph, 77), 0);
    EXPECT_TRUE(scalpHistoryLoopFrames(graph, 77, 2.0).empty());
}

TEST_F(ScalpHistoryQueryTest, TheLongestHistoryUpstreamCounts) {
    const uint32_t a = jiggle(3);
    const uint32_t b = jiggle(8);
    const uint32_t out = graph.addNode("Plain");
    graph.connect(a, b, 0);
    graph.connect(b, out, 0);
    // The histories 3 and 8 are not added up; the larger one wins. Asking about the first node
    // alone gives its own 3, so the walk includes the node it starts from but nothing downstream.
    EXPECT_EQ(scalpHistoryFrames(graph, out), 8);
    EXPECT_EQ(scalpHistoryFrames(graph, a), 3);
}

TEST_F(ScalpHistoryQueryTest, AJiggleBehindAnInactiveInputAsksForNothing) {
    const uint32_t shown = graph.addNode("Plain");
    // This node has a history and a loop that would yield frames at 2.0 if it were reached, so
    // both results being empty shows that it was not.
    const uint32_t hidden = jiggle(6, true, 0, 10);
    const uint32_t pick = graph.addNode("Pick");
    graph.connect(shown, pick, 0);
    graph.connect(hidden, pick, 1);
    EXPECT_EQ(scalpHistoryFrames(graph, pick), 0);
    EXPECT_TRUE(scalpHistoryLoopFrames(graph, pick, 2.0).empty());
}

TEST_F(ScalpHistoryQueryTest, LoopFramesWrapIntoTheLoopRange) {
    const uint32_t looping = jiggle(5, true, 0, 10);
    EXPECT_EQ(scalpHistoryLoopFrames(graph, looping, 2.0), (std::vector<double>{7.0, 8.0, 9.0}));
    // Frames 14 down to 10 all lie after the loop start, so none wraps and the straight history
    // covers them.
    EXPECT_TRUE(scalpHistoryLoopFrames(graph, looping, 15.0).empty());

    // A second looping Jiggle wrapping onto the same frames adds no repeats.
    const uint32_t again = jiggle(4, true, 0, 10);
    graph.connect(looping, again, 0);
    // The second node wraps to 8 and 9, which the first already asked for.
    EXPECT_EQ(scalpHistoryLoopFrames(graph, again, 2.0), (std::vector<double>{7.0, 8.0, 9.0}));

    // Start and end are equal, so the span is 0 and no time wraps: 11 down to 7 stay plain. The
    // straight history still counts.
    const uint32_t noRange = jiggle(5, true, 10, 10);
    EXPECT_EQ(scalpHistoryFrames(graph, noRange), 5);
    EXPECT_TRUE(scalpHistoryLoopFrames(graph, noRange, 12.0).empty());

    const uint32_t notLooping = jiggle(5, false, 0, 10);
    EXPECT_TRUE(scalpHistoryLoopFrames(graph, notLooping, 2.0).empty());
}

TEST_F(ScalpHistoryQueryTest, PlainFrameTest) {
    EXPECT_TRUE(isPlainHistoryFrame(10.0, 3.0, 10.0));
    // The offset 2.9995 is within 0.001 of a whole frame and below the limit of 3.5.
    EXPECT_TRUE(isPlainHistoryFrame(10.0, 3.0, 7.0005));
    // Four frames back is past the limit of 3.5; the next two fail for a half frame and for lying
    // after the current frame.
    EXPECT_FALSE(isPlainHistoryFrame(10.0, 3.0, 6.0));
    EXPECT_FALSE(isPlainHistoryFrame(10.0, 3.0, 8.5));
    EXPECT_FALSE(isPlainHistoryFrame(10.0, 3.0, 11.0));
}

}  // namespace
}  // namespace quorvane

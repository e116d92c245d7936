// A computation's status text and its open count, as tests read them.

#include <maya/MComputation.h>
#include <mayastandin/scene.h>

#include <gtest/gtest.h>

namespace {

// Walks one computation through before, during and after its run. The texts offered outside the
// run must be absent from the list, not just answered with false.
TEST(Computation, StatusTextsAreShownOnlyWhileItRunsAndEndingClosesItOnce) {
    mayastandin::reset();
    MComputation computation;
    EXPECT_FALSE(computation.setProgressStatus("before")) << "no progress bar before it begins";
    computation.beginComputation(true, true, true);
    EXPECT_EQ(mayastandin::openComputations(), 1);
    EXPECT_TRUE(computation.setProgressStatus("frame 1"));
    EXPECT_TRUE(computation.setProgressStatus("frame 2"));
    computation.endComputation();
    // The repeated end is deliberate: the open count must stop at 0 and not fall to -1.
    computation.endComputation();
    EXPECT_EQ(mayastandin::openComputations(), 0) << "a second end closes nothing";
    EXPECT_FALSE(computation.setProgressStatus("after"));
    EXPECT_EQ(mayastandin::progressStatuses(), (std::vector<std::string>{"frame 1", "frame 2"}));
    mayastandin::reset();
    // Shows that reset() empties the recorded texts as well.
    EXPECT_TRUE(mayastandin::progressStatuses().empty());
}

}  // namespace

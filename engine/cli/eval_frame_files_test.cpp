// The samples of one whole frame that eval writes with a step below 1 are
// of one version of every kind of file the groom reads, while another
// program renames a new version over that file after every read of it.

#include "cli_test_support.h"
#include "commands.h"
#include "groom/published_frame_files.h"

#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/graph/frame_time.h>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace quorvane::cli {
namespace {

using quorvane::testing::FrameFileKind;
using quorvane::testing::PublishedFrameFile;

class EvalFrameFiles : public testing::CliScratch {
protected:
    // Frames 1 to 2.5 by 0.5, each sample's points by its frame number.
    std::map<double, std::vector<Vec3f>> samples(const std::string& groom, const std::string& name) {
        const std::string target = path(name);
        std::ostringstream out, err;
        EXPECT_EQ(runCli({"eval", groom, "-o", target, "-f", "1-2.5", "--step", "0.5", "--density", "0.05"}, out, err),
                  0)
            << err.str();
        std::map<double, std::vector<Vec3f>> found;
        for (const AlembicCurvesFrame& frame : readAlembicCurves(target, "groom"))
            found[std::round(secondsToFrame(frame.seconds, 24.0) * 2.0) / 2.0] = frame.strands.positions();
        return found;
    }
};

TEST_F(EvalFrameFiles, EverySampleOfAFrameIsOfOneVersionOfEachFileTheGroomReads) {
    for (const FrameFileKind kind : quorvane::testing::everyFrameFileKind()) {
        const std::string name = quorvane::testing::frameFileKindName(kind);
        SCOPED_TRACE(name);
        PublishedFrameFile file(kind, std::string(QUORVANE_EXAMPLES_DIR) + "/patch/patch.groom", path(name));
        const auto a = samples(file.groom, name + "_a.abc");
        file.putContent(1);
        const auto b = samples(file.groom, name + "_b.abc");
        ASSERT_EQ(a.size(), 4u);
        ASSERT_EQ(b.size(), 4u);
        ASSERT_TRUE(a.begin()->second != b.begin()->second) << "the file's two contents give other strands";

        file.putContent(0);
        file.publishAfterEveryRead();
        const auto got = samples(file.groom, name + "_published.abc");
        file.stopPublishing();
        EXPECT_GT(file.published, 1);
        ASSERT_EQ(got.size(), 4u);
        for (const double whole : {1.0, 2.0}) {
            const double half = whole + 0.5;
            SCOPED_TRACE("frame " + std::to_string(whole));
            const bool ofA = got.at(whole) == a.at(whole) && got.at(half) == a.at(half);
            const bool ofB = got.at(whole) == b.at(whole) && got.at(half) == b.at(half);
            EXPECT_TRUE(ofA || ofB) << "the frame's samples are of more than one version";
        }
    }
}

}  // namespace
}  // namespace quorvane::cli

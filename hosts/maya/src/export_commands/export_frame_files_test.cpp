// The sub-frame samples of one whole frame that an export writes by a step
// below 1 are of one version of the node's guide cache and of every kind of
// file its graph reads,
// while another program renames a new version over that file after every
// read of it.

#include "export_fixture.h"
#include "groom/published_frame_files.h"

#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/alembic_io/alembic_operators.h>
#include <quorvane/graph/frame_time.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/groom/groom_file.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace quorvane::maya::testing {
namespace {

using quorvane::testing::FrameFileKind;
using quorvane::testing::PublishedFrameFile;

class ExportFrameFilesTest : public ExportTest {
protected:
    // Frames 1 to 2.5 by 0.5 as the Alembic export writes them for the
    // groom, each sample's points by its frame number.
    std::map<double, std::vector<Vec3f>> samples(const std::string& name, const std::string& groomName) {
        const std::string file = outputPath(name);
        EXPECT_TRUE(run("quorvaneExportAlembic -f \"" + file + "\" -sf 1 -ef 2.5 -s 0.5 -d 0.05 " + groomName))
            << lastError();
        std::map<double, std::vector<Vec3f>> found;
        for (const AlembicCurvesFrame& frame : readAlembicCurves(file, ""))
            found[std::round(secondsToFrame(frame.seconds, 24.0) * 2.0) / 2.0] = frame.strands.positions();
        return found;
    }
};

TEST_F(ExportFrameFilesTest, EverySampleOfAFrameIsOfOneVersionOfEachFileTheNodeReads) {
    registerAlembicOperators(OperatorRegistry::builtin());  // ImportCurves, as the plug-in adds it
    for (const FrameFileKind kind : {FrameFileKind::GuideCache, FrameFileKind::Picture, FrameFileKind::TileSet,
                                     FrameFileKind::ReferencedGroom, FrameFileKind::NodeCurves}) {
        const std::string name = quorvane::testing::frameFileKindName(kind);
        SCOPED_TRACE(name);
        PublishedFrameFile file(kind, examplesDir() + "/patch/patch.groom", outputPath("maya_frame_" + name));
        const GroomFile made = readGroomFile(file.groom);
        std::string groomName = "groom1";
        MObject node = groom.shape;
        if (kind == FrameFileKind::GuideCache) {
            // The cache poses a hierarchy's guides: a groom of the example's
            // scalp with its guides as the hierarchy, no guide curves.
            groomName = "cached";
            node = createGroomOn(groomName, patchScalpLayout(patch.document.at("scalp"))).shape;
            setText(node, "scalpTopology", patch.document.at("scalp").at("topology").get<std::string>());
            setText(node, "guideData", made.data.hierarchyJson);
            setText(node, "guideCache", file.file());
            setText(node, "guideCacheObject", "guides");
        }
        setText(node, "graph", made.data.graphJson);
        const auto a = samples(name + "_a.abc", groomName);
        file.putContent(1);
        const auto b = samples(name + "_b.abc", groomName);
        ASSERT_EQ(a.size(), 4u);
        ASSERT_EQ(b.size(), 4u);
        ASSERT_TRUE(a.begin()->second != b.begin()->second) << "the file's two contents give other strands";

        file.putContent(0);
        file.publishAfterEveryRead();
        const auto got = samples(name + "_published.abc", groomName);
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
}  // namespace quorvane::maya::testing

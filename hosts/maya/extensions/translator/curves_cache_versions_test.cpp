// The motion steps of one frame in curves mode read one version of the
// node's guide cache, and of every other kind of file its graph reads, while
// another program renames a new one over it after every read.

#include "extension_fixture.h"
#include "foundation/text/test_files.h"
#include "groom/published_frame_files.h"
#include "groom/published_versions.h"
#include "node_scene.h"
#include "scene_folders.h"

#include <maya/MAnimControl.h>
#include <maya/MDagPath.h>
#include <maya/MFnDependencyNode.h>

#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/alembic_io/alembic_operators.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/groom/groom_file.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/graph/frame_time.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/platform/json_parse.h>

#include <map>
#include <string>
#include <vector>

namespace quorvane::maya::testing {
namespace {

using GuidePoints = std::map<uint64_t, std::vector<Vec3f>>;

// The example groom's guides as a hierarchy on the node, posed by a guide
// cache: a version tilts every guide by half a unit more than the one before
// at its tip, a frame by a tenth, so the strands the guides shape move with
// the version.
class PublishedGuideCache : public quorvane::testing::PublishedVersions {
public:
    PublishedGuideCache(const GuidePoints& guides, const std::string& stem)
        : PublishedVersions(std::string(QUORVANE_TEST_OUTPUT_DIR) + "/" + stem + "_guides.abc",
                            std::string(QUORVANE_TEST_OUTPUT_DIR) + "/" + stem + "_next_guides.abc"),
          guides_(guides) {
        writeVersion(cache, 0);
    }

private:
    void writeVersion(const std::string& path, int version) const override {
        AlembicCurvesWriter writer(path, "guides", 0.0, 1.0 / 24.0);
        for (int frame = 0; frame <= 3; ++frame) {
            StrandSet poses;
            for (const auto& [id, points] : guides_) {
                std::vector<Vec3f> posed = points;
                const float tilt = 0.5f * static_cast<float>(version) + 0.1f * static_cast<float>(frame);
                for (std::size_t k = 0; k < posed.size(); ++k)
                    posed[k].x += tilt * static_cast<float>(k) / static_cast<float>(posed.size() - 1);
                poses.addStrand(id, posed);
            }
            writer.writeFrame(poses);
        }
        writer.close();
    }

    GuidePoints guides_;
};

class CurvesCacheVersionsTest : public ExtensionTest {
protected:
    void SetUp() override {
        ExtensionTest::SetUp();
        loadExtension();
        session->setExportFrame(1.0);
        session->setMotionSteps(3);
        session->setMotionFrames({0.75, 1.0, 1.25});
    }

    // The example groom "groom1" in curves mode with its guides as the
    // node's hierarchy (no guide curves), their points by id in `guides`.
    MDagPath hierarchyGroom(GuidePoints& guides) {
        const nlohmann::json document = quorvane::platform::parseJsonC(
            quorvane::testing::readTestFile(examplesDir() + "/patch/patch.groom"));
        const mayastandin::GroomNodes nodes = createGroomOn("groom1", patchScalpLayout(document.at("scalp")));
        created.push_back(nodes.transform);
        created.push_back(nodes.scalpTransform);
        setText(nodes.shape, "scalpTopology", document.at("scalp").at("topology").get<std::string>());
        setText(nodes.shape, "graph", document.at("graph").dump());
        GuideHierarchy hierarchy;
        const int32_t group = hierarchy.addGroup("guides", 0);
        for (const nlohmann::json& guide : document.at("guides")) {
            const auto flat = guide.at("points").get<std::vector<float>>();
            std::vector<Vec3f> points;
            for (std::size_t i = 0; i + 2 < flat.size(); i += 3) points.emplace_back(flat[i], flat[i + 1], flat[i + 2]);
            const uint64_t id = guide.at("id").get<uint64_t>();
            guides[id] = points;
            hierarchy.addGuide(group, points, TubeProfile(), id);
        }
        setText(nodes.shape, "guideData", hierarchy.toJson());
        plugOf(nodes.shape, "renderMode").setShort(0);
        setNumber(nodes.shape, "renderDensity", 0.05);
        MAnimControl::setCurrentTime(secondsToMayaTime(1.0 / 24.0));
        MDagPath path;
        MDagPath::getAPathTo(nodes.shape, path);
        return path;
    }

    // The points of every motion key of the translator's curves.
    static std::vector<std::vector<Vec3f>> keyPoints(CNodeTranslator& translator) {
        AtArray* points = AiNodeGetArray(translator.GetArnoldNode(), "points");
        std::vector<std::vector<Vec3f>> keys;
        for (uint8_t key = 0; points != nullptr && key < AiArrayGetNumKeys(points); ++key) {
            const auto* first = static_cast<const Vec3f*>(AiArrayMapKey(points, key));
            keys.emplace_back(first, first + AiArrayGetNumElements(points));
        }
        return keys;
    }
};

TEST_F(CurvesCacheVersionsTest, EveryMotionStepIsOfTheGuideCacheVersionTheFirstStepRead) {
    GuidePoints guides;
    const MDagPath path = hierarchyGroom(guides);
    PublishedGuideCache published(guides, "translator_published");
    setText(path.node(), "guideCache", published.cache);
    setText(path.node(), "guideCacheObject", "guides");
    aistandin::clearLog();
    CNodeTranslator* translator = session->exportShape(path, "quorvane");
    ASSERT_NE(translator, nullptr);
    const std::vector<std::vector<Vec3f>> alone = keyPoints(*translator);
    ASSERT_EQ(alone.size(), 3u);
    ASSERT_FALSE(alone[0].empty());
    EXPECT_NE(alone[0], alone[2]) << "the cache moves the strands";
    // Another version moves them too, or the test could not tell them apart.
    published.putVersion(1);
    ASSERT_TRUE(session->update(path));
    EXPECT_NE(keyPoints(*translator)[0], alone[0]) << "a version of the cache moves the strands";
    published.putVersion(0);
    published.published = 0;

    // A new version is renamed over the cache after every read of it.
    published.publishAfterEveryRead();
    ASSERT_TRUE(session->update(path));
    published.stopPublishing();
    const std::vector<std::vector<Vec3f>> keys = keyPoints(*translator);
    ASSERT_GT(published.versionsRead.size(), 1u);
    ASSERT_EQ(keys.size(), 3u);

    // A run on the version the first step read, alone, gives every key.
    published.putVersion(published.versionsRead.front());
    ASSERT_TRUE(session->update(path));
    const std::vector<std::vector<Vec3f>> clean = keyPoints(*translator);
    ASSERT_EQ(clean.size(), keys.size());
    for (std::size_t key = 0; key < keys.size(); ++key)
        EXPECT_TRUE(clean[key] == keys[key]) << "motion step " << key << " is of another version than the first";
    EXPECT_EQ(aistandin::countMessages(aistandin::Severity::Error, ""), 0u);
    EXPECT_EQ(aistandin::countMessages(aistandin::Severity::Warning, "change between motion steps"), 0u);
}

TEST_F(CurvesCacheVersionsTest, EveryMotionStepIsOfOneVersionOfEachFileTheGraphReads) {
    using quorvane::testing::FrameFileKind;
    registerAlembicOperators(OperatorRegistry::builtin());  // ImportCurves, as the extension adds it
    GuidePoints guides;
    const MDagPath path = hierarchyGroom(guides);
    CNodeTranslator* translator = nullptr;
    for (const FrameFileKind kind :
         {FrameFileKind::Picture, FrameFileKind::TileSet, FrameFileKind::ReferencedGroom, FrameFileKind::NodeCurves}) {
        const std::string name = quorvane::testing::frameFileKindName(kind);
        SCOPED_TRACE(name);
        quorvane::testing::PublishedFrameFile file(kind, examplesDir() + "/patch/patch.groom",
                                                   std::string(QUORVANE_TEST_OUTPUT_DIR) + "/translator_frame_" + name);
        setText(path.node(), "graph", readGroomFile(file.groom).data.graphJson);
        if (!translator) {
            translator = session->exportShape(path, "quorvane");
            ASSERT_NE(translator, nullptr);
        } else {
            ASSERT_TRUE(session->update(path));
        }
        const std::vector<std::vector<Vec3f>> a = keyPoints(*translator);
        file.putContent(1);
        ASSERT_TRUE(session->update(path));
        const std::vector<std::vector<Vec3f>> b = keyPoints(*translator);
        ASSERT_EQ(a.size(), 3u);
        ASSERT_EQ(b.size(), 3u);
        ASSERT_TRUE(a[0] != b[0]) << "the file's two contents give other strands";

        file.putContent(0);
        file.publishAfterEveryRead();
        ASSERT_TRUE(session->update(path));
        file.stopPublishing();
        const std::vector<std::vector<Vec3f>> keys = keyPoints(*translator);
        EXPECT_GT(file.published, 0);
        EXPECT_TRUE(keys == a || keys == b) << "the motion steps are of more than one version";
    }
    EXPECT_EQ(aistandin::countMessages(aistandin::Severity::Error, ""), 0u);
}

}  // namespace
}  // namespace quorvane::maya::testing

// ProceduralInit on the patch example and on files it cannot read, through
// the stand-in's procedural driver.

#include "procedural_test_support.h"

#include <quorvane/alembic_curves.h>
#include <quorvane/frame_time.h>
#include <quorvane/groom_scene.h>
#include <quorvane/platform/dynlib.h>
#include <quorvane/strand_set.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

namespace quorvane::arnold {
namespace {

using aistandin::Severity;

const std::string& patchPath() {
    static const std::string path = std::string(QUORVANE_EXAMPLES_DIR) + "/patch/patch.groom";
    return path;
}

// The console program's curves of the patch at frame 1, by extra arguments.
const StrandSet& evalCurves(const std::string& arguments = "") {
    static std::map<std::string, StrandSet> made;
    auto found = made.find(arguments);
    if (found != made.end()) return found->second;
    const std::string abc = std::string(QUORVANE_TEST_OUTPUT_DIR) + "/patch_init" +
                            std::to_string(made.size()) + ".abc";
    const std::string command = "'" + std::string(QUORVANE_CLI_PATH) + "' eval '" + patchPath() + "' -o '" + abc +
                                "' " + arguments + " > /dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return made.emplace(arguments, readAlembicCurvesAt(abc, frameToSeconds(1.0, 24.0), "")).first->second;
}

class ProceduralInitTest : public testing::ProceduralTest {
protected:
    void SetUp() override {
        ProceduralTest::SetUp();
        // A still clock: the summary's milliseconds read 0.
        platform::setSteadyNowForTests([] { return platform::SteadyTime(); });
    }
    void TearDown() override {
        platform::setSteadyNowForTests(nullptr);
        ProceduralTest::TearDown();
    }

    int run(std::vector<AtNode*>* children) { return aistandin::runProcedural(procedural, children); }

    // num_points, each key of points and radius against the curves written.
    static void expectCurves(const AtNode* curves, const StrandSet& written, unsigned keys) {
        const AtArray* counts = AiNodeGetArray(curves, "num_points");
        ASSERT_EQ(AiArrayGetNumElements(counts), written.strandCount());
        for (uint32_t i = 0; i < written.strandCount(); ++i)
            ASSERT_EQ(AiArrayGetUInt(counts, i), written.strandPointCount(i)) << i;
        AtArray* points = AiNodeGetArray(curves, "points");
        ASSERT_EQ(AiArrayGetNumElements(points), written.pointCount());
        ASSERT_EQ(AiArrayGetNumKeys(points), keys);
        for (uint8_t key = 0; key < keys; ++key)
            EXPECT_EQ(std::memcmp(AiArrayMapKey(points, key), written.positions().data(),
                                  written.pointCount() * sizeof(Vec3f)),
                      0)
                << "key " << int(key);
        AtArray* radius = AiNodeGetArray(curves, "radius");
        ASSERT_EQ(AiArrayGetNumElements(radius), written.pointCount());
        std::vector<float> halves(written.pointCount());
        for (std::size_t i = 0; i < halves.size(); ++i) halves[i] = 0.5f * written.widths()[i];
        EXPECT_EQ(std::memcmp(AiArrayMap(radius), halves.data(), halves.size() * sizeof(float)), 0);
    }
};

TEST_F(ProceduralInitTest, ThePatchGivesOneCurvesNodeEqualToTheConsoleProgramsCurves) {
    AiNodeSetStr(procedural, "filename", patchPath().c_str());
    AiNodeSetFlt(procedural, "frame", 1.0f);
    AiNodeSetFlt(procedural, "motion_end", 0.0f);
    std::vector<AtNode*> children;
    ASSERT_EQ(run(&children), 1);
    ASSERT_EQ(children.size(), 1u);
    AtNode* curves = children[0];
    EXPECT_STREQ(AiNodeGetName(curves), "/obj/groom/strands");
    const StrandSet& written = evalCurves();
    ASSERT_EQ(written.strandCount(), 8437u);
    ASSERT_EQ(written.pointCount(), 75933u);
    expectCurves(curves, written, 1);
    EXPECT_STREQ(AiNodeGetStr(curves, "basis").c_str(), "linear");
    EXPECT_STREQ(AiNodeGetStr(curves, "mode").c_str(), "ribbon");
    const AtUserParamEntry* ids = AiNodeLookUpUserParameter(curves, "strand_id");
    ASSERT_NE(ids, nullptr);
    EXPECT_EQ(AiUserParamGetCategory(ids), AI_USERDEF_UNIFORM);
    EXPECT_EQ(AiUserParamGetArrayType(ids), AI_TYPE_UINT);
    EXPECT_EQ(AiArrayGetNumElements(AiNodeGetArray(curves, "uvs")), 8437u);
    const std::string info = "[quorvane] /obj/groom: 8437 strands, 75933 points, 1 motion key(s) from " + patchPath() +
                             " at frame 1 (0 ms)";
    EXPECT_EQ(messages(Severity::Info, info), 1u) << info;
    EXPECT_EQ(errors(), 0u);
    EXPECT_EQ(warnings(), 0u);
}

TEST_F(ProceduralInitTest, AStillGroomRepeatsItsCurvesOverTheMotionKeys) {
    const struct {
        float start, end;
        int keys;
        unsigned expected;
    } table[] = {{0.0f, 1.0f, 2, 2}, {-0.25f, 0.25f, 3, 3}, {0.0f, 0.0f, 5, 1}};
    for (const auto& c : table) {
        SetUp();
        AiNodeSetStr(procedural, "filename", patchPath().c_str());
        AiNodeSetFlt(procedural, "motion_start", c.start);
        AiNodeSetFlt(procedural, "motion_end", c.end);
        AiNodeSetInt(procedural, "motion_keys", c.keys);
        std::vector<AtNode*> children;
        ASSERT_EQ(run(&children), 1);
        ASSERT_EQ(children.size(), 1u);
        expectCurves(children[0], evalCurves(), c.expected);
        EXPECT_EQ(aistandin::countMessages(Severity::Info, " " + std::to_string(c.expected) + " motion key(s) from "),
                  1u);
    }
}

TEST_F(ProceduralInitTest, DensityAndScalesReachTheCurves) {
    AiNodeSetStr(procedural, "filename", patchPath().c_str());
    AiNodeSetFlt(procedural, "motion_end", 0.0f);
    AiNodeSetFlt(procedural, "density", 0.5f);
    AiNodeSetFlt(procedural, "width_scale", 2.0f);
    std::vector<AtNode*> children;
    ASSERT_EQ(run(&children), 1);
    ASSERT_EQ(children.size(), 1u);
    const StrandSet& half = evalCurves("--density 0.5");
    const AtArray* counts = AiNodeGetArray(children[0], "num_points");
    ASSERT_EQ(AiArrayGetNumElements(counts), half.strandCount());
    EXPECT_LT(half.strandCount(), 8437u);
    const AtArray* radius = AiNodeGetArray(children[0], "radius");
    ASSERT_EQ(AiArrayGetNumElements(radius), half.pointCount());
    for (uint32_t i = 0; i < half.pointCount(); ++i) ASSERT_EQ(AiArrayGetFlt(radius, i), half.widths()[i]) << i;

    // Half the length about each root: the tip moves halfway to the root.
    SetUp();
    AiNodeSetStr(procedural, "filename", patchPath().c_str());
    AiNodeSetFlt(procedural, "motion_end", 0.0f);
    AiNodeSetFlt(procedural, "length_scale", 0.5f);
    ASSERT_EQ(run(&children), 1);
    const StrandSet& full = evalCurves();
    AtArray* points = AiNodeGetArray(children[0], "points");
    ASSERT_EQ(AiArrayGetNumElements(points), full.pointCount());
    const auto* scaled = static_cast<const Vec3f*>(AiArrayMap(points));
    for (std::size_t s = 0; s < full.strandCount(); s += 97) {
        const std::size_t root = full.offsets()[s], tip = full.offsets()[s + 1] - 1;
        const Vec3f expected = (full.positions()[root] + full.positions()[tip]) * 0.5f;
        EXPECT_NEAR(scaled[tip].x, expected.x, 2e-2f) << s;
        EXPECT_NEAR(scaled[tip].y, expected.y, 2e-2f) << s;
        EXPECT_NEAR(scaled[tip].z, expected.z, 2e-2f) << s;
        EXPECT_EQ(std::memcmp(&scaled[root], &full.positions()[root], sizeof(Vec3f)), 0) << s;
    }
}

TEST_F(ProceduralInitTest, FilesItCannotReadFailTheNodeWithOneError) {
    const std::string cut = std::string(QUORVANE_TEST_OUTPUT_DIR) + "/patch_half.groom";
    {
        std::ifstream in(patchPath(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    }
    setenv("QV_EMPTY", "", 1);
    setenv("QV_DIR", "/nonexistent/quorvane", 1);
    const struct {
        std::string filename;
        std::string message;  // the whole error, or its start when it ends in '*'
    } table[] = {
        {"", "[quorvane] /obj/groom: no filename"},
        {"$QV_EMPTY", "[quorvane] /obj/groom: no filename"},
        {"/nonexistent/quorvane/x.groom", "[quorvane] /obj/groom: cannot read '/nonexistent/quorvane/x.groom'*"},
        {"$QV_DIR/a%d.groom", "[quorvane] /obj/groom: cannot read '/nonexistent/quorvane/a%d.groom'*"},
        {cut, "[quorvane] /obj/groom: *"},
    };
    for (const auto& c : table) {
        SetUp();
        AiNodeSetStr(procedural, "filename", c.filename.c_str());
        std::vector<AtNode*> children;
        EXPECT_EQ(run(&children), 0) << c.filename;
        EXPECT_TRUE(children.empty()) << c.filename;
        ASSERT_EQ(errors(), 1u) << c.filename;
        const std::string& text = aistandin::log().back().text;
        if (c.message.back() == '*')
            EXPECT_EQ(text.rfind(c.message.substr(0, c.message.size() - 1), 0), 0u) << text;
        else
            EXPECT_EQ(text, c.message);
    }
    unsetenv("QV_EMPTY");
    unsetenv("QV_DIR");
}

TEST_F(ProceduralInitTest, LevelOfDetailNeedsACameraAndKeepsWhatItSees) {
    AiNodeSetStr(procedural, "filename", patchPath().c_str());
    AiNodeSetBool(procedural, "camera_cull", true);
    std::vector<AtNode*> children;
    aistandin::setCamera(nullptr);
    ASSERT_EQ(run(&children), 1);
    EXPECT_EQ(messages(Severity::Warning, "[quorvane] /obj/groom: LOD needs a render camera; rendering every strand"),
              1u);
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(AiArrayGetNumElements(AiNodeGetArray(children[0], "num_points")), 8437u);

    // A camera in the middle of the patch, looking down -z: about half the
    // strands lie behind it.
    SetUp();
    AiNodeSetStr(procedural, "filename", patchPath().c_str());
    AiNodeSetBool(procedural, "camera_cull", true);
    const StrandSet& full = evalCurves();
    Vec3f low = full.positions()[0], high = low;
    for (const Vec3f& p : full.positions()) {
        low = Vec3f(std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z));
        high = Vec3f(std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z));
    }
    AtNode* camera = aistandin::addCamera("persp_camera", "/cam");
    AtMatrix at;
    at[3][0] = 0.5f * (low.x + high.x);
    at[3][1] = 0.5f * (low.y + high.y);
    at[3][2] = 0.5f * (low.z + high.z);
    AiNodeSetMatrix(camera, "matrix", at);
    ASSERT_EQ(run(&children), 1);
    ASSERT_EQ(children.size(), 1u);
    const std::size_t kept = AiArrayGetNumElements(AiNodeGetArray(children[0], "num_points"));
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, 8437u);
    EXPECT_EQ(aistandin::countMessages(Severity::Info, "[quorvane] /obj/groom: LOD keeps " + std::to_string(kept) +
                                                           " of 8437 strands ("),
              1u);
    // Both keys hold the kept strands' points.
    AtArray* points = AiNodeGetArray(children[0], "points");
    ASSERT_EQ(AiArrayGetNumKeys(points), 2u);
    const std::size_t n = AiArrayGetNumElements(points);
    EXPECT_EQ(std::memcmp(AiArrayMapKey(points, 0), AiArrayMapKey(points, 1), n * sizeof(Vec3f)), 0);
    EXPECT_EQ(errors(), 0u);
}

}  // namespace
}  // namespace quorvane::arnold

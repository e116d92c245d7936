// Motion keys of grooms that move: a Wind node before the output, and a Cull
// whose share of kept strands drops after the first key.

#include "procedural_test_support.h"

#include <quorvane/alembic_curves.h>
#include <quorvane/frame_time.h>
#include <quorvane/platform/dynlib.h>
#include <quorvane/strand_set.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <cstring>
#include <fstream>

namespace quorvane::arnold {
namespace {

using aistandin::Severity;

// patch.groom with `node` between the width and the output node, written
// beside the test's other outputs.
std::string patchVariant(const std::string& file, const nlohmann::json& node) {
    std::ifstream in(std::string(QUORVANE_EXAMPLES_DIR) + "/patch/patch.groom");
    nlohmann::json groom = nlohmann::json::parse(in);
    nlohmann::json& graph = groom["graph"];
    const std::string name = node["name"];
    for (nlohmann::json& c : graph["connections"])
        if (c["from"] == "width") c["from"] = name;
    graph["connections"].push_back({{"from", "width"}, {"input", "strands"}, {"to", name}});
    graph["nodes"].push_back(node);
    const std::string path = std::string(QUORVANE_TEST_OUTPUT_DIR) + "/" + file;
    std::ofstream(path) << groom.dump();
    return path;
}

class MotionKeys : public testing::ProceduralTest {
protected:
    void SetUp() override {
        ProceduralTest::SetUp();
        platform::setSteadyNowForTests([] { return platform::SteadyTime(); });
    }
    void TearDown() override {
        platform::setSteadyNowForTests(nullptr);
        ProceduralTest::TearDown();
    }
};

TEST_F(MotionKeys, AWindyGroomsKeysAreTheConsoleProgramsFrames) {
    const std::string groom =
        patchVariant("patch_wind.groom", {{"name", "wind"}, {"type", "Wind"}, {"version", 1}, {"params", nlohmann::json::object()}});
    const std::string abc = std::string(QUORVANE_TEST_OUTPUT_DIR) + "/patch_wind.abc";
    const std::string command = "'" + std::string(QUORVANE_CLI_PATH) + "' eval '" + groom + "' -o '" + abc +
                                "' -f 0.75-1.25 --step 0.25 > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    AiNodeSetStr(procedural, "filename", groom.c_str());
    AiNodeSetFlt(procedural, "motion_start", -0.25f);
    AiNodeSetFlt(procedural, "motion_end", 0.25f);
    AiNodeSetInt(procedural, "motion_keys", 3);
    std::vector<AtNode*> children;
    ASSERT_EQ(aistandin::runProcedural(procedural, &children), 1);
    ASSERT_EQ(children.size(), 1u);
    AtArray* points = AiNodeGetArray(children[0], "points");
    ASSERT_EQ(AiArrayGetNumKeys(points), 3u);
    const double frames[] = {0.75, 1.0, 1.25};
    std::vector<StrandSet> written;
    for (uint8_t key = 0; key < 3; ++key) {
        written.push_back(readAlembicCurvesAt(abc, frameToSeconds(frames[key], 24.0), ""));
        const StrandSet& frame = written.back();
        ASSERT_EQ(frame.strandCount(), 8437u);
        ASSERT_EQ(AiArrayGetNumElements(points), frame.pointCount());
        EXPECT_EQ(std::memcmp(AiArrayMapKey(points, key), frame.positions().data(), frame.pointCount() * sizeof(Vec3f)),
                  0)
            << "key " << int(key);
    }
    EXPECT_NE(std::memcmp(written[0].positions().data(), written[2].positions().data(),
                          written[0].pointCount() * sizeof(Vec3f)),
              0)
        << "the wind moves the strands";
    EXPECT_EQ(aistandin::countMessages(Severity::Info, "8437 strands, 75933 points, 3 motion key(s) from "), 1u);
    EXPECT_EQ(warnings(), 0u);
    EXPECT_EQ(errors(), 0u);
}

TEST_F(MotionKeys, StrandsThatChangeBetweenKeysRenderWithoutBlur) {
    const nlohmann::json cull = {{"name", "cull"},
                                 {"type", "Cull"},
                                 {"version", 1},
                                 {"params", {{"keep", {{"expression", "frame < 1.1"}}}}}};
    AiNodeSetStr(procedural, "filename", patchVariant("patch_cull.groom", cull).c_str());
    AiNodeSetFlt(procedural, "motion_start", 0.0f);
    AiNodeSetFlt(procedural, "motion_end", 0.5f);
    AiNodeSetInt(procedural, "motion_keys", 2);
    std::vector<AtNode*> children;
    ASSERT_EQ(aistandin::runProcedural(procedural, &children), 1);
    ASSERT_EQ(children.size(), 1u);
    EXPECT_STREQ(AiNodeGetName(children[0]), "/obj/groom/strands");
    EXPECT_EQ(AiArrayGetNumKeys(AiNodeGetArray(children[0], "points")), 1u);
    EXPECT_EQ(messages(Severity::Warning,
                       "[quorvane] /obj/groom: strands change between motion keys (give the groom a rest mesh); "
                       "rendering without deformation blur"),
              1u);
    EXPECT_EQ(aistandin::countMessages(Severity::Info, " 1 motion key(s) from "), 1u);
    EXPECT_EQ(errors(), 0u);
}

}  // namespace
}  // namespace quorvane::arnold

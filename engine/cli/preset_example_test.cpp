// Presets on the shipped example: the default graph fitted to its scalp, and
// a preset of its graph made at one size and applied at another.

#include <quorvane/presets/graph_scale.h>
#include <quorvane/groom/groom_file.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/presets/preset_apply.h>
#include <quorvane/presets/preset_fit.h>
#include <quorvane/presets/preset_library.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace quorvane {
namespace {

const std::string kExample = std::string(QUORVANE_EXAMPLES_DIR) + "/patch/patch.groom";

std::shared_ptr<const StrandSet> evaluateGraph(const GroomFile& groom, const std::string& graphJson) {
    GroomData data = groom.data;
    data.graphJson = graphJson;
    GroomSession session(std::move(data));
    return session.evaluate(1.0f, 0.0);
}

template <typename T>
bool sameBytes(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

TEST(PresetExample, TheDefaultGraphFittedToTheScalpEvaluates) {
    const GroomFile groom = readGroomFile(kExample);
    const std::optional<float> size = pointBounds(groom.data.scalp->points);
    ASSERT_TRUE(size);
    const std::shared_ptr<const StrandSet> strands = evaluateGraph(groom, defaultGraphJsonFor(*size));
    ASSERT_TRUE(strands);
    EXPECT_GT(strands->strandCount(), 0u);
}

TEST(PresetExample, APresetMadeAtOneSizeAndAppliedAtTwiceItScalesTheGraph) {
    const GroomFile groom = readGroomFile(kExample);
    const std::string preset = presetJsonFromGraph(groom.data.graphJson, 10.0, "Patch look", "", "Hair", "");

    const std::filesystem::path folder = std::filesystem::path(QUORVANE_TEST_OUTPUT_DIR) / "qv_preset_example";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "patch_look.json", std::ios::binary) << preset;
    const std::vector<PresetInfo> listed = listPresets({folder.string()});
    std::filesystem::remove_all(folder);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, "patch_look");
    EXPECT_EQ(listed[0].title, "Patch look");
    EXPECT_EQ(listed[0].category, "Hair");

    const std::shared_ptr<const StrandSet> applied = evaluateGraph(groom, presetGraphJson(preset, 20.0));
    const std::shared_ptr<const StrandSet> scaled = evaluateGraph(groom, scaleGraphJson(groom.data.graphJson, 2.0));
    const std::shared_ptr<const StrandSet> original = evaluateGraph(groom, groom.data.graphJson);
    ASSERT_TRUE(applied && scaled && original);
    EXPECT_GT(applied->strandCount(), 0u);
    EXPECT_TRUE(sameBytes(applied->positions(), scaled->positions()));
    EXPECT_TRUE(sameBytes(applied->widths(), scaled->widths()));
    EXPECT_TRUE(sameBytes(applied->ids(), scaled->ids()));
    EXPECT_EQ(applied->contentHash(), scaled->contentHash());
    // Fitting changed something: the measured values doubled.
    EXPECT_NE(applied->contentHash(), original->contentHash());
}

}  // namespace
}  // namespace quorvane

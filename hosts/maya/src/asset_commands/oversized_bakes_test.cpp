// Every bake and map size the commands take, from a flag or from the Cards
// node, refused before the bake when the process cannot hold it: named by
// where it came from, with the side the bake would run at and the memory it
// needs, and nothing written.

#include "asset_fixture.h"
#include "node_plugs.h"

#include "foundation/threads/machine_memory.h"

#include <quorvane/cardmaps/card_map_preset.h>

namespace quorvane::maya::testing {
namespace {

namespace fs = std::filesystem;

class OversizedBakesTest : public AssetCommandTest {
protected:
    // The example groom with a Cards node of that atlas size, or with a
    // Scales node for an atlas size of 0.
    void cardsOfAtlas(int32_t atlasSize) {
        if (atlasSize == 0)
            insertBeforeOutput({{"name", "scales"}, {"type", "Scales"}, {"params", nlohmann::json::object()}});
        else
            insertBeforeOutput({{"name", "cards"}, {"type", "Cards"}, {"params", {{"atlasSize", atlasSize}}}});
    }
};

TEST_F(OversizedBakesTest, EverySizeThisProcessCannotHoldIsRefusedBeforeTheBake) {
    const detail::MachineMemoryForTesting machine(1ull << 30);
    const std::string folder = scratchFolder("oversized");
    const std::string file = folder + "/large.glb";
    const std::string bake = "quorvaneBakeCards -d \"" + folder + "\" ";
    const std::string gltf = "quorvaneExportGltf -f \"" + file + "\" ";
    const std::string preset = "-pre \"" + builtinCardMapPresets()->front().name + "\" ";
    const std::string more = " of memory, more than the 1.0 GB this process can take";
    const struct {
        int32_t atlasSize;
        std::string command;
        std::string error;
    } cases[] = {
        // Flags: the card textures, the hair cap and the preset maps, each at
        // the side the bake runs at.
        {64, bake + "-r 4096 groom1", "quorvaneBakeCards: -resolution 4096 needs 1.5 GB" + more},
        {64, bake + "-r 16384 groom1", "quorvaneBakeCards: -resolution 16384 (baked at 8192) needs 6.2 GB" + more},
        {64, bake + "-sc true -r 8192 groom1", "quorvaneBakeCards: -resolution 8192 needs 2.5 GB" + more},
        {64, bake + "-sc true -r 16384 groom1",
         "quorvaneBakeCards: -resolution 16384 (baked at 8192) needs 2.5 GB" + more},
        {64, bake + preset + "-r 4096 groom1", "quorvaneBakeCards: -resolution 4096 needs 1.9 GB" + more},
        {64, bake + preset + "-r 2048 -ss 4 groom1",
         "quorvaneBakeCards: -resolution 2048 (baked at 8192) needs 5.6 GB" + more},
        {32, gltf + "-r 8192 -cap false groom1", "quorvaneExportGltf: -resolution 8192 needs 6.2 GB" + more},
        {32, gltf + "-r 16384 -cap false groom1",
         "quorvaneExportGltf: -resolution 16384 (baked at 8192) needs 6.2 GB" + more},
        {32, gltf + "-cr 16384 groom1", "quorvaneExportGltf: -capResolution 16384 needs 10.0 GB" + more},
        {32, gltf + "-r 4096 groom1", "quorvaneExportGltf: -resolution 4096 needs 1.5 GB" + more},
        // A new texture map of the scalp at its -resolution, gray or colour.
        {64, "quorvaneScalpMaps -make big -kind texture -texture \"" + folder + "/big.png\" -res 16384 groom1",
         "quorvaneScalpMaps: -resolution 16384 needs 10.8 GB" + more},
        {64, "quorvaneScalpMaps -make big -kind texture -color -texture \"" + folder + "/big.png\" -res 12000 groom1",
         "quorvaneScalpMaps: -resolution 12000 needs 7.4 GB" + more},
        // The scale maps, a set of maps for each tile the skin's UVs reach.
        {0, "quorvaneBakeScaleMaps -d \"" + folder + "\" -n skin -r 8192 groom1",
         "quorvaneBakeScaleMaps: the scale maps' resolution 8192 (1 tile) needs 1.3 GB" + more},
        // The Cards node's atlas size, which the bakes take when no flag gives one.
        {8192, bake + "groom1", "quorvaneBakeCards: the Cards node's atlasSize 8192 needs 7.6 GB" + more},
        {16384, bake + "-nst groom1",
         "quorvaneBakeCards: the Cards node's atlasSize 16384 (baked at 8192) needs 7.6 GB" + more},
        {4096, bake + "-lo unity groom1", "quorvaneBakeCards: the Cards node's atlasSize 4096 needs 1.9 GB" + more},
        {8192, bake + preset + "groom1", "quorvaneBakeCards: the Cards node's atlasSize 8192 needs 9.0 GB" + more},
        {2048, bake + preset + "-ss 4 groom1",
         "quorvaneBakeCards: the Cards node's atlasSize 2048 (baked at 8192) needs 7.0 GB" + more},
        {8192, gltf + "-cap false groom1",
         "Quorvane ExportGltfCmd::doIt: the Cards node's atlasSize 8192 needs 7.6 GB" + more},
    };
    for (const auto& c : cases) {
        cardsOfAtlas(c.atlasSize);
        mayastandin::clearLogs();
        EXPECT_FALSE(run(c.command)) << c.command;
        EXPECT_EQ(lastError(), c.error) << c.command;
    }
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_EQ(plugText(MFnDependencyNode(groom.shape), "cardMaps"), "");

    // What fits is baked.
    cardsOfAtlas(64);
    ASSERT_TRUE(run(bake + "-sc true -r 16 groom1")) << lastError();
    ASSERT_TRUE(run(bake + "-r 16 groom1")) << lastError();
    ASSERT_TRUE(run(gltf + "-r 16 -cr 64 groom1")) << lastError();
    EXPECT_TRUE(fs::exists(file));
}

}  // namespace
}  // namespace quorvane::maya::testing

// The override's item textures: the card map file watch asks for an update,
// and the override's end releases every texture it made.

#include "texture_test_support.h"
#include "viewport_fixture.h"

#include <mayastandin/textures.h>

#include <chrono>
#include <filesystem>

namespace quorvane::maya::testing {
namespace {

TEST_F(ViewportTest, TouchedCardMapFileAsksForAnUpdate) {
    useEmptyGroom();
    update();
    int64_t now = 0;
    override_->cardMaps().setClockForTest([&now] { return now; });
    const std::string color = writeUniformTga("overrideColor.tga", 2, 2, {1, 2, 3, 4});
    const std::string coverage = writeUniformTga("overrideCoverage.tga", 2, 2, {255, 255, 255, 255});
    ASSERT_TRUE(override_->cardMaps().loadCardMaps(node, "Color=" + color + ";Coverage=" + coverage));
    ASSERT_NE(override_->cardMaps().rootToTipTexture(), nullptr);
    now += CardMapTextures::kCheckInterval;
    EXPECT_FALSE(requiresUpdate());
    std::filesystem::last_write_time(color, std::filesystem::last_write_time(color) + std::chrono::seconds(10));
    now += CardMapTextures::kCheckInterval;
    EXPECT_TRUE(requiresUpdate());
    EXPECT_EQ(mayastandin::liveTextures(), 3);

    // Without cards drawn the update releases the maps, not the ramp.
    update();
    EXPECT_EQ(override_->cardMaps().cardMap(), nullptr);
    EXPECT_EQ(mayastandin::liveTextures(), 1);
    override_.reset();
    EXPECT_EQ(mayastandin::liveTextures(), 0);
}

}  // namespace
}  // namespace quorvane::maya::testing

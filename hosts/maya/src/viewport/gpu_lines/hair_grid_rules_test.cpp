// The grid's sizing and rebuild rules as tables, and the self-check on line
// frames that hold a volume of their own.

#include "hair_grid.h"
#include "hair_grid_rules.h"

#include "hair_shader_registry.h"

#include <maya/MGlobal.h>
#include <mayastandin/scene.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace quorvane::maya {
namespace {

TEST(HairGridRules, TheCellFollowsSpacingExtentAndVolumeWithinItsBounds) {
    struct Case {
        std::array<double, 3> high;
        double spacing;
        const char* rule;
    };
    // Each row makes a different term decide. The thin box pads to about 1.042, so H / 192 =
    // 0.0054 beats the volume term's 0.0017; for the cube the volume term's 0.0067 beats 0.0056.
    const Case cases[] = {
        {{1, 0.1, 0.1}, 0.0, "H/192"},  // a thin box: the longest extent over 192
        {{1, 1, 1}, 0.0, "volume"},     // a cube: the cube root of the volume over 4,000,000
        {{1, 1, 1}, 0.01, "3J"},        // three strand spacings
        {{1, 1, 1}, 1.0, "H/16"},       // never above H / 16
    };
    for (const Case& c : cases) {
        double d2 = 0.0;
        for (double x : c.high) d2 += x * x;
        // The margin is worked out again here instead of being taken from the function, so a
        // change to either constant there fails the test.
        const double e = 0.02 * std::sqrt(d2) + 0.001;
        std::array<double, 3> padded{};
        for (int a = 0; a < 3; ++a) padded[size_t(a)] = c.high[size_t(a)] + 2 * e;
        // padded[0] can stand for the longest extent only because no row has a y or z larger than
        // its x. A new row has to keep to that.
        const double h = padded[0], volume = padded[0] * padded[1] * padded[2];
        const std::string rule = c.rule;
        const double cell = rule == "H/192"    ? h / 192
                            : rule == "volume" ? std::cbrt(volume / 4000000.0)
                            : rule == "3J"     ? 3 * c.spacing
                                               : h / 16;
        const HairGridShape s = hairGridShape({0, 0, 0}, c.high, c.spacing);
        EXPECT_FLOAT_EQ(s.cell, float(cell)) << rule;
        for (int a = 0; a < 3; ++a) {
            EXPECT_EQ(s.size[size_t(a)], uint32_t(std::ceil(padded[size_t(a)] / cell))) << rule << a;
        }
        EXPECT_FLOAT_EQ(s.origin[0], float(-e));
    }
    EXPECT_EQ(hairGridShape({0, 0, 0}, {1, 0.1, 0.1}, 0.0).size[0], 192u);
    EXPECT_EQ(hairGridShape({0, 0, 0}, {1, 1, 1}, 1.0).size[0], 16u);
    // A large flat box: the volume term wins, and no axis passes 256 cells.
    const HairGridShape flat = hairGridShape({0, 0, 0}, {1000, 1000, 1000}, 0.0);
    // For a cube this large the cell is the side over the cube root of 4,000,000, about 158.7, so
    // each axis gets 159 cells however long the side is.
    EXPECT_LE(flat.size[0], 256u);
    const HairGridShape wide = hairGridShape({0, 0, 0}, {100, 100, 0.001}, 0.0);
    const double ew = 0.02 * std::sqrt(2.0 * 100 * 100 + 1e-6) + 0.001;
    const double volume = (100 + 2 * ew) * (100 + 2 * ew) * (0.001 + 2 * ew);
    // The padded side is about 105.66, so H / 192 gives 0.550 against 0.251 from the volume.
    EXPECT_FLOAT_EQ(wide.cell, float(std::max((100 + 2 * ew) / 192.0, std::cbrt(volume / 4000000.0))));
    // Sizes clamp before conversion: a degenerate or huge extent stays in range.
    const HairGridShape huge = hairGridShape({0, 0, 0}, {1e30, 1, 1}, 0.0);
    // The margin grows with the diagonal, so the two short axes are padded to about 4e28 and get 8
    // cells each beside the long axis's 192.
    for (uint32_t n : huge.size) EXPECT_TRUE(n >= 1 && n <= 256) << n;
    EXPECT_DOUBLE_EQ(strandSpacing(4.0, 100.0, 0.25), std::sqrt(4.0 / 400.0));
    // Zero is the value for unknown spacing, which takes the spacing term out of the cell's
    // maximum.
    EXPECT_EQ(strandSpacing(0.0, 100.0, 1.0), 0.0);
}

TEST(HairGridRules, EveryNthRebuildFromTheEnvironment) {
    // Only a null pointer gives the default of 4. "x" parses as 0 and ends as 1, like the other
    // values below 2.
    const std::pair<const char*, int> cases[] = {{nullptr, 4}, {"0", 1}, {"1", 1}, {"-3", 1},
                                                 {"2", 2},     {"5", 5}, {"x", 1}};
    for (const auto& [value, every] : cases) EXPECT_EQ(hairGridEveryOf(value), every) << (value ? value : "unset");
}

TEST(HairGridRules, HeadroomKeepsTheTextureWhileTheGroomGrowsLittle) {
    // 10 / 8 is 1 in integers, so the minimum of 2 applies.
    EXPECT_EQ(gridSlack(10), 2u);
    EXPECT_EQ(gridSlack(80), 10u);
    // All three axes fit their ranges: 84 in 80 to 100, 40 in 40 to 50, 20 in 18 to 22.
    EXPECT_EQ(grownGridSize(true, {84, 40, 20}, {80, 40, 18}), (std::array<uint32_t, 3>{84, 40, 20}));
    // 101 is one past the limit for 80, so every axis is sized anew: 80 + 10, 40 + 5 and 18 + 2.
    EXPECT_EQ(grownGridSize(true, {101, 40, 20}, {80, 40, 18}), (std::array<uint32_t, 3>{90, 45, 20}));
    EXPECT_EQ(grownGridSize(false, {84, 40, 20}, {80, 40, 18}), (std::array<uint32_t, 3>{90, 45, 20}));
    // 250 + 31 would be 281 and stops at 256, while an axis of one cell still gains the minimum
    // slack of 2.
    EXPECT_EQ(grownGridSize(false, {0, 0, 0}, {250, 1, 1}), (std::array<uint32_t, 3>{256, 3, 3}));
}

// Line frames with a resolved volume of their own and textures in memory.
class VolumeFrames : public gpu::LineFrames {
public:
    int backend() const override { return 0; }
    void* nativeHandle() const override { return nullptr; }
    void writeBuffer(gpu::NativeBuffer, const void*, std::size_t, std::size_t) override {}
    void* mapForWrite(gpu::NativeBuffer, std::size_t, std::size_t) override { return nullptr; }
    void commitMapped() override {}
    double lastGpuMilliseconds(bool) override { return -1.0; }
    std::vector<uint32_t> readBuffer(gpu::NativeBuffer, std::size_t) override { return {}; }
    std::vector<float> readDensityVolume(gpu::NativeBuffer texture) override {
        // A null handle asks for the resolved volume, any other for that texture's contents. An
        // unknown handle reads as empty.
        return texture ? textures[texture] : own;
    }
    bool writeDensityVolume(gpu::NativeBuffer texture, const std::vector<float>& values) override {
        if (!texture) return false;
        textures[texture] = values;
        ++writes;
        return true;
    }
    std::vector<float> own;
    std::map<gpu::NativeBuffer, std::vector<float>> textures;
    int writes = 0;

protected:
    void setEntry(int, const void*, std::size_t) override {}
    void dispatchLines(int, const gpu::Look&, std::size_t, const gpu::LineTargets&, uint32_t, uint32_t) override {}
    void dispatchDensity(const gpu::Look&, gpu::NativeBuffer, gpu::NativeBuffer, std::size_t, std::size_t,
                         const std::array<gpu::DispatchShape, 3>&, gpu::NativeBuffer) override {}
    std::vector<uint32_t> readDensityGrid(std::size_t) override { return {}; }
};

class HairGridCheck : public ::testing::Test {
protected:
    void SetUp() override { mayastandin::reset(); }
    void TearDown() override { mayastandin::reset(); }
    VolumeFrames frames;
    HairGroomState state;
    // An invented handle that serves only as a key into the textures map; VolumeFrames never
    // dereferences it.
    gpu::NativeBuffer texture = reinterpret_cast<gpu::NativeBuffer>(uintptr_t(0x10));
};

TEST_F(HairGridCheck, EqualVolumesSumAndCountNothing) {
    frames.own = {1, 0.5f, 2, 0.25f};
    frames.textures[texture] = frames.own;
    state.gridIdentity = 7;
    checkHairGrid(frames, state, texture);
    // Four floats are two texels of two values, and only the first of each pair is summed: 1 + 2 =
    // 3, not 3.75.
    EXPECT_EQ(state.grid.textureSum, 3.0);
    EXPECT_EQ(state.grid.ownSum, 3.0);
    EXPECT_EQ(state.grid.texelsDiffering, 0u);
    EXPECT_EQ(state.grid.checkedSerial, 7u);
}

TEST_F(HairGridCheck, WithoutAnOwnVolumeTheSumsReadMinusOne) {
    frames.textures[texture] = {1, 1};
    checkHairGrid(frames, state, texture);
    // The texture does hold values here, but with nothing to compare them to neither sum is
    // reported.
    EXPECT_EQ(state.grid.textureSum, -1.0);
    EXPECT_EQ(state.grid.ownSum, -1.0);
    EXPECT_EQ(state.grid.texelsDiffering, 0u);
}

TEST_F(HairGridCheck, SpoilingAtOneCountsDifferingTexelsOnceAndResetsItself) {
    frames.own = {1, 0.5f, 2, 0.25f, 0, 0};
    frames.textures[texture] = frames.own;
    // 2 has to come first: it shows that other values leave both the texture and the option alone,
    // before 1 spoils the texture for the rest of the test.
    for (int value : {2, 1}) {
        MGlobal::setOptionVarValue("quorvaneHairGridSpoil", value);
        checkHairGrid(frames, state, texture);
        if (value == 2) {
            EXPECT_EQ(state.grid.texelsDiffering, 0u) << "only 1 spoils";
            EXPECT_EQ(MGlobal::optionVarIntValue("quorvaneHairGridSpoil"), 2);
        }
    }
    // Spoiled: three texels differ (v x 10 + 0.5); without a texture of the
    // state nothing is written back.
    EXPECT_EQ(state.grid.texelsDiffering, 3u);
    // The first values 1, 2 and 0 become 10.5, 20.5 and 0.5. The added 0.5 makes even an empty
    // texel differ.
    EXPECT_DOUBLE_EQ(state.grid.textureSum, 10.5 + 20.5 + 0.5);
    EXPECT_EQ(MGlobal::optionVarIntValue("quorvaneHairGridSpoil"), 0);
    EXPECT_EQ(state.grid.reuploads, 0);
    checkHairGrid(frames, state, texture);
    EXPECT_EQ(state.grid.texelsDiffering, 3u);  // still spoiled: the texture keeps what was written
}

TEST_F(HairGridCheck, ANaNTexelAlwaysDiffers) {
    frames.own = {1, NAN};
    frames.textures[texture] = {1, NAN};
    checkHairGrid(frames, state, texture);
    // NaN is unequal to itself, so identical volumes still report this texel instead of hiding it.
    EXPECT_EQ(state.grid.texelsDiffering, 1u);
}

}  // namespace
}  // namespace quorvane::maya

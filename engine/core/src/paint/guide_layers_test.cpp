#include <quorvane/guides/guide.h>
#include <quorvane/paint/guide_layers.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/paint/texel_table.h>
#include <quorvane/paint/texture_paint.h>

#include <gtest/gtest.h>

namespace quorvane {
namespace {

// A unit quad with UVs over the whole image, rest pose 1 above it.
ScalpMesh restQuad() {
    ScalpMesh m({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}});
    m.setCornerUvs({{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}});
    m.setRestPoints({{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}});
    return m;
}

Guide guideAt(uint64_t id, const StrandRoot& root, const Vec3f& first, float value, bool layered = true) {
    Guide guide;
    guide.id = id;
    guide.root = root;
    guide.points = {first, first + Vec3f(0, 0, 1)};
    if (layered) guide.attributes["density"] = value;
    return guide;
}

TEST(GuideLayers, OneGuideGivesItsValueEverywhereAndTheTextureClamps) {
    const ScalpMesh scalp = restQuad();
    GuideSet guides;
    guides.guides.push_back(guideAt(1, StrandRoot{0, 0.2f, 0.2f}, Vec3f(5, 5, 5), 2.0f));
    const std::vector<float> map = guideLayerToVertexMap(guides, "density", scalp);
    EXPECT_EQ(map, std::vector<float>(4, 2.0f));
    const auto paint = guideLayerToTexture(guides, "density", scalp, 8, 8);
    ASSERT_EQ(paint->channels(), 1);
    const TexelTable& table = *paint->texelTable();
    for (std::size_t t = 0; t < paint->values().size(); ++t) {
        const bool covered = table.kinds[t] != static_cast<uint8_t>(TexelKind::None);
        EXPECT_EQ(paint->values()[t], covered ? 1.0f : 0.0f) << t;
    }
    EXPECT_FALSE(paint->changed().empty());

    GuideSet single;
    single.guides.push_back(guideAt(1, StrandRoot{-1, 0, 0}, Vec3f(0, 0, 0), 0.7f));
    EXPECT_FLOAT_EQ(guideLayerAtPoints(single, "density", nullptr, {Vec3f(3, 0, 0)})[0], 0.7f);
}

TEST(GuideLayers, SamplesSitAtRestRootsOrTheirFirstPoint) {
    const ScalpMesh scalp = restQuad();
    GuideSet guides;
    // On the scalp: sampled at its rest root (0, 0, 1), whatever its points.
    guides.guides.push_back(guideAt(1, StrandRoot{0, 0.0f, 0.0f}, Vec3f(9, 9, 9), 0.0f));
    // Off the scalp (face past the triangles): at its first point.
    guides.guides.push_back(guideAt(2, StrandRoot{7, 0.0f, 0.0f}, Vec3f(0, 3, 1), 1.0f));
    // Without the layer: counts as 0; without points: no sample.
    guides.guides.push_back(guideAt(3, StrandRoot{-1, 0, 0}, Vec3f(50, 0, 1), 0.0f, false));
    Guide empty;
    empty.attributes["density"] = 100.0f;
    guides.guides.push_back(empty);
    // Squared distances 1 and 4 from (0, 1, 1): weights 1 and 0.25 of 0 and 1.
    const std::vector<float> at = guideLayerAtPoints(guides, "density", &scalp, {Vec3f(0, 0, 1), Vec3f(0, 1, 1)});
    EXPECT_EQ(at[0], 0.0f);
    EXPECT_NEAR(at[1], 0.25f / (1.0f + 0.25f + 1.0f / 2501.0f), 1e-6f);
    EXPECT_EQ(guideLayerAtPoints(GuideSet(), "density", &scalp, {Vec3f(0, 0, 0)}), std::vector<float>{0.0f});
    EXPECT_EQ(guideLayerToVertexMap(GuideSet(), "density", scalp), std::vector<float>(4, 0.0f));
}

}  // namespace
}  // namespace quorvane

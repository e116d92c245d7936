// Floats past what an integer holds (huge, infinite, NaN), walked over every
// bake and rasteriser that turns a float into a texel, a pixel, a byte or an
// index: each clamps while the value is still a float, so a strand wider than
// the image covers it, a corner far outside it draws nothing out of bounds,
// and a byte or an index is the clamp's end instead of whatever an undefined
// conversion leaves.

#include "preview_render.h"

#include <quorvane/cardmaps/card_maps.h>
#include <quorvane/cardmaps/scalp_bake.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/image/brush_alpha.h>
#include <quorvane/scales/scales.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace quorvane {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
const float kHostile[] = {1e18f, 1e30f, 3.4e38f, kInf, -1e30f, -kInf, std::numeric_limits<float>::quiet_NaN()};

// A square of the side in the y-z plane whose UVs are (y, z), moved by offset.
ScalpMesh squareScalp(const Vec3f& offset = Vec3f(0, 0, 0), float side = 1.0f) {
    ScalpMesh mesh({Vec3f(0, 0, 0) + offset, Vec3f(0, side, 0) + offset, Vec3f(0, side, side) + offset,
                    Vec3f(0, 0, side) + offset},
                   {{0, 1, 2}, {0, 2, 3}});
    using Uv = ScalpMesh::Uv;
    mesh.setCornerUvs({Uv{0, 0}, Uv{1, 0}, Uv{1, 1}, Uv{0, 0}, Uv{1, 1}, Uv{0, 1}});
    return mesh;
}

StrandSet lyingStrand(float width = 1.0f) {
    StrandSet strands;
    std::vector<Vec3f> points;
    for (int i = 0; i <= 12; ++i) points.push_back(Vec3f(0.001f, 0.2f + 0.05f * static_cast<float>(i), 0.5f));
    strands.addStrand(1, points, std::vector<float>(points.size(), width));
    return strands;
}

bool wideOrNot(float x) { return x > 1e17f; }

std::size_t bareTexels(const ScalpTextures& textures) {
    std::size_t bare = 0;
    for (const uint8_t covered : textures.coverage) bare += covered == 0;
    return bare;
}

// Each member answers what it made of x: empty when sound, else what is wrong.
struct Member {
    const char* name;
    std::function<std::string(float)> check;
};

std::vector<Member> members() {
    return {
        {"hair-cap bake, the settings' strand width",
         [](float x) -> std::string {
             ScalpBakeSettings settings;
             settings.size = 32;
             settings.strand_width = x;
             const std::size_t bare = bareTexels(bakeScalpTextures(lyingStrand(), squareScalp(), settings));
             // Not above 0 (NaN too) is the default width: a thin line.
             if (wideOrNot(x) ? bare != 0 : bare == 0) return std::to_string(bare) + " texels bare";
             return "";
         }},
        {"hair-cap bake, the strands' own widths",
         [](float x) -> std::string {
             ScalpBakeSettings settings;
             settings.size = 32;
             const std::size_t bare = bareTexels(bakeScalpTextures(lyingStrand(x), squareScalp(), settings));
             // A width not above 0 or NaN covers nothing.
             if (wideOrNot(x) ? bare != 0 : bare != 32u * 32u) return std::to_string(bare) + " texels bare";
             return "";
         }},
        {"card map bytes",
         [](float x) -> std::string {
             CardMaps maps;
             maps.size = 2;
             for (std::vector<float>* map : {&maps.coverage, &maps.depth, &maps.occlusion, &maps.root_u,
                                             &maps.root_v, &maps.seed, &maps.root_to_tip, &maps.clump_id})
                 map->assign(4, x);
             for (std::vector<float>* map : {&maps.tangent, &maps.normal, &maps.color}) map->assign(12, x);
             const CardTextures textures = cardTexturesFromMaps(maps);
             const uint8_t expected = x > 0.0f ? 255 : 0;  // NaN: the low end
             for (const uint8_t b : textures.coverage)
                 if (b != expected) return "coverage " + std::to_string(b);
             for (const uint8_t b : textures.color)
                 if (b != expected) return "colour " + std::to_string(b);
             return "";
         }},
        {"brush alpha sample",
         [](float x) -> std::string {
             const BrushAlpha alpha(4, 4, std::vector<float>(16, 1.0f), "flat");
             for (const float value :
                  {alpha.sampleLevel(0, x, 0.0f), alpha.sampleLevel(0, 0.0f, x), alpha.sample(x, x, 1.0f)})
                 if (!(value >= 0.0f && value <= 1.0f)) return "sampled " + std::to_string(value);
             return "";
         }},
        {"scale colour along a strand",
         [](float x) -> std::string {
             StrandSet strands;
             strands.addStrand(1, {Vec3f(0, 0, 0), Vec3f(0, 1, 0), Vec3f(0, 2, 0)});
             for (const char* name : {"colorR", "colorG", "colorB"})
                 strands.addPointChannel(name, 0.0f) = {0.1f, 0.5f, 0.9f};
             const Vec3f c = ScaleColorSource(strands).colorAt(0, x);
             if (!std::isfinite(c.x)) return "colour " + std::to_string(c.x);
             return "";
         }},
        {"MCP preview of a scalp far away",
         [](float x) -> std::string {
             cli::PreviewOptions options;
             options.size = 64;
             options.views = {"front", "side", "back", "three_quarter", "top"};
             // Far along x and wide across: the framing's centre, rounded at
             // that distance, puts the square's corners far off the picture.
             const ScalpMesh scalp = squareScalp(Vec3f(x, 0.0f, 0.0f), 1e13f);
             const cli::PreviewImage image = cli::renderPreview(&scalp, nullptr, options);
             if (image.png.empty()) return "no picture";
             return "";
         }},
    };
}

TEST(FloatsPastIntegers, EveryBakeAndRasteriserClampsBeforeItConverts) {
    for (const Member& member : members())
        for (const float x : kHostile) {
            const std::string problem = member.check(x);
            EXPECT_EQ(problem, "") << member.name << " with " << x;
        }
}

}  // namespace
}  // namespace quorvane

/*
 * Tests the guide display mostly through DisplayBuilder: each case builds a small hierarchy, calls
 * update, and checks the published items by vertex count, colour or flags. Smoothing is set to 1
 * where vertex counts or colour offsets must match the guides' own points. Later updates on the
 * same builder also test the rebuild keys, so the order of steps within a case matters. The
 * palette is compared with a slower reference, and the last cases cover helpers for host drawing.
 */
#include "display_test_scene.h"

#include <quorvane/display/display.h>
#include <quorvane/groom/groom_file.h>
#include <quorvane/guides/guide_hierarchy.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include <unistd.h>

namespace quorvane {
namespace {

// n points going up along +y, 0.1 apart, at the given x. n = 1 gives a guide too short to draw.
std::vector<Vec3f> line(std::size_t n, float x = 0.0f) {
    std::vector<Vec3f> p;
    for (std::size_t i = 0; i < n; ++i) p.emplace_back(x, 0.1f * static_cast<float>(i), 0.0f);
    return p;
}

TEST(GuideDisplay, DotStrideAndRootsAndTips) {
    auto h = std::make_shared<GuideHierarchy>();
    const int32_t g = h->addGroup("main", 0);
    // 5001 points in all: a stride of 3.
    for (int i = 0; i < 50; ++i) h->addGuide(g, line(100, 0.1f * static_cast<float>(i)), TubeProfile());
    // Its point still counts towards the total and tips the stride: 5000 points would give 7499 /
    // 2500 = 2, while 5001 give 3.
    h->addGuide(g, line(1, 9.0f), TubeProfile());  // one point: no line, no dots
    DisplayBuilder b;
    DisplayInputs in;
    in.hierarchy = h;
    in.hierarchy_version = 1;
    DisplaySettings s;
    // Smoothing 1 leaves the points unrefined, so the 50 guides give 50 x 100 line vertices.
    s.guide_smoothing = 1;
    b.update(in, s);
    // Per guide of 100: the ends and every third index (0, 3, ..., 99).
    EXPECT_EQ(b.guide_dot_positions.size(), 50u * 34u);
    EXPECT_EQ(b.items[7].vertex_count, 5000u);
    // The theme's point size plus the guide width.
    EXPECT_FLOAT_EQ(b.point_size, 6.0f + 4.0f);
    // Mode 1 keeps the two ends of each guide only: 50 x 2 = 100 dots.
    s.guide_points = 1;
    b.update(in, s);
    EXPECT_EQ(b.guide_dot_positions.size(), 100u);
    EXPECT_EQ(b.guide_dot_colors.size(), 100u);
}

TEST(GuideDisplay, GroupColoursFreezeAndIsolation) {
    auto h = std::make_shared<GuideHierarchy>();
    const int32_t top = h->addGroup("top", 0);
    const int32_t other = h->addGroup("other", 0);
    const uint64_t a = h->addGuide(top, line(3), TubeProfile());
    h->addGuide(other, line(3, 1.0f), TubeProfile());
    DisplayBuilder b;
    DisplayInputs in;
    in.hierarchy = h;
    in.hierarchy_version = 1;
    DisplaySettings s;
    s.guide_smoothing = 1;
    // Only the first entry is valid: the second has five digits and the third lacks the #, so the
    // group other keeps its palette colour.
    s.guide_group_colors = "top:#ff8000 other:#12345 bad:x123456";
    b.update(in, s);
    const DisplayGeometry& g = *b.items[7].geometry;
    // Two guides of three vertices with four floats each. Index 12 is therefore the red of the
    // second guide's first vertex.
    ASSERT_EQ(g.colors.size(), 4u * 6u);
    EXPECT_FLOAT_EQ(g.colors[0], 1.0f);
    EXPECT_NEAR(g.colors[1], 0.2158605f, 1e-6f);
    EXPECT_EQ(g.colors[2], 0.0f);
    EXPECT_TRUE(g.overlay);
    const Vec3f auto_ = guideGroupPalette(*h, 0.0f).at(other);
    EXPECT_FLOAT_EQ(g.colors[12], auto_.x);

    // The guide outside the isolated group drops to a quarter, 1.0 to 0.25, while the one inside
    // keeps its colour.
    s.isolate_group = "other";
    b.update(in, s);
    EXPECT_FLOAT_EQ(b.items[7].geometry->colors[0], 0.25f);
    EXPECT_FLOAT_EQ(b.items[7].geometry->colors[12], auto_.x);
    // An unknown name isolates nothing, so the full colour comes back.
    s.isolate_group = "nobody";
    b.update(in, s);
    EXPECT_FLOAT_EQ(b.items[7].geometry->colors[0], 1.0f);

    // 0.5 is exactly the value from which a guide counts as frozen. The attribute is not hashed
    // itself, so the hierarchy version has to rise for the change to show.
    h->setAttribute(a, "freeze", 0.5f);
    in.hierarchy_version = 2;
    b.update(in, s);
    EXPECT_FLOAT_EQ(b.items[7].geometry->colors[0], s.theme.frozen.x);
    // The frozen colour wins over the layer's grey. The other guide has no value in the layer and
    // gets the darkest grey, 0 x 0.92 + 0.08.
    s.guide_color_mode = 1;
    b.update(in, s);
    EXPECT_FLOAT_EQ(b.items[7].geometry->colors[0], s.theme.frozen.x);
    EXPECT_FLOAT_EQ(b.items[7].geometry->colors[12], 0.08f);
    // The frozen colour waits for the theme's version.
    s.theme.frozen = Vec3f(0.0f, 0.0f, 0.0f);
    b.update(in, s);
    EXPECT_FALSE(b.rebuilt_parts[2]);
    s.theme.version = 2;
    b.update(in, s);
    EXPECT_EQ(b.items[7].geometry->colors[0], 0.0f);
}

// The palette's placing of each group by its nearest siblings gives the
// colours of a look at every sibling's hue, on wide and deep hierarchies,
// loops and missing parents alike.
TEST(GuideDisplay, GroupPaletteMatchesTheHuesOfEverySibling) {
    const auto frac = [](float x) { return x - std::floor(x); };
    // The reference: it measures each candidate against the hue of every placed sibling, in the
    // same order and with the same arithmetic as guideGroupPalette, so the results can be compared
    // bit for bit.
    const auto everySibling = [&](const GuideHierarchy& h, float seed) {
        std::vector<std::pair<int32_t, const GuideGroup*>> order;
        // Asks for each depth singly, where guideGroupPalette takes them from groupDepths, so a
        // disagreement that alters the order shows up here as well.
        for (const GuideGroup& g : h.groups) order.emplace_back(h.groupDepth(g.id), &g);
        std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
            return a.first != b.first ? a.first < b.first : a.second->id < b.second->id;
        });
        std::map<int32_t, float> hues;
        std::map<int32_t, std::vector<float>> byParent;
        std::map<int32_t, Vec3f> out;
        const float offsets[8] = {0.0f, 0.5f, 0.25f, 0.75f, 0.125f, 0.375f, 0.625f, 0.875f};
        for (const auto& entry : order) {
            const GuideGroup& g = *entry.second;
            // A copy, so that the parent's hue joins this group's comparison without being stored
            // among the siblings.
            std::vector<float> taken = byParent[g.parent];
            if (hues.count(g.parent) != 0) taken.push_back(hues[g.parent]);
            const float d = seed + 0.6f + static_cast<float>(g.id) * 0.618034f;
            float best = 0.0f, bestM = -1.0f, chosen = -1.0f;
            for (float off : offsets) {
                const float cand = frac(d + off);
                // With nothing taken the distance stays 1, as nearestHueDistance returns for an
                // empty set.
                float m = 1.0f;
                for (float hue : taken) {
                    const float x = frac(cand - hue);
                    m = std::min(m, std::min(x, 1.0f - x));
                }
                if (m >= 0.12f) {
                    chosen = cand;
                    break;
                }
                if (m > bestM) {
                    bestM = m;
                    best = cand;
                }
            }
            if (chosen < 0.0f) chosen = best;
            hues[g.id] = chosen;
            byParent[g.parent].push_back(chosen);
            out[g.id] = hsvToRgb(chosen, 0.75f, 0.95f);
        }
        return out;
    };
    // A fixed seed, so a failing hierarchy comes up again on the next run.
    std::mt19937 random(7);
    for (int round = 0; round < 6; ++round) {
        GuideHierarchy h;
        // From 40 groups in the first round to 1540 in the last.
        const int n = 40 + 300 * round;
        for (int i = 0; i < n; ++i) {
            GuideGroup g;
            // Ids run from 1 to 4 n, so 0 stays free to mean no parent, and some ids repeat by
            // chance.
            g.id = 1 + static_cast<int32_t>(random() % (4u * static_cast<unsigned>(n)));
            // Most groups under a few parents; some under missing ones, some
            // in loops, some repeating an id.
            const unsigned kind = random() % 10;
            g.parent = kind < 6   ? (i < 4 ? 0 : h.groups[random() % 4].id)
                       : kind < 8 ? (i == 0 ? 0 : h.groups[random() % h.groups.size()].id)
                                  : static_cast<int32_t>(random() % (8u * static_cast<unsigned>(n)));
            // Pushed straight into the list so that the test chooses ids and parents itself,
            // including repeated and missing ones.
            h.groups.push_back(g);
        }
        const float seed = 0.01f * static_cast<float>(round);
        const auto expected = everySibling(h, seed);
        const auto palette = guideGroupPalette(h, seed);
        ASSERT_EQ(palette.size(), expected.size());
        for (const auto& [id, colour] : expected) {
            const Vec3f got = palette.at(id);
            // Exact equality on purpose: a tolerance could hide a different candidate being chosen
            // at the 0.12 limit.
            EXPECT_EQ(got.x, colour.x) << id;
            EXPECT_EQ(got.y, colour.y) << id;
            EXPECT_EQ(got.z, colour.z) << id;
        }
    }
}

TEST(GuideDisplay, ParsedColoursAndHexColoursRoundTrip) {
    // Two entries survive, name and a:b. The others have too few digits, too many, no #, or digits
    // that are not hexadecimal.
    const auto colors = parseGroupColors("name:#ff8000 a:b:#00ff00 short:#ff80 long:#ff80001 hash:1ff8000 x:#gg0000");
    ASSERT_EQ(colors.size(), 2u);
    EXPECT_FLOAT_EQ(colors.at("name").x, 1.0f);
    EXPECT_NEAR(colors.at("name").y, 0.2158605f, 1e-6f);
    EXPECT_EQ(colors.at("name").z, 0.0f);
    EXPECT_EQ(colors.count("a:b"), 1u);
    EXPECT_EQ(hexColor(colors.at("name")), "#ff8000");
    EXPECT_EQ(hexColor(Vec3f(1.0f, 0.2158605f, 0.0f)), "#ff8000");
    // Values beyond 0 to 1 are clamped, and linear 0.5 encodes to about 0.7354, which is 188 of
    // 255 or bc.
    EXPECT_EQ(hexColor(Vec3f(2.0f, -1.0f, 0.5f)), "#ff00bc");
    // Leading, doubled and trailing separators must not produce an empty name.
    EXPECT_EQ(parseNameSet(" a,b  c,,"), (std::set<std::string>{"a", "b", "c"}));
    EXPECT_EQ(paletteSeed(""), 0.0f);
    EXPECT_GE(paletteSeed("x"), 0.0f);
    EXPECT_LT(paletteSeed("x"), 1.0f);
}

// Takes the colour text through a groom file, the parser and the vertex colours, and back to text,
// so a loss at one of these stages breaks the final comparison.
TEST(GuideDisplay, AGroomFilesGroupColoursColourItsGroup) {
    GroomFile file;
    file.guideGroupColors = "name:#ff8000";
    // The process id keeps test runs at the same time from sharing one file.
    const std::string path =
        (std::filesystem::temp_directory_path() / ("qv_display_colors_" + std::to_string(::getpid()) + ".groom"))
            .string();
    writeGroomFile(path, file);
    const GroomFile back = readGroomFile(path);
    std::filesystem::remove(path);

    auto h = std::make_shared<GuideHierarchy>();
    h->addGuide(h->addGroup("name", 0), line(2), TubeProfile());
    DisplayBuilder b;
    DisplayInputs in;
    in.hierarchy = h;
    in.hierarchy_version = 1;
    DisplaySettings s;
    s.guide_group_colors = back.guideGroupColors;
    b.update(in, s);
    const DisplayBuffer<float>& c = b.items[7].geometry->colors;
    // Two vertices of four floats. Smoothing is left at its default here, because a two-point
    // guide is never refined.
    ASSERT_EQ(c.size(), 8u);
    const Vec3f colour(c[0], c[1], c[2]);
    EXPECT_FLOAT_EQ(colour.x, 1.0f);
    EXPECT_NEAR(colour.y, 0.2158605f, 1e-6f);
    EXPECT_EQ(colour.z, 0.0f);
    EXPECT_EQ("name:" + hexColor(colour), back.guideGroupColors);
}

TEST(GuideDisplay, SelectionWeightsAndHiddenGroups) {
    auto h = std::make_shared<GuideHierarchy>();
    const int32_t g = h->addGroup("main", 0);
    const int32_t hidden = h->addGroup("hidden", 0);
    const uint64_t a = h->addGuide(g, line(3), TubeProfile());
    const uint64_t c = h->addGuide(g, line(3, 1.0f), TubeProfile());
    const uint64_t d = h->addGuide(hidden, line(3, 2.0f), TubeProfile());
    DisplayBuilder b;
    DisplayInputs in;
    in.hierarchy = h;
    in.hierarchy_version = 1;
    // The weights sit on both sides of the 0.999 limit: a counts as selected, c as soft. d lies in
    // the hidden group and 999 is no guide's id, so neither may draw or fail.
    in.selection = [=] { return std::map<uint64_t, float>{{a, 0.999f}, {c, 0.9989f}, {d, 1.0f}, {999, 1.0f}}; };
    in.selection_hash = 1;
    DisplaySettings s;
    s.guide_smoothing = 1;
    s.hidden_guide_groups = "hidden";
    b.update(in, s);
    EXPECT_EQ(b.items[9].vertex_count, 3u);
    EXPECT_EQ(b.items[10].vertex_count, 3u);
    // Highlights are one unit wider than the guide width of 4.
    EXPECT_FLOAT_EQ(b.items[9].line_width, 5.0f);
    EXPECT_TRUE(b.items[9].geometry->overlay);
    EXPECT_EQ(b.items[7].vertex_count, 6u);  // the hidden group draws no guide
    EXPECT_EQ(drawableGuides(*h, "hidden", "freeze").size(), 2u);
    // With guides off, the highlights have to go too, although the selection itself is unchanged.
    s.guides = false;
    b.update(in, s);
    EXPECT_FALSE(b.items[9].shown);
    EXPECT_FALSE(b.items[10].shown);
}

TEST(GuideDisplay, TubesAndTheirWireframe) {
    auto h = std::make_shared<GuideHierarchy>();
    const int32_t g = h->addGroup("main", 0);
    const uint64_t id = h->addGuide(g, line(10), TubeProfile());
    DisplayBuilder b;
    DisplayInputs in;
    in.hierarchy = h;
    in.hierarchy_version = 1;
    DisplaySettings s;
    s.tubes = true;
    b.update(in, s);
    const DisplayGeometry& t = *b.items[8].geometry;
    EXPECT_TRUE(t.triangles);
    // 25 rings of 16 vertices and the tip vertex, 401 in all.
    EXPECT_EQ(t.vertexCount(), 25u * 16u + 1u);
    EXPECT_EQ(t.indices.size(), 3u * (24u * 16u * 2u + 16u));
    std::vector<Vec3f> segments;
    tubeWireframe(*h->findGuide(id), 1.0f, 0, 4, segments);
    // Rings at points 0, 4, 8 and 9 of 32 segments each.
    EXPECT_EQ(segments.size(), 4u * 32u * 2u);
    segments.clear();
    tubeWireframe(*h->findGuide(id), 1.0f, 4, 100, segments);
    // A stride of 100 leaves rings at the first and last point only, 2 x 32 segments, and the four
    // lengthwise lines add 9 segments each. With two points per segment that is 128 + 72 = 200.
    EXPECT_EQ(segments.size(), 2u * 32u * 2u + 4u * 9u * 2u);
}

TEST(GuideDisplay, ShapedTubesRingHalfTheirOutline) {
    auto h = std::make_shared<GuideHierarchy>();
    TubeProfile blade;
    blade.shape = TubeShape::Blade;
    ASSERT_TRUE(blade.isShaped());
    h->addGuide(h->addGroup("main", 0), line(6), blade);
    DisplayBuilder b;
    DisplayInputs in;
    in.hierarchy = h;
    in.hierarchy_version = 1;
    DisplaySettings s;
    s.tubes = true;
    s.guides = false;
    b.update(in, s);
    // Ring vertices are every second outline point, so the counts follow from half the outline's
    // size.
    const std::size_t m = blade.outline().size() / 2;
    const DisplayGeometry& t = *b.items[8].geometry;
    EXPECT_EQ(t.vertexCount(), 25u * m + 1u);
    EXPECT_EQ(t.indices.size(), 3u * (24u * m * 2u + m));
    // Covers the tip vertex as well as the rings; a zero normal at a pinched section would fail
    // here.
    for (std::size_t v = 0; v < t.vertexCount(); ++v)
        EXPECT_NEAR(Vec3f(t.normals[3 * v], t.normals[3 * v + 1], t.normals[3 * v + 2]).length(), 1.0f, 1e-4f) << v;
    // Tubes do not depend on the curves being shown.
    EXPECT_FALSE(b.items[7].shown);
}

TEST(HostDrawing, ChangedRangesJoinWithinTheGap) {
    using R = std::vector<std::pair<uint32_t, uint32_t>>;
    // Ranges are half-open, so 3 and 4 become 3 to 5. The unchanged indices 5 to 8 keep 9 apart at
    // a gap of 4 and are taken into one range at 8.
    EXPECT_EQ(changedRanges({3, 4, 9}, 4), (R{{3, 5}, {9, 10}}));
    EXPECT_EQ(changedRanges({3, 4, 9}, 8), (R{{3, 10}}));
    EXPECT_TRUE(changedRanges({}, 8).empty());
    EXPECT_NEAR(ribbonLightDirection().length(), 1.0f, 1e-6f);
    // Half of width times scale: 0.02 x 3 / 2 = 0.03.
    EXPECT_FLOAT_EQ(ribbonHalfWidth(0.02f, 3.0f), 0.03f);
}

TEST(HostDrawing, AverageLookColourKeepsItsSetAlive) {
    auto s = test::standingStrands(2, 2);
    // The two strands hold 0.2 and 0.4, so the mean red is 0.3.
    s->addStrandChannel("colorR", 0.2f)[1] = 0.4f;
    s->addStrandChannel("colorG", 0.5f);
    s->addStrandChannel("colorB", 0.6f);
    ChannelMeanCache cache;
    const Vec3f c = averageLookColor(s, Vec3f(9, 9, 9), cache);
    EXPECT_NEAR(c.x, 0.3f, 1e-6f);
    EXPECT_EQ(cache.strands, s);
    // The new set has no colour channels, so the fallback must come back instead of the mean
    // cached for the first set, and the cache must move on to the new one.
    const auto fresh = test::standingStrands(2, 2);
    EXPECT_EQ(averageLookColor(fresh, Vec3f(9, 9, 9), cache), Vec3f(9, 9, 9));
    EXPECT_EQ(cache.strands, fresh);
}

}  // namespace
}  // namespace quorvane

/*
 * Checks three stages of turning feathers into cards: measuring a card profile from a shape,
 * sorting strands into feathers, and building the cards for a whole strand set. The profile test
 * fills a shape by hand so that widths and offsets come out as round numbers. The others build
 * strand sets and set the channels featherId, isShaft and side, from which strands are grouped and
 * vanes told apart. The strand mask is passed in by the caller, sized to the strand count, and
 * filled with 1 for strands that belong to a feather.
 */
#include <quorvane/cards/feather_cards.h>

#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

namespace quorvane {
namespace {

// Both ends are included, so n must be at least 2: n - 1 is the divisor.
std::vector<Vec3f> line(const Vec3f& a, const Vec3f& b, int n) {
    std::vector<Vec3f> out;
    for (int i = 0; i < n; ++i) out.push_back(a + (b - a) * (static_cast<float>(i) / static_cast<float>(n - 1)));
    return out;
}

// One feather: a shaft up +Y of the given length at x, barbs on both vanes
// (sided) or all around (down).
void addFeather(StrandSet& set, float id, float x, float length, bool sided) {
    // Taken before anything is added: it is the shaft's strand index, and sides[0] belongs to it.
    const std::size_t first = set.strandCount();
    set.addStrand(first, line(Vec3f(x, 0, 0), Vec3f(x, length, 0), 5), std::vector<float>(5, 0.01f));
    std::vector<float> sides = {0.0f};
    for (int k = 1; k < 10; ++k) {
        // Barb roots sit at tenths of the length, from 0.1 to 0.9, and the lift out of the plane
        // grows from 0.05 to 0.45.
        const float y = 0.1f * length * static_cast<float>(k);
        const float lift = 0.05f * static_cast<float>(k);
        set.addStrand(set.strandCount(), line(Vec3f(x, y, 0), Vec3f(x + 0.3f, y + 0.1f, lift), 4));
        set.addStrand(set.strandCount(), line(Vec3f(x, y, 0), Vec3f(x - 0.3f, y + 0.1f, lift), 4));
        sides.push_back(sided ? 1.0f : 0.0f);
        sides.push_back(sided ? -1.0f : 0.0f);
    }
    // A second feather in the same set finds the channels already there, so they are created on
    // the first call and extended afterwards.
    std::vector<float>* ids = set.mutableStrandChannel("featherId");
    if (!ids) ids = &set.addStrandChannel("featherId", -1.0f);
    std::vector<float>* shaft = set.mutableStrandChannel("isShaft");
    if (!shaft) shaft = &set.addStrandChannel("isShaft", 0.0f);
    std::vector<float>* side = set.mutableStrandChannel("side");
    if (!side) side = &set.addStrandChannel("side", 0.0f);
    ids->resize(set.strandCount(), -1.0f);
    shaft->resize(set.strandCount(), 0.0f);
    side->resize(set.strandCount(), 0.0f);
    for (std::size_t i = first; i < set.strandCount(); ++i) {
        (*ids)[i] = id;
        (*side)[i] = sides[i - first];
    }
    (*shaft)[first] = 1.0f;
}

TEST(FeatherCardProfile, OffsetWidthsAndTheSpine) {
    // With 3 on the plus side and 1 on the minus side, the card is 3 + 1 = 4 wide and its centre
    // lies (3 - 1) / 2 = 1 toward +side of the spine.
    FeatherShape shape;
    shape.plusWidth.assign(FeatherShape::kStations, 3.0f);
    shape.minusWidth.assign(FeatherShape::kStations, 1.0f);
    for (std::size_t i = 0; i < FeatherShape::kStations; ++i) {
        shape.spine.push_back(Vec3f(0, static_cast<float>(i), 0));
        shape.side.push_back(Vec3f(1, 0, 0));
        shape.normal.push_back(Vec3f(0, 0, 1));
    }
    shape.plusFold.assign(FeatherShape::kStations, 0.0f);
    shape.minusFold.assign(FeatherShape::kStations, 0.0f);
    CardSettings settings;
    settings.margin = 0.0f;
    settings.minWidth = 0.0f;
    const FeatherCardProfile p = featherCardProfile(shape, settings);
    EXPECT_EQ(p.offset, 1.0f);
    EXPECT_EQ(p.widths[5], 4.0f);
    EXPECT_EQ(p.widest, 4.0f);
    const CardMesh::Card card = buildFeatherCard(shape, {0}, p, 0.0f, true, settings, nullptr);
    // Seen from the card's centre line, the spine is one to the minus side, hence the opposite
    // sign to the profile's offset.
    EXPECT_EQ(card.spineOffset, -1.0f);
    EXPECT_EQ(card.across, 2);
    EXPECT_EQ(card.path[0], Vec3f(1, 0, 0));  // the centre line one toward +side
    EXPECT_EQ(card.textureWidth(), 4.0f);
    const FeatherCardProfile half = p.scaled(0.5f, true);
    // Scaling halves the offset and the second argument mirrors it: 1 becomes -0.5, while widths
    // stay positive.
    EXPECT_EQ(half.offset, -0.5f);
    EXPECT_EQ(half.widths[0], 2.0f);
    // The margin is taken from both sides: 4 / (1 - 2 * 0.45) = 40. Without the cap, 0.6 would
    // make the divisor negative.
    settings.margin = 0.6f;  // taken as 0.45
    EXPECT_FLOAT_EQ(featherCardProfile(shape, settings).widths[0], 40.0f);
    // There is one station more than segments, and segments are held to 1 through 256: 0 gives 2
    // stations and 1000 gives 257.
    for (const auto& [segments, stations] : {std::pair<int32_t, int32_t>{0, 2}, {1000, 257}, {6, 7}}) {
        settings.featherSegments = segments;
        EXPECT_EQ(buildFeatherCard(shape, {0}, p, 0.0f, false, settings, nullptr).stations, stations);
    }
}

TEST(GroupFeathers, IdsRootsAndShafts) {
    StrandSet set;
    for (int i = 0; i < 5; ++i) {
        // Strands 0 to 2 are rooted on face 0, strands 3 and 4 on face 1.
        set.addStrand(i, line(Vec3f(0, 0, 0), Vec3f(0, 1, 0), 3), {}, StrandRoot{i < 3 ? 0 : 1, 0.2f, 0.2f});
    }
    // Ids are rounded to the nearest integer: -0.4 and 0.2 count as feather 0, while -0.6 becomes
    // -1, which is no feather, so strand 1 stays out of the groups and the mask.
    set.addStrandChannel("featherId", 0.0f) = {-0.4f, -0.6f, 0.0f, 0.2f, 0.0f};
    set.addStrandChannel("isShaft", 0.0f) = {0.0f, 0.0f, 1.0f, 1.0f, 0.0f};
    std::vector<uint8_t> mask(5, 0);
    const std::vector<FeatherGroup> groups = groupFeathers(set, mask);
    ASSERT_EQ(groups.size(), 2u);  // id 0 on root face 0, and id 0 on face 1
    EXPECT_EQ(groups[0].strands, (std::vector<uint64_t>{0, 2}));
    EXPECT_EQ(groups[0].shaft, 2);
    EXPECT_EQ(groups[1].strands, (std::vector<uint64_t>{3, 4}));
    EXPECT_EQ(groups[1].shaft, 3);
    EXPECT_EQ(mask, (std::vector<uint8_t>{1, 0, 1, 1, 1}));
    StrandSet hair;
    hair.addStrand(0, line(Vec3f(0, 0, 0), Vec3f(0, 1, 0), 3));
    std::vector<uint8_t> untouched(1, 0);
    EXPECT_TRUE(groupFeathers(hair, untouched).empty());
}

TEST(BuildFeatherCards, CrossedDownFeathersAndOneCardPerVanedFeather) {
    StrandSet down;
    addFeather(down, 0.0f, 0.0f, 1.0f, false);
    CardSettings settings;
    // A down feather gets crossCount cards, held to 2 through 6, so 1 gives 2 and 9 gives 6.
    for (const auto& [crossCount, cards] : {std::pair<int32_t, std::size_t>{1, 2}, {9, 6}, {3, 3}}) {
        settings.crossCount = crossCount;
        std::vector<uint8_t> mask(down.strandCount(), 0);
        const std::vector<CardMesh::Card> built = buildFeatherCards(down, nullptr, settings, mask);
        EXPECT_EQ(built.size(), cards) << crossCount;
        for (const CardMesh::Card& c : built) EXPECT_EQ(c.feather, 0);
        EXPECT_EQ(std::count(mask.begin(), mask.end(), 1), static_cast<std::ptrdiff_t>(down.strandCount()));
    }
    StrandSet vaned;
    addFeather(vaned, 0.0f, 0.0f, 1.0f, true);
    // Twice as long as the first and set 5 to the side, so that the two do not overlap.
    addFeather(vaned, 1.0f, 5.0f, 2.0f, true);
    std::vector<uint8_t> mask(vaned.strandCount(), 0);
    const std::vector<CardMesh::Card> built = buildFeatherCards(vaned, nullptr, CardSettings{}, mask);
    ASSERT_EQ(built.size(), 2u);
    EXPECT_TRUE(built[0].spine);
    EXPECT_EQ(built[1].feather, 1);
    EXPECT_EQ(built[0].variationOf, -1);
    // The shorter feather falls below a minimum length of 0.75 of the longest.
    CardSettings longOnly;
    // The limit is 0.75 * 2 = 1.5, which the feather of length 1 misses.
    longOnly.featherMinLength = 0.75f;
    EXPECT_EQ(buildFeatherCards(vaned, nullptr, longOnly, mask).size(), 1u);
    // Two alike feathers with one texture: the second reuses the first's card.
    CardSettings shared;
    shared.variations = 1;
    const std::vector<CardMesh::Card> reused = buildFeatherCards(vaned, nullptr, shared, mask);
    ASSERT_EQ(reused.size(), 2u);
    // One owns its texture, the other shows the owner's card.
    EXPECT_EQ(std::min(reused[0].variationOf, reused[1].variationOf), -1);
    // The index stored must be the owner's position in the result: 0 if the first card owns the
    // texture, otherwise 1.
    EXPECT_EQ(std::max(reused[0].variationOf, reused[1].variationOf), reused[0].variationOf == -1 ? 0 : 1);
}

}  // namespace
}  // namespace quorvane

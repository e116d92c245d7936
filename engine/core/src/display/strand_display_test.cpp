/*
 * Checks when the strand items are rebuilt, recoloured, parked or left alone, and what bytes their
 * geometry holds. Most tests drive a DisplayBuilder through successive updates, changing one input
 * or setting at a time and comparing the flags and versions of its items. The others call the
 * line, ribbon and marker functions directly on tiny strand sets whose buffer sizes can be worked
 * out by hand. Items are addressed by index: 0 dimmed lines, 1 solid lines, 2 coloured lines, 3
 * ribbons.
 */
#include "display_test_scene.h"

#include <quorvane/display/display.h>
#include <quorvane/foundation/instance_set.h>
#include <quorvane/graph/operator.h>

#include <gtest/gtest.h>

#include <cmath>

namespace quorvane {
namespace {

// color_max enters only the colour key, so the second update takes the recolour path and leaves
// the geometry version alone.
TEST(StrandDisplay, ColorMaxAloneRecoloursTheColouredLines) {
    auto strands = test::standingStrands(5, 4);
    std::vector<float>& id = strands->addStrandChannel("clumpId", 0.0f);
    // Strand i carries the value i, which makes its place in the colour range easy to work out.
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<float>(i);
    DisplayBuilder b;
    DisplaySettings s;
    s.color_mode = 2;
    s.color_max = 4.0f;
    const DisplayInputs in = test::inputsFor(strands, nullptr);
    b.update(in, s);
    const DisplayItem& colored = b.items[2];
    ASSERT_TRUE(colored.shown);
    // 5 strands of 4 points, one vertex per point.
    EXPECT_EQ(colored.vertex_count, 20u);
    EXPECT_FALSE(b.items[1].shown);
    const uint64_t geometry = colored.geometry_version, color = colored.color_version;
    s.color_max = 8.0f;
    b.update(in, s);
    EXPECT_TRUE(colored.recolor);
    EXPECT_FALSE(colored.rebuilt);
    EXPECT_EQ(colored.geometry_version, geometry);
    EXPECT_GT(colored.color_version, color);
    ASSERT_TRUE(colored.recolored);
    // The recolour path fills a fresh StrandColors and leaves its key at the default.
    EXPECT_EQ(colored.recolored->key, 0u);
    // Strand 4 at 4 of 0..8: the middle hue, green.
    const std::vector<float> c = strandDisplayColors(*colored.recolored);
    // 20 points with 4 floats each.
    ASSERT_EQ(c.size(), 80u);
    // Strand 4 starts at point 4 * 4 = 16, and + 1 picks the green float of that point.
    EXPECT_NEAR(c[4 * 16 + 1], 0.95f, 1e-6f);
    EXPECT_FALSE(b.rebuilt_parts[0]);
    // Without a recolour allowed the lines build again.
    DisplayInputs noRecolor = in;
    // The colour key differs again, but with recolouring refused the update falls through to the
    // full build.
    noRecolor.allow_recolor = false;
    s.color_max = 9.0f;
    b.update(noRecolor, s);
    EXPECT_TRUE(colored.rebuilt);
    EXPECT_GT(colored.geometry_version, geometry);
}

// Follows one stroke: the solid lines are parked while item 0 draws, stay held as the strands
// move, and can be released once.
TEST(StrandDisplay, DimmedStrokeParksTheSolidLinesByReference) {
    auto strands = test::standingStrands(3, 4);
    DisplayBuilder b;
    b.setLinesByReference(true);
    DisplaySettings s;
    s.sculpt_display = 1;
    DisplayInputs in = test::inputsFor(strands, test::gridScalp(2));
    in.strands_serial = 5;
    b.update(in, s);
    ASSERT_TRUE(b.items[1].shown);
    ASSERT_TRUE(b.items[1].geometry->lines);
    EXPECT_EQ(b.sourceRecord(1).serial, 5u);

    in.stroke = true;  // dimmed: the lines move to "dimStrands"
    b.update(in, s);
    EXPECT_TRUE(b.items[0].shown);
    EXPECT_TRUE(b.items[1].parked);
    EXPECT_FALSE(b.items[1].shown);
    const uint64_t parkedVersion = b.items[1].geometry_version;

    // The parked flag is true only for the update that parks. Afterwards the unchanged geometry
    // version and the first release show that the item is still held.
    in.strands_version = 2;  // the strands moved in the stroke: the twin stays parked
    in.strands_serial = 6;
    b.update(in, s);
    EXPECT_TRUE(b.items[0].rebuilt);
    EXPECT_FALSE(b.items[1].rebuilt);
    EXPECT_FALSE(b.items[1].parked);
    EXPECT_EQ(b.items[1].geometry_version, parkedVersion);
    EXPECT_TRUE(releaseParkedItem(b, 1));
    // The first release used up the parking, so a second finds nothing to release.
    EXPECT_FALSE(releaseParkedItem(b, 1));

    // Without lines by reference the twin is simply published empty.
    DisplayBuilder plain;
    // A first update without the stroke gives item 1 something to lose when the stroke begins.
    in.stroke = false;
    plain.update(in, s);
    in.stroke = true;
    in.strands_version = 3;
    plain.update(in, s);
    EXPECT_TRUE(plain.items[1].rebuilt);
    EXPECT_FALSE(plain.items[1].parked);
    EXPECT_FALSE(plain.items[1].shown);
}

// A change list is passed on only if it starts from the serial the item already holds and the
// scalp is the same.
TEST(StrandDisplay, ChangesFollowTheSerialsOfByReferenceLines) {
    DisplayBuilder b;
    b.setLinesByReference(true);
    const DisplaySettings s;
    DisplayInputs in = test::inputsFor(test::standingStrands(3, 4), test::gridScalp(2));
    in.strands_serial = 10;
    b.update(in, s);
    EXPECT_FALSE(b.items[1].changes);  // nothing held yet: upload all
    auto changes = std::make_shared<StrandChanges>();
    changes->strands = {1};
    in.strands = test::standingStrands(3, 4);
    in.strands_version = 2;
    in.strands_serial = 11;
    // Equals the serial of the update before, so the list describes exactly the step from the held
    // lines to the new ones.
    in.changes_since = 10;
    in.changes = changes;
    b.update(in, s);
    ASSERT_TRUE(b.items[1].changes);
    EXPECT_EQ(b.items[1].changes->strands, std::vector<uint32_t>{1});

    // A new scalp: the lit lines' root normals may all differ.
    in.scalp = test::gridScalp(2, 1.0f, 0.5f);
    in.strands_version = 3;
    in.strands_serial = 12;
    // The serials still join up here, so the scalp alone is what makes the list unusable.
    in.changes_since = 11;
    b.update(in, s);
    EXPECT_TRUE(b.items[1].rebuilt);
    EXPECT_FALSE(b.items[1].changes);
}

TEST(StrandDisplay, ANewScalpAtAReusedAddressStillRepublishesEverything) {
    // The record keeps the scalp it keyed alive, so no later scalp can take
    // its address and pass for it.
    DisplayBuilder b;
    b.setLinesByReference(true);
    const DisplaySettings s;
    auto strands = test::standingStrands(3, 4);
    DisplayInputs in = test::inputsFor(strands, test::gridScalp(2));
    in.strands_serial = 1;
    b.update(in, s);
    EXPECT_EQ(b.sourceRecord(1).scalp, in.scalp);
    // Drops the test's own reference; the builder's record is what keeps the first scalp alive
    // now.
    in.scalp.reset();
    // Several rounds give an allocator repeated chances to hand out a freed address.
    for (int attempt = 0; attempt < 8; ++attempt) {
        auto other = std::make_shared<ScalpMesh>(*test::gridScalp(2));
        for (Vec3f& n : other->pointNormals) n = Vec3f(1.0f, 0.0f, 0.0f);
        // Two living objects cannot share an address, so this holds as long as the record owns its
        // scalp.
        EXPECT_NE(other.get(), b.sourceRecord(1).scalp.get());
        in.scalp = other;
        // A new version each round changes the key, so each update really reaches the publishing
        // step.
        in.strands_version = static_cast<uint64_t>(10 + attempt);
        b.update(in, s);
        EXPECT_TRUE(b.items[1].rebuilt);
        EXPECT_FALSE(b.items[1].changes) << attempt;
    }
}

TEST(StrandDisplay, RibbonsWithoutWidthsAreAHalfCentimetreAcross) {
    DisplayBuilder b;
    DisplaySettings s;
    s.ribbons = true;
    s.lighting = false;
    s.ribbon_width_scale = 3.0f;
    b.update(test::inputsFor(test::standingStrands(1, 3, false), nullptr), s);
    const DisplayGeometry& g = *b.items[3].geometry;
    // 3 points, 2 vertices each, 3 floats each.
    ASSERT_EQ(g.positions.size(), 18u);
    EXPECT_TRUE(g.triangles);
    // 2 segments with two triangles each, so 2 * 6 indices.
    EXPECT_EQ(g.indices.size(), 12u);
    const Vec3f a(g.positions[0], g.positions[1], g.positions[2]), c(g.positions[3], g.positions[4], g.positions[5]);
    EXPECT_NEAR((c - a).length(), 2.0f * 0.005f * 3.0f, 1e-6f);
    // Unlit: shaded in the hair colour.
    EXPECT_EQ(g.colors.size(), 24u);
    EXPECT_EQ(g.colors[3], 1.0f);
    const auto lines = makeStrandLines(test::standingStrands(1, 3, false), nullptr, false, nullptr);
    // A set with widths gets a key whose lowest bit is set, so 0 can only mean that there are
    // none.
    EXPECT_EQ(lines->widths_key, 0u);
    // Unlit ribbons follow the hair colour; lines only change their style.
    const uint64_t v = b.items[3].geometry_version;
    s.hair_color = Vec3f(0.2f, 0.2f, 0.2f);
    b.update(test::inputsFor(test::standingStrands(1, 3, false), nullptr), s);
    EXPECT_GT(b.items[3].geometry_version, v);
}

TEST(StrandDisplay, WetLitLinesFollowTheHairColour) {
    // Lit wet strands bake the hair colour into their per-point colours, so
    // a new colour rebuilds them; dry lit lines take it from the item alone.
    auto wet = test::standingStrands(3, 4);
    wet->addPointChannel("wetness", 0.5f);
    const DisplayInputs in = test::inputsFor(wet, test::gridScalp(2));
    DisplaySettings s;
    ASSERT_TRUE(s.lighting);
    ASSERT_EQ(s.color_mode, 0);
    DisplayBuilder b;
    b.update(in, s);
    const DisplayItem& lines = b.items[1];
    ASSERT_TRUE(lines.shown);
    ASSERT_TRUE(lines.geometry);
    // Copied out because the next update replaces the geometry being compared.
    const std::vector<float> before(lines.geometry->colors.begin(), lines.geometry->colors.end());
    // 3 strands of 4 points with 4 floats each.
    ASSERT_EQ(before.size(), 48u);
    const uint64_t v = lines.geometry_version;
    s.hair_color = Vec3f(0.1f, 0.2f, 0.9f);
    b.update(in, s);
    EXPECT_TRUE(b.rebuilt_parts[0]);
    EXPECT_GT(lines.geometry_version, v);
    const std::vector<float> after(lines.geometry->colors.begin(), lines.geometry->colors.end());
    ASSERT_EQ(after.size(), before.size());
    EXPECT_NE(after, before);
    // 0.9 / 0.1 = 9. A darkening shared by the three channels cancels in the ratio, so the test
    // does not depend on its strength.
    EXPECT_NEAR(after[2] / after[0], 9.0f, 1e-4f);  // the blue over red of the new colour
    // Nothing the lines read changed: nothing rebuilds.
    const uint64_t rebuiltAt = lines.geometry_version;
    // guide_width enters neither key of the strands, so the update returns before it builds
    // anything.
    s.guide_width = 7.0f;
    b.update(in, s);
    EXPECT_FALSE(b.rebuilt_parts[0]);
    EXPECT_EQ(lines.geometry_version, rebuiltAt);

    DisplayBuilder dry;
    const DisplayInputs dryIn = test::inputsFor(test::standingStrands(3, 4), test::gridScalp(2));
    dry.update(dryIn, s);
    const uint64_t dv = dry.items[1].geometry_version;
    s.hair_color = Vec3f(0.9f, 0.2f, 0.1f);
    dry.update(dryIn, s);
    EXPECT_FALSE(dry.rebuilt_parts[0]);
    EXPECT_EQ(dry.items[1].geometry_version, dv);
    // The item's tint is written before the keys are compared, so it follows even though nothing
    // was rebuilt.
    EXPECT_FLOAT_EQ(dry.items[1].color[0], 0.9f);
}

// Runs the same inputs through a builder that hands out references and one that fills vertices;
// equal digests mean a reader of either gets the same geometry.
TEST(StrandDisplay, ByReferenceLinesAndRibbonsDigestAsTheirExpansions) {
    auto strands = test::standingStrands(4, 5);
    std::vector<float>& wet = strands->addPointChannel("wetness", 0.0f);
    // Wetness cycles from 0 to 0.6 along the points, so colours taken from the wrong point would
    // change the digest.
    for (std::size_t i = 0; i < wet.size(); ++i) wet[i] = 0.1f * static_cast<float>(i % 7);
    const auto scalp = test::gridScalp(2);
    DisplaySettings s;
    DisplayBuilder byRef, filled;
    byRef.setLinesByReference(true);
    // Has an effect only together with lines by reference; buildStrands asks for both.
    byRef.setRibbonsByReference(true);
    const DisplayInputs in = test::inputsFor(strands, scalp);
    byRef.update(in, s);
    filled.update(in, s);
    ASSERT_TRUE(byRef.items[1].geometry->lines);
    EXPECT_FALSE(filled.items[1].geometry->lines);
    EXPECT_EQ(byRef.items[1].geometry->digest(), filled.items[1].geometry->digest());
    EXPECT_EQ(byRef.items[1].vertex_count, filled.items[1].vertex_count);
    s.ribbons = true;
    byRef.update(in, s);
    filled.update(in, s);
    ASSERT_TRUE(byRef.items[3].geometry->line_ribbons);
    EXPECT_EQ(byRef.items[3].geometry->digest(), filled.items[3].geometry->digest());
    EXPECT_EQ(byRef.items[3].vertex_count, filled.items[3].vertex_count);
}

TEST(StrandDisplay, RebuildsIntoKeptBuffersGiveTheSameBytes) {
    // Two sets of one size, large enough for the buffer pool, drawn in turn:
    // each rebuild fills buffers last filled from the other set.
    auto a = test::standingStrands(30000, 16);
    a->addPointChannel("wetness", 0.25f);
    auto b = test::standingStrands(30000, 16);
    // Moves one set up by 1, so leftovers from the other set would show in the digest.
    for (Vec3f& p : b->mutablePositions()) p.y += 1.0f;
    b->addPointChannel("wetness", 0.75f);
    const auto scalp = test::gridScalp(4);
    for (bool ribbons : {false, true}) {
        releaseDisplayBuffers();
        DisplaySettings s;
        s.ribbons = ribbons;
        const std::size_t item = ribbons ? 3 : 1;
        DisplayBuilder builder;
        uint64_t digests[2] = {0, 0};
        for (int round = 0; round < 6; ++round) {
            const bool first = round % 2 == 0;
            // The version rises every round, which forces a rebuild even for a set drawn before.
            builder.update(test::inputsFor(first ? a : b, scalp, static_cast<uint64_t>(round + 1)), s);
            const uint64_t d = builder.items[item].geometry->digest();
            // Rounds 0 and 1 record one digest per set; later rounds compare with the digest of
            // the same parity, so round 4 checks against round 0.
            if (round < 2)
                digests[round] = d;
            else
                EXPECT_EQ(d, digests[round % 2]) << ribbons << " " << round;
        }
        // Without this the equalities above could pass on a digest that ignores the difference
        // between the sets.
        EXPECT_NE(digests[0], digests[1]);
    }
    releaseDisplayBuffers();
}

TEST(StrandDisplay, LitLinesAndRibbonsKeepTheirBytes) {
    // Golden digests of the expansions: a faster fill must keep every byte.
    auto strands = test::standingStrands(50, 7);
    std::vector<float>& w = strands->mutableWidths();
    // Widths run from 0.01 to 0.022 in a cycle of 13, out of step with the 7 points of a strand.
    for (std::size_t i = 0; i < w.size(); ++i) w[i] = 0.01f + 0.001f * static_cast<float>(i % 13);
    std::vector<Vec3f>& p = strands->mutablePositions();
    // Bends the strands so that tangents and normals vary from point to point.
    for (std::size_t i = 0; i < p.size(); ++i) p[i].z += 0.03f * std::sin(static_cast<float>(i));
    const auto lines = makeStrandLines(strands, test::gridScalp(3), true, nullptr);
    EXPECT_EQ(expandStrandLines(*lines).digest(), 0x90639822514882c9ull);
    EXPECT_EQ(expandStrandRibbons(*lines, 1.5f).digest(), 0x8e918cb801d6cca5ull);
}

TEST(StrandDisplay, ShowHairOffPublishesEmptyOnceThenRests) {
    DisplayBuilder b;
    DisplaySettings s;
    s.show_hair = false;
    const DisplayInputs in = test::inputsFor(test::standingStrands(3, 3), nullptr);
    b.update(in, s);
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(b.items[static_cast<std::size_t>(i)].rebuilt);
        EXPECT_FALSE(b.items[static_cast<std::size_t>(i)].shown);
    }
    b.update(in, s);
    // The key is unchanged, so the second update returns before publishing.
    EXPECT_FALSE(b.rebuilt_parts[0]);
    // Strands that only lay scales out are not drawn either.
    auto layout = test::standingStrands(3, 3);
    auto set = std::make_shared<InstanceSet>();
    set->hideStrands = true;
    layout->setInstances(set);
    DisplayBuilder c;
    c.update(test::inputsFor(layout, nullptr), DisplaySettings());
    EXPECT_FALSE(c.items[1].shown);
}

// Covers strands of one, zero and two points, where segment counts and end points are easiest to
// get wrong.
TEST(StrandDisplay, LitLinesOfOnePointAndRootMarkers) {
    auto strands = std::make_shared<StrandSet>();
    strands->addStrand(1, {Vec3f(0, 0, 0)});
    strands->addStrand(2, {});
    strands->addStrand(3, {Vec3f(1, 0, 0), Vec3f(1, 1, 0)});
    const auto lines = makeStrandLines(strands, nullptr, true, nullptr);
    // Only the strand of two points has a segment, which takes two indices.
    EXPECT_EQ(lines->index_count, 2u);
    const DisplayGeometry g = expandStrandLines(*lines);
    ASSERT_EQ(g.uvs.size(), 3u);
    // A lone point has u = 0; dividing by its zero segments is avoided.
    EXPECT_EQ(g.uvs[0], 0.0f);
    EXPECT_EQ(g.uvs[2], 1.0f);
    // The empty strand takes no vertex, so the third strand starts at vertex 1.
    EXPECT_EQ(g.indices, (DisplayBuffer<uint32_t>{1, 2}));
    EXPECT_EQ(g.uv_floats, 1u);

    // A strand without points gets a collapsed marker at the origin; the
    // others keep their seven vertices in strand order.
    const DisplayGeometry m = rootMarkers(*strands, nullptr);
    ASSERT_EQ(m.positions.size(), 3u * 21u);
    ASSERT_EQ(m.indices.size(), 3u * 18u);
    for (int k = 0; k < 21; ++k) EXPECT_EQ(m.positions[21 + static_cast<std::size_t>(k)], 0.0f);
    // Without a scalp the area counts as 1, shared by 3 strands: r is about 0.173.
    const float r = 0.3f * std::sqrt(1.0f / 3.0f);
    // Each marker fills 21 floats, so the third one starts at 42.
    EXPECT_NEAR(m.positions[42], 1.0f, 1e-6f);            // centre of strand 3 over its root
    EXPECT_NEAR(m.positions[43], 0.2f * r, 1e-6f);        // lifted along its first segment
    EXPECT_EQ(m.indices[18], 7u);
    // The last triangle of a fan closes on its first rim vertex, here 7 + 1.
    EXPECT_EQ(m.indices[18 + 17], 7u + 1u);
}

TEST(StrandDisplay, StrandLineHostOperations) {
    auto strands = test::standingStrands(3, 3);
    const auto lines = makeStrandLines(strands, test::gridScalp(2), true, nullptr);
    std::vector<float> pos(3 * 3);
    // Only strand 1 is asked for, and it is written from the start of the buffer, not at its place
    // in the whole set.
    strandLinePositions(*lines, 1, 2, pos.data());
    EXPECT_FLOAT_EQ(pos[0], 0.1f);
    std::vector<float> uvs(9 * 3, -9.0f);
    strandLineUvs(*lines, 3, uvs.data());
    EXPECT_FLOAT_EQ(uvs[1], 0.02f);
    EXPECT_FLOAT_EQ(uvs[2], 0.5f);
    // At the root u is 0, so this float is the strand's offset alone, expected to be a multiple of
    // 2.
    EXPECT_EQ(std::fmod(uvs[0], 2.0f), 0.0f);
    std::vector<float> normals(4 * 3);
    const uint64_t key = strandRootNormals(*lines, normals.data());
    EXPECT_EQ(key & 1u, 1u);
    EXPECT_FLOAT_EQ(normals[1], 1.0f);
    EXPECT_EQ(normals[3], 0.0f);
    // A vane normal, when all three channels are there, wins over the scalp.
    auto vaned = test::standingStrands(3, 3);
    vaned->addStrandChannel("vaneNormalX", 1.0f);
    vaned->addStrandChannel("vaneNormalY", 0.0f);
    // Two of the three channels count as none: the lookup gives all or nothing.
    EXPECT_FALSE(vaneNormalChannels(*vaned)[0]);
    vaned->addStrandChannel("vaneNormalZ", 0.0f)[2] = 0.0f;
    ASSERT_TRUE(vaneNormalChannels(*vaned)[2]);
    std::vector<float> vane(4 * 3);
    strandRootNormals(*makeStrandLines(vaned, test::gridScalp(2), true, nullptr), vane.data());
    EXPECT_EQ(vane[0], 1.0f);
    EXPECT_EQ(vane[1], 0.0f);
    std::vector<float> untouched(3, 7.0f);
    // An empty range writes nothing, so the marker value 7 survives.
    strandLinePositions(*lines, 2, 2, untouched.data());
    EXPECT_EQ(untouched[0], 7.0f);
}

}  // namespace
}  // namespace quorvane

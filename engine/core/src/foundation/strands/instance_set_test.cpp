/*
 * Checks the name lists, appending, queries, matrix layout and hashes of InstanceSet, and
 * splitNameList. The hash tests rebuild the expected value step by step with the same hashCombine
 * functions, which fixes the order of the fields and the conditions under which they enter. A
 * change to what the hash covers therefore has to be made here as well. The tests share no state,
 * but within a test later checks build on earlier changes to the same set.
 */
#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/instance_set.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace quorvane {
namespace {

using ::testing::ElementsAre;

// A lookup adds a name that is new, so the order of the calls decides the indices: leaf gets 0,
// stem gets 1, and the second leaf finds 0 again.
TEST(InstanceSet, NameIndices) {
    InstanceSet set;
    EXPECT_EQ(set.prototypeIndex("leaf"), 0u);
    EXPECT_EQ(set.prototypeIndex("stem"), 1u);
    EXPECT_EQ(set.prototypeIndex("leaf"), 0u);
    EXPECT_THAT(set.prototypes, ElementsAre("leaf", "stem"));
    EXPECT_EQ(set.materialIndex("skin"), 0);
    EXPECT_EQ(set.materialIndex("Skin"), 1);  // names compare byte for byte
    EXPECT_EQ(set.materialIndex("skin"), 0);
}

TEST(InstanceSet, AppendRemapsNames) {
    InstanceSet set;
    set.prototypes = {"a", "b"};
    set.materials = {"m"};
    // One default instance sits in front, so the appended ones land at indices 1 to 4.
    set.instances.resize(1);

    InstanceSet other;
    other.prototypes = {"b", "c"};
    other.materials = {"n", "m"};
    other.hideStrands = true;
    InstanceSet::Instance i;
    i.id = 1;
    i.prototype = 0;  // "b"
    i.material = 1;   // "m"
    other.instances.push_back(i);
    i.id = 2;
    i.prototype = 1;  // "c", new here
    i.material = 0;   // "n", new here
    other.instances.push_back(i);
    i.id = 3;
    i.prototype = 7;  // past the end of other's names
    i.material = 5;
    other.instances.push_back(i);
    i.id = 4;
    // prototype is still 7 from the record before; the new part is the -1, which append() must not
    // look up in the table.
    i.material = -1;
    other.instances.push_back(i);

    // "b" and "m" are found and "c" and "n" are added, so the other set's prototypes map to {1, 2}
    // and its materials to {1, 0}.
    set.append(other);
    EXPECT_THAT(set.prototypes, ElementsAre("a", "b", "c"));
    EXPECT_THAT(set.materials, ElementsAre("m", "n"));
    EXPECT_TRUE(set.hideStrands);
    ASSERT_EQ(set.instances.size(), 5u);
    EXPECT_EQ(set.instances[1].prototype, 1u);
    EXPECT_EQ(set.instances[1].material, 0);
    EXPECT_EQ(set.instances[2].prototype, 2u);
    EXPECT_EQ(set.instances[2].material, 1);
    EXPECT_EQ(set.instances[3].prototype, 0u);
    EXPECT_EQ(set.instances[3].material, -1);
    EXPECT_EQ(set.instances[4].material, -1);
    EXPECT_EQ(set.instances[4].id, 4u);

    // Names already present add nothing.
    InstanceSet known;
    known.prototypes = {"c", "a"};
    known.instances.resize(2);
    set.append(known);
    EXPECT_EQ(set.prototypes.size(), 3u);
    // Prototype 0 of known is "c", which has index 2 in this set.
    EXPECT_EQ(set.instances[5].prototype, 2u);

    // Seven instances become 14, and number 13 is the copy of number 6. Each name finds itself in
    // the list, so the indices do not change.
    set.append(set);
    EXPECT_EQ(set.instances.size(), 14u);
    EXPECT_EQ(set.instances[13].prototype, set.instances[6].prototype);
}

TEST(InstanceSet, DefaultRecordAndQueries) {
    const InstanceSet::Instance i;
    EXPECT_EQ(i.t, 1.0f);
    EXPECT_EQ(i.direction, Vec3f(0, 1, 0));
    EXPECT_EQ(i.restDistance, -1.0f);
    EXPECT_EQ(i.restLength, -1.0f);
    EXPECT_EQ(i.material, -1);
    EXPECT_TRUE(i.conform);
    EXPECT_EQ(i.deformAxis, 1);
    EXPECT_FALSE(i.meshed());

    InstanceSet set;
    // Default instances answer no to the three queries; the flags are then switched on one by one
    // to see which query each of them affects.
    set.instances.resize(2);
    EXPECT_FALSE(set.hasMeshedInstances());
    EXPECT_FALSE(set.hasScales());
    EXPECT_FALSE(set.needsRest());
    set.instances[1].deform = true;
    EXPECT_TRUE(set.instances[1].meshed());
    EXPECT_TRUE(set.hasMeshedInstances());
    EXPECT_FALSE(set.hasScales());
    set.instances[0].fitStrand = true;
    EXPECT_TRUE(set.needsRest());
    // Cleared first, so that the next needsRest() result comes from onSkin and not from fitStrand.
    set.instances[0].fitStrand = false;
    set.instances[0].onSkin = true;
    EXPECT_TRUE(set.hasScales());
    EXPECT_TRUE(set.needsRest());
}

// The 16 floats are x, y, z and origin in turn, each followed by a fourth value: 0 after the axes
// and 1 after the origin. A default Placed has zero vectors, which leaves only element 15 set.
TEST(InstanceSet, PlacedMatrix) {
    const InstanceSet::Placed none;
    const std::array<float, 16> m = none.matrix();
    for (int k = 0; k < 15; ++k) EXPECT_EQ(m[k], 0.0f) << k;
    EXPECT_EQ(m[15], 1.0f);

    InstanceSet::Placed p;
    p.x = Vec3f(1, 2, 3);
    p.y = Vec3f(4, 5, 6);
    p.z = Vec3f(7, 8, 9);
    p.origin = Vec3f(10, 11, 12);
    EXPECT_THAT(p.matrix(), ElementsAre(1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 1));
}

TEST(InstanceHash, SeedAndNames) {
    InstanceSet set;
    EXPECT_EQ(set.contentHash(), 0x98386D9F19AB7470ull);
    set.hideStrands = true;
    EXPECT_EQ(set.contentHash(), hashCombine(0x98386D9F19AB7470ull, 0x41DE));

    // Prototype bytes enter signed and without length; material names with their length.
    InstanceSet named;
    named.prototypes = {"a\xE9"};
    named.materials = {"m"};
    uint64_t h = 0x98386D9F19AB7470ull;
    h = hashCombine(h, 'a');
    h = hashCombine(h, static_cast<uint64_t>(int64_t(-23)));  // 0xE9 as a signed byte
    h = hashCombineString(h, "m");
    EXPECT_EQ(named.contentHash(), h);
    // The same bytes spread over two prototypes give the same hash, as nothing marks where a
    // prototype name ends.
    InstanceSet split;
    split.prototypes = {"a", "\xE9"};
    split.materials = {"m"};
    EXPECT_EQ(split.contentHash(), h);
}

TEST(InstanceHash, InstanceFieldsInOrder) {
    InstanceSet::Instance i;
    i.prototype = 2;
    i.strand = 3;
    i.id = 4;
    i.orient = InstanceOrient::Root;
    i.pinToRest = true;
    i.spin = 0.5f;
    uint64_t h = 9;
    h = hashCombine(h, 2);
    h = hashCombine(h, 3);
    h = hashCombine(h, 4);
    // InstanceOrient::Root counts as 2 and pinToRest adds 0x200.
    h = hashCombine(h, 2 + 0x200);
    // In order: t, direction x, y and z, spin, scale, offset, restDistance, aspect, restLength.
    // Only spin was changed from its default.
    for (float f : {1.0f, 0.0f, 1.0f, 0.0f, 0.5f, 1.0f, 0.0f, -1.0f, 1.0f, -1.0f}) h = hashCombineFloat(h, f);
    EXPECT_EQ(hashInstance(9, i), h);

    i.deform = true;
    i.deformAxis = 2;
    // The deform value comes after the fields above, so it can be mixed straight onto h.
    EXPECT_EQ(hashInstance(9, i), hashCombine(h, 0xDEF2));

    i.deform = false;
    i.onSkin = true;
    i.variant = 3;
    i.preview = 1;
    i.material = -1;
    i.lift = 0.25f;
    // variant 3, preview 1 at bit 16, conform at bit 24 because it is on by default, and material
    // -1 as 32 set bits in the upper half.
    uint64_t v = 3 + (1u << 16) + (1u << 24) + (uint64_t(0xFFFFFFFFu) << 32);
    uint64_t scale = hashCombine(h, v);
    // lift is 0.25; tile and stack follow and are mixed in even though they are 0.
    scale = hashCombineFloat(scale, 0.25f);
    scale = hashCombineFloat(scale, 0.0f);
    scale = hashCombineFloat(scale, 0.0f);
    EXPECT_EQ(hashInstance(9, i), scale);
}

TEST(InstanceHash, ScaleAndDeformFieldsCountOnlyWhenSet) {
    InstanceSet::Instance a, b;
    b.lift = 1.0f;
    b.variant = 4;
    b.aimRoot = true;
    b.deformAxis = 0;
    EXPECT_EQ(hashInstance(0, a), hashInstance(0, b));
    // deform stays off, so the difference must come from lift, variant and aimRoot, not from
    // deformAxis.
    a.onSkin = b.onSkin = true;
    EXPECT_NE(hashInstance(0, a), hashInstance(0, b));

    InstanceSet::Instance c, d;
    d.deformAxis = 2;
    EXPECT_EQ(hashInstance(0, c), hashInstance(0, d));
    // The axes are now 1 by default against 2, which enter as 0xDEF1 and 0xDEF2.
    c.deform = d.deform = true;
    EXPECT_NE(hashInstance(0, c), hashInstance(0, d));

    InstanceSet set;
    set.instances = {a};
    // With no names and no hideStrands the seed goes straight into the first instance.
    EXPECT_EQ(set.contentHash(), hashInstance(0x98386D9F19AB7470ull, a));
}

TEST(SplitNameList, Cases) {
    struct Case {
        std::string text;
        std::vector<std::string> names;
    };
    // The third text mixes tabs, commas, a return and a newline, in runs and at both ends. The
    // last two contain no name, so the text itself is expected back.
    const Case cases[] = {
        {"a, b  c", {"a", "b", "c"}}, {"one", {"one"}}, {"\tx,,y\r\nz ", {"x", "y", "z"}}, {"", {""}}, {", ,", {", ,"}},
    };
    for (const Case& c : cases) EXPECT_EQ(splitNameList(c.text), c.names) << c.text;
}

}  // namespace
}  // namespace quorvane

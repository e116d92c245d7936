/*
 * Checks the built-in plate meshes, the shape function that generates them, and the parsing of
 * prototype names out of text and graph JSON. Meshes are fetched by name from one shared table,
 * then compared with meshes rebuilt from explicit shape parameters, so a change to either side
 * shows up as a hash mismatch. The later tests follow names instead: a string is split, built-in
 * names are set aside, and what remains must come from the scene.
 */
#include <quorvane/scales/scale_plates.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane {
namespace {

using Names = std::vector<std::string>;

TEST(ScalePlates, LookupIsExactAndNeedsTheFullPrefix) {
    EXPECT_EQ(builtinPrototypeNames(), (Names{"quorvane:scale", "quorvane:scaleRound", "quorvane:scaleShield"}));
    // Near misses fail one at a time: the bare prefix, wrong case in prefix or name, a trailing
    // space. Nothing is trimmed or case-folded.
    for (const char* name : {"quorvane:", "quorvane", "", "Quorvane:scale", "quorvane:Scale", "quorvane:scaleshield",
                             "quorvane:scale ", "rock"})
        EXPECT_EQ(builtinPrototypeMesh(name), nullptr) << name;
    for (const std::string& name : builtinPrototypeNames()) {
        const InstancePrototype* plate = builtinPrototypeMesh(name);
        ASSERT_NE(plate, nullptr) << name;
        // Comparing addresses, not contents, proves the lookup hands out the table's own entry
        // rather than a copy.
        EXPECT_EQ(plate, &builtinPrototypeTable().at(name));
        EXPECT_EQ(plate, builtinPrototypeMesh(name));  // one table for the process
    }
}

TEST(ScalePlates, ShieldHasTheCountsOfASixByFourPlate) {
    const InstancePrototype* shield = builtinPrototypeMesh("quorvane:scaleShield");
    ASSERT_NE(shield, nullptr);
    // 7 x 5 = 35 top points, three rings of 2 x (6 + 4) = 20 rim points, and one base centre: 35 +
    // 60 + 1 = 96.
    EXPECT_EQ(shield->points.size(), 96u);
    EXPECT_EQ(shield->normals.size(), 96u);
    EXPECT_EQ(shield->uvs.size(), 96u);
    // 48 top, 40 side and 20 base triangles make 108, times three indices each.
    EXPECT_EQ(shield->triangles.size(), 324u);
    EXPECT_TRUE(shield->usable);
    EXPECT_NE(shield->hash, 0u);
    for (uint32_t index : shield->triangles) EXPECT_LT(index, 96u);
}

// The plates are pinned to the bit: the hash covers every point coordinate.
TEST(ScalePlates, PlateHashesAreGolden) {
    EXPECT_EQ(builtinPrototypeMesh("quorvane:scale")->hash, 0x223b1a39fed5a02full);
    EXPECT_EQ(builtinPrototypeMesh("quorvane:scaleRound")->hash, 0x28e3ae2ce336e0feull);
    EXPECT_EQ(builtinPrototypeMesh("quorvane:scaleShield")->hash, 0x21ca5b349571319bull);
}

TEST(ScalePlates, PlatesStayInsideTheirBoxAndFaceOutward) {
    // The order must match the sorted names below, since shape s is checked against names[s].
    const PlateShape shapes[] = {{6, 4, 1.0f, 0.55f, 0.35f, 1.0f, 0.1f, 0.35f, 0.04f},
                                 {6, 4, 1.0f, 0.6f, 0.45f, 0.0f, 0.1f, 0.35f, 0.0f},
                                 {6, 4, 1.0f, 0.85f, 0.5f, 0.3f, 0.07f, 0.5f, 0.0f}};
    const Names names = builtinPrototypeNames();
    for (std::size_t s = 0; s < 3; ++s) {
        const InstancePrototype& plate = *builtinPrototypeMesh(names[s]);
        const InstancePrototype made = makePlatePrototype(shapes[s]);
        EXPECT_EQ(made.hash, plate.hash) << names[s];
        const float top = shapes[s].height + shapes[s].ridge;
        for (std::size_t i = 0; i < plate.points.size(); ++i) {
            const Vec3f& p = plate.points[i];
            EXPECT_LE(std::fabs(p.x), 0.5f);
            EXPECT_GE(p.y, 0.0f);
            EXPECT_LE(p.y, 1.0f);
            EXPECT_GE(p.z, 0.0f);
            EXPECT_LE(p.z, top + 1e-6f);
            EXPECT_NEAR(plate.normals[i].length(), 1.0f, 1e-5f);
            // The top grid is inset 0.04 from both ends of the unit length; the remaining points
            // may reach 0 and 1.
            if (i < 35) {  // the top grid
                EXPECT_GE(p.y, 0.04f - 1e-6f);
                EXPECT_LE(p.y, 0.96f + 1e-6f);
            }
        }
        // Top faces point up, base faces down.
        EXPECT_GT(plate.normals[17].z, 0.9f);
        EXPECT_LT(plate.normals[94].z, -0.99f);  // a base vertex
        EXPECT_EQ(plate.points[95].x, 0.0f);     // the base's centre
        EXPECT_EQ(plate.points[95].y, 0.45f);
    }
}

TEST(ScalePlates, HalfWidthKeepsAHundredthAtTheTip) {
    const PlateShape pointed;
    // The tip keeps 0.01 of the half width 0.5, so the outline never closes to a single point.
    EXPECT_FLOAT_EQ(plateHalfWidth(pointed, 1.0f), 0.005f);
    EXPECT_FLOAT_EQ(plateHalfWidth(pointed, 0.0f), 0.5f * 0.55f);
    EXPECT_FLOAT_EQ(plateHalfWidth(pointed, 0.35f), 0.5f);
    PlateShape round = pointed;
    round.tipShape = 0.0f;
    EXPECT_GT(plateHalfWidth(round, 0.9f), plateHalfWidth(pointed, 0.9f));
}

TEST(ScalePlates, TooFewRowsOrColumnsMakeTheTwoByTwoPlate) {
    PlateShape small;
    small.rows = 2;
    small.columns = 2;
    PlateShape tiny = small;
    // Counts below two, negative ones included, are raised to two, so both shapes must give
    // identical meshes.
    tiny.rows = -3;
    tiny.columns = 1;
    const InstancePrototype a = makePlatePrototype(small), b = makePlatePrototype(tiny);
    // 3 x 3 top points, three rings of 8 rim points, one centre: 34.
    EXPECT_EQ(a.points.size(), 9u + 3u * 8u + 1u);
    EXPECT_EQ(a.triangles.size(), 3u * (8u + 16u + 8u));
    EXPECT_EQ(a.hash, b.hash);
    EXPECT_EQ(a.triangles, b.triangles);
}

TEST(ScalePlates, PrototypeNamesSplitWithoutAFallback) {
    EXPECT_EQ(splitPrototypeNames("a, b  a"), (Names{"a", "b", "a"}));
    // Commas and whitespace separate alike, and a run of them yields no empty names; order and
    // repeats are kept.
    EXPECT_EQ(splitPrototypeNames("a\tb\r\nc,,d"), (Names{"a", "b", "c", "d"}));
    EXPECT_TRUE(splitPrototypeNames("").empty());
    EXPECT_TRUE(splitPrototypeNames(" , ").empty());
}

TEST(ScalePlates, GraphMeshPrototypesListsSceneMeshesOfInstanceAndScalesNodes) {
    EXPECT_TRUE(graphMeshPrototypes("").empty());
    EXPECT_TRUE(graphMeshPrototypes("not json {").empty());
    EXPECT_EQ(
        graphMeshPrototypes(R"({"nodes":[{"type":"Scales","params":{"prototype":"quorvane:scale rock, rock leaf"}}]})"),
        (Names{"leaf", "rock"}));
    // Nested anywhere, other node types ignored, non-text prototypes skipped.
    const char* nested = R"({"nodes":[
        {"type":"Compound","params":{},"graph":{"nodes":[{"type":"Instance","params":{"prototype":"bead"}}]}},
        {"type":"Clump","params":{"prototype":"nope"}},
        {"type":"Instance","params":{"prototype":3}},
        {"type":"Instance","params":[]},
        [{"type":"Instance","params":{"prototype":"Bead quorvane:scaleRound"}}]]})";
    // Byte order puts the capital first, although bead comes earlier in the JSON. Names differing
    // only in case stay distinct.
    EXPECT_EQ(graphMeshPrototypes(nested), (Names{"Bead", "bead"}));
}

TEST(ScalePlates, MissingPrototypesKeepFirstAppearance) {
    // With no predicate every name except the built-in ones counts as missing; the repeated b is
    // listed once, and the order is not sorted.
    EXPECT_EQ(missingInstancePrototypes("b a b quorvane:scale", nullptr), (Names{"b", "a"}));
    EXPECT_EQ(missingInstancePrototypes("b a c", [](const std::string& n) { return n == "a"; }), (Names{"b", "c"}));
    EXPECT_TRUE(missingInstancePrototypes(" , ", nullptr).empty());
}

}  // namespace
}  // namespace quorvane

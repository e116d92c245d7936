/*
 * Checks part sets from text to geometry: JSON reading and writing, hashing, building from
 * strokes, transfer between scalps, side queries on the built lines, and automatic parts. Most
 * cases use flat square grids in the plane z = 0, where positions, sides and distances can be
 * worked out by hand. The tree search is compared with a plain loop over all segments, and error
 * cases compare message text as well as type.
 */
#include <quorvane/session/part_lines.h>
#include <quorvane/session/parts.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/scalp/subdivision.h>
#include <quorvane/scalp/transfer.h>

#include <gtest/gtest.h>

#include "session_test_meshes.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace quorvane {
namespace {

using session_testing::flatGrid;

// Only runtime_error is caught, so an exception of another kind escapes and fails the calling
// test.
std::string runtimeMessage(const std::string& text) {
    try {
        PartSet::fromJson(text);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// A null parts entry counts as a missing one. Writing an empty set still gives both keys, so the
// text is not blank.
TEST(PartSetJson, BlankTextsAndEmptyObjectsReadAsNoParts) {
    for (const char* text : {"", " \t\r\n", "{}", "{\"parts\": null}", "{\"version\": 1}"}) {
        EXPECT_TRUE(PartSet::fromJson(text).empty()) << text;
    }
    EXPECT_EQ(PartSet().toJson(), "{\"parts\":[],\"version\":1}");
}

// A newer version has its own message, while a version of the wrong type counts as broken data and
// gets the prefix.
TEST(PartSetJson, VersionAboveOneIsRefusedWithoutPrefix) {
    EXPECT_EQ(runtimeMessage("{\"version\": 2}"), "part data version is newer than this Quorvane supports");
    EXPECT_TRUE(startsWith(runtimeMessage("{\"version\": \"1\"}"), "invalid part data: "));
}

// Covers a wrong top level, cut-off text, missing members, wrong types, a face beyond 32 bits and
// text after the end. The entry with a good part before a bad one shows that nothing is half
// accepted.
TEST(PartSetJson, BrokenTextsFailWithThePrefix) {
    const char* texts[] = {
        "[]",
        "{",
        "{\"parts\": [{\"name\": \"a\"}]}",
        "{\"parts\": [{\"name\": \"a\", \"points\": [[3, 0.5]]}]}",
        "{\"parts\": [{\"name\": 5, \"points\": []}]}",
        "{\"parts\": [7]}",
        "{\"parts\": [{\"name\": \"a\", \"points\": [[\"x\", 0, 0]]}]}",
        "{\"parts\": [{\"name\": \"a\", \"points\": [[1e300, 0, 0]]}]}",
        "{\"parts\": [{\"name\": \"ok\", \"points\": []}, {\"name\": \"a\"}]}",
        "{} trailing",
    };
    for (const char* text : texts) {
        EXPECT_TRUE(startsWith(runtimeMessage(text), "invalid part data: ")) << text << ": " << runtimeMessage(text);
    }
    // The message must still name the missing key, so a user can find the fault in the text.
    EXPECT_NE(runtimeMessage("{\"parts\": [{\"name\": \"a\"}]}").find("points"), std::string::npos);
}

// Reading is lenient on numbers: a fourth value is ignored, true and false become 1 and 0, and a
// face of 2.75 is cut to 2. Face 99 is accepted because no scalp is known here.
TEST(PartSetJson, PointsReadAsGivenAndRoundTripExactly) {
    const PartSet read = PartSet::fromJson(
        "{\"parts\": [{\"name\": \"a\", \"points\": [[3, 0.5, 0.25, 9], [99, true, false], [2.75, 0, 0]]},"
        " {\"name\": \"a\", \"points\": []}]}");
    ASSERT_EQ(read.parts.size(), 2u);
    const auto& pts = read.parts[0].points;
    ASSERT_EQ(pts.size(), 3u);
    EXPECT_EQ(pts[0], (StrandRoot{3, 0.5f, 0.25f}));
    EXPECT_EQ(pts[1], (StrandRoot{99, 1.0f, 0.0f}));
    EXPECT_EQ(pts[2].face, 2);
    // Both parts are called a, so this pins that find returns the first; the next line pins that
    // case matters.
    EXPECT_EQ(read.find("a"), &read.parts[0]);
    EXPECT_EQ(read.find("A"), nullptr);

    PartSet set;
    // Values such as 0.1f and 1/3 have no short exact decimal form, so they show whether the text
    // keeps every bit. The face of -1 must survive as well.
    set.parts.push_back({"crown", {{3, 0.1f, 1.0f / 3.0f}, {-1, 0.3f, 0.0f}}});
    set.parts.push_back({"n\xc3\xa4pe", {{0, 0.7f, 0.2f}}});
    const std::string text = set.toJson();
    // The first 39 characters end just before u, so the check does not depend on how 0.1f is
    // spelled.
    EXPECT_EQ(text.substr(0, 39), "{\"parts\":[{\"name\":\"crown\",\"points\":[[3,");
    EXPECT_NE(text.find("n\xc3\xa4pe"), std::string::npos);
    const PartSet back = PartSet::fromJson(text);
    ASSERT_EQ(back.parts.size(), 2u);
    EXPECT_EQ(back.parts[0].points, set.parts[0].points);
    EXPECT_EQ(back.parts[1].name, set.parts[1].name);
    // Text and hash must match after a round trip, or a set that was only saved and loaded would
    // look changed.
    EXPECT_EQ(back.toJson(), text);
    EXPECT_EQ(back.contentHash(), set.contentHash());

    PartSet one;
    one.parts.push_back({"N", {{3, 0.5f, 0.25f}}});
    EXPECT_EQ(one.toJson(), "{\"parts\":[{\"name\":\"N\",\"points\":[[3,0.5,0.25]]}],\"version\":1}");
    // 0.30000001192092896 is 0.3f written as a double. It comes back digit for digit, and the
    // integer 0 is written as 0.0.
    EXPECT_EQ(PartSet::fromJson("{\"parts\":[{\"name\":\"w\",\"points\":[[0,0.30000001192092896,0]]}]}").toJson(),
              "{\"parts\":[{\"name\":\"w\",\"points\":[[0,0.30000001192092896,0.0]]}],\"version\":1}");
}

// A copy hashes the same, and a change of one name or one face changes the hash.
TEST(PartSetHash, FollowsNamesRootsAndOrder) {
    PartSet a;
    a.parts.push_back({"a", {{0, 0.1f, 0.2f}, {1, 0.3f, 0.4f}}});
    PartSet b = a;
    EXPECT_EQ(a.contentHash(), b.contentHash());
    b.parts[0].name = "b";
    EXPECT_NE(a.contentHash(), b.contentHash());
    PartSet c = a;
    c.parts[0].points[0].face = -1;
    EXPECT_NE(a.contentHash(), c.contentHash());
    EXPECT_NE(PartSet().contentHash(), a.contentHash());
}

TEST(MakePart, NeedsTwoPointsOnTheScalp) {
    const ScalpMesh grid = flatGrid(4);
    // Both points float at z = 1 above the grid and must land on it at z = 0 with x unchanged.
    const Part part = makePart("p", {{-0.5f, 0.0f, 1.0f}, {0.5f, 0.0f, 1.0f}}, grid);
    ASSERT_EQ(part.points.size(), 2u);
    EXPECT_NEAR(grid.positionAt(part.points[0]).x, -0.5f, 1e-6f);
    EXPECT_NEAR(grid.positionAt(part.points[1]).z, 0.0f, 1e-6f);
    try {
        // This scalp has two vertices but no triangles, so no point finds a surface and the part
        // ends up with none.
        makePart("p", {{0, 0, 0}, {1, 0, 0}}, ScalpMesh({{0, 0, 0}, {1, 0, 0}}, {}));
        ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "a part needs at least two points on the scalp");
    }
}

TEST(PartFromStroke, NamesResamplesAndRefusesShortStrokes) {
    const ScalpMesh grid = flatGrid(4);
    PartSet set;
    const std::vector<Vec3f> stroke{{-0.5f, 0.0f, 0.0f}, {0.5f, 0.0f, 0.0f}};
    EXPECT_EQ(partFromStroke(set, "", stroke, grid), "part");
    EXPECT_EQ(partFromStroke(set, "", stroke, grid), "part1");
    // Empty parts are enough to occupy the names N and N1, which pushes the next stroke to N2.
    set.parts.push_back({"N", {}});
    set.parts.push_back({"N1", {}});
    EXPECT_EQ(partFromStroke(set, "N", stroke, grid), "N2");
    EXPECT_EQ(set.parts.back().name, "N2");

    std::vector<Vec3f> ten, many;
    // Ten points fall short of the default sample count and all stay. The 200 points are cut to 64
    // by default, and a request for 1 is raised to 2.
    for (int i = 0; i < 10; ++i) ten.push_back({-0.9f + 0.2f * static_cast<float>(i), 0.1f, 0.0f});
    for (int i = 0; i < 200; ++i) many.push_back({-0.9f + 0.009f * static_cast<float>(i), -0.1f, 0.0f});
    PartSet sized;
    partFromStroke(sized, "ten", ten, grid);
    partFromStroke(sized, "many", many, grid);
    partFromStroke(sized, "two", many, grid, 1);
    EXPECT_EQ(sized.parts[0].points.size(), 10u);
    EXPECT_EQ(sized.parts[1].points.size(), 64u);
    EXPECT_EQ(sized.parts[2].points.size(), 2u);

    // One bad stroke has two equal points and so no length, the other a single point. Neither may
    // leave a trace in the set.
    const PartSet before = sized;
    for (const auto& bad :
         {std::vector<Vec3f>{{0.2f, 0.2f, 0.0f}, {0.2f, 0.2f, 0.0f}}, std::vector<Vec3f>{{0, 0, 0}}}) {
        try {
            partFromStroke(sized, "x", bad, grid);
            ADD_FAILURE() << "no error";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "a part needs a longer stroke");
        }
    }
    EXPECT_EQ(sized.toJson(), before.toJson());
}

// Face 99 is outside the grid. The first part loses one of three points and stays with two; the
// second loses one of two and is dropped.
TEST(PartTransfer, KeepsPositionsOnTheSameMeshAndDropsWhatFindsNoPlace) {
    const auto grid = session_testing::sharedFlatGrid(4);
    PartSet set;
    set.parts.push_back({"kept", {{0, 0.2f, 0.3f}, {5, 0.1f, 0.1f}, {99, 0.0f, 0.0f}}});
    set.parts.push_back({"gone", {{99, 0.0f, 0.0f}, {7, 0.1f, 0.1f}}});
    const PartSet moved = set.transferred(*grid, *grid, ScalpFit::identity());
    ASSERT_EQ(moved.parts.size(), 1u);
    ASSERT_EQ(moved.parts[0].points.size(), 2u);
    // Compares positions and not roots, since a point on a shared edge can be described by more
    // than one triangle.
    for (int i = 0; i < 2; ++i) {
        const Vec3f a = grid->positionAt(set.parts[0].points[i]);
        const Vec3f b = grid->positionAt(moved.parts[0].points[i]);
        EXPECT_NEAR((a - b).length(), 0.0f, 1e-5f);
    }
    // One vertex and no faces: there is nowhere to put any point, so the transfer throws and does
    // not return an empty set.
    const auto empty = std::make_shared<const ScalpMesh>(ScalpMesh({{0, 0, 0}}, {}));
    try {
        set.transferred(*grid, *empty, ScalpFit::identity());
        ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "transfer: the new scalp has no faces");
    }
}

// Face 42 does not exist on the cage. It becomes -1 when refined but keeps its place in the list,
// so the point count is 3 both ways.
TEST(PartTransfer, CageAndRefinedKeepEveryPoint) {
    const auto cage = session_testing::sharedFlatGrid(2);
    const auto plan = SubdivisionPlan::build(*cage, 1);
    PartSet set;
    set.parts.push_back({"a", {{0, 0.2f, 0.3f}, {3, 0.5f, 0.1f}, {42, 0.0f, 0.0f}}});
    const PartSet refined = set.toRefined(*plan);
    const PartSet back = refined.toCage(*plan);
    ASSERT_EQ(back.parts.size(), 1u);
    EXPECT_EQ(back.parts[0].points.size(), 3u);
    EXPECT_EQ(back.parts[0].name, "a");
    EXPECT_EQ(refined.parts[0].points[2].face, -1);
}

// The root exactly on grid vertex (i, j) of flatGrid(n), i and j below n:
// the first corner of the quad's first triangle.
StrandRoot vertexRoot(int i, int j, int n) { return StrandRoot{2 * (j * n + i), 0.0f, 0.0f}; }

// A straight part from (-0.5, 0) to (0.5, 0) on flatGrid(4).
PartLines straightLines(const ScalpMesh& grid) {
    PartSet set;
    set.parts.push_back({"mid", {vertexRoot(1, 2, 4), vertexRoot(3, 2, 4)}});
    return PartLines(set, grid);
}

TEST(PartLinesSide, SidesBesideAndPastTheEnds) {
    const ScalpMesh grid = flatGrid(4);
    const PartLines lines = straightLines(grid);
    ASSERT_FALSE(lines.empty());
    // The line runs along +x and the normal along +z, so side 1 is towards -y and side -1 towards
    // +y, each 0.2 away.
    const PartLines::Side right = lines.sideAt({0.0f, -0.2f, 0.0f});
    const PartLines::Side left = lines.sideAt({0.0f, 0.2f, 0.0f});
    EXPECT_EQ(right.side, 1);
    EXPECT_EQ(left.side, -1);
    EXPECT_EQ(right.part, 0);
    EXPECT_EQ(right.segment, 0u);
    EXPECT_NEAR(right.distance, 0.2f, 1e-6f);
    EXPECT_TRUE(PartLines::separated(left, right));
    EXPECT_FALSE(PartLines::separated(left, left));

    // The line ends at x = 0.5, so the nearest spot is that end, 0.3 along and 0.1 across. The
    // part and distance are reported, but there is no side past an end.
    const PartLines::Side past = lines.sideAt({0.8f, 0.1f, 0.0f});
    EXPECT_EQ(past.side, 0);
    EXPECT_EQ(past.part, 0);
    EXPECT_NEAR(past.distance, std::sqrt(0.09f + 0.01f), 1e-6f);
    EXPECT_EQ(lines.sideAt({-0.7f, 0.0f, 0.0f}).side, 0);
    // A point on the line has a part and a distance of zero, but no side, so it is separated from
    // nothing.
    const PartLines::Side on = lines.sideAt({0.0f, 0.0f, 0.0f});
    EXPECT_EQ(on.side, 0);
    EXPECT_EQ(on.distance, 0.0f);
    EXPECT_FALSE(PartLines::separated(on, right));

    // A name that matches no part gives the same untouched answer as an object without any lines.
    const PartLines::Side none = lines.sideAt({0.0f, 0.2f, 0.0f}, "other");
    EXPECT_EQ(none.side, 0);
    EXPECT_EQ(none.part, -1);
    EXPECT_EQ(none.segment, 0u);
    EXPECT_EQ(none.distance, 0.0f);
    EXPECT_EQ(PartLines().sideAt({0, 0, 0}).part, -1);

    const Vec3f up(0.0f, 0.0f, 1.0f);
    const Vec3f awayRight = lines.awayFrom(right, up);
    // Side 1 lies towards -y, so away from the line means y = -1, and the other side gives the
    // exact opposite.
    EXPECT_NEAR(awayRight.y, -1.0f, 1e-6f);
    EXPECT_EQ(lines.awayFrom(left, up), -awayRight);
    // A normal parallel to the line makes the cross product zero, so no direction can be given.
    EXPECT_EQ(lines.awayFrom(right, Vec3f(1.0f, 0.0f, 0.0f)), Vec3f());
    EXPECT_EQ(lines.awayFrom(on, up), Vec3f());
    PartLines::Side bogus = right;
    // The line has a single segment, so index 7 must be caught by the range check and not read
    // past the points.
    bogus.segment = 7;
    EXPECT_EQ(lines.awayFrom(bogus, up), Vec3f());
}

// Part a lies at y = 0.5 and part b at y = -0.5, so the origin is equally far from both and the
// first part wins.
TEST(PartLinesSide, NamesAndTiesPickTheFirstPart) {
    const ScalpMesh grid = flatGrid(4);
    PartSet set;
    set.parts.push_back({"a", {vertexRoot(1, 3, 4), vertexRoot(3, 3, 4)}});
    set.parts.push_back({"b", {vertexRoot(1, 1, 4), vertexRoot(3, 1, 4)}});
    const PartLines lines(set, grid);
    EXPECT_EQ(lines.sideAt({0.0f, 0.0f, 0.0f}).part, 0);
    // At y = 0.15 part a is nearer, 0.35 against 0.65, so only the name filter can lead to b. The
    // index still counts all lines.
    EXPECT_EQ(lines.sideAt({0.0f, 0.15f, 0.0f}, "b").part, 1);
    const PartLines::Side a = lines.sideAt({0.0f, 0.7f, 0.0f});
    const PartLines::Side b = lines.sideAt({0.0f, -0.7f, 0.0f});
    // The two points have opposite sides, but of different parts, and that does not count as
    // separated.
    EXPECT_FALSE(PartLines::separated(a, b));
}

// Face 99 is dropped, which leaves one point and so no line. The keys must still differ between
// the two sets although both build nothing, because they hash the set and not the lines.
TEST(PartLinesBuild, DropsShortPartsAndKeysOnTheSet) {
    const ScalpMesh grid = flatGrid(4);
    PartSet set;
    set.parts.push_back({"a", {{0, 0.2f, 0.2f}, {99, 0.0f, 0.0f}}});
    const PartLines lines(set, grid);
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(lines.names.empty());
    PartSet other = set;
    other.parts[0].points[0].u = 0.3f;
    EXPECT_NE(lines.contentHash, PartLines(other, grid).contentHash);
    EXPECT_NE(lines.restKey, PartLines(other, grid).restKey);
    EXPECT_EQ(lines.contentHash, PartLines(set, grid).contentHash);

    const PartLines straight = straightLines(grid);
    // Without a rest pose the rest points fall back to the current positions.
    EXPECT_EQ(straight.restPoints, straight.lines);
    EXPECT_EQ(straight.normals[0][0], Vec3f(0.0f, 0.0f, 1.0f));
    // The line spans x from -0.5 to 0.5 at y = 0, so the largest absolute coordinate is 0.5.
    EXPECT_FLOAT_EQ(straight.extent, 0.5f);
    EXPECT_EQ(makePartLines(set, grid)->contentHash, lines.contentHash);
}

// The rest pose is turned while the current points stay flat, so a mix-up of the two would show.
// Rest normals must lie along y, where the flat grid's lie along z.
TEST(PartLinesBuild, RestPoseGivesRestPointsAndTriangleNormals) {
    ScalpMesh grid = flatGrid(4);
    std::vector<Vec3f> rest = grid.points;
    for (Vec3f& p : rest) p = Vec3f(p.x, p.z, -p.y);  // the plane turned into y = 0
    grid.setRestPoints(rest);
    const PartLines lines = straightLines(grid);
    ASSERT_FALSE(lines.empty());
    EXPECT_NEAR(lines.restPoints[0][0].z, 0.0f, 1e-6f);
    EXPECT_NEAR(lines.lines[0][0].x, -0.5f, 1e-6f);
    // The absolute value leaves open which way the turned triangles face.
    EXPECT_NEAR(std::fabs(lines.normals[0][0].y), 1.0f, 1e-6f);
}

// The answer of testing every segment in order with the same tie rule.
PartLines::Side bruteSide(const PartLines& lines, const Vec3f& p) {
    PartLines::Side best;
    float bestDistance = std::numeric_limits<float>::max();
    for (std::size_t i = 0; i < lines.restPoints.size(); ++i) {
        const auto& pts = lines.restPoints[i];
        for (std::size_t j = 0; j + 1 < pts.size(); ++j) {
            const Vec3f d = pts[j + 1] - pts[j];
            const float dd = dot(d, d);
            float s = dd > 0.0f ? dot(p - pts[j], d) / dd : 0.0f;
            s = std::min(1.0f, std::max(0.0f, s));
            const float dist = (p - (pts[j] + d * s)).length();
            // Segments come in index order, so a strict comparison keeps the earliest of equals,
            // the same choice sideAt makes.
            if (dist < bestDistance) {
                bestDistance = dist;
                best.part = static_cast<int32_t>(i);
                best.segment = j;
                best.distance = dist;
            }
        }
    }
    return best;
}

// 100 points make 99 segments, far above the leaf size, so the search really descends the tree and
// skips boxes. The wave brings distant segments close to the same query point.
TEST(PartLinesSide, ALongPartAnswersAsBruteForce) {
    const ScalpMesh grid = flatGrid(16);
    std::vector<Vec3f> wave;
    for (int i = 0; i < 100; ++i) {
        const float x = -0.9f + 1.8f * static_cast<float>(i) / 99.0f;
        wave.push_back({x, 0.4f * std::sin(6.0f * x), 0.0f});
    }
    PartSet set;
    set.parts.push_back(makePart("wave", wave, grid));
    const PartLines lines(set, grid);
    // Each wave point lies over the grid, so none is dropped and segment numbers match between the
    // two searches.
    ASSERT_EQ(lines.restPoints[0].size(), 100u);
    for (const PartLines::SegmentNode& node : lines.trees[0]) {
        if (node.left == 0) {
            // Leaves hold at most four segments, the bound at which buildTree stops splitting.
            EXPECT_LE(node.last - node.first, 4u);
        }
    }
    // A fixed seed repeats the same 500 points in each run, so a failing index can be looked up
    // again.
    scalp_testing::TestRandom random{7};
    for (int q = 0; q < 500; ++q) {
        const Vec3f p(random.uniform(-1.0f, 1.0f), random.uniform(-1.0f, 1.0f), random.uniform(-0.1f, 0.1f));
        const PartLines::Side fast = lines.sideAt(p);
        const PartLines::Side slow = bruteSide(lines, p);
        EXPECT_EQ(fast.segment, slow.segment) << q;
        // Exact equality holds only while both searches do the same float steps in the same order;
        // rearranging one formula can break it.
        EXPECT_EQ(fast.distance, slow.distance) << q;
    }
}

// The strands flow apart at x = 0, so one line along y is expected there. The tolerance of 0.05 is
// about one cell of the grid, 2 / 41.
TEST(AutoParts, AMiddlePartingGivesOnePart) {
    const ScalpMesh grid = flatGrid(41);
    const PartSet parts = autoParts(session_testing::partedStrands(grid), grid, 90.0f, 0.15f);
    ASSERT_EQ(parts.parts.size(), 1u);
    EXPECT_EQ(parts.parts[0].name, "auto1");
    ASSERT_GE(parts.parts[0].points.size(), 2u);
    float lowY = 1.0f, highY = -1.0f;
    for (const StrandRoot& r : parts.parts[0].points) {
        const Vec3f p = grid.positionAt(r);
        EXPECT_NEAR(p.x, 0.0f, 0.05f);
        lowY = std::min(lowY, p.y);
        highY = std::max(highY, p.y);
    }
    // The scalp is 2 long in y, so a span above 1.5 shows that the line was found as a whole and
    // not as a fragment.
    EXPECT_GT(highY - lowY, 1.5f);
    // The same line is too short against a minimum length beyond the scalp.
    EXPECT_TRUE(autoParts(session_testing::partedStrands(grid), grid, 90.0f, 2.0f).empty());
    // Opposite flows split at any angle up to 180.
    EXPECT_EQ(autoParts(session_testing::partedStrands(grid), grid, 400.0f, 0.15f).parts.size(), 1u);
}

// Strands that all lean the same way have no split, single points have no direction, and face 9999
// is not on the grid. The minimum length is 0, so an empty result cannot come from the length
// filter.
TEST(AutoParts, NothingToFindGivesAnEmptySet) {
    const ScalpMesh grid = flatGrid(21);
    StrandSet same, single, unrooted;
    for (std::size_t t = 0; t < grid.triangles.size(); ++t) {
        const StrandRoot root{static_cast<int32_t>(t), 0.3f, 0.3f};
        const Vec3f p = grid.positionAt(root);
        same.addStrand(t, {p, p + Vec3f(0.05f, 0.0f, 0.05f)}, {}, root);
        single.addStrand(t, {p}, {}, root);
        unrooted.addStrand(t, {p, p + Vec3f(0.05f, 0.0f, 0.05f)}, {}, StrandRoot{9999, 0.0f, 0.0f});
    }
    EXPECT_TRUE(autoParts(same, grid, 90.0f, 0.0f).empty());
    EXPECT_TRUE(autoParts(StrandSet(), grid, 90.0f, 0.0f).empty());
    EXPECT_TRUE(autoParts(single, grid, 90.0f, 0.0f).empty());
    EXPECT_TRUE(autoParts(unrooted, grid, 90.0f, 0.0f).empty());
}

// Coordinates that are NaN or extremely far apart must lead to an empty set, not to a crash or an
// endless loop.
TEST(AutoParts, HostileScalpsGiveAnEmptySet) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const ScalpMesh nanScalp({{0, 0, 0}, {1, 0, 0}, {nan, 1, 0}}, {{0, 1, 2}});
    StrandSet strands;
    // The strand itself is finite and names a face that exists, so only the vertex with NaN can
    // spoil the result.
    strands.addStrand(1, {{0.2f, 0.2f, 0.0f}, {0.3f, 0.2f, 0.1f}}, {}, StrandRoot{0, 0.2f, 0.2f});
    EXPECT_TRUE(autoParts(strands, nanScalp, 90.0f, 0.0f).empty());
    // A tiny triangle with a stray point far away: cells of the sample size
    // cannot be counted in 64-bit keys.
    const ScalpMesh stray({{0, 0, 0}, {0.001f, 0, 0}, {0, 0.001f, 0}, {1e30f, 1e30f, 1e30f}}, {{0, 1, 2}});
    // Even with cells as wide as the triangle, 0.001, the span would be 1e33 cells, while 64 bits
    // hold about 1.8e19 values.
    StrandSet tiny;
    tiny.addStrand(1, {{0.0002f, 0.0002f, 0.0f}, {0.0003f, 0.0002f, 0.0001f}}, {}, StrandRoot{0, 0.2f, 0.2f});
    EXPECT_TRUE(autoParts(tiny, stray, 90.0f, 0.0f).empty());
}

}  // namespace
}  // namespace quorvane

/*
 * Checks the JSON form of transfer markers and the geometry helpers that place them on a mesh. The
 * JSON tests fix the exact text written, what survives a round trip, which loose inputs are
 * accepted and the message for each refused one. The mesh tests use a small dome of 8 triangles,
 * and a mesh without faces for the case where no root can be found.
 */
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/scalp/transfer_markers.h>

#include "transfer_test_meshes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace quorvane {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Returns the message of the failed read, or a fixed text that matches no expected message when
// nothing is thrown. Another exception type is not caught here and fails the calling test.
std::string readError(const std::string& text) {
    try {
        transferMarkersFromJson(text);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "(no std::invalid_argument)";
}

TransferMarker marker(StrandRoot oldRoot, Vec3f oldPoint, StrandRoot newRoot, Vec3f newPoint) {
    TransferMarker m;
    m.oldRoot = oldRoot;
    m.oldPoint = oldPoint;
    m.newRoot = newRoot;
    m.newPoint = newPoint;
    return m;
}

// The second text hides the same depth inside an object, so the check has to look past the
// outermost bracket. Both must give the message about nesting, not a parse error.
TEST(TransferMarkersJson, DeepNestingIsRefusedBeforeParsing) {
    const std::string deep = std::string(300000, '[') + std::string(300000, ']');
    EXPECT_EQ(readError(deep), "transfer markers: the text nests deeper than 512 levels");
    EXPECT_EQ(readError(R"([{"old":)" + deep + "}]"), "transfer markers: the text nests deeper than 512 levels");
}

// The floats are widened to double before writing, which is why 0.1f appears as
// 0.10000000149011612. The {} root has a negative face and is left out, whereas {0, 0, 0} is face
// 0 and is written with its u and v.
TEST(TransferMarkersJson, WritesCompactSortedKeysAndShortestDoubles) {
    const std::vector<TransferMarker> list = {
        marker({4, 0.2f, 0.3f}, {0.1f, 2.0f, -3.0f}, {}, {1.0f, 2.0f, 3.0f}),
        marker({-3, 0.5f, 0.5f}, {0, 0, 0}, {0, 0, 0}, {-0.5f, 1e20f, 7.0f}),
    };
    EXPECT_EQ(transferMarkersToJson(list),
              "[{\"new\":{\"point\":[1.0,2.0,3.0]},"
              "\"old\":{\"face\":4,\"point\":[0.10000000149011612,2.0,-3.0],\"u\":0.20000000298023224,"
              "\"v\":0.30000001192092896}},"
              "{\"new\":{\"face\":0,\"point\":[-0.5,1.0000000200408773e+20,7.0],\"u\":0.0,\"v\":0.0},"
              "\"old\":{\"point\":[0.0,0.0,0.0]}}]");
    EXPECT_EQ(transferMarkersToJson({}), "[]");
}

// Each float widens to a double exactly and the text keeps that double, so the values can be
// compared without a tolerance. 3.4e38f lies just inside float's range and must not be refused as
// too large.
TEST(TransferMarkersJson, RoundTripsExceptNegativeFaces) {
    const std::vector<TransferMarker> list = {
        marker({4, 0.2f, 0.3f}, {0.1f, 2.0f, -3.0f}, {}, {1.0f, 2.0f, 3.0f}),
        marker({-3, 0.5f, 0.5f}, {-1e-7f, 3.4e38f, 5.5f}, {12, 0.0f, 1.0f}, {0.25f, -0.75f, 1.0f / 3.0f}),
    };
    const std::vector<TransferMarker> back = transferMarkersFromJson(transferMarkersToJson(list));
    ASSERT_EQ(back.size(), list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        // The old root is left out of this loop because the second marker's face of -3 does not
        // survive writing; both old roots are checked after it.
        EXPECT_EQ(back[i].oldPoint, list[i].oldPoint) << i;
        EXPECT_EQ(back[i].newPoint, list[i].newPoint) << i;
        EXPECT_EQ(back[i].newRoot, list[i].newRoot) << i;
    }
    EXPECT_EQ(back[0].oldRoot, list[0].oldRoot);
    EXPECT_EQ(back[1].oldRoot, StrandRoot());  // a negative face is not written: it reads as -1, 0, 0
}

// Each side needs only one of face and point, and whatever is absent takes its default. The
// unknown keys "note" and "extra" must not cause an error.
TEST(TransferMarkersJson, ReadsPartialSidesAndIgnoresOtherKeys) {
    const auto list = transferMarkersFromJson(
        " [ {\"old\": {\"face\": 4, \"u\": 0.2, \"v\": 0.3, \"note\": \"x\"},"
        "    \"new\": {\"point\": [1, 2, 3]}, \"extra\": 1},"
        "   {\"old\": {\"face\": 2.9, \"point\": [0, 0, 1]}, \"new\": {\"face\": true}} ]\n");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].oldRoot, (StrandRoot{4, 0.2f, 0.3f}));
    EXPECT_EQ(list[0].oldPoint, Vec3f());
    EXPECT_EQ(list[0].newRoot.face, -1);
    EXPECT_EQ(list[0].newPoint, Vec3f(1, 2, 3));
    EXPECT_EQ(list[1].oldRoot, (StrandRoot{2, 0.0f, 0.0f}));  // fractions are cut; u and v default to 0
    EXPECT_EQ(list[1].newRoot.face, 1);                       // true reads as 1
}

// The blank texts return before parsing, while the two bracketed ones pass through the parser and
// give an empty array.
TEST(TransferMarkersJson, BlankTextsAndEmptyArraysReadAsNoMarkers) {
    for (const char* text : {"", "   ", " \t\r\n ", "[]", " [ ] "})
        EXPECT_TRUE(transferMarkersFromJson(text).empty()) << '"' << text << '"';
}

// Messages built by the reader are compared in full. For those that come from the JSON library
// only the prefix and a characteristic part are checked, so its remaining wording may differ.
TEST(TransferMarkersJson, EveryReadingFailureNamesTheMarkers) {
    struct Case {
        const char* text;
        const char* exact;  // or null: library message checked by substring
        const char* part;
    };
    // The integer faces sit just outside what 32 bits can hold: 4294967296 is 2 to the 32nd and
    // would wrap to face 0, and -2147483649 is one below the minimum. The float cases exceed
    // float's range of about 3.4e38, once each for u and v and with both signs for points.
    const Case cases[] = {
        {"{}", "transfer markers: not a list of marker pairs", nullptr},
        {"5", "transfer markers: not a list of marker pairs", nullptr},
        {"[{\"old\": {\"face\": -1}, \"new\": {\"point\": [0, 0, 0]}}]",
         "transfer markers: a marker side has neither a face nor a point", nullptr},
        {"[{\"old\": 3, \"new\": {\"point\": [0, 0, 0]}}]",
         "transfer markers: a marker side has neither a face nor a point", nullptr},
        {"[{\"old\": {\"point\": [0, 0, 0]}, \"new\": {}}]",
         "transfer markers: a marker side has neither a face nor a point", nullptr},
        {"[{\"old\": {\"face\": 1e12}, \"new\": {\"face\": 0}}]",
         "transfer markers: marker face '1000000000000.0' is out of range", nullptr},
        {"[{\"old\": {\"face\": 4294967296}, \"new\": {\"face\": 0}}]",
         "transfer markers: marker face '4294967296' is out of range", nullptr},
        {"[{\"old\": {\"face\": -2147483649}, \"new\": {\"face\": 0}}]",
         "transfer markers: marker face '-2147483649' is out of range", nullptr},
        {"[{\"old\": {\"point\": [0, 1e300, 0]}, \"new\": {\"face\": 0}}]",
         "transfer markers: marker point '1e+300' is out of range", nullptr},
        {"[{\"old\": {\"point\": [0, 0, 0]}, \"new\": {\"point\": [-4e38, 0, 0]}}]",
         "transfer markers: marker point '-4e+38' is out of range", nullptr},
        {"[{\"old\": {\"face\": 0, \"u\": 1e39}, \"new\": {\"face\": 0}}]",
         "transfer markers: marker u '1e+39' is out of range", nullptr},
        {"[{\"old\": {\"face\": 0}, \"new\": {\"face\": 0, \"v\": -1e300}}]",
         "transfer markers: marker v '-1e+300' is out of range", nullptr},
        {"[[1, 2]]", nullptr, "cannot use at() with array"},
        {"[{\"old\": {\"face\": 0}}]", nullptr, "key 'new' not found"},
        {"[{\"new\": {\"face\": 0}}]", nullptr, "key 'old' not found"},
        {"[{\"old\": {\"point\": [1, 2]}, \"new\": {\"face\": 0}}]", nullptr, "out of range"},
        {"[{\"old\": {\"point\": 1}, \"new\": {\"face\": 0}}]", nullptr, "cannot use at() with number"},
        {"[{\"old\": {\"point\": [1, \"a\", 2]}, \"new\": {\"face\": 0}}]", nullptr, "type must be number"},
        {"[{\"old\": {\"face\": \"3\"}, \"new\": {\"face\": 0}}]", nullptr, "type must be number"},
        {"[{\"old\": {\"face\": 0}, \"new\": {\"face\": 0}},]", nullptr, "parse error"},
        {"// note\n[]", nullptr, "parse error"},
    };
    for (const Case& c : cases) {
        const std::string message = readError(c.text);
        if (c.exact) {
            EXPECT_EQ(message, c.exact) << c.text;
        } else {
            EXPECT_THAT(message, StartsWith("transfer markers: ")) << c.text;
            EXPECT_THAT(message, HasSubstr(c.part)) << c.text;
        }
    }
}

TEST(TransferMarkers, SidesAreReadAtTheirRootWhenOnTheMesh) {
    // Valid faces are 0 to 7, so face 8 below is the first one off the mesh.
    const auto mesh = testing::dome(2);  // 8 triangles
    const StrandRoot onMesh{3, 0.25f, 0.5f};
    // The stored point (9, 9, 9) is far from the surface on purpose: getting the root's position
    // shows that the point was ignored.
    EXPECT_EQ(markerSidePosition(onMesh, {9, 9, 9}, *mesh), mesh->positionAt(onMesh));
    EXPECT_EQ(markerSidePosition({8, 0.1f, 0.1f}, {9, 9, 9}, *mesh), Vec3f(9, 9, 9));
    EXPECT_EQ(markerSidePosition({-1, 0.0f, 0.0f}, {1, 2, 3}, *mesh), Vec3f(1, 2, 3));
}

// The two markers cover both starting states: a root on the mesh, which must stay and replace its
// point, and a root off the mesh, which must be found from the point.
TEST(TransferMarkers, SnappingFillsRootsAndPointsAndKeepsOrder) {
    const auto mesh = testing::dome(2);
    const ScalpMesh noFaces;
    const Vec3f above(0.3f, 0.2f, 2.0f);
    const std::vector<TransferMarker> in = {
        marker({7, 0.1f, 0.1f}, above, {9, 0.0f, 0.0f}, above),  // old root 7 is on the mesh, new 9 is not
        marker({}, {-0.5f, -0.5f, 3.0f}, {2, 0.2f, 0.2f}, {5, 5, 5}),
    };
    const auto out = snapTransferMarkers(in, *mesh, *mesh);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].oldRoot, in[0].oldRoot);
    EXPECT_EQ(out[0].oldPoint, mesh->positionAt(in[0].oldRoot));
    const SurfacePoint closest = mesh->closestPoint(above);
    EXPECT_EQ(out[0].newRoot, closest.root);
    EXPECT_EQ(out[0].newPoint, mesh->positionAt(closest.root));
    EXPECT_EQ(out[1].oldRoot, mesh->closestPoint(in[1].oldPoint).root);
    // The stored point was (5, 5, 5), so this shows that a kept root overwrites a point that
    // disagrees with it.
    EXPECT_EQ(out[1].newPoint, mesh->positionAt(in[1].newRoot));

    // On a mesh without faces every side stays off it, at its own point.
    const auto kept = snapTransferMarkers(in, noFaces, noFaces);
    EXPECT_EQ(kept[1].oldRoot.face, -1);
    EXPECT_EQ(kept[1].oldPoint, in[1].oldPoint);
    // This root came in as face 9, so -1 shows that a root the mesh does not contain is replaced
    // even when no closest face exists.
    EXPECT_EQ(kept[0].newRoot.face, -1);
    EXPECT_EQ(kept[0].newPoint, in[0].newPoint);
}

// The message counts markers from 1 and names the first close pair in index order.
TEST(TransferMarkers, CoincidenceCheckNamesTheFirstPairFromOne) {
    const auto message = [](const std::vector<Vec3f>& ps, const char* side) -> std::string {
        try {
            checkMarkersApart(ps, side);
        } catch (const std::invalid_argument& e) {
            return e.what();
        }
        return "";
    };
    // The largest distance is about 10, so the tolerance is about 0.001: a gap of 0.0009 is
    // refused here, and 0.0011 passes further down.
    EXPECT_EQ(message({{0, 0, 0}, {10, 0, 0}, {10, 0.0009f, 0}}, "old"),
              "markers 2 and 3 are at one point of the old scalp: move or remove one");
    // All distances are zero here and so is the tolerance, which only an inclusive comparison
    // catches.
    EXPECT_EQ(message({{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, "new"),
              "markers 1 and 2 are at one point of the new scalp: move or remove one");
    EXPECT_EQ(message({{0, 0, 0}, {10, 0, 0}, {10, 0.0011f, 0}}, "old"), "");
    // One marker or none makes no pair, so nothing is refused.
    EXPECT_EQ(message({{1, 1, 1}}, "old"), "");
    EXPECT_EQ(message({}, "old"), "");
}

}  // namespace
}  // namespace quorvane

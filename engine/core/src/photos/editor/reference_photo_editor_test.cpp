/*
 * Drives a ReferencePhotoEditor through its edits, then the JSON reader and writer that store its
 * state. Landmarks sit on two sides, OLD for photo points and NEW for mesh points, and an equal
 * index on both makes a pair. The editor tests run calls in sequence and watch three things
 * together: the state, the undo and redo lists, and the revision counter. A refused call must
 * leave them as they were, which is why depth and revision are saved before the bad input. The
 * JSON tests pin exact text in both directions, error messages included.
 */
#include <quorvane/photos/reference_photo_editor.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>

namespace quorvane {
namespace {

// The root keeps its default, whose face is -1, and the third coordinate is 0, which is also what
// the JSON reader builds for a photo point.
MarkerPoint photoPoint(float u, float v) { return MarkerPoint(Vec3f(u, v, 0.0f)); }
// Group 0 means no group: removing one such landmark leaves the others of group 0 in place.
MarkerPoint meshPoint(float x, float y, float z, int32_t group = 0) {
    return MarkerPoint(StrandRoot{1, 0.2f, 0.3f}, Vec3f(x, y, z), group);
}

// Returns the empty string when f does not throw, so a call that wrongly succeeds fails the
// comparison with its expected message.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

TEST(ReferencePhotoEditor, ANewEditorAndAFirstLandmark) {
    ReferencePhotoEditor editor;
    EXPECT_EQ(editor.undoText(), "");
    EXPECT_EQ(editor.redoText(), "");
    EXPECT_FALSE(editor.canUndo());
    // Undo on an empty list reports false and must not count as a change, so the revision is still
    // 0 on the next line.
    EXPECT_FALSE(editor.undo());
    EXPECT_EQ(editor.revision(), 0u);
    EXPECT_EQ(editor.summary(), "No landmarks");

    EXPECT_EQ(editor.addLandmark(MarkerSide::OLD, photoPoint(10, 20)), 0u);
    const std::vector<MarkerPoint> points = editor.points(MarkerSide::OLD);
    EXPECT_EQ(points[0].point, Vec3f(10, 20, 0));
    EXPECT_EQ(points[0].root.face, -1);
    // One photo point against no mesh point makes no pair and one pending landmark, the numbers
    // the summary repeats.
    EXPECT_EQ(editor.pendingCount(), 1u);
    EXPECT_EQ(editor.pairCount(), 0u);
    EXPECT_FALSE(editor.matched(MarkerSide::OLD, 0));
    EXPECT_EQ(editor.summary(), "0 pairs, 1 unmatched");
    EXPECT_EQ(editor.undoText(), "landmark");
    EXPECT_EQ(editor.revision(), 1u);
}

TEST(ReferencePhotoEditor, RemovingTakesThePartnerAndTheGroup) {
    ReferencePhotoEditor editor;
    // Both sides end with indices 0 to 2 and x equal to the index, so the x of a survivor tells
    // which pair went.
    for (int i = 0; i < 3; ++i) {
        editor.addLandmark(MarkerSide::OLD, photoPoint(float(i), 0));
        editor.addLandmark(MarkerSide::NEW, meshPoint(float(i), 1, 2));
    }
    // The result lists removed indices as they stood before the removal. Pair 1 goes from both
    // sides, so the photo point with x 2 slides from index 2 to index 1.
    EXPECT_EQ(editor.removeLandmark(MarkerSide::NEW, 1), (std::vector<std::size_t>{1}));
    EXPECT_EQ(editor.pairCount(), 2u);
    EXPECT_EQ(editor.points(MarkerSide::OLD)[1].point.x, 2.0f);
    EXPECT_EQ(editor.undoText(), "delete landmark");
    EXPECT_TRUE(editor.undo());
    EXPECT_EQ(editor.pairCount(), 3u);
    EXPECT_EQ(editor.redoText(), "delete landmark");

    const uint64_t revision = editor.revision();
    // Index 3 is one past the end. The message counts from one, hence the 4, and the failed call
    // must keep both the revision and the redo entry left by the undo above.
    EXPECT_EQ(errorOf([&] { editor.removeLandmark(MarkerSide::OLD, 3); }), "no marker point 4 on that side");
    EXPECT_EQ(editor.revision(), revision);
    EXPECT_TRUE(editor.canRedo());

    // A mesh landmark of group 5 takes the others of its group, with their photo partners.
    ReferencePhotoEditor grouped;
    // The mesh groups run 0, 5, 0, 5. Removing index 3 therefore takes 1 and 3, and the photo
    // points left over have x 0 and 2.
    for (int i = 0; i < 4; ++i) {
        grouped.addLandmark(MarkerSide::OLD, photoPoint(float(i), 0));
        grouped.addLandmark(MarkerSide::NEW, meshPoint(float(i), 0, 0, i % 2 ? 5 : 0));
    }
    EXPECT_EQ(grouped.points(MarkerSide::NEW)[1].group, 5);  // kept
    EXPECT_EQ(grouped.removeLandmark(MarkerSide::NEW, 3), (std::vector<std::size_t>{1, 3}));
    EXPECT_EQ(grouped.pairCount(), 2u);
    EXPECT_EQ(grouped.points(MarkerSide::OLD)[1].point.x, 2.0f);
}

TEST(ReferencePhotoEditor, ADragIsOneStep) {
    ReferencePhotoEditor editor;
    editor.addLandmark(MarkerSide::OLD, photoPoint(1, 1));
    const std::size_t depth = editor.undoDepth();
    const uint64_t revision = editor.revision();
    // The true starts a new undo step and the false calls join it, so three moves add one step
    // while the revision still rises by three.
    editor.moveLandmark(MarkerSide::OLD, 0, photoPoint(2, 2), true);
    editor.moveLandmark(MarkerSide::OLD, 0, photoPoint(3, 3), false);
    editor.moveLandmark(MarkerSide::OLD, 0, photoPoint(4, 4), false);
    EXPECT_EQ(editor.undoDepth(), depth + 1);
    EXPECT_EQ(editor.revision(), revision + 3);
    EXPECT_EQ(editor.undoText(), "move landmark");
    // One undo goes back to (1, 1), the place before the drag, and not to the last joined position
    // (3, 3).
    EXPECT_TRUE(editor.undo());
    EXPECT_EQ(editor.points(MarkerSide::OLD)[0].point, Vec3f(1, 1, 0));
    // A joined move after an undo still empties the redo list.
    editor.moveLandmark(MarkerSide::OLD, 0, photoPoint(5, 5), false);
    EXPECT_FALSE(editor.canRedo());

    ReferencePhotoEditor fresh;
    // Loading leaves the undo list empty. The joined move that follows must then push a step
    // itself, or the loaded position could not be restored.
    fresh.resetJson(R"({"landmarks":[{"image":[1,1]}]})");
    fresh.moveLandmark(MarkerSide::OLD, 0, photoPoint(2, 2), false);
    EXPECT_EQ(fresh.undoDepth(), 1u);  // nothing to join: a step of its own
    // The moved entry keeps its group.
    ReferencePhotoEditor groups;
    groups.addLandmark(MarkerSide::NEW, meshPoint(0, 0, 0, 7));
    // The new point carries group 0, yet the landmark stays in group 7: a move replaces the
    // position without pulling a landmark out of its group.
    groups.moveLandmark(MarkerSide::NEW, 0, meshPoint(1, 1, 1, 0));
    EXPECT_EQ(groups.points(MarkerSide::NEW)[0].group, 7);
}

TEST(ReferencePhotoEditor, TheUndoListHoldsTheLast256Steps) {
    ReferencePhotoEditor editor;
    // With a cap of 256, 300 additions push the oldest 44 steps out, so undoing as far as possible
    // stops at 300 - 256 = 44 landmarks and not at none.
    for (int i = 0; i < 300; ++i) editor.addLandmark(MarkerSide::OLD, photoPoint(float(i), 0));
    EXPECT_EQ(editor.undoDepth(), 256u);
    for (int i = 0; i < 256; ++i) ASSERT_TRUE(editor.undo());
    EXPECT_EQ(editor.count(MarkerSide::OLD), 44u);
    EXPECT_FALSE(editor.undo());
    EXPECT_TRUE(editor.redo());
    EXPECT_EQ(editor.count(MarkerSide::OLD), 45u);
}

TEST(ReferencePhotoEditor, StrokesAndMaskTouchUps) {
    ReferencePhotoEditor editor;
    // Both refusals happen before a step is made, as the revision of 0 below shows.
    EXPECT_EQ(errorOf([&] { editor.addStroke({{{1, 1}}}); }), "a flow arrow needs 2 points or more");
    EXPECT_EQ(errorOf([&] { editor.addMaskStroke({}, 3.0f); }), "a mask stroke needs a point");
    EXPECT_EQ(editor.revision(), 0u);
    // Two level arrows, at v 0 and v 20, leave a gap that the eraser positions below are chosen
    // for.
    EXPECT_EQ(editor.addStroke({{{0, 0}}, {{10, 0}}}), 0u);
    EXPECT_EQ(editor.addStroke({{{0, 20}}, {{10, 20}}}, false), 1u);
    EXPECT_EQ(editor.undoText(), "flow arrow");
    EXPECT_FALSE(editor.strokes()[1].directed);

    const uint64_t revision = editor.revision();
    // The point (5, 10) is 10 away from both arrows, well past the radius of 2. A call that erases
    // nothing must not add a step or change the revision.
    EXPECT_EQ(editor.eraseStrokes({{{5, 10}}}, 2.0f), 0u);  // misses both
    EXPECT_EQ(editor.eraseStrokes({}, 100.0f), 0u);
    EXPECT_EQ(editor.revision(), revision);
    // The point (5, 18) is exactly 2 from the arrow at v 20, so touching counts. The ends of that
    // arrow are more than 5 away, which shows that the distance is taken to the line between the
    // points.
    EXPECT_EQ(editor.eraseStrokes({{{5, 10}}, {{5, 18}}}, 2.0f), 1u);
    EXPECT_EQ(editor.undoText(), "erase flow arrows");
    ASSERT_EQ(editor.strokes().size(), 1u);
    EXPECT_EQ(editor.strokes()[0].points[0][1], 0.0f);

    // A radius below 0.5 is raised to 0.5.
    EXPECT_EQ(editor.addMaskStroke({{{5, 5}}}, 0.1f), 0u);
    EXPECT_EQ(editor.maskStrokes()[0].radius, 0.5f);
    EXPECT_EQ(editor.undoText(), "mask: hair");
    // A radius that is not a number also ends at the 0.5 floor, whereas an infinite one is refused
    // in the next test.
    editor.addMaskStroke({{{5, 5}}}, std::nanf(""), false);
    EXPECT_EQ(editor.maskStrokes()[1].radius, 0.5f);
    EXPECT_EQ(editor.undoText(), "mask: backdrop");

    // Two clears find something and add a step apiece. The third finds no landmarks, so the undo
    // text still names the mask strokes.
    const std::size_t depth = editor.undoDepth();
    editor.clearStrokes();
    editor.clearMaskStrokes();
    editor.clearLandmarks();  // nothing to clear: no step
    EXPECT_EQ(editor.undoDepth(), depth + 2);
    EXPECT_EQ(editor.undoText(), "clear mask strokes");
}

TEST(ReferencePhotoEditor, NonFiniteInputIsRefusedBeforeAnyStep) {
    ReferencePhotoEditor editor;
    editor.addLandmark(MarkerSide::OLD, photoPoint(1, 2));
    const float nan = std::nanf(""), inf = std::numeric_limits<float>::infinity();
    // The text, depth and revision saved here are compared after six refused calls, so a partial
    // change by one of them would show.
    const std::string before = editor.stateJson();
    const std::size_t depth = editor.undoDepth();
    const uint64_t revision = editor.revision();
    EXPECT_EQ(errorOf([&] { editor.addLandmark(MarkerSide::NEW, meshPoint(nan, 0, 0)); }),
              "a landmark is not a finite number");
    EXPECT_EQ(errorOf([&] { editor.moveLandmark(MarkerSide::OLD, 0, photoPoint(inf, 0)); }),
              "a landmark is not a finite number");
    EXPECT_EQ(errorOf([&] { editor.addStroke({{{0, 0}}, {{nan, 1}}}); }), "a flow arrow point is not a finite number");
    EXPECT_EQ(errorOf([&] { editor.addMaskStroke({{{inf, 0}}}, 2.0f); }), "a mask stroke point is not a finite number");
    EXPECT_EQ(errorOf([&] { editor.addMaskStroke({{{1, 0}}}, inf); }), "a mask stroke radius is not a finite number");
    // 1e39 is an ordinary double but lies above the largest float, about 3.4e38. The refusal comes
    // from the reader, so it carries the reader's prefix.
    EXPECT_EQ(errorOf([&] { editor.resetJson(R"({"landmarks":[{"image":[1e39,0]}]})"); }),
              "reference photo state: a number is beyond the float range");
    EXPECT_EQ(editor.stateJson(), before);
    EXPECT_EQ(editor.undoDepth(), depth);
    EXPECT_EQ(editor.revision(), revision);
    // What is stored always reads back.
    ReferencePhotoEditor copy;
    copy.resetJson(editor.stateJson());
    EXPECT_EQ(copy.stateJson(), before);
    // The largest float's shortest text lies just past it and rounds to it.
    copy.resetJson(R"({"landmarks":[{"image":[3.4028235e38,0]}]})");
    EXPECT_EQ(copy.points(MarkerSide::OLD).at(0).point.x, std::numeric_limits<float>::max());
}

TEST(ReferencePhotoEditorJson, WrittenTextIsPinned) {
    ReferencePhotoEditor editor;
    // Keys come out in alphabetical order because the JSON object sorts them, whatever order the
    // writer adds them in.
    EXPECT_EQ(editor.stateJson(), R"({"landmarks":[],"mask_strokes":[],"strokes":[]})");
    editor.addLandmark(MarkerSide::OLD, photoPoint(10, 20));
    editor.addLandmark(MarkerSide::OLD, photoPoint(30, 40));
    editor.addLandmark(MarkerSide::NEW, meshPoint(1, 2, 3, 4));
    // Two photo points against one mesh point give a second entry with a null mesh. The mesh
    // point's root and its group 4 do not appear in the text.
    EXPECT_EQ(editor.stateJson(),
              R"({"landmarks":[{"image":[10.0,20.0],"mesh":[1.0,2.0,3.0]},{"image":[30.0,40.0],"mesh":null}],)"
              R"("mask_strokes":[],"strokes":[]})");
    editor.addStroke({{{1, 2}}, {{3, 4}}}, false);
    // The sum is a float near 1.1. It is widened to double before writing, so the text shows the
    // float's real value, 1.100000023841858.
    editor.addMaskStroke({{{5, 6}}}, 0.1f + 1.0f);
    const std::string text = editor.stateJson();
    EXPECT_NE(text.find(R"("strokes":[{"directed":false,"points":[[1.0,2.0],[3.0,4.0]]}])"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("mask_strokes":[{"include":true,"points":[[5.0,6.0]],"radius":1.100000023841858}])"),
              std::string::npos)
        << text;

    // Back again: positions only, root face -1 and group 0.
    ReferencePhotoEditor back;
    // This landmark gives the editor a step and revision 1 before loading, so the checks can show
    // that a load drops the steps and moves the revision on to 2 without restarting it.
    back.addLandmark(MarkerSide::OLD, photoPoint(0, 0));
    back.resetJson(text);
    EXPECT_EQ(back.stateJson(), text);
    EXPECT_EQ(back.undoDepth(), 0u);
    EXPECT_FALSE(back.canRedo());
    EXPECT_EQ(back.revision(), 2u);
    EXPECT_EQ(back.points(MarkerSide::NEW)[0].root.face, -1);
    EXPECT_EQ(back.points(MarkerSide::NEW)[0].group, 0);
}

TEST(ReferencePhotoEditorJson, ReadingRules) {
    // Empty text is an empty state, but a single space is not: it reaches the parser and fails at
    // the end of this test.
    const EditorState empty = readEditorState("");
    EXPECT_TRUE(empty.sides[0].empty() && empty.strokes.empty());
    EXPECT_TRUE(readEditorState("{}").maskStrokes.empty());

    // The sides fill separately, so a missing half closes up. The first entry gives only a mesh
    // point and the second gives both, which puts photo (5, 6) at index 0 beside mesh (1, 2, 3).
    // The one-number image is dropped, and the 9 in the last is ignored.
    const EditorState sparse = readEditorState(
        R"({"landmarks":[{"image":null,"mesh":[1,2,3]},{"image":[5,6],"mesh":[4,5,6]},{"image":[5]},{"image":[7,8,9]}],)"
        R"("mask_strokes":[{"points":[[1,2]]},{"points":{"b":[3,4],"a":[1,true]},"radius":0.1,"include":false}]})");
    ASSERT_EQ(sparse.sides[0].size(), 2u);
    ASSERT_EQ(sparse.sides[1].size(), 2u);
    EXPECT_EQ(sparse.sides[0][0].point, Vec3f(5, 6, 0));
    EXPECT_EQ(sparse.sides[1][0].point, Vec3f(1, 2, 3));
    EXPECT_EQ(sparse.sides[0][1].point, Vec3f(7, 8, 0));
    // A stroke without a radius gets 8 and counts as hair.
    EXPECT_EQ(sparse.maskStrokes[0].radius, 8.0f);
    EXPECT_TRUE(sparse.maskStrokes[0].include);
    EXPECT_EQ(sparse.maskStrokes[1].radius, 0.1f);  // no floor when read
    // An object's members in key order; a boolean reads as 1.
    EXPECT_EQ(sparse.maskStrokes[1].points[0], (std::array<float, 2>{{1, 1}}));
    EXPECT_EQ(sparse.maskStrokes[1].points[1], (std::array<float, 2>{{3, 4}}));
    // One point is a flow arrow too when read.
    EXPECT_EQ(readEditorState(R"({"strokes":[{"points":[[1,2]]}]})").strokes[0].directed, true);

    // The messages are compared whole, so they also pin the JSON library's own wording behind the
    // prefix.
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"[]", "reference photo state: [json.exception.type_error.306] cannot use value() with array"},
        {R"({"landmarks":[3]})",
         "reference photo state: [json.exception.type_error.306] cannot use value() with number"},
        {R"({"strokes":[3]})", "reference photo state: [json.exception.type_error.304] cannot use at() with number"},
        {R"({"strokes":[{}]})", "reference photo state: [json.exception.out_of_range.403] key 'points' not found"},
        {R"({"strokes":[{"points":[[1]]}]})", "reference photo state: a stroke point is [u, v]"},
        {R"({"strokes":[{"points":[[1,"a"]]}]})",
         "reference photo state: [json.exception.type_error.302] type must be number, but is string"},
        {R"({"strokes":[{"points":[[1,2]],"directed":1}]})",
         "reference photo state: [json.exception.type_error.302] type must be boolean, but is number"},
    };
    for (const Case& c : cases) {
        try {
            readEditorState(c.text);
            // Reached only if the bad text was accepted.
            ADD_FAILURE() << c.text;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    try {
        readEditorState(" ");
        FAIL();
    } catch (const std::invalid_argument& e) {
        // Only the start is compared: rfind from position 0 returns 0 exactly when the message
        // begins with this text, and the parser's details after it may vary.
        EXPECT_EQ(std::string(e.what()).rfind("reference photo state: [json.exception.parse_error.101]", 0), 0u)
            << e.what();
    }
}

TEST(ReferencePhotoEditorJson, HostileNestingIsRefusedBeforeParsing) {
    // Builds an object with one member holding the given number of nested arrays, so the document
    // is one level deeper than depth.
    const auto nested = [](const char* member, std::size_t depth) {
        return std::string("{\"") + member + "\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
    };
    ReferencePhotoEditor editor;
    editor.addLandmark(MarkerSide::OLD, photoPoint(1, 2));
    const std::string before = editor.stateJson();
    // The reader copies these three members out one after another, so the depth check is tried
    // through each of them.
    for (const char* member : {"landmarks", "strokes", "mask_strokes"}) {
        EXPECT_EQ(errorOf([&] { editor.resetJson(nested(member, 300000)); }),
                  "reference photo state: the document nests deeper than 512 levels")
            << member;
        EXPECT_EQ(editor.stateJson(), before);
    }
    // The limit counts the document's own object: 511 arrays under it still read.
    EXPECT_EQ(errorOf([&] { readEditorState(nested("landmarks", 511)); }),
              "reference photo state: [json.exception.type_error.306] cannot use value() with array");
    // 512 arrays and the object around them make 513 levels, one too many. The case above has
    // exactly 512, passes the depth check and fails later, when a landmark turns out to be an
    // array.
    EXPECT_EQ(errorOf([&] { readEditorState(nested("landmarks", 512)); }),
              "reference photo state: the document nests deeper than 512 levels");
}

}  // namespace
}  // namespace quorvane

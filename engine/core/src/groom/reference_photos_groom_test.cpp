// A reference photo editor's text kept in a groom file comes back whole.

#include <quorvane/groom/groom_file.h>
#include <quorvane/photos/reference_photo_editor.h>

#include "groom_test_support.h"

#include <gtest/gtest.h>
#include <quorvane/platform/json.h>

namespace quorvane {
namespace {

// Each test gets a scratch folder from the fixture, so the groom file it writes stays out of the
// source tree.
class ReferencePhotosInGroomFile : public testing::ScratchFolder {};

TEST_F(ReferencePhotosInGroomFile, AnEditorsTextReadsBackIntoANewEditor) {
    ReferencePhotoEditor editor;
    editor.addLandmark(MarkerSide::OLD, MarkerPoint(Vec3f(10, 20, 0)));
    editor.addLandmark(MarkerSide::OLD, MarkerPoint(Vec3f(30, 40, 0)));
    editor.addLandmark(MarkerSide::NEW, MarkerPoint(Vec3f(1, 2, 3)));
    editor.addStroke({{{1.5f, 2}}, {{3, 4.25f}}}, false);
    editor.addMaskStroke({{{5, 6}}}, 0.1f + 2.0f, false);
    const std::string text = editor.stateJson();

    GroomFile file;
    // The field holds a JSON array with one element for each editor, so a lone editor's object is
    // wrapped in brackets.
    file.referencePhotos = "[" + text + "]";
    const std::string target = path("photos.groom");
    writeGroomFile(target, file);
    const GroomFile back = readGroomFile(target);
    const nlohmann::json photos = nlohmann::json::parse(back.referencePhotos);
    ASSERT_TRUE(photos.is_array());
    ASSERT_EQ(photos.size(), 1u);

    ReferencePhotoEditor reopened;
    reopened.resetJson(photos[0].dump());
    // Comparing the two editors' own text covers both sides' landmarks, the stroke and the mask
    // stroke at once.
    EXPECT_EQ(reopened.stateJson(), text);
    // Loading a state is no undoable step: five edits built it in the first editor, yet the new
    // one has none to take back.
    EXPECT_EQ(reopened.undoDepth(), 0u);
}

}  // namespace
}  // namespace quorvane

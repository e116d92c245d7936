#pragma once

// What an artist marks on one reference photo: landmarks paired by index
// with points on the scalp mesh (photo on the OLD side, mesh on the NEW
// side), flow arrows and mask touch-ups, with an undo stack. Pure state: it
// draws nothing and reads no image. Photo points are pixels from the
// top-left corner, u right and v down.

#include <quorvane/scalp/marker_editor.h>
#include <quorvane/photos/reference_views.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvane {

struct EditorState {
    MarkerLists sides;
    std::vector<HintStroke> strokes;
    std::vector<MaskStroke> maskStrokes;
};

struct EditorStep {
    EditorState state;
    std::string label;
};

// The state as compact JSON text, keys in ascending order.
std::string writeEditorState(const EditorState& state);
// A fresh state from the text (empty text: empty state). Every failure is
// std::invalid_argument "reference photo state: " and its cause.
EditorState readEditorState(const std::string& text);

// One user, one thread at a time. Every failure is raised before a step
// opens or a list changes.
class ReferencePhotoEditor {
public:
    static constexpr std::size_t kUndoLimit = 256;
    using Point = std::array<float, 2>;

    // Throws std::invalid_argument "a landmark is not a finite number".
    uint64_t addLandmark(MarkerSide side, const MarkerPoint& point);
    std::vector<std::size_t> removeLandmark(MarkerSide side, std::size_t index);
    // newStep false joins the last step (a drag undoes at once).
    void moveLandmark(MarkerSide side, std::size_t index, const MarkerPoint& point, bool newStep = true);
    void clearLandmarks();
    // Throws "a flow arrow needs 2 points or more", "a flow arrow point is not a finite number".
    std::size_t addStroke(const std::vector<Point>& points, bool directed = true);
    // The flow arrows within radius of the path are removed; how many went.
    std::size_t eraseStrokes(const std::vector<Point>& path, float radius);
    void clearStrokes();
    // Throws "a mask stroke needs a point", "a mask stroke point is not a
    // finite number", "a mask stroke radius is not a finite number"; a
    // radius below 0.5, or NaN, is 0.5.
    std::size_t addMaskStroke(const std::vector<Point>& points, float radius, bool include = true);
    void clearMaskStrokes();

    bool undo();
    bool redo();
    bool canUndo() const { return !undoSteps_.empty(); }
    bool canRedo() const { return !redoSteps_.empty(); }
    std::string undoText() const { return undoSteps_.empty() ? std::string() : undoSteps_.back().label; }
    std::string redoText() const { return redoSteps_.empty() ? std::string() : redoSteps_.back().label; }
    std::size_t undoDepth() const { return undoSteps_.size(); }
    uint64_t revision() const { return revision_; }

    std::vector<MarkerPoint> points(MarkerSide side) const { return state_.sides[side == MarkerSide::OLD ? 0 : 1]; }
    std::size_t count(MarkerSide side) const { return state_.sides[side == MarkerSide::OLD ? 0 : 1].size(); }
    bool matched(MarkerSide side, std::size_t index) const {
        return index < state_.sides[side == MarkerSide::OLD ? 1 : 0].size();
    }
    std::size_t pairCount() const;
    std::size_t pendingCount() const;
    std::string summary(const std::string& noneText = "No landmarks") const {
        return markerSummary(state_.sides, noneText);
    }
    const std::vector<HintStroke>& strokes() const { return state_.strokes; }
    const std::vector<MaskStroke>& maskStrokes() const { return state_.maskStrokes; }
    const EditorState& state() const { return state_; }

    std::string stateJson() const { return writeEditorState(state_); }
    // Replaces the state, empties the history; a failure changes nothing.
    void resetJson(const std::string& text);

private:
    void pushStep(const char* label);

    EditorState state_;
    std::vector<EditorStep> undoSteps_;  // oldest first
    std::vector<EditorStep> redoSteps_;  // redo restores the last
    uint64_t revision_ = 0;
};

}  // namespace quorvane

/*
 * Keeps the landmarks, flow arrows and mask strokes of one photo in a single state value, with
 * undo and redo made of whole copies of it. An edit checks its input, then calls pushStep, then
 * changes the state; this order matters, because the copy must show the state before the edit and
 * refused input must leave no step behind. Undo and redo move states between the two stacks. The
 * revision rises on edits, undo, redo and reset alike, so a changed number means the state may
 * have changed.
 */
#include <quorvane/photos/reference_photo_editor.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace quorvane {

namespace {

bool finitePoint(const Vec3f& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// Non-finite values cannot be written as JSON numbers, so they never enter.
void requireFinitePoints(const std::vector<ReferencePhotoEditor::Point>& points, const char* message) {
    for (const ReferencePhotoEditor::Point& p : points)
        if (!std::isfinite(p[0]) || !std::isfinite(p[1])) throw std::invalid_argument(message);
}

// The nearest point is clamped to the ends. For p = (13, 4) and a segment from (0, 0) to (10, 0),
// t is cut from 1.3 to 1 and the distance is 5. When a equals b, t stays 0 and the result is the
// distance to that point, which hit() uses for strokes of one point.
float distanceToSegment(const ReferencePhotoEditor::Point& p, const ReferencePhotoEditor::Point& a,
                        const ReferencePhotoEditor::Point& b) {
    const float dx = b[0] - a[0], dy = b[1] - a[1];
    const float dd = dx * dx + dy * dy;
    float t = 0.0f;
    if (dd > 0.0f) t = std::min(std::max(((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / dd, 0.0f), 1.0f);
    const float ex = p[0] - (a[0] + t * dx), ey = p[1] - (a[1] + t * dy);
    return std::sqrt(ex * ex + ey * ey);
}

// Measures the points of the path, not the lines between them, against the stroke's segments. A
// distance equal to the radius is a hit.
bool hit(const HintStroke& stroke, const std::vector<ReferencePhotoEditor::Point>& path, float radius) {
    if (stroke.points.empty()) return false;
    for (const ReferencePhotoEditor::Point& p : path) {
        if (stroke.points.size() == 1) {
            if (distanceToSegment(p, stroke.points[0], stroke.points[0]) <= radius) return true;
            continue;
        }
        for (std::size_t i = 1; i < stroke.points.size(); ++i)
            if (distanceToSegment(p, stroke.points[i - 1], stroke.points[i]) <= radius) return true;
    }
    return false;
}

}  // namespace

// Call this before touching state_, as it copies the state as it stands. Redo steps are dropped
// because they no longer follow from the new state, and the oldest undo step goes once the limit
// is passed.
void ReferencePhotoEditor::pushStep(const char* label) {
    undoSteps_.push_back({state_, label});
    if (undoSteps_.size() > kUndoLimit) undoSteps_.erase(undoSteps_.begin());
    redoSteps_.clear();
    ++revision_;
}

uint64_t ReferencePhotoEditor::addLandmark(MarkerSide side, const MarkerPoint& point) {
    if (!finitePoint(point.point)) throw std::invalid_argument("a landmark is not a finite number");
    pushStep("landmark");
    return appendMarker(state_.sides, side, point);
}

std::vector<std::size_t> ReferencePhotoEditor::removeLandmark(MarkerSide side, std::size_t index) {
    markerAt(state_.sides, side, index);
    pushStep("delete landmark");
    return removeMarkers(state_.sides, side, index);
}

void ReferencePhotoEditor::moveLandmark(MarkerSide side, std::size_t index, const MarkerPoint& point, bool newStep) {
    markerAt(state_.sides, side, index);
    if (!finitePoint(point.point)) throw std::invalid_argument("a landmark is not a finite number");
    // With newStep false a move joins the step before it, so a whole drag can be undone at once.
    // If there is no step to join, one is pushed anyway, or the move could not be undone.
    if (newStep || undoSteps_.empty()) {
        pushStep("move landmark");
    } else {
        // A joined move still changes the state, so the redo steps are as outdated as after a new
        // step.
        redoSteps_.clear();
        ++revision_;
    }
    setMarkerPoint(state_.sides, side, index, point);
}

void ReferencePhotoEditor::clearLandmarks() {
    // Clearing nothing adds no undo step and keeps the redo steps.
    if (state_.sides[0].empty() && state_.sides[1].empty()) return;
    pushStep("clear landmarks");
    assignMarkerLists(state_.sides, MarkerLists());
}

std::size_t ReferencePhotoEditor::addStroke(const std::vector<Point>& points, bool directed) {
    if (points.size() < 2) throw std::invalid_argument("a flow arrow needs 2 points or more");
    requireFinitePoints(points, "a flow arrow point is not a finite number");
    pushStep("flow arrow");
    state_.strokes.push_back({points, directed});
    // The index holds until strokes are erased or an undo, redo or reset replaces the list.
    return state_.strokes.size() - 1;
}

std::size_t ReferencePhotoEditor::eraseStrokes(const std::vector<Point>& path, float radius) {
    // Strokes are only marked in this pass, so a path that hits nothing returns without adding a
    // step.
    std::vector<uint8_t> doomed(state_.strokes.size(), 0);
    std::size_t count = 0;
    for (std::size_t i = 0; i < state_.strokes.size(); ++i)
        if (hit(state_.strokes[i], path, radius)) {
            doomed[i] = 1;
            ++count;
        }
    if (count == 0) return 0;
    // Must come before the strokes are moved out below, or the undo copy would hold emptied ones.
    pushStep("erase flow arrows");
    std::vector<HintStroke> kept;
    for (std::size_t i = 0; i < state_.strokes.size(); ++i)
        if (!doomed[i]) kept.push_back(std::move(state_.strokes[i]));
    state_.strokes = std::move(kept);
    return count;
}

void ReferencePhotoEditor::clearStrokes() {
    if (state_.strokes.empty()) return;
    pushStep("clear flow arrows");
    state_.strokes.clear();
}

std::size_t ReferencePhotoEditor::addMaskStroke(const std::vector<Point>& points, float radius, bool include) {
    if (points.empty()) throw std::invalid_argument("a mask stroke needs a point");
    requireFinitePoints(points, "a mask stroke point is not a finite number");
    if (std::isinf(radius)) throw std::invalid_argument("a mask stroke radius is not a finite number");
    pushStep(include ? "mask: hair" : "mask: backdrop");
    MaskStroke stroke;
    stroke.points = points;
    // Radii under 0.5 are raised to it, and NaN fails the comparison and becomes 0.5 too.
    stroke.radius = radius > 0.5f ? radius : 0.5f;
    stroke.include = include;
    state_.maskStrokes.push_back(std::move(stroke));
    return state_.maskStrokes.size() - 1;
}

void ReferencePhotoEditor::clearMaskStrokes() {
    if (state_.maskStrokes.empty()) return;
    pushStep("clear mask strokes");
    state_.maskStrokes.clear();
}

bool ReferencePhotoEditor::undo() {
    if (undoSteps_.empty()) return false;
    EditorStep step = std::move(undoSteps_.back());
    undoSteps_.pop_back();
    // The label travels with the step, so the same edit keeps its name on either stack.
    redoSteps_.push_back({std::move(state_), step.label});
    state_ = std::move(step.state);
    ++revision_;
    return true;
}

bool ReferencePhotoEditor::redo() {
    if (redoSteps_.empty()) return false;
    EditorStep step = std::move(redoSteps_.back());
    redoSteps_.pop_back();
    // Pushed directly, because pushStep would clear the redo steps that are left. The undo limit
    // still holds, since each redo step was taken off the undo stack earlier.
    undoSteps_.push_back({std::move(state_), step.label});
    state_ = std::move(step.state);
    ++revision_;
    return true;
}

std::size_t ReferencePhotoEditor::pairCount() const { return std::min(state_.sides[0].size(), state_.sides[1].size()); }

std::size_t ReferencePhotoEditor::pendingCount() const {
    const std::size_t a = state_.sides[0].size(), b = state_.sides[1].size();
    // Subtracts the smaller from the larger, as an unsigned difference would wrap below zero: 3
    // and 5 markers give 2.
    return a > b ? a - b : b - a;
}

void ReferencePhotoEditor::resetJson(const std::string& text) {
    // Read into a separate value first, so that an exception while reading leaves the state and
    // its history as they were.
    EditorState fresh = readEditorState(text);
    state_ = std::move(fresh);
    undoSteps_.clear();
    redoSteps_.clear();
    ++revision_;
}

}  // namespace quorvane

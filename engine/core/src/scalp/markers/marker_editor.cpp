/*
 * Keeps two lists of surface markers, one for each side of a transfer, and edits them with undo
 * and redo. Markers pair up by position: entry i on one side belongs to entry i on the other, and
 * the surplus of the longer list is unmatched. The free functions do the list work, while
 * TransferMarkerEditor wraps them and calls newStep before a change, so the snapshot holds the
 * state from before it. At the end come the helpers that place markers on a mesh by ray, nearest
 * point or mirroring.
 */
#include <quorvane/scalp/marker_editor.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <algorithm>
#include <stdexcept>

namespace quorvane {

namespace {

size_t sideSlot(MarkerSide side) { return side == MarkerSide::OLD ? 0 : 1; }

}  // namespace

uint64_t appendMarker(MarkerLists& lists, MarkerSide side, const MarkerPoint& point) {
    std::vector<MarkerPoint>& list = lists[sideSlot(side)];
    list.push_back(point);
    return uint64_t(list.size() - 1);
}

const MarkerPoint& markerAt(const MarkerLists& lists, MarkerSide side, size_t index) {
    const std::vector<MarkerPoint>& list = lists[sideSlot(side)];
    // Indices count from 0 but the message counts from 1, so index 2 is reported as marker point
    // 3.
    if (index >= list.size()) throw std::out_of_range("no marker point " + std::to_string(index + 1) + " on that side");
    return list[index];
}

void setMarkerPoint(MarkerLists& lists, MarkerSide side, size_t index, const MarkerPoint& point) {
    // Called only for its bounds check, which throws before anything is written. The marker's
    // group stays as it was.
    markerAt(lists, side, index);
    MarkerPoint& target = lists[sideSlot(side)][index];
    target.root = point.root;
    target.point = point.point;
}

// Group 0 means ungrouped, so such a marker goes alone; otherwise all markers of the group on this
// side go with it. The indices come out ascending, which removeMarkers depends on.
std::vector<size_t> markerRemovalSet(const MarkerLists& lists, MarkerSide side, size_t index) {
    const int32_t group = markerAt(lists, side, index).group;
    const std::vector<MarkerPoint>& list = lists[sideSlot(side)];
    std::vector<size_t> out;
    for (size_t i = 0; i < list.size(); ++i)
        if (i == index || (group != 0 && list[i].group == group)) out.push_back(i);
    return out;
}

std::vector<size_t> removeMarkers(MarkerLists& lists, MarkerSide side, size_t index) {
    const std::vector<size_t> doomed = markerRemovalSet(lists, side, index);
    // Highest first, so the lower indices stay valid; the partner on the other
    // side goes too when it exists.
    for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) {
        // Erasing the same index on both sides keeps the remaining pairs aligned. For indices 1
        // and 3, entry 3 goes first, so entry 1 has not shifted when its turn comes.
        for (std::vector<MarkerPoint>& list : lists)
            if (*it < list.size()) list.erase(list.begin() + static_cast<std::ptrdiff_t>(*it));
    }
    return doomed;
}

void assignMarkerLists(MarkerLists& lists, MarkerLists&& other) {
    lists[0] = std::move(other[0]);
    lists[1] = std::move(other[1]);
}

std::string markerSummary(const MarkerLists& lists, const std::string& noneText) {
    const size_t a = lists[0].size(), b = lists[1].size();
    // Lists of 3 and 5 markers read "3 pairs, 2 unmatched".
    const size_t p = std::min(a, b), u = a > b ? a - b : b - a;
    if (p == 0 && u == 0) return noneText;
    std::string text = std::to_string(p) + (p == 1 ? " pair" : " pairs");
    if (u > 0) text += ", " + std::to_string(u) + " unmatched";
    return text;
}

// Must run before the lists change, since it saves them as they are. Past kUndoLimit the oldest
// snapshot is dropped, and a new change makes the redo states invalid.
void TransferMarkerEditor::newStep() {
    undoStack_.push_back(lists_);
    if (undoStack_.size() > kUndoLimit) undoStack_.erase(undoStack_.begin());
    redoStack_.clear();
    ++revision_;
}

size_t TransferMarkerEditor::add(MarkerSide side, const MarkerPoint& point) {
    newStep();
    return addWithoutStep(side, point);
}

// Adds a marker and its mirror image as one undo step and returns the index of the first. Both
// share a group number, so that removing one later removes the other as well.
size_t TransferMarkerEditor::addMirrored(MarkerSide side, const MarkerPoint& point, const MarkerPoint& mirror,
                                         float mergeDistance) {
    const float d = (point.point - mirror.point).length();
    newStep();
    // A point on the symmetry plane is its own mirror: added once, ungrouped.
    if (mergeDistance >= d) return addWithoutStep(side, point);
    const int32_t group = static_cast<int32_t>(nextGroup_++);
    return addGroupWithoutStep(side, point, mirror, group);
}

std::vector<size_t> TransferMarkerEditor::remove(MarkerSide side, size_t index) {
    // Checked before newStep, so a bad index throws without leaving an undo step that changes
    // nothing.
    markerAt(lists_, side, index);
    newStep();
    return removeWithoutStep(side, index);
}

void TransferMarkerEditor::move(MarkerSide side, size_t index, const MarkerPoint& point, bool startStep) {
    markerAt(lists_, side, index);
    // During a drag, the first call can start a step and later calls pass false, so one undo takes
    // back the whole drag. With no snapshot to return to, a step is started anyway.
    if (startStep || undoStack_.empty()) {
        newStep();
    } else {
        redoStack_.clear();
        ++revision_;
    }
    setMarkerPoint(lists_, side, index, point);
}

void TransferMarkerEditor::setPairs(const std::vector<TransferMarker>& pairs) {
    newStep();
    fillFromPairs(pairs);
}

void TransferMarkerEditor::clear() {
    // Clearing empty lists records no step, so undo never seems to do nothing because of it.
    if (lists_[0].empty() && lists_[1].empty()) return;
    newStep();
    assignMarkerLists(lists_, MarkerLists());
}

bool TransferMarkerEditor::undo() {
    if (undoStack_.empty()) return false;
    // The current state goes to the other stack before it is replaced; redo does the same in
    // reverse, so the two can alternate without loss.
    redoStack_.push_back(lists_);
    lists_ = std::move(undoStack_.back());
    undoStack_.pop_back();
    ++revision_;
    return true;
}

bool TransferMarkerEditor::redo() {
    if (redoStack_.empty()) return false;
    undoStack_.push_back(lists_);
    lists_ = std::move(redoStack_.back());
    redoStack_.pop_back();
    ++revision_;
    return true;
}

// Unlike setPairs this cannot be undone, as both stacks are emptied. The revision still moves on
// instead of restarting, so the new content is seen as a change.
void TransferMarkerEditor::reset(const std::vector<TransferMarker>& pairs) {
    fillFromPairs(pairs);
    undoStack_.clear();
    redoStack_.clear();
    ++revision_;
}

// Pairs carry no group, so a mirrored couple loaded this way becomes two independent markers.
void TransferMarkerEditor::fillFromPairs(const std::vector<TransferMarker>& pairs) {
    lists_[0].clear();
    lists_[1].clear();
    for (const TransferMarker& m : pairs) {
        lists_[0].emplace_back(m.oldRoot, m.oldPoint, 0);
        lists_[1].emplace_back(m.newRoot, m.newPoint, 0);
    }
}

size_t TransferMarkerEditor::addWithoutStep(MarkerSide side, const MarkerPoint& point) {
    // Single markers here are never grouped.
    return size_t(appendMarker(lists_, side, MarkerPoint(point.root, point.point, 0)));
}

size_t TransferMarkerEditor::addGroupWithoutStep(MarkerSide side, const MarkerPoint& first, const MarkerPoint& second,
                                                 int32_t group) {
    std::vector<MarkerPoint>& list = lists_[slot(side)];
    list.emplace_back(first.root, first.point, group);
    list.emplace_back(second.root, second.point, group);
    // The index of the first of the two; the second follows directly after it.
    return list.size() - 2;
}

// Writes the point only: no undo step is recorded and the revision stays the same.
void TransferMarkerEditor::setPoint(MarkerSide side, size_t index, const MarkerPoint& point) {
    setMarkerPoint(lists_, side, index, point);
}

std::vector<size_t> TransferMarkerEditor::removeWithoutStep(MarkerSide side, size_t index) {
    return removeMarkers(lists_, side, index);
}

const MarkerPoint& TransferMarkerEditor::point(MarkerSide side, size_t index) const {
    return markerAt(lists_, side, index);
}

std::vector<size_t> TransferMarkerEditor::removalSet(MarkerSide side, size_t index) const {
    return markerRemovalSet(lists_, side, index);
}

size_t TransferMarkerEditor::pairCount() const { return std::min(lists_[0].size(), lists_[1].size()); }

size_t TransferMarkerEditor::pendingCount() const {
    const size_t a = lists_[0].size(), b = lists_[1].size();
    return a > b ? a - b : b - a;
}

// Only complete pairs are returned; unmatched markers at the end of the longer list are left out,
// and groups are not passed on.
std::vector<TransferMarker> TransferMarkerEditor::pairs() const {
    std::vector<TransferMarker> out(pairCount());
    for (size_t i = 0; i < out.size(); ++i) {
        out[i].oldRoot = lists_[0][i].root;
        out[i].oldPoint = lists_[0][i].point;
        out[i].newRoot = lists_[1][i].root;
        out[i].newPoint = lists_[1][i].point;
    }
    return out;
}

std::string TransferMarkerEditor::summary(const std::string& emptyText) const {
    return markerSummary(lists_, emptyText);
}

// Returns an empty string when the method needs no markers or has enough. With 2 pairs, the warp
// method gives "Markers: warp needs 4 or more pairs (2 placed)".
std::string markerRequirement(TransferMethod method, size_t pairCount) {
    const char* name = nullptr;
    size_t needed = 0;
    if (method == TransferMethod::markersAlign) {
        name = "Markers: align";
        needed = 3;
    } else if (method == TransferMethod::markersWarp) {
        name = "Markers: warp";
        needed = 4;
    }
    if (!name || pairCount >= needed) return std::string();
    return std::string(name) + " needs " + std::to_string(needed) + " or more pairs (" + std::to_string(pairCount) +
           " placed)";
}

// Reflects across the plane x = planeX: with the plane at 1, x = 3 becomes 1 + 1 - 3 = -1.
Vec3f mirrorX(const Vec3f& point, float planeX) { return Vec3f(planeX + planeX - point.x, point.y, point.z); }

// No marker results from an empty mesh or a ray that misses. A hit is ungrouped; grouping happens
// when it is added with its mirror.
std::optional<MarkerPoint> pickMarkerPoint(const ScalpMesh& mesh, const Vec3f& origin, const Vec3f& direction) {
    if (mesh.triangles.empty()) return std::nullopt;
    SurfacePoint hit;
    if (!mesh.intersectRay(origin, direction, &hit)) return std::nullopt;
    return MarkerPoint(hit.root, hit.position, 0);
}

std::optional<MarkerPoint> snapMarkerPoint(const ScalpMesh& mesh, const Vec3f& position) {
    if (mesh.triangles.empty()) return std::nullopt;
    const SurfacePoint found = mesh.closestPoint(position);
    // A negative face means that no surface point was found, so there is nothing to attach a
    // marker to.
    if (found.root.face < 0) return std::nullopt;
    return MarkerPoint(found.root, found.position, 0);
}

}  // namespace quorvane

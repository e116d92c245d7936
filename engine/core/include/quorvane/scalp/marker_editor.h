#pragma once

// What the artist clicked to transfer a groom by markers: two lists of points,
// one per scalp, paired by index, with symmetry groups and undo.

#include <quorvane/foundation/strand_root.h>
#include <quorvane/scalp/transfer.h>
#include <quorvane/scalp/transfer_markers.h>
#include <quorvane/foundation/vec.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvane {

class ScalpMesh;

// Any value other than 0 selects the new list.
enum class MarkerSide : int32_t { OLD = 0, NEW = 1 };

struct MarkerPoint {
    StrandRoot root;  // face -1 for a position only
    Vec3f point;
    int32_t group = 0;  // nonzero: added together with its mirror, which bears the same group

    MarkerPoint() = default;
    explicit MarkerPoint(const Vec3f& position) : point(position) {}
    MarkerPoint(const StrandRoot& rootIn, const Vec3f& position, int32_t groupIn = 0)
        : root(rootIn), point(position), group(groupIn) {}
};

// Two marker lists indexed by MarkerSide, paired by index. The operations
// below are shared by every editor of such lists.
using MarkerLists = std::array<std::vector<MarkerPoint>, 2>;

// Appends the point unchanged; its index.
uint64_t appendMarker(MarkerLists& lists, MarkerSide side, const MarkerPoint& point);
// Throws std::out_of_range "no marker point N on that side" (N = index + 1).
const MarkerPoint& markerAt(const MarkerLists& lists, MarkerSide side, size_t index);
// The root and position become the point's; the entry keeps its group.
void setMarkerPoint(MarkerLists& lists, MarkerSide side, size_t index, const MarkerPoint& point);
// Ascending: the index and every entry of the side sharing its nonzero group.
std::vector<size_t> markerRemovalSet(const MarkerLists& lists, MarkerSide side, size_t index);
// Erases the removal set from both lists, highest first; the set.
std::vector<size_t> removeMarkers(MarkerLists& lists, MarkerSide side, size_t index);
void assignMarkerLists(MarkerLists& lists, MarkerLists&& other);
// "3 pairs", "1 pair", "6 pairs, 1 unmatched"; noneText when both are empty.
std::string markerSummary(const MarkerLists& lists, const std::string& noneText);

// A plain value owned by one user and edited from one thread. Index errors
// throw std::out_of_range before anything changes.
class TransferMarkerEditor {
public:
    using Lists = MarkerLists;
    static constexpr size_t kUndoLimit = 256;

    TransferMarkerEditor() = default;
    explicit TransferMarkerEditor(const std::vector<TransferMarker>& pairs) { reset(pairs); }

    // Edits that record an undo step.
    size_t add(MarkerSide side, const MarkerPoint& point);
    size_t addMirrored(MarkerSide side, const MarkerPoint& point, const MarkerPoint& mirror,
                       float mergeDistance = 0.0f);
    std::vector<size_t> remove(MarkerSide side, size_t index);
    // With newStep false (and something to undo) the move joins the last step,
    // so a drag of many moves undoes at once.
    void move(MarkerSide side, size_t index, const MarkerPoint& point, bool newStep = true);
    void setPairs(const std::vector<TransferMarker>& pairs);
    void clear();
    bool undo();
    bool redo();

    // Edits without an undo step.
    void reset(const std::vector<TransferMarker>& pairs);
    size_t addWithoutStep(MarkerSide side, const MarkerPoint& point);
    size_t addGroupWithoutStep(MarkerSide side, const MarkerPoint& first, const MarkerPoint& second, int32_t group);
    void setPoint(MarkerSide side, size_t index, const MarkerPoint& point);
    std::vector<size_t> removeWithoutStep(MarkerSide side, size_t index);
    void newStep();

    const std::vector<MarkerPoint>& points(MarkerSide side) const { return lists_[slot(side)]; }
    size_t count(MarkerSide side) const { return points(side).size(); }
    const MarkerPoint& point(MarkerSide side, size_t index) const;
    std::vector<size_t> removalSet(MarkerSide side, size_t index) const;
    bool matched(MarkerSide side, size_t index) const { return index < lists_[1 - slot(side)].size(); }
    bool canUndo() const { return !undoStack_.empty(); }
    bool canRedo() const { return !redoStack_.empty(); }
    uint64_t revision() const { return revision_; }
    size_t pairCount() const;
    size_t pendingCount() const;
    std::vector<TransferMarker> pairs() const;
    // "3 pairs", "1 pair", "6 pairs, 1 unmatched"; `emptyText` when both lists are empty.
    std::string summary(const std::string& emptyText) const;

private:
    static size_t slot(MarkerSide side) { return side == MarkerSide::OLD ? 0 : 1; }
    void fillFromPairs(const std::vector<TransferMarker>& pairs);

    Lists lists_;
    std::vector<Lists> undoStack_;  // oldest first
    std::vector<Lists> redoStack_;  // most recently undone last
    uint32_t nextGroup_ = 1;
    uint64_t revision_ = 0;
};

// Why a method cannot run with that many pairs ("Markers: warp needs 4 or more
// pairs (2 placed)"), or the empty text.
std::string markerRequirement(TransferMethod method, size_t pairCount);

// The point reflected in the plane x = planeX, in 32-bit floats.
Vec3f mirrorX(const Vec3f& point, float planeX = 0.0f);

// The ray's nearest hit on the mesh as a marker point, or nothing.
std::optional<MarkerPoint> pickMarkerPoint(const ScalpMesh& mesh, const Vec3f& origin, const Vec3f& direction);
// The mesh's closest surface point to a position as a marker point, or nothing.
std::optional<MarkerPoint> snapMarkerPoint(const ScalpMesh& mesh, const Vec3f& position);

}  // namespace quorvane

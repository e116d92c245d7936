#pragma once

// Which guides the artist means on screen: the guides in a lasso, the one
// nearest a click, the guide point under the cursor, and how a pick changes
// the selection or mirrors it.

#include <quorvane/tools/scalp_visibility.h>
#include <quorvane/foundation/vec.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {

class GuideHierarchy;
struct HierarchyGuide;
struct ToolView;
struct ViewProjection;

enum class SelectionMode : int32_t { Replace = 0, Add = 1, Toggle = 2, Deselect = 3 };

struct GuidePick {
    const HierarchyGuide* guide = nullptr;
    Vec3f point;
};

using ScreenPoint = std::pair<float, float>;

// Even-odd rule; points on an edge may fall either way.
bool pointInPolygon(const ScreenPoint& pixel, const std::vector<ScreenPoint>& polygon);

// Candidates with a projected point (or root) inside the polygon, in order.
std::vector<uint64_t> guidesInLasso(const GuideHierarchy& hierarchy, const std::vector<uint64_t>& candidates,
                                    const Projector& projector, const std::vector<ScreenPoint>& polygon,
                                    bool rootsOnly);

// A click (under 3 points or a spread of at most 3 pixels) picks the guide
// nearest within the click distance; a lasso picks the guides inside it,
// prefiltered by screen rectangles when a projection is given.
std::vector<uint64_t> pickGuides(const GuideHierarchy& hierarchy, const std::vector<uint64_t>& candidates,
                                 const Projector& projector, const std::vector<ScreenPoint>& screenPoints,
                                 bool rootsOnly, float clickPixels, const ViewProjection* projection);
// The scripts' form: the view's whole-pixel projector, click distance 12.
// Throws std::invalid_argument "the view has no matrix".
std::vector<uint64_t> pickGuides(const GuideHierarchy& hierarchy, const std::vector<uint64_t>& candidates,
                                 const ToolView& view, const std::vector<ScreenPoint>& screenPoints,
                                 float clickPixels = 12.0f);

// The guide point nearest (x, y) within the radius; between points about
// equally close on screen the nearer to the camera wins.
bool pickGuidePoint(const GuideHierarchy& hierarchy, const ToolView& view, float x, float y, float radius,
                    const Vec3f& eye, const Vec3f& direction, const ScalpVisibility* visibility, GuidePick& pick);

// Throws std::invalid_argument "a selection mode is replace, add, toggle or
// deselect, not <text>".
SelectionMode parseSelectionMode(const std::string& text);
std::vector<uint64_t> combineSelection(const std::vector<uint64_t>& current, const std::vector<uint64_t>& picked,
                                       SelectionMode mode);

// The guides of the same groups whose roots lie within the tolerance of the
// selected roots mirrored across coordinate `axis` = centre.
std::vector<uint64_t> mirrorSelection(const GuideHierarchy& hierarchy, const std::vector<uint64_t>& selected,
                                      int32_t axis, float centre, float tolerance);

}  // namespace quorvane

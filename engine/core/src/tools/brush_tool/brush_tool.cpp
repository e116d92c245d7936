/*
 * Drives a brush stroke from pointer input and finds the guide lines a hovering brush would touch.
 * Input arrives either as press, drag and release, or as a whole path handed to stroke(); both
 * begin a stroke, apply a dab per point and finish it. Shift can swap the brush to smoothing for
 * one stroke, so the chosen mode is saved before the swap and put back once the stroke has ended.
 * An open stroke stays tied to the host in strokeHost_, and hovering keeps its candidates, screen
 * index and refined lines in hoverCache_ between calls.
 */
#include <quorvane/tools/brush_tool.h>

#include <quorvane/session/flow.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/tools/guide_picking.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/session/parts.h>
#include <quorvane/foundation/polyline.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/tools/scalp_visibility.h>
#include <quorvane/tools/stroke_host.h>
#include <quorvane/scalp/subdivision.h>
#include <quorvane/paint/texture_paint.h>
#include <quorvane/paint/texture_preview.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace quorvane {

// With a plan, sets are converted between the cage and the refined scalp; without one both share a
// layout and the set is returned unchanged.
PartSet StrokeScalp::partsOntoScalp(const PartSet& parts) const { return plan ? parts.toRefined(*plan) : parts; }
PartSet StrokeScalp::partsOntoCage(const PartSet& parts) const { return plan ? parts.toCage(*plan) : parts; }
// Unlike parts, flow also needs both meshes, so cage and scalp must be set whenever plan is. The
// return trip passes them in the opposite order.
FlowSet StrokeScalp::flowOntoScalp(const FlowSet& flow) const {
    return plan ? flow.toRefined(*plan, *cage, *scalp) : flow;
}
FlowSet StrokeScalp::flowOntoCage(const FlowSet& flow) const { return plan ? flow.toCage(*plan, *scalp, *cage) : flow; }

namespace {

// Pressure scales the brush's strength: within [0, 1]; a value that is not
// a number counts as full pressure.
float strokePressure(float pressure) {
    // The clamp alone would let NaN through, because each comparison with it is false and std::max
    // and std::min then return their first argument.
    if (std::isnan(pressure)) return 1.0f;
    return std::min(std::max(pressure, 0.0f), 1.0f);
}

}  // namespace

// Uses the steady clock, so intervals between readings stay valid when the system time is changed.
BrushTool::BrushTool() {
    clock_ = [] {
        return static_cast<int64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
    };
}

BrushTool::~BrushTool() = default;

// Reports the mode the user chose, even while Shift has swapped it. The saved mode is put into a
// copy, so the running stroke's settings are not disturbed.
std::string BrushTool::modeName() const {
    if (!modeSwapped_) return settings.brushModeName();
    BrushToolSettings chosen = settings;
    chosen.brush.mode = static_cast<BrushMode>(savedMode_);
    chosen.brush.smooth_sections = false;
    return chosen.brushModeName();
}

// ShapeTube keeps its mode and smooths through a flag; other modes are replaced by Smooth. The old
// mode is overwritten, so callers must save it first.
void BrushTool::swapToSmoothing() {
    if (settings.brush.mode == BrushMode::ShapeTube)
        settings.brush.smooth_sections = true;
    else
        settings.brush.mode = BrushMode::Smooth;
}

// Undoes swapToSmoothing() for the press and drag path by clearing the flag along with restoring
// the mode. stroke() keeps its own copy of both instead.
void BrushTool::restoreMode(int32_t mode) {
    settings.brush.mode = static_cast<BrushMode>(mode);
    settings.brush.smooth_sections = false;
}

void BrushTool::press(StrokeHost& host, const ToolView& view, float x, float y, float pressure, int flags) {
    pressure_ = strokePressure(pressure);
    ctrl_ = (flags & kCtrl) != 0;
    if (stroking_) {
        // A press while stroking ends the old stroke first, on the host it
        // began on (which must outlive the open stroke), so its work is one
        // edit there rather than lost.
        finishStroke(*strokeHost_, view);
        // The mode goes back only after the old stroke has finished, so that stroke ends in the
        // mode it ran in.
        if (modeSwapped_) {
            modeSwapped_ = false;
            restoreMode(savedMode_);
        }
    }
    pressWaiting_ = false;
    if (!(flags & kShift)) {
        beginStroke(host, view, x, y);
        return;
    }
    if (settings.shiftSelects()) return;
    // Shift turns a brush's drag into smoothing; the Place, Draw, Part and
    // Flow tools have nothing to smooth, so their Shift press only waits
    // for its release and leaves nothing.
    pressWaiting_ = true;
    waitingBegins_ = settings.kind == BrushToolKind::Brush;
    // A smoothing stroke starts from this point, not from where the drag later passes the
    // threshold.
    pressX_ = x;
    pressY_ = y;
}

// The host passed in matters only when a waiting press turns into a stroke; an open stroke
// continues on strokeHost_.
void BrushTool::drag(StrokeHost& host, const ToolView& view, float x, float y, float pressure) {
    pressure_ = strokePressure(pressure);
    if (pressWaiting_) {
        if (!waitingBegins_) return;
        const double dx = static_cast<double>(x) - pressX_, dy = static_cast<double>(y) - pressY_;
        // The pointer must move more than 4 from the press: from (10, 10), a drag to (13, 12) is
        // about 3.6 and keeps waiting, while (13, 14) is 5 and begins. Written as a negated test
        // so that a NaN distance also keeps waiting.
        if (!(static_cast<float>(std::sqrt(dx * dx + dy * dy)) > 4.0f)) return;
        // Must come before swapToSmoothing(), which overwrites the mode.
        savedMode_ = static_cast<int32_t>(settings.brush.mode);
        pressWaiting_ = false;
        modeSwapped_ = true;
        swapToSmoothing();
        // On failure the mode is put back at once. The press no longer waits, so later drags do
        // nothing until another press.
        if (!beginStroke(host, view, pressX_, pressY_)) {
            restoreMode(savedMode_);
            modeSwapped_ = false;
        }
    }
    // Also runs for the drag that just began the stroke, carrying it from the press point to the
    // current position in the same call.
    if (stroking_) continueStroke(*strokeHost_, view, x, y, pressure);
}

// Begins at once, with no Shift handling or waiting, after closing any open stroke and undoing its
// mode swap. Returns whether the new stroke began.
bool BrushTool::startStroke(StrokeHost& host, const ToolView& view, float x, float y, float pressure, bool ctrl) {
    pressure_ = strokePressure(pressure);
    ctrl_ = ctrl;
    pressWaiting_ = false;
    if (stroking_) finishStroke(*strokeHost_, view);
    if (modeSwapped_) {
        modeSwapped_ = false;
        restoreMode(savedMode_);
    }
    return beginStroke(host, view, x, y);
}

void BrushTool::continueStroke(StrokeHost& host, const ToolView& view, float x, float y, float pressure) {
    pressure_ = strokePressure(pressure);
    if (!stroking_) return;
    // changed_ accumulates over the stroke, so it is cleared to see what this dab alone does and
    // then merged back. If an earlier dab changed something and this one does not, changed_
    // returns to true but previews are refreshed only if stepChanged_ was set.
    const bool before = changed_;
    changed_ = false;
    stepChanged_ = false;
    dab(host, view, x, y, !anchored_);
    const bool dabChanged = changed_;
    changed_ = changed_ || before;
    if (dabChanged || stepChanged_) showPreviews(host);
}

// The stroke ends on the host it began on, whichever host the release names.
bool BrushTool::release(StrokeHost&, const ToolView& view) {
    // The press never became a stroke, so there is nothing to finish and no mode to restore.
    if (pressWaiting_) {
        pressWaiting_ = false;
        return false;
    }
    const bool wasStroking = stroking_;
    if (stroking_) finishStroke(*strokeHost_, view);
    if (modeSwapped_) {
        modeSwapped_ = false;
        restoreMode(savedMode_);
    }
    return wasStroking;
}

// Runs a complete stroke in one call and returns whether it changed anything. The first point
// begins the stroke; afterStep runs after each later point, so a path of one point never calls it.
bool BrushTool::stroke(StrokeHost& host, const ToolView& view, const std::vector<std::pair<float, float>>& points,
                       float pressure, int flags, const std::function<void()>& afterStep) {
    pressure_ = strokePressure(pressure);
    ctrl_ = (flags & kCtrl) != 0;
    if (stroking_) finishStroke(*strokeHost_, view);
    const int32_t remembered = static_cast<int32_t>(settings.brush.mode);
    const bool smoothSections = settings.brush.smooth_sections;
    if ((flags & kShift) && settings.kind == BrushToolKind::Brush) {
        if (settings.shiftSelects()) return false;
        swapToSmoothing();
    }
    // Both settings are restored as they were on entry, whether the stroke fails to begin or runs
    // to its end.
    auto restore = [&] {
        settings.brush.mode = static_cast<BrushMode>(remembered);
        settings.brush.smooth_sections = smoothSections;
    };
    if (points.empty() || !beginStroke(host, view, points[0].first, points[0].second)) {
        restore();
        return false;
    }
    for (size_t i = 1; i < points.size(); ++i) {
        continueStroke(host, view, points[i].first, points[i].second, pressure);
        if (afterStep) afterStep();
    }
    if (painting_) placeDeferredAlpha(host, view);
    // The Part and Flow tools commit their line only as the stroke ends, and
    // the paint's own flag goes with its commit: ask before and after.
    const bool changedBefore = changed();
    finishStroke(host, view);
    restore();
    return changedBefore || changed();
}

// Sets the brush's level and group from the guide under the pointer. Returns -2, leaving the
// settings untouched, when there is no groom, hierarchy, ray or guide to pick.
int32_t BrushTool::pickLevel(StrokeHost& host, const ToolView& view, float x, float y) {
    if (!host.hasGroom()) return -2;
    const std::shared_ptr<const GuideHierarchy> hierarchy = host.hierarchy();
    if (!hierarchy) return -2;
    Vec3f origin, direction;
    if (!view.ray(x, y, origin, direction)) return -2;
    // The pick radius follows the brush within limits: a brush of 3 searches 8, one of 200
    // searches 60.
    const float radius = std::min(std::max(settings.screen_radius, 8.0f), 60.0f);
    GuidePick pick;
    if (!pickGuidePoint(*hierarchy, view, x, y, radius, origin, direction, nullptr, pick)) return -2;
    const int32_t level = hierarchy->groupDepth(pick.guide->group);
    settings.brush.level = level;
    const GuideGroup* group = hierarchy->group(pick.guide->group);
    // The name is kept only if the hierarchy can find it again; otherwise it is emptied, and
    // passesFilter() then goes by level.
    settings.brush.group = group && hierarchy->findGroup(group->name) >= 0 ? group->name : std::string();
    return level;
}

namespace {

constexpr size_t kMaxHoverLines = 4000;

// Hidden groups are rejected first, then a group name takes precedence over the level, and a
// negative level accepts what remains. A guide without a group fails any named group but passes a
// negative level.
bool passesFilter(const GuideHierarchy& hierarchy, const HierarchyGuide& guide, int32_t level, const std::string& group,
                  const std::set<std::string>& hidden) {
    const GuideGroup* own = hierarchy.group(guide.group);
    if (own && hidden.count(own->name)) return false;
    if (!group.empty()) return own && own->name == group;
    if (level < 0) return true;
    return hierarchy.groupDepth(guide.group) == level;
}

std::vector<Vec3f> refinedLine(const std::vector<Vec3f>& points, int32_t smoothing) {
    return refinePolyline(points.data(), points.size(), smoothing);
}

// Looks at the guide's own points before refinement, so lines the brush misses are not refined.
bool touches(const std::vector<Vec3f>& points, const BrushWeightFunction& weight) {
    for (const Vec3f& p : points)
        if (weight(p) > 0.05f) return true;
    return false;
}

}  // namespace

std::vector<std::vector<Vec3f>> BrushTool::affectedLines(StrokeHost& host, const ToolView& view, float x, float y) {
    std::vector<std::vector<Vec3f>> out;
    if (settings.kind != BrushToolKind::Brush || !host.hasGroom()) return out;
    const std::shared_ptr<const GuideHierarchy> hierarchy = host.hierarchy();
    if (!hierarchy) return out;
    if (settings.mask_by_scalp)
        updateVisibility(host.scalp(), view);
    else
        visibility_.reset();
    const BrushWeightFunction weight = screenWeight(view, x, y);
    const BrushSettings brush = settings.brush;
    int32_t level = brush.level;
    std::string group = brush.group;
    std::set<std::string> hidden;
    // With a sculpt target, the brush's own level and group give way to level 0 with no group, and
    // hidden groups are not consulted.
    if (!host.sculptTarget().empty()) {
        level = 0;
        group.clear();
    } else {
        hidden = host.hiddenGroups();
    }
    const int32_t smoothing = host.guideSmoothing();
    // Without a valid projection no screen index can be built, so the cache is dropped and each
    // guide is tested in turn.
    if (!view.projection.valid) {
        hoverCache_.reset();
        for (const HierarchyGuide& guide : hierarchy->guides) {
            if (out.size() > kMaxHoverLines) break;
            if (!passesFilter(*hierarchy, guide, level, group, hidden)) continue;
            if (touches(guide.points, weight)) out.push_back(refinedLine(guide.points, smoothing));
        }
        return out;
    }
    uint64_t filterKey = hashCombine(0, static_cast<uint64_t>(static_cast<int64_t>(level)));
    filterKey = hashCombineString(filterKey, group);
    // The set iterates in sorted order, so the same hidden names always give the same key.
    for (const std::string& name : hidden) filterKey = hashCombineString(filterKey, name);
    const void* stamp = host.changeStamp();
    // The candidates are raw pointers into the hierarchy's guides. The cache holds the hierarchy
    // too, which keeps them valid, and a new hierarchy, stamp or filter replaces the whole cache.
    if (!hoverCache_ || hoverCache_->hierarchy != hierarchy || hoverCache_->changeStamp != stamp ||
        hoverCache_->filterKey != filterKey) {
        auto cache = std::make_shared<HoverCache>();
        cache->hierarchy = hierarchy;
        cache->changeStamp = stamp;
        cache->filterKey = filterKey;
        for (const HierarchyGuide& guide : hierarchy->guides)
            if (passesFilter(*hierarchy, guide, level, group, hidden)) cache->candidates.push_back(&guide);
        hoverCache_ = std::move(cache);
    }
    HoverCache& cache = *hoverCache_;
    const uint64_t viewKey = viewProjectionHash(view.projection);
    // A camera move rebuilds only this index; the candidates and refined lines are kept. Lists are
    // added in candidate order, so an index from the query also addresses candidates, lines and
    // refined.
    if (!cache.screenIndex || cache.viewKey != viewKey) {
        std::vector<const std::vector<Vec3f>*> lists;
        lists.reserve(cache.candidates.size());
        for (const HierarchyGuide* guide : cache.candidates) lists.push_back(&guide->points);
        cache.screenIndex = std::make_unique<ScreenGrid>(ScreenGrid::build(view.projection, lists, 24.0f));
        cache.viewKey = viewKey;
    }
    // Refined lines depend on the smoothing, so a change discards them all while the candidates
    // stay.
    if (cache.smoothing != smoothing) {
        cache.smoothing = smoothing;
        cache.lines.assign(cache.candidates.size(), {});
        cache.refined.assign(cache.candidates.size(), 0);
    }
    for (uint32_t index : cache.screenIndex->query(x, y, std::max(1.0f, settings.screen_radius))) {
        if (out.size() > kMaxHoverLines) break;
        const HierarchyGuide& guide = *cache.candidates[index];
        if (!touches(guide.points, weight)) continue;
        // Refinement waits until the brush first touches a guide, then the result is reused as the
        // pointer moves.
        if (!cache.refined[index]) {
            cache.lines[index] = refinedLine(guide.points, smoothing);
            cache.refined[index] = 1;
        }
        out.push_back(cache.lines[index]);
    }
    return out;
}

}  // namespace quorvane

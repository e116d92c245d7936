/*
 * Weighs world points under a circular brush in screen space and finds quickly what the brush
 * might touch. A weight function projects a point, applies falloff and alpha by its pixel offset
 * from the cursor, and then asks the scalp visibility. Reach functions reject whole boxes, while
 * ScreenGrid bins lists of projected points so that a query returns candidate lists. Both of these
 * err towards including too much, so the weight function still has to decide. The returned
 * functions hold copies of their settings and can outlive the view.
 */
#include <quorvane/tools/screen_brush.h>

#include <quorvane/tools/scalp_visibility.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvane {
namespace {

// The weight of a point at pixel offset (px, py) from the cursor.
float circleWeight(const Vec3f& point, float px, float py, float radius, const BrushFalloff& falloff,
                   const ScalpVisibility* visibility, const AlphaStamp& alpha) {
    // Falloff comes first as the cheap test, and visibility last because it may cast a ray. A
    // point outside the circle therefore costs no cache lookup.
    const float d = std::sqrt(px * px + py * py);
    float w = falloff.weight(d, radius);
    if (!(w > 0.0f)) return w;
    if (alpha.alpha) w *= alpha.weight(px, py, radius);
    if (w > 0.0f && visibility && visibility->hidden(point)) return 0.0f;
    return w;
}

bool clipW(const ViewProjection& p, const Vec3f& v, double& cx, double& cy, double& w) {
    const auto& m = p.matrix;
    const double x = v.x, y = v.y, z = v.z;
    // w is worked out first so that points at or behind the camera plane are dropped before the
    // rest. The negated test also drops NaN.
    w = x * m[3] + y * m[7] + z * m[11] + m[15];
    if (!(w > 1e-9)) return false;
    cx = x * m[0] + y * m[4] + z * m[8] + m[12];
    cy = x * m[1] + y * m[5] + z * m[9] + m[13];
    return true;
}

int32_t clampIndex(double f, int32_t count) {
    // The limits are tested in double before the cast, since casting an out-of-range value or NaN
    // to int is undefined. NaN and negatives give 0.
    if (!(f > 0.0)) return 0;
    if (f >= static_cast<double>(count - 1)) return count - 1;
    return static_cast<int32_t>(f);
}

}  // namespace

BrushWeightFunction screenBrushWeight(const ViewProjection& projection, float x, float y, float radius,
                                      const BrushFalloff& falloff, std::shared_ptr<const ScalpVisibility> visibility,
                                      const AlphaStamp& alpha) {
    return [projection, x, y, radius, falloff, visibility = std::move(visibility), alpha](const Vec3f& point) {
        double cx, cy, w;
        if (!clipW(projection, point, cx, cy, w)) return 0.0f;
        // Maps -1..1 to 0..width and then subtracts the cursor. With a width of 200, a cx / w of
        // 0.2 lands on pixel 120, so a cursor at 100 sees an offset of 20.
        const float px = static_cast<float>((cx / w * 0.5 + 0.5) * projection.width) - x;
        const float py = static_cast<float>((cy / w * 0.5 + 0.5) * projection.height) - y;
        return circleWeight(point, px, py, radius, falloff, visibility.get(), alpha);
    };
}

BrushWeightFunction ToolView::brushWeight(float x, float y, float radius, const BrushFalloff& falloff,
                                          std::shared_ptr<const ScalpVisibility> visibility,
                                          const AlphaStamp& alpha) const {
    // The matrix wins over the host callback; with neither, the lambda below weighs each point 0.
    if (projection.valid) return screenBrushWeight(projection, x, y, radius, falloff, std::move(visibility), alpha);
    return [fn = projectFn, x, y, radius, falloff, visibility = std::move(visibility), alpha](const Vec3f& point) {
        float sx, sy;
        if (!fn || !fn(point, sx, sy)) return 0.0f;
        return circleWeight(point, sx - x, sy - y, radius, falloff, visibility.get(), alpha);
    };
}

BrushReachFunction screenBrushReach(const ViewProjection& projection, float x, float y, float radius) {
    return [projection, x, y, radius](const Vec3f& lo, const Vec3f& hi) {
        float minX, minY, maxX, maxY;
        // A box with a corner at or behind the camera plane has no usable rectangle, so it counts
        // as reached rather than being lost.
        if (!projection.pixelRect(lo, hi, minX, minY, maxX, maxY)) return true;
        // The gap between cursor and rectangle on one axis, zero when the cursor lies within its
        // span.
        const float dx = std::max({minX - x, 0.0f, x - maxX});
        const float dy = std::max({minY - y, 0.0f, y - maxY});
        // One pixel of slack covers rounding between this test and the weights. With radius 10, a
        // gap of 10.5 passes (121 > 110.25) and one of 11.5 fails (121 < 132.25).
        const float r = radius + 1.0f;
        return r * r > dx * dx + dy * dy;
    };
}

BrushReachFunction ToolView::brushReach(float x, float y, float radius) const {
    // An empty function means that no box test is possible, so callers must check it before
    // calling.
    if (!projection.valid) return {};
    return screenBrushReach(projection, x, y, radius);
}

// Builds a compressed table: the items of cell c are cellItems from cellStart[c] up to cellStart[c
// + 1]. One pass counts the items per cell, a running sum turns the counts into offsets, and a
// second pass fills them in. An item is the index of a list, so null lists still take up a number,
// and a list is stored once in each cell it touches.
ScreenGrid ScreenGrid::build(const ViewProjection& projection, const std::vector<const std::vector<Vec3f>*>& lists,
                             float cellPixels) {
    ScreenGrid grid;
    grid.cellSize = cellPixels < 1.0f ? 1.0f : cellPixels;
    grid.itemCount = lists.size();
    struct Recorded {
        float x, y;
        uint32_t item;
    };
    std::vector<Recorded> recorded;
    float minX = std::numeric_limits<float>::max(), minY = minX;
    float maxX = -minX, maxY = -minX;
    for (size_t i = 0; i < lists.size(); ++i) {
        if (!lists[i]) continue;
        for (const Vec3f& p : *lists[i]) {
            float px, py;
            if (!projection.project(p, px, py)) continue;
            if (!std::isfinite(px) || !std::isfinite(py)) continue;
            recorded.push_back({px, py, static_cast<uint32_t>(i)});
            minX = std::min(minX, px);
            minY = std::min(minY, py);
            maxX = std::max(maxX, px);
            maxY = std::max(maxY, py);
        }
    }
    // Columns and rows stay at their defaults here, which query() takes as an empty grid.
    if (recorded.empty()) return grid;
    // Cells grow for wide spreads so that an axis has at most about 513 of them. A span of 20000
    // pixels at 24 would need 834 columns, while 20000 / 512 = 39.0625 gives 513.
    grid.cellSize = std::max({grid.cellSize, (maxX - minX) / 512.0f, (maxY - minY) / 512.0f});
    grid.originX = minX;
    grid.originY = minY;
    // The extra column holds the point at maxX, whose quotient may land exactly on the last
    // boundary.
    grid.columns = static_cast<int32_t>((maxX - minX) / grid.cellSize) + 1;
    grid.rows = static_cast<int32_t>((maxY - minY) / grid.cellSize) + 1;
    const size_t cells = static_cast<size_t>(grid.columns) * static_cast<size_t>(grid.rows);
    std::vector<uint32_t> cellOf(recorded.size());
    for (size_t k = 0; k < recorded.size(); ++k) {
        const int32_t cx = clampIndex((recorded[k].x - minX) / grid.cellSize, grid.columns);
        const int32_t cy = clampIndex((recorded[k].y - minY) / grid.cellSize, grid.rows);
        cellOf[k] = static_cast<uint32_t>(cx + grid.columns * cy);
    }
    constexpr uint32_t kNone = ~0u;
    std::vector<uint32_t> marker(cells, kNone);
    std::vector<uint32_t> counts(cells, 0);
    for (size_t k = 0; k < recorded.size(); ++k) {
        // The marker holds the last item seen in a cell. Points were recorded in list order, so an
        // item that has been replaced never returns, and this check alone removes duplicates.
        if (marker[cellOf[k]] == recorded[k].item) continue;
        marker[cellOf[k]] = recorded[k].item;
        ++counts[cellOf[k]];
    }
    grid.cellStart.assign(cells + 1, 0);
    for (size_t c = 0; c < cells; ++c) grid.cellStart[c + 1] = grid.cellStart[c] + counts[c];
    grid.cellItems.assign(grid.cellStart[cells], 0);
    // The fill pass must skip the same duplicates as the counting pass, so the markers start
    // afresh. Otherwise items would be missing or run past their cell.
    std::fill(marker.begin(), marker.end(), kNone);
    std::vector<uint32_t> cursor(grid.cellStart.begin(), grid.cellStart.end() - 1);
    for (size_t k = 0; k < recorded.size(); ++k) {
        if (marker[cellOf[k]] == recorded[k].item) continue;
        marker[cellOf[k]] = recorded[k].item;
        grid.cellItems[cursor[cellOf[k]]++] = recorded[k].item;
    }
    return grid;
}

// Returns sorted, unique indices of lists with a point in a cell that the brush's square overlaps.
// It doesn't measure distances, so a returned list may have no point inside the circle.
std::vector<uint32_t> ScreenGrid::query(float x, float y, float radius) const {
    std::vector<uint32_t> out;
    if (columns <= 0 || rows <= 0) return out;
    const double r = static_cast<double>(std::max(radius, 0.0f)) + 1.0;
    // With origin 100 and cells of 24, a query at 150 with radius 2 covers 147 to 153. That is
    // 1.96 to 2.21 in cells, so columns 1 and 2 are read.
    const double fx0 = (x - r - originX) / cellSize, fx1 = (x + r - originX) / cellSize;
    const double fy0 = (y - r - originY) / cellSize, fy1 = (y + r - originY) / cellSize;
    // A non-finite query finds nothing rather than casting NaN to a cell.
    if (!std::isfinite(fx0) || !std::isfinite(fx1) || !std::isfinite(fy0) || !std::isfinite(fy1)) return out;
    // This must come before clamping, which would pull a brush beside the grid into its border
    // cells.
    if (fx1 < 0.0 || fy1 < 0.0 || fx0 >= columns || fy0 >= rows) return out;
    const int32_t c0 = clampIndex(std::floor(fx0), columns), c1 = clampIndex(std::floor(fx1), columns);
    const int32_t r0 = clampIndex(std::floor(fy0), rows), r1 = clampIndex(std::floor(fy1), rows);
    for (int32_t row = r0; row <= r1; ++row)
        for (int32_t col = c0; col <= c1; ++col) {
            const size_t c = static_cast<size_t>(col) + static_cast<size_t>(columns) * static_cast<size_t>(row);
            out.insert(out.end(), cellItems.begin() + cellStart[c], cellItems.begin() + cellStart[c + 1]);
        }
    // A list that spans several cells was gathered once from each.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace quorvane

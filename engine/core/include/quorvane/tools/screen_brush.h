#pragma once

// An interactive brush is a circle on the screen: its weight over world
// points, the reach test that skips boxes it cannot touch, and the screen
// grid that finds the point lists near the cursor.

#include <quorvane/image/brush_alpha.h>
#include <quorvane/paint/brush_falloff.h>
#include <quorvane/tools/tool_view.h>
#include <quorvane/foundation/vec.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace quorvane {

class ScalpVisibility;

// Falloff over the screen distance to (x, y), times the alpha, 0 where the
// scalp hides the point (with a visibility) and behind the camera.
BrushWeightFunction screenBrushWeight(const ViewProjection& projection, float x, float y, float radius,
                                      const BrushFalloff& falloff, std::shared_ptr<const ScalpVisibility> visibility,
                                      const AlphaStamp& alpha);
// True when the box's screen rectangle comes within radius + 1 pixels, or
// reaches behind the camera.
BrushReachFunction screenBrushReach(const ViewProjection& projection, float x, float y, float radius);

// Point lists binned by the screen cells they cross.
struct ScreenGrid {
    float cellSize = 1.0f;
    float originX = 0.0f;
    float originY = 0.0f;
    int32_t columns = 0;
    int32_t rows = 0;
    uint64_t itemCount = 0;
    std::vector<uint32_t> cellStart;
    std::vector<uint32_t> cellItems;

    // Cells grow past cellPixels so the grid has at most 513 columns and rows.
    static ScreenGrid build(const ViewProjection& projection, const std::vector<const std::vector<Vec3f>*>& lists,
                            float cellPixels);
    // The items of the cells within radius + 1 of (x, y), ascending, once
    // each; nothing for a non-finite query.
    std::vector<uint32_t> query(float x, float y, float radius) const;
};

}  // namespace quorvane

#pragma once

// The layout of the sparse hair grid that the Static and SelfCollide stages
// splat strands into: which strand segments enter, the cell, the grid's size
// in bricks of 4 x 4 x 4 cells and the scalp under the hair (the floor).

#include <quorvane/collision_surface.h>
#include <quorvane/strand_root.h>
#include <quorvane/vec.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace quorvane {

struct HairGridLayout {
    std::vector<int32_t> segments;  // (first point, strand) per segment
    uint64_t strandCount = 0;
    double requestedCell = 0.0;
    double cell = 0.0;
    double bandMarginCells = 0.0;
    uint64_t paddingCells = 0;
    uint32_t dilation = 0;
    double strandWeight = 1.0;
    double crossSection = 0.0;
    double charge = 0.0;
    bool widthsVary = false;
    int64_t dims[3] = {0, 0, 0};
    int64_t bricks[3] = {0, 0, 0};
    uint64_t activeBricks = 0;
    bool cellGrown = false;
    float floorOffset = 0.0f;
    float floorMaxDepth = 0.0f;
    float floorReach = 0.0f;
    float floorLateralLimit = 0.0f;
    std::shared_ptr<const std::vector<uint32_t>> floorFieldData;
    CollisionSurface floorCollider;  // kept only without floorFieldData

    // The floor collider's cursor for a strand's root (face -1 past the roots).
    CollisionCursor floorCursorAt(const StrandRoot& root, const Vec3f& point) const;
    // Pushes the point out of the floor; true when it moved.
    bool pushOutOfFloor(Vec3f& point, CollisionCursor& cursor) const;
};

}  // namespace quorvane

#pragma once

// The layout of the sparse hair grid that the Static and SelfCollide stages
// splat strands into: which strand segments enter, the cell, the grid's size
// in bricks of 4 x 4 x 4 cells and the scalp under the hair (the floor).

#include <quorvane/collision/collision_surface.h>
#include <quorvane/foundation/strand_root.h>
#include <quorvane/foundation/vec.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {

class ScalpMesh;
class StrandSet;

// A length snapped to a logarithmic grid of 230 steps per decade, relative
// to the unit, so sizes that differ by less than about 1 % agree.
float snapLength(float length, double unit);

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

// The strands chosen to enter a grid.
struct HairGridSelection {
    std::vector<uint64_t> strands;
    double weight = 1.0;
    double cell = 0.0;
    double crossSection = 0.0;
    double scalpArea = 0.0;
    double hairSize = 0.0;
    float scalpSize = 0.0f;
    bool widthsVary = false;
};

// 20 bytes: a point on a strand's curve and two fields left at 0.
struct CurveSample {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float a = 0.0f;
    float b = 0.0f;
};

struct BrickGrid {
    double cell = 0.0;
    int64_t origin[3] = {0, 0, 0};
    int64_t dims[3] = {0, 0, 0};
    int64_t bricks[3] = {0, 0, 0};
    std::vector<int32_t> brickTable;
    std::vector<std::array<int32_t, 3>> activeBricks;

    int64_t brickIndex(int64_t x, int64_t y, int64_t z) const;
    // Per axis u = p / cell - origin: the cell floor(u) and the fraction
    // u - floor(u) of the way across it.
    void cellOf(const float p[3], int64_t index[3], double fraction[3]) const;
};

// The floor alone: the scalp's collision surface and the four settings.
struct HairGridFloor {
    CollisionSurface surface;
    float offset = 0.0f;
    float maxDepth = 0.0f;
    float reach = 0.0f;
    float lateralLimit = 0.0f;
    float cellSize = 0.0f;
    int32_t nearCells = 0;
};

// nodeType "SelfCollide" or "Static"; on failure the message is set and the
// layout left as it was. tooLarge, when given, is set when the strands need
// more curve samples than a grid takes (a point far off the groom) or lie
// beyond a cell index's reach: no grid can be laid at the cell, which callers
// refuse as they refuse a scalp band too large for it.
bool buildHairGridLayout(const std::string& nodeType, const StrandSet& strands,
                         const std::shared_ptr<const ScalpMesh>& scalp, HairGridLayout& layout, std::string& message,
                         double unit, bool* tooLarge = nullptr);
bool selectGridStrands(const StrandSet& strands, const ScalpMesh* scalp, uint64_t maxStrands, uint64_t seed,
                       HairGridSelection& selection, double unit);
double previewFraction(const StrandSet& strands, const std::vector<uint64_t>& listed);
// No coordinate of the points is an infinity or a NaN.
bool allPointsFinite(const Vec3f* points, std::size_t count);
// Samples past one per segment are capped: a segment far longer than the
// spacing (one point far off) would ask for gigabytes. Over the cap the
// answer is empty and overCap, when given, is set.
inline constexpr uint64_t kMaxExtraCurveSamples = 0x4000000;  // 67,108,864
std::vector<CurveSample> sampleStrandCurves(const StrandSet& strands, const std::vector<Vec3f>& positions,
                                            const std::vector<uint64_t>& indices, double spacing,
                                            bool* overCap = nullptr);
// A cell index at or past this (in cells from the origin) is out of reach:
// the layout refuses it (outOfReach, when given, is set) rather than cast it.
inline constexpr double kFarthestGridCell = 4503599627370496.0;  // 2^52
bool layOutBrickGrid(const std::vector<CurveSample>& samples, int64_t padding, int dilation, BrickGrid& grid,
                     bool* outOfReach = nullptr);
HairGridFloor hairGridFloor(const std::shared_ptr<const ScalpMesh>& scalp, float scalpSize);
float snappedScalpSize(const ScalpMesh& scalp, double unit);

}  // namespace quorvane

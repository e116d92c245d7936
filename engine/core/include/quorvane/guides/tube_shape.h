#pragma once

#include <quorvane/foundation/vec.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane {

// The built-in tube cross-sections; the names are part of the stored JSON.
enum class TubeShape : uint8_t { Round = 0, Ribbon = 1, Teardrop = 2, Blade = 3 };

// A shape reduced to what growth and display ask of it: a closed outline in
// the unit square of the section plane (x across the width, y across the
// height), its sharp corners and its deepest inner point.
struct TubeOutline {
    std::vector<Vec2f> outline;     // 96 samples, counter-clockwise, inside [-1, 1]^2
    std::vector<uint64_t> corners;  // indices into outline
    Vec2f center{0.0f, 0.0f};       // the inner point farthest from the outline
    float depth = 1.0f;             // its distance to the outline, at least 0.001
};

// A named shape an artist drew as control points; made only by
// makeCustomTubeShape and shared as a pointer to const.
struct CustomTubeShape {
    std::string name;
    std::vector<Vec2f> points;  // fitted into [-1, 1]^2, counter-clockwise
    bool smooth = true;         // closed centripetal Catmull-Rom, else a polygon
    uint64_t contentHash = 0;
    TubeOutline shapeOutline;
};

// Throws std::invalid_argument naming what is wrong with a library name.
void validateTubeShapeName(std::string_view name);

// Checks and fits a drawn shape; std::invalid_argument saying what to fix.
std::shared_ptr<const CustomTubeShape> makeCustomTubeShape(std::string_view name, std::vector<Vec2f> points,
                                                           bool smooth);

// The outline of a built-in shape (an index above 3 reads round), built once.
const TubeOutline& builtinTubeOutline(int shapeIndex);

// Control points that draw a built-in shape closely, with its smooth flag.
std::pair<std::vector<Vec2f>, bool> builtinTubeShapePoints(int shapeIndex);

// "round", "ribbon", "teardrop", "blade".
const std::vector<std::string>& tubeShapeNames();

// The closed curve an editor draws through moving control points.
std::vector<Vec2f> tubeShapeCurve(const std::vector<Vec2f>& points, bool smooth);

// Geometry of closed outlines.
std::vector<Vec2f> sampleClosedCurve(const std::vector<Vec2f>& points, bool smooth, int samplesPerSegment);
std::vector<Vec2f> resampleClosedByLength(const std::vector<Vec2f>& polygon, int count);
void fitToSquare(std::vector<Vec2f>& points);
void findOutlineCenter(TubeOutline& outline);
float orient2d(const Vec2f& a, const Vec2f& b, const Vec2f& c);
bool segmentsIntersect(const Vec2f& p1, const Vec2f& p2, const Vec2f& p3, const Vec2f& p4);
bool isSimplePolygon(const std::vector<Vec2f>& polygon);
float polygonDoubleArea(const std::vector<Vec2f>& polygon);

// Queries on an outline; `round` says the shape is the plain round one.
// Distance to the outline, positive inside.
float outlineSignedDistance(const std::vector<Vec2f>& outline, float u, float v);
// 1 at the deepest point, 0 on the outline, negative outside.
float outlineInsideMeasure(const TubeOutline& outline, bool round, float u, float v);
// Half-widths outside the shape stretched to the aspect (0 inside); values
// beyond `bound` are answered from the box alone.
float outlineOutsideDistance(const std::vector<Vec2f>& outline, bool round, float aspect, float u, float v,
                             float bound);
Vec2f randomPointInSection(const TubeOutline& outline, bool round, uint64_t seed);

}  // namespace quorvane

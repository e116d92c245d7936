/*
 * Builds and measures the closed 2D outlines used as tube cross-sections, in a square from -1 to 1
 * on both axes. Built-in outlines come from formulas and are kept in one table, while custom ones
 * go from control points through makeCustomTubeShape, which cleans, fits, orients, checks and
 * resamples them. Both kinds end as a TubeOutline with 96 samples, corner indices, and the center
 * and depth that findOutlineCenter works out for all but the round one. The distance and sampling
 * functions at the end read those results, so an outline must be fitted and have its center found
 * before it is measured. Outlines run counterclockwise.
 */
#include <quorvane/guides/tube_shape.h>

#include <quorvane/foundation/built_once.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/random.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

namespace quorvane {
namespace {

constexpr double kPi = 3.14159265358979323846;
// The ribbon in makeBuiltinOutline writes 4 * 24 points by hand, so a change here must be matched
// there.
constexpr int kOutlineSamples = 96;
constexpr size_t kMaxShapePoints = 64;
constexpr size_t kMaxNameLength = 64;

float length2(const Vec2f& a) { return std::sqrt(a.x * a.x + a.y * a.y); }
float dot2(const Vec2f& a, const Vec2f& b) { return a.x * b.x + a.y * b.y; }

Vec2f unitCircle(double angle) {
    return Vec2f(static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle)));
}

// The blade's two parabolic arcs meet at (1, 0) and (-1, 0).
Vec2f bladePoint(float s) {
    // s runs from 0 to 4: up to 2 the upper arc goes from x = 1 to -1, then the lower arc comes
    // back. s = 1 gives (0, 1) and s = 3 gives (0, -1).
    const float x = s < 2.0f ? 1.0f - s : s - 3.0f;
    const float y = s < 2.0f ? 1.0f - x * x : -(1.0f - x * x);
    return Vec2f(x, y);
}

// The factor sin(a / 2) is 0 at a = 0, which pinches the curve into a tip at (0, 1). At a = pi the
// curve passes (0, -1), where the factor is 1 and the bottom stays round.
Vec2f teardropPoint(double a) {
    return Vec2f(static_cast<float>(-std::sin(a) * std::sin(a / 2.0)), static_cast<float>(std::cos(a)));
}

// For each direction, records the index of the sample that lies furthest along it. The outline
// must not be empty. The margin of 1e-6 lets the earliest of nearly equal samples win, so rounding
// noise doesn't decide: on the ribbon's corners, samples 11 and 12 of an arc lie equally far along
// the diagonal and 11 is taken.
void findCorners(TubeOutline& shape, const std::vector<Vec2f>& directions) {
    for (const Vec2f& d : directions) {
        uint64_t best = 0;
        float bestDot = dot2(shape.outline[0], d);
        for (size_t i = 1; i < shape.outline.size(); ++i) {
            const float value = dot2(shape.outline[i], d);
            if (value > bestDot + 1e-6f) {
                bestDot = value;
                best = i;
            }
        }
        shape.corners.push_back(best);
    }
}

TubeOutline makeBuiltinOutline(int shape) {
    TubeOutline result;
    std::vector<Vec2f>& samples = result.outline;
    samples.reserve(kOutlineSamples);
    switch (shape) {
        case 1: {  // ribbon: four rounded corners
            const Vec2f centres[4] = {{0.7f, 0.7f}, {-0.7f, 0.7f}, {-0.7f, -0.7f}, {0.7f, -0.7f}};
            for (int k = 0; k < 4; ++k) {
                for (int l = 0; l < 24; ++l) {
                    // Dividing by 23 puts a sample on both ends of each quarter arc. The straight
                    // sides need no samples of their own, as they are the edges from one arc's
                    // last point to the next arc's first.
                    const double angle = (l / 23.0 + k) * kPi / 2.0;
                    samples.push_back(Vec2f(centres[k].x + 0.3f * static_cast<float>(std::cos(angle)),
                                            centres[k].y + 0.3f * static_cast<float>(std::sin(angle))));
                }
            }
            fitToSquare(samples);
            findCorners(result, {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}});
            break;
        }
        case 2:  // teardrop, tip at (0, 1)
            for (int i = 0; i < kOutlineSamples; ++i) samples.push_back(teardropPoint(2.0 * kPi * i / kOutlineSamples));
            fitToSquare(samples);
            findCorners(result, {{0, 1}});
            break;
        case 3:  // blade
            for (int i = 0; i < kOutlineSamples; ++i) samples.push_back(bladePoint(4.0f * i / kOutlineSamples));
            fitToSquare(samples);
            findCorners(result, {{1, 0}, {0, 1}, {-1, 0}, {0, -1}});
            break;
        // Returns before findOutlineCenter, whose search would measure the 96-sided polygon and
        // find a depth slightly below 1. Unknown indices end up here too.
        default:  // round: the unit circle, centre (0, 0), depth 1
            for (int i = 0; i < kOutlineSamples; ++i) samples.push_back(unitCircle(2.0 * kPi * i / kOutlineSamples));
            return result;
    }
    // Must follow fitToSquare, because the search covers only the square from -1 to 1.
    findOutlineCenter(result);
    return result;
}

// Distance from p to the segment ab; the projection is clamped to the ends.
float segmentDistance(const Vec2f& p, const Vec2f& a, const Vec2f& b) {
    const Vec2f ab = b - a;
    const float len2 = dot2(ab, ab);
    float t = 0.0f;
    // For a segment of zero length t stays 0, which gives the distance to a and avoids dividing by
    // zero.
    if (len2 > 0.0f) t = std::clamp(dot2(p - a, ab) / len2, 0.0f, 1.0f);
    return length2(p - (a + ab * t));
}

// Tells whether the edge ab crosses the ray from (u, v) towards larger u. Only one end of the edge
// counts: an edge from y = 0 to y = 1 is hit at v = 0 but not at v = 1, so a vertex shared by two
// edges isn't counted twice on the way up. The first test also rules out a.y == b.y before the
// division.
bool crossesRay(const Vec2f& a, const Vec2f& b, float u, float v) {
    return (v < a.y) != (v < b.y) && u < a.x + (b.x - a.x) * (v - a.y) / (b.y - a.y);
}

// Boxes that merely touch count as overlapping, as segmentsIntersect must still get to see
// segments that touch.
bool boxesOverlap(const Vec2f& a, const Vec2f& b, const Vec2f& c, const Vec2f& d) {
    return std::max(a.x, b.x) >= std::min(c.x, d.x) && std::max(c.x, d.x) >= std::min(a.x, b.x) &&
           std::max(a.y, b.y) >= std::min(c.y, d.y) && std::max(c.y, d.y) >= std::min(a.y, b.y);
}

// For a point already known to lie on the line through a and b, being in the box means being on
// the segment.
bool withinBox(const Vec2f& a, const Vec2f& b, const Vec2f& p) {
    return p.x >= std::min(a.x, b.x) && p.x <= std::max(a.x, b.x) && p.y >= std::min(a.y, b.y) &&
           p.y <= std::max(a.y, b.y);
}

int signOf(float x) { return (x > 0.0f) - (x < 0.0f); }

// Keeps the curve at 512 samples or fewer for up to 64 points: 3 points get 16 each, 64 points get
// 8. pointCount must not be 0.
int samplesPerSegment(size_t pointCount) { return std::clamp(static_cast<int>(512 / pointCount), 4, 16); }

struct Box2 {
    Vec2f low, high;
};

// Needs at least one point, since the box starts from points[0].
Box2 boundsOf(const std::vector<Vec2f>& points) {
    Box2 box{points[0], points[0]};
    for (const Vec2f& p : points) {
        box.low = Vec2f(std::min(box.low.x, p.x), std::min(box.low.y, p.y));
        box.high = Vec2f(std::max(box.high.x, p.x), std::max(box.high.y, p.y));
    }
    return box;
}

// A fitted curve's box is the square to within float noise; the rounds
// wobble by a few units in the last place and never settle on one point.
constexpr int kMaxFitRounds = 32;
constexpr float kFittedTolerance = 1e-5f;

bool fillsSquare(const Box2& box) {
    return std::fabs(box.low.x + 1.0f) <= kFittedTolerance && std::fabs(box.high.x - 1.0f) <= kFittedTolerance &&
           std::fabs(box.low.y + 1.0f) <= kFittedTolerance && std::fabs(box.high.y - 1.0f) <= kFittedTolerance;
}

std::invalid_argument shapeError(std::string_view name, const char* what) {
    return std::invalid_argument("tube shape '" + std::string(name) + "': " + what);
}

}  // namespace

// Throws std::invalid_argument for a name that can't be used. The length is checked before any
// message that quotes the name, so quoted names are 64 characters at most.
void validateTubeShapeName(std::string_view name) {
    if (name.empty()) throw std::invalid_argument("a tube shape needs a name");
    if (name.size() > kMaxNameLength) throw std::invalid_argument("tube shape names: 64 characters at most");
    // Read as unsigned char, the bytes of non-ASCII text lie above 127 and match none of the
    // ranges.
    for (unsigned char c : name) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
                             c == '_' || c == '-' || c == '.';
        if (!allowed) throw shapeError(name, "letters, digits, spaces, '_', '-' and '.' only");
    }
    if (name.front() == ' ' || name.back() == ' ') throw shapeError(name, "no spaces at the ends");
    // The comparison is case-sensitive: "round" is refused but "Round" passes.
    for (const std::string& builtin : tubeShapeNames()) {
        if (name == builtin)
            throw std::invalid_argument("'" + std::string(name) + "' is a built-in tube shape: pick another name");
    }
}

// Turns control points in any units into a finished shape, or throws std::invalid_argument. The
// steps depend on their order: fitting needs distinct points, the checks need the fitted and
// oriented curve, and the corners need the resampled outline.
std::shared_ptr<const CustomTubeShape> makeCustomTubeShape(std::string_view name, std::vector<Vec2f> points,
                                                           bool smooth) {
    validateTubeShapeName(name);
    if (points.size() > kMaxShapePoints) throw shapeError(name, "64 points at most");
    // Comes first because NaN would slip through the min, max and distance comparisons below.
    for (const Vec2f& p : points) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) throw shapeError(name, "points must be numbers");
    }
    float extent = 0.0f;
    if (!points.empty()) {
        const Box2 box = boundsOf(points);
        extent = std::max(box.high.x - box.low.x, box.high.y - box.low.y);
    }

    // Duplicates, and a closing point that repeats the first, are dropped.
    const float apart = extent * 1e-4f;
    // A point is compared with the last kept one only, so equal points further apart in the list
    // both stay. The limit follows the size of the input: points spanning 200 units must be more
    // than 0.02 apart.
    std::vector<Vec2f> kept;
    for (const Vec2f& p : points) {
        if (kept.empty() || length2(p - kept.back()) > apart) kept.push_back(p);
    }
    while (kept.size() >= 2 && length2(kept.back() - kept.front()) <= apart) kept.pop_back();
    if (kept.size() < 3) throw shapeError(name, "at least 3 points, apart");
    // Chosen once, so that fitting, orientation and the checks all look at the same sampling.
    const int k = samplesPerSegment(kept.size());

    // The sampled curve overshoots its control points, so fitting it into the
    // square takes rounds. They go on until the curve fills the square, not
    // for a fixed count: points fitted already (a shape read back as it was
    // written) then pass unchanged, where a further round would move them.
    for (int round = 0; round < kMaxFitRounds; ++round) {
        const Box2 box = boundsOf(sampleClosedCurve(kept, smooth, k));
        const float w = box.high.x - box.low.x;
        const float h = box.high.y - box.low.y;
        // The first round still measures in the caller's units, so its limit scales with the
        // extent. Later rounds measure in the square, where 0.002 is the same thousandth of the
        // side of 2.
        const float tolerance = round == 0 ? 0.001f * extent : 0.002f;
        // Written as a negation so that a NaN size, from coordinates so large that they overflow,
        // is refused as well.
        if (!(w > tolerance) || !(h > tolerance))
            throw shapeError(name, "the points lie on a line; give the outline width and height");
        if (fillsSquare(box)) break;
        const float cu = (box.low.x + box.high.x) / 2.0f;
        const float cv = (box.low.y + box.high.y) / 2.0f;
        // Each axis is centred and scaled by itself: with a box from 0 to 4, cu is 2 and w is 4,
        // so x = 4 becomes (4 - 2) * 2 / 4 = 1.
        for (Vec2f& p : kept) p = Vec2f((p.x - cu) * 2.0f / w, (p.y - cv) * 2.0f / h);
    }
    // A negative area means clockwise. The control points themselves are reversed, before the
    // final curve is sampled, so the stored points, the hash and the outline agree.
    if (polygonDoubleArea(sampleClosedCurve(kept, smooth, k)) < 0.0f) std::reverse(kept.begin(), kept.end());

    const std::vector<Vec2f> curve = sampleClosedCurve(kept, smooth, k);
    if (curve.size() < 3 || !isSimplePolygon(curve))
        throw shapeError(name, "the outline crosses itself; move the points so its edges don't cross");
    // The distance is negative outside, so one comparison refuses both a center outside the
    // outline and one closer than 0.02 to its edge.
    if (outlineSignedDistance(curve, 0.0f, 0.0f) < 0.02f)
        throw shapeError(name,
                         "the outline must enclose its center (the guide runs through it); keep the middle of the "
                         "square inside the shape");

    auto shape = std::make_shared<CustomTubeShape>();
    shape->name = std::string(name);
    shape->smooth = smooth;
    // Covers the point count, the smooth flag and the exact bits of the fitted points in order,
    // but not the name: the same points under two names give the same hash.
    uint64_t hash = hashCombine(hash64(kept.size()), smooth ? 1 : 2);
    for (const Vec2f& p : kept) hash = hashCombine(hashCombine(hash, floatBits(p.x)), floatBits(p.y));
    shape->contentHash = hash;
    TubeOutline& outline = shape->shapeOutline;
    outline.outline = resampleClosedByLength(curve, kOutlineSamples);

    // A control point where the outline turns sharply pins an outline sample.
    const float limit = static_cast<float>(std::cos((smooth ? 60.0 : 20.0) * kPi / 180.0));
    const size_t n = kept.size();
    for (size_t i = 0; i < n; ++i) {
        const Vec2f& prev = kept[(i + n - 1) % n];
        const Vec2f& next = kept[(i + 1) % n];
        const Vec2f in = kept[i] - prev;
        const Vec2f out = next - kept[i];
        const float inLength = length2(in);
        const float outLength = length2(out);
        // A zero length would make the cosine below a division by zero.
        if (!(inLength > 0.0f) || !(outLength > 0.0f)) continue;
        // The cosine of the turn: 1 is straight on, 0 a right angle. A turn of 45 degrees gives
        // about 0.71, above the smooth limit of 0.5 but below the 0.94 for straight edges, so it
        // is a corner only when the edges are straight.
        const float cosine = dot2(out, in) / (outLength * inLength);
        if (cosine > limit) continue;
        uint64_t nearest = 0;
        float nearestDistance = length2(outline.outline[0] - kept[i]);
        for (size_t s = 1; s < outline.outline.size(); ++s) {
            const float d = length2(outline.outline[s] - kept[i]);
            if (d < nearestDistance) {
                nearestDistance = d;
                nearest = s;
            }
        }
        // The first control point to claim a sample keeps it. A second one nearest to the same
        // sample is left out, so no index appears twice.
        if (std::find(outline.corners.begin(), outline.corners.end(), nearest) == outline.corners.end()) {
            outline.outline[nearest] = kept[i];
            outline.corners.push_back(nearest);
        }
    }
    // Corners were gathered in control point order, and one just before the start of the outline
    // may have claimed sample 0 after higher indices.
    std::sort(outline.corners.begin(), outline.corners.end());
    // Runs after the corners are pinned, since pinning moves samples and so may change the depth.
    findOutlineCenter(outline);
    shape->points = std::move(kept);
    return shape;
}

// An index outside 0 to 3 gives the round outline. The reference points into the static table, so
// callers don't own it.
const TubeOutline& builtinTubeOutline(int shapeIndex) {
    static BuiltOnce<const std::array<TubeOutline, 4>> table;
    if (shapeIndex < 0 || shapeIndex > 3) shapeIndex = 0;
    return table.get([] {
        return std::array<TubeOutline, 4>{makeBuiltinOutline(0), makeBuiltinOutline(1), makeBuiltinOutline(2),
                                          makeBuiltinOutline(3)};
    })[static_cast<size_t>(shapeIndex)];
}

// Control points, and their smooth flag, that approximate a built-in shape. Unlike
// builtinTubeOutline, an unknown index gives an empty list, not the round shape.
std::pair<std::vector<Vec2f>, bool> builtinTubeShapePoints(int shapeIndex) {
    std::vector<Vec2f> points;
    bool smooth = true;
    switch (shapeIndex) {
        case 0:
            for (int i = 0; i < 8; ++i) points.push_back(unitCircle(2.0 * kPi * i / 8));
            break;
        case 1: {
            const Vec2f centres[4] = {{0.7f, 0.7f}, {-0.7f, 0.7f}, {-0.7f, -0.7f}, {0.7f, -0.7f}};
            const Vec2f middles[4] = {{0, 1}, {-1, 0}, {0, -1}, {1, 0}};
            for (int k = 0; k < 4; ++k) {
                for (int j = 0; j < 3; ++j) {
                    // Each corner gets points at 0, 45 and 90 degrees of its arc, and then the
                    // middle of the side that leads to the next corner, 16 points in all.
                    const double angle = (j / 2.0 + k) * kPi / 2.0;
                    points.push_back(Vec2f(centres[k].x + 0.3f * static_cast<float>(std::cos(angle)),
                                           centres[k].y + 0.3f * static_cast<float>(std::sin(angle))));
                }
                points.push_back(middles[k]);
            }
            break;
        }
        case 2:
            for (int i = 0; i < 12; ++i) points.push_back(teardropPoint(2.0 * kPi * i / 12));
            break;
        case 3:
            // Straight edges keep the two tips sharp. Quarter steps of s land on both tips (0 and
            // 2) and on both arc tops (1 and 3).
            smooth = false;
            for (int i = 0; i < 16; ++i) points.push_back(bladePoint(i / 4.0f));
            break;
        default:
            return {points, true};
    }
    fitToSquare(points);
    return {points, smooth};
}

// The order is that of the shape indices in makeBuiltinOutline, so a name's position is its index.
const std::vector<std::string>& tubeShapeNames() {
    static BuiltOnce<const std::vector<std::string>> names;
    return names.get([] { return std::vector<std::string>{"round", "ribbon", "teardrop", "blade"}; });
}

// Uses the same sample count as makeCustomTubeShape, so a finished shape's points give the curve
// that was checked there. Fewer than 3 points enclose nothing and come back unchanged.
std::vector<Vec2f> tubeShapeCurve(const std::vector<Vec2f>& points, bool smooth) {
    if (points.size() < 3) return points;
    return sampleClosedCurve(points, smooth, samplesPerSegment(points.size()));
}

// Samples a closed Catmull-Rom curve, or straight edges when smooth is false. The curve passes
// through the control points: point i is sample i * samplesPerSegment. The first sample isn't
// repeated at the end. Gives an empty list for no points or a count of 0 or less.
std::vector<Vec2f> sampleClosedCurve(const std::vector<Vec2f>& points, bool smooth, int samplesPerSegment) {
    std::vector<Vec2f> samples;
    const size_t n = points.size();
    if (n == 0 || samplesPerSegment <= 0) return samples;
    samples.reserve(n * static_cast<size_t>(samplesPerSegment));
    const float k = static_cast<float>(samplesPerSegment);
    for (size_t i = 0; i < n; ++i) {
        const Vec2f& p0 = points[(i + n - 1) % n];
        const Vec2f& p1 = points[i];
        const Vec2f& p2 = points[(i + 1) % n];
        const Vec2f& p3 = points[(i + 2) % n];
        // Centripetal knots keep the curve from looping at uneven spacing.
        const float t0 = 0.0f;
        // The floor of 1e-4 keeps the knots apart when two points coincide; the divisions below
        // rely on that.
        const float t1 = t0 + std::max(std::sqrt(length2(p1 - p0)), 1e-4f);
        const float t2 = t1 + std::max(std::sqrt(length2(p2 - p1)), 1e-4f);
        const float t3 = t2 + std::max(std::sqrt(length2(p3 - p2)), 1e-4f);
        for (int j = 0; j < samplesPerSegment; ++j) {
            // s stops short of 1, because the next segment starts with that point.
            const float s = static_cast<float>(j) / k;
            if (!smooth) {
                samples.push_back(p1 + (p2 - p1) * s);
                continue;
            }
            // Interpolates in three levels, from three points to two to one. At s = 0 this comes
            // out at p1, and it approaches p2 as s nears 1.
            const float t = t1 + s * (t2 - t1);
            const Vec2f a1 = p0 + (p1 - p0) * ((t - t0) / (t1 - t0));
            const Vec2f a2 = p1 + (p2 - p1) * ((t - t1) / (t2 - t1));
            const Vec2f a3 = p2 + (p3 - p2) * ((t - t2) / (t3 - t2));
            const Vec2f b1 = a1 + (a2 - a1) * ((t - t0) / (t2 - t0));
            const Vec2f b2 = a2 + (a3 - a2) * ((t - t1) / (t3 - t1));
            samples.push_back(b1 + (b2 - b1) * ((t - t1) / (t2 - t1)));
        }
    }
    return samples;
}

// Places count samples at equal steps along the perimeter, starting at polygon[0]. On a square
// with side 2 and count 16, the step is 8 / 16 = 0.5. Vertices between two steps are cut off,
// which is why makeCustomTubeShape pins its corners afterwards.
std::vector<Vec2f> resampleClosedByLength(const std::vector<Vec2f>& polygon, int count) {
    std::vector<Vec2f> samples;
    const size_t n = polygon.size();
    if (n == 0 || count <= 0) return samples;
    std::vector<float> cumulative(n + 1, 0.0f);
    for (size_t i = 0; i < n; ++i) cumulative[i + 1] = cumulative[i] + length2(polygon[(i + 1) % n] - polygon[i]);
    const float perimeter = cumulative[n];
    samples.reserve(static_cast<size_t>(count));
    // The position only grows, so the edge index moves forward and never restarts. It stops at the
    // closing edge even if rounding takes the position up to the full perimeter.
    size_t edge = 0;
    for (int j = 0; j < count; ++j) {
        const float at = static_cast<float>(j) * perimeter / static_cast<float>(count);
        while (edge + 1 < n && cumulative[edge + 1] <= at) ++edge;
        const float span = cumulative[edge + 1] - cumulative[edge];
        const float f = span > 0.0f ? (at - cumulative[edge]) / span : 0.0f;
        const Vec2f& a = polygon[edge];
        const Vec2f& b = polygon[(edge + 1) % n];
        samples.push_back(f == 0.0f ? a : a + (b - a) * f);
    }
    return samples;
}

// Scales both axes separately, so proportions are lost: a 4 by 2 box becomes 2 by 2. The floor of
// 1e-6 avoids dividing by zero on a flat axis, whose points then land on 0.
void fitToSquare(std::vector<Vec2f>& points) {
    if (points.empty()) return;
    const Box2 box = boundsOf(points);
    const float cu = (box.low.x + box.high.x) / 2.0f;
    const float cv = (box.low.y + box.high.y) / 2.0f;
    const float su = 2.0f / std::max(box.high.x - box.low.x, 1e-6f);
    const float sv = 2.0f / std::max(box.high.y - box.low.y, 1e-6f);
    for (Vec2f& p : points) p = Vec2f((p.x - cu) * su, (p.y - cv) * sv);
}

// Finds the point deepest inside the outline, in two passes. The first tries a 97 by 97 grid with
// steps of 1/48, the second a 17 by 17 grid one coarse step to each side of the best point, with
// steps of 1/384. Of equally deep points the first one tried stays.
void findOutlineCenter(TubeOutline& outline) {
    float bestDistance = -1.0f;
    Vec2f best(0.0f, 0.0f);
    for (int i = 0; i <= 96; ++i) {
        for (int j = 0; j <= 96; ++j) {
            const Vec2f p(-1.0f + i * 2.0f / 96.0f, -1.0f + j * 2.0f / 96.0f);
            const float d = outlineSignedDistance(outline.outline, p.x, p.y);
            if (d > bestDistance) {
                bestDistance = d;
                best = p;
            }
        }
    }
    const float half = 1.0f / 48.0f;
    const float step = (2.0f / 48.0f) / 16.0f;
    const Vec2f coarse = best;
    for (int i = 0; i <= 16; ++i) {
        for (int j = 0; j <= 16; ++j) {
            const Vec2f p(coarse.x - half + i * step, coarse.y - half + j * step);
            const float d = outlineSignedDistance(outline.outline, p.x, p.y);
            if (d > bestDistance) {
                bestDistance = d;
                best = p;
            }
        }
    }
    outline.center = best;
    // outlineInsideMeasure divides by the depth, so it must stay above 0.
    outline.depth = std::max(bestDistance, 0.001f);
}

// Twice the signed area of the triangle abc, positive when c lies left of the line from a to b:
// (0, 0), (1, 0), (0, 1) gives 1.
float orient2d(const Vec2f& a, const Vec2f& b, const Vec2f& c) {
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

bool segmentsIntersect(const Vec2f& p1, const Vec2f& p2, const Vec2f& p3, const Vec2f& p4) {
    const float o1 = orient2d(p3, p4, p1);
    const float o2 = orient2d(p3, p4, p2);
    const float o3 = orient2d(p1, p2, p3);
    const float o4 = orient2d(p1, p2, p4);
    // A true crossing: each segment has its ends on opposite sides of the other.
    if (signOf(o1) * signOf(o2) < 0 && signOf(o3) * signOf(o4) < 0) return true;
    // An orientation of exactly 0 puts an end on the other segment's line. Touching or overlapping
    // there counts as intersecting too.
    return (o1 == 0.0f && withinBox(p3, p4, p1)) || (o2 == 0.0f && withinBox(p3, p4, p2)) ||
           (o3 == 0.0f && withinBox(p1, p2, p3)) || (o4 == 0.0f && withinBox(p1, p2, p4));
}

// Compares each pair of edges that share no point once, so the work grows with the square of the
// point count. A triangle has no such pair and passes.
bool isSimplePolygon(const std::vector<Vec2f>& polygon) {
    const size_t n = polygon.size();
    if (n < 3) return false;
    for (size_t a = 0; a < n; ++a) {
        const Vec2f& a0 = polygon[a];
        const Vec2f& a1 = polygon[(a + 1) % n];
        // Edges that share a point with edge a are skipped; for a = 0 that
        // includes the closing edge.
        const size_t lastB = a == 0 ? n - 1 : n;
        // Edge b runs from point b - 1 to b, so a + 3 is the first edge beyond the neighbour of
        // edge a. With 4 points, a = 0 is tested against edge 2-3 and a = 1 against edge 3-0.
        for (size_t b = a + 3; b <= lastB; ++b) {
            const Vec2f& b0 = polygon[b - 1];
            const Vec2f& b1 = polygon[b % n];
            if (boxesOverlap(a0, a1, b0, b1) && segmentsIntersect(a0, a1, b0, b1)) return false;
        }
    }
    return true;
}

// The shoelace sum, positive for a counterclockwise polygon. It isn't halved: a 1 by 1 square
// gives 2.
float polygonDoubleArea(const std::vector<Vec2f>& polygon) {
    float sum = 0.0f;
    const size_t n = polygon.size();
    for (size_t j = 0; j < n; ++j) {
        const Vec2f& prev = polygon[(j + n - 1) % n];
        sum += prev.x * polygon[j].y - prev.y * polygon[j].x;
    }
    return sum;
}

// Distance to the nearest edge, positive inside and negative outside; inside is decided by an odd
// number of ray crossings. An empty outline makes each point infinitely far outside.
float outlineSignedDistance(const std::vector<Vec2f>& outline, float u, float v) {
    const size_t n = outline.size();
    if (n == 0) return -INFINITY;
    const Vec2f p(u, v);
    bool inside = false;
    float nearest = INFINITY;
    for (size_t i = 0; i < n; ++i) {
        const Vec2f& a = outline[(i + n - 1) % n];
        const Vec2f& b = outline[i];
        if (crossesRay(a, b, u, v)) inside = !inside;
        nearest = std::min(nearest, segmentDistance(p, a, b));
    }
    return inside ? nearest : -nearest;
}

// 1 at the deepest point, 0 on the outline and negative outside. The round shape is measured
// against the true circle, not its 96 samples.
float outlineInsideMeasure(const TubeOutline& outline, bool round, float u, float v) {
    if (round) return 1.0f - std::sqrt(u * u + v * v);
    const float d = outline.depth;
    // Far from the square the distance to its sides stands in for the walk over the edges: with
    // depth 0.5, the point (3, 0) gives -(3 - 1) / 0.5 = -4.
    if (std::fabs(u) > d + 1.0f || std::fabs(v) > d + 1.0f) return -(std::max(std::fabs(u), std::fabs(v)) - 1.0f) / d;
    return outlineSignedDistance(outline.outline, u, v) / d;
}

// Distance from the outline once v is stretched by the aspect, and 0 inside it. The result is
// exact only up to bound: past that, the distance to the surrounding box is returned, which
// doesn't exceed the real one. With aspect 2 and bound 2, the point (4, 1) returns 3.
float outlineOutsideDistance(const std::vector<Vec2f>& outline, bool round, float aspect, float u, float v,
                             float bound) {
    const float a = std::max(aspect, 1e-6f);
    const float y = a * v;
    const float bx = std::max(std::fabs(u) - 1.0f, 0.0f);
    const float by = std::max(std::fabs(y) - a, 0.0f);
    const float boxDistance = std::sqrt(by * by + bx * bx);
    if (boxDistance > bound) return boxDistance;
    // Only an unstretched circle has this simple distance; a stretched one goes through the
    // polygon below.
    if (round && aspect == 1.0f) return std::max(std::sqrt(u * u + v * v) - 1.0f, 0.0f);
    // The outline stretched to the aspect, edge by edge, without a copy.
    const Vec2f p(u, y);
    bool inside = false;
    float nearest = INFINITY;
    const size_t n = outline.size();
    for (size_t i = 0; i < n; ++i) {
        const Vec2f& from = outline[(i + n - 1) % n];
        const Vec2f& to = outline[i];
        const Vec2f sa(from.x, from.y * a);
        const Vec2f sb(to.x, to.y * a);
        if (crossesRay(sa, sb, u, y)) inside = !inside;
        nearest = std::min(nearest, segmentDistance(p, sa, sb));
    }
    return inside ? 0.0f : nearest;
}

// The same seed gives the same point. The number and order of the draws are part of that, so
// changing them moves the points of existing seeds.
Vec2f randomPointInSection(const TubeOutline& outline, bool round, uint64_t seed) {
    uint64_t state = hash64(seed);
    if (round) {
        const float r2 = nextUnitFloat(state);
        const float w = nextUnitFloat(state);
        // The square root spreads points evenly over the area: a quarter of the draws fall within
        // radius 0.5, which holds a quarter of the disc.
        const float r = std::sqrt(r2);
        const double angle = 2.0 * kPi * w;
        return Vec2f(static_cast<float>(std::cos(angle)) * r, static_cast<float>(std::sin(angle)) * r);
    }
    // Draws from the whole square until a point falls inside. The limit ends the loop for very
    // thin outlines, which then get their center.
    for (int attempt = 0; attempt < 64; ++attempt) {
        const float u = 2.0f * nextUnitFloat(state) - 1.0f;
        const float v = 2.0f * nextUnitFloat(state) - 1.0f;
        if (outlineInsideMeasure(outline, false, u, v) >= 0.0f) return Vec2f(u, v);
    }
    return outline.center;
}

}  // namespace quorvane

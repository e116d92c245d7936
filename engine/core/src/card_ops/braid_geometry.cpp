// The braid's geometry: paths, the weave along them, lobes by style and the
// per-strand draws. Every number that reaches a point is computed the same
// way on every thread, so braided strands are the same at any thread count.

#include "braid_geometry.h"

#include <quorvane/expr/expression_builtins.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/polyline.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/foundation/id_hash.h>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace quorvane {
namespace braid {

namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr float kPi = 3.1415927f;

float dot3(const Vec3f& a, const Vec3f& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Each xor-shift and each multiplication by an odd constant can be undone, so different inputs
// always give different outputs. Zero maps to zero.
uint64_t mix(uint64_t x) {
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

// The sine is taken in double and rounded once to float. All waves in the braid go through this
// pair, so replacing one with a float overload could shift points by a rounding step.
float sinD(float a) { return static_cast<float>(std::sin(static_cast<double>(a))); }
float cosD(float a) { return static_cast<float>(std::cos(static_cast<double>(a))); }

// A profile of one value that is 1 at 0 leaves the weave at the plain rate.
bool flatUnitProfile(const Ramp& ramp) {
    // A ramp without keys counts as the plain rate.
    if (ramp.keys.empty()) return true;
    for (const auto& key : ramp.keys)
        if (key.second != ramp.keys.front().second) return false;
    // All keys are equal here, so one evaluation stands for the whole ramp. A ramp that stays at 2
    // is flat but returns false, because it still changes the rate.
    return ramp.evaluate(0.0f) == 1.0f;
}

}  // namespace

// Fishtail ignores the request and has two sections. For the others a request below 1 picks the
// default of 2 for rope or 3 otherwise, and the rest is clamped to 2 to 8, so 1 gives 2 and 12
// gives 8. The clamp runs in 64 bits, before the narrowing cast, so a huge request cannot wrap.
int32_t braidSectionCount(int32_t style, int64_t sections) {
    if (style == kFishtail) return 2;
    if (sections < 1) return style == kRope ? 2 : 3;
    return static_cast<int32_t>(std::clamp<int64_t>(sections, 2, 8));
}

// Matches lobePosition, where the fishtail's phase runs at three times the angle and its pattern
// thus repeats three times per turn.
float styleRepeatFactor(int32_t style) { return style == kFishtail ? 3.0f : 1.0f; }

// Gives the weave in turns at distance x along the path. Without a table it is simply x times
// crossings; with one, the table supplies the distance weighted by the profile, and past the end
// it goes on at the profile's last rate.
float BraidPath::weaveAt(float x, const Ramp& crossingsProfile, float crossings) const {
    float r = x;
    if (!crossingIntegral.empty()) {
        const std::size_t n = crossingIntegral.size();
        if (x >= length) {
            r = crossingsProfile.evaluate(1.0f) * (x - length) + crossingIntegral.back();
        } else {
            // With 5 entries on a path of length 10, x = 6 gives g = 2.4, so 0.6 of entry 2 is
            // added to 0.4 of entry 3. The cap at n - 2 keeps k + 1 inside the table if rounding
            // lifts g to n - 1.
            const float g = std::max(x, 0.0f) / length * static_cast<float>(n - 1);
            const std::size_t k = std::min(static_cast<std::size_t>(g), n - 2);
            const float f = g - static_cast<float>(k);
            r = (1.0f - f) * crossingIntegral[k] + f * crossingIntegral[k + 1];
        }
    }
    return r * crossings;
}

std::optional<BraidPath> prepareBraidPath(const Vec3f* source, std::size_t count, uint64_t id, const StrandRoot& root,
                                          const ScalpMesh* scalp, const Ramp& crossingsProfile, float crossings) {
    // A path needs a direction and a length. Fewer than two points, or a length that is tiny or
    // NaN, gives no path, so later divisions by the length are well defined.
    if (count < 2) return std::nullopt;
    BraidPath path;
    // At least 64 samples, or four per source point if that is more: 10 points give 64, 20 points
    // give 80.
    path.points = resampleUniform(source, count, 4 * count > 64 ? 4 * count : 64, 1.0f);
    path.length = polylineLength(path.points.data(), path.points.size());
    if (!(path.length > 1e-6f)) return std::nullopt;
    path.rootPosition = path.points.front();
    path.id = id;
    path.root = root;
    const Vec3f t = (path.points[1] - path.points[0]).normalized();
    Vec3f up;
    if (!scalp || scalp->triangles.empty())
        up = anyPerpendicular(t);
    else if (scalp->contains(root))
        up = scalp->normalAt(root);
    else
        up = scalp->closestPoint(path.rootPosition).normal;
    // Removes the part of up that runs along the path, since the frames need a direction across
    // it. Hair that leaves straight along the scalp normal has almost nothing left, so any
    // perpendicular is used then.
    up = up - t * dot3(up, t);
    if (up.length() < 1e-4f) up = anyPerpendicular(t);
    up = up.normalized();
    path.frames = rotationMinimizingFrames(path.points.data(), path.points.size(), up);
    if (!flatUnitProfile(crossingsProfile)) {
        const std::size_t n = path.points.size();
        const float step = path.length / static_cast<float>(n - 1);
        // Running trapezoid sum of the profile over arc length. A profile that stays at 2 on a
        // path of length 10 ends at 20, so 0.5 crossings per unit makes 10 repeats. Negative
        // profile values count as 0, which keeps the table from ever falling.
        path.crossingIntegral.assign(n, 0.0f);
        for (std::size_t k = 1; k < n; ++k) {
            const float a =
                std::max(0.0f, crossingsProfile.evaluate(static_cast<float>(k - 1) / static_cast<float>(n - 1)));
            const float b =
                std::max(0.0f, crossingsProfile.evaluate(static_cast<float>(k) / static_cast<float>(n - 1)));
            path.crossingIntegral[k] = path.crossingIntegral[k - 1] + step * (0.5f * (a + b));
        }
    }
    // Has to follow the table, because weaveAt reads it.
    path.totalRepeats = path.weaveAt(path.length, crossingsProfile, crossings);
    return path;
}

// Centre of one section's lobe across the braid, as sideways and vertical offsets in units of the
// braid's width. braidPosition scales them and applies the depth.
std::array<float, 2> lobePosition(int32_t style, int32_t section, int32_t sections, float angle, float over) {
    if (style == kFishtail) {
        // The two sections run half a period apart. Each keeps to its own side, between 0.16 and
        // 0.40 from the middle.
        const float b = static_cast<float>(section) * kPi + 3.0f * angle;
        const float side = section == 0 ? -1.0f : 1.0f;
        return {(0.28f - 0.12f * sinD(b)) * side, 0.18f * sinD(2.0f * b) * over};
    }
    // Spreads the sections evenly over one turn: three sections sit a third of a turn apart.
    const float a = static_cast<float>(section) * kTwoPi / static_cast<float>(sections) + angle;
    if (style == kRope) {
        // More sections need a wider ring: 2 give a radius of 0.30, 3 give 0.36.
        const float r = 0.06f * static_cast<float>(sections - 2) + 0.3f;
        return {r * cosD(a), r * sinD(a) * over};
    }
    // The vertical part stays between 0 and 0.25, so a cornrow lobe does not dip below the path.
    // The over setting has no effect here.
    if (style == kCornrow) return {0.55f * sinD(a), (0.5f * sinD(2.0f * a) + 0.5f) * 0.25f};
    // The vertical wave has twice the sideways frequency, so each section traces a figure of eight
    // and passes over and under the others.
    return {0.55f * sinD(a), 0.35f * sinD(2.0f * a) * over};
}

// Places one strand at distance x along the path. The path must come from prepareBraidPath, since
// at least two points, a positive length and a frame for each point are taken for granted. A
// negative section asks for the bare path point.
Vec3f braidPosition(const BraidSettings& s, const BraidPath& path, float x, int32_t section, const StrandDraws& draws) {
    const std::size_t n = path.points.size() - 1;
    const float L = path.length;
    Vec3f point;
    const Frame* frame;
    if (x < L) {
        const float g = x / L * static_cast<float>(n);
        const std::size_t k = std::min(static_cast<std::size_t>(std::max(g, 0.0f)), n - 1);
        // For negative x, k is 0 and f is negative, which extends the first segment backwards.
        const float f = g - static_cast<float>(k);
        point = path.points[k] + (path.points[k + 1] - path.points[k]) * f;
        // Takes the frame of the nearer sample instead of blending two.
        frame = &path.frames[f >= 0.5f ? k + 1 : k];
    } else {
        // Past the end the path goes on straight in the direction of its last segment.
        point = path.points[n] + (path.points[n] - path.points[n - 1]).normalized() * (x - L);
        frame = &path.frames[n];
    }
    if (section < 0) return point;
    const float v = std::min(1.0f, x / L);
    const float w = std::max(0.0f, s.widthProfile.evaluate(v));
    float growth = 1.0f;
    // No growth values mean a factor of 1, a single value scales the whole braid, and several are
    // spread evenly from root to tip and interpolated.
    if (!path.growth.empty()) {
        const std::size_t m = path.growth.size();
        if (m == 1) {
            growth = path.growth[0];
        } else {
            const float g = std::min(std::max(x / L, 0.0f), 1.0f) * static_cast<float>(m - 1);
            const std::size_t k = std::min(static_cast<std::size_t>(g), m - 2);
            const float f = g - static_cast<float>(k);
            growth = path.growth[k] + (path.growth[k + 1] - path.growth[k]) * f;
        }
    }
    // Rises from 0 to 1 over the tail: with tail 0.2 and length 10, between x = 8 and x = 10. The
    // lobes fade with 1 - T while the loose fan grows with T. A tail of 0 is handled apart, as
    // both edges would coincide.
    const float T = s.tail > 0.0f ? smoothstep((1.0f - s.tail) * L, L, x) : 0.0f;
    const float wander = sinD(7.0f * v + draws.wanderPhase) * draws.fuzz;
    const float theta = kTwoPi * (path.weaveAt(x, s.crossingsProfile, s.crossings) + s.phase);
    const std::array<float, 2> e = lobePosition(s.style, section, s.sections, theta, s.over);
    float ox = draws.lobeOffset[0], oy = draws.lobeOffset[1];
    // Turns the strand's place inside its lobe as the weave advances. Both new values need the old
    // ox and oy, hence the temporaries.
    if (s.sectionTwist != 0.0f) {
        const float q = s.sectionTwist * theta;
        const float c = cosD(q), sn = sinD(q);
        const float tx = c * ox - sn * oy, ty = c * oy + sn * ox;
        ox = tx;
        oy = ty;
    }
    // Folds the offset upwards. With the lobe's height and S also at 0 or above, a cornrow stays
    // on the normal's side of the path as long as width and depth are not negative.
    if (s.style == kCornrow) oy = 0.6f * std::fabs(oy);
    const float W = w * s.width * growth;
    const float fan = T * W * draws.fanReach;
    const float S = s.style == kCornrow ? std::fabs(sinD(draws.fanAngle)) : sinD(draws.fanAngle);
    const float lateral = cosD(draws.fanAngle) * fan + (e[0] + ox) * W * (1.0f - T) + wander;
    const float vertical = S * fan + (e[1] + oy) * s.depth * W * (1.0f - T);
    return point + frame->binormal * lateral + frame->normal * vertical;
}

// Sorts the sections by sideways position at this weave and picks one by share. With three
// sections, share 0.5 gives 1.5 and so the middle one, while share 1 is capped to the last.
// Negative or NaN shares pick the first, and ties keep index order.
int32_t sectionByRank(const BraidSettings& s, float share, float weave) {
    const int32_t n = std::max(1, s.sections);
    std::vector<int32_t> order(static_cast<std::size_t>(n));
    std::vector<float> lateral(static_cast<std::size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        order[i] = i;
        lateral[i] = lobePosition(s.style, i, n, kTwoPi * (weave + s.phase), s.over)[0];
    }
    std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) { return lateral[a] < lateral[b]; });
    const float pick = static_cast<float>(n) * share;
    const int32_t k = pick >= static_cast<float>(n - 1) ? n - 1 : (pick > 0.0f ? static_cast<int32_t>(pick) : 0);
    return order[static_cast<std::size_t>(k)];
}

int32_t sectionFromOffset(const BraidSettings& s, const Vec3f& offset, const Frame& firstFrame, float weave,
                          int32_t fallback) {
    const float length = offset.length();
    // A zero or NaN offset has no direction, so the caller's choice stands.
    if (!(length > 0.0f)) return fallback;
    // Rounding can push the quotient slightly past 1, where acos would return NaN.
    const float c = std::clamp(dot3(offset, firstFrame.binormal) / length, -1.0f, 1.0f);
    // Maps the direction to a share: 0 for an offset against the binormal, 0.5 for one square to
    // it, 1 for one along it. A strand thus joins a section lying on its own side.
    return sectionByRank(s, std::acos(-c) / kPi, weave);
}

// All draws depend on the strand id and the seed, not on order or on other strands, so two strands
// with the same id get the same draws.
StrandDraws strandDraws(uint64_t id, int64_t seed, float strays, int32_t sections, float lobeFill, float fuzz) {
    const uint64_t G = kHashGoldenIncrement;
    const uint64_t h0 = id ^ ((static_cast<uint64_t>(seed) ^ 0xb4a1d5ull) + G + (id << 6) + (id >> 2));
    const uint64_t h = hash64(hash64(h0));
    // Each draw has its own fixed number k. A new draw should take an unused number, since reusing
    // or renumbering one changes existing braids.
    const auto d = [&](uint64_t k) { return mix(h + k * G); };
    const auto u = [&](uint64_t k) { return unitFromHash(d(k)); };
    StrandDraws out;
    out.stray = strays > u(2);
    // The lower bound of 1 avoids a modulo by zero.
    out.section = static_cast<int32_t>(d(3) % static_cast<uint64_t>(std::max(1, sections)));
    // The square root spreads strands evenly over the lobe's disc: a quarter of the area lies
    // within half the radius, and a draw of 0.25 lands exactly there. Without it they would crowd
    // the centre.
    const float radius = std::sqrt(u(5)) * lobeFill;
    const float angle = u(4) * kTwoPi;
    out.lobeOffset = {radius * cosD(angle), radius * sinD(angle)};
    out.fanAngle = u(6) * kTwoPi;
    out.wanderPhase = u(7) * kTwoPi;
    out.endJitter = u(8);
    out.fanReach = 0.9f;
    out.fuzz = fuzz;
    return out;
}

namespace {

constexpr float kCellLimit = 1e9f;

// The cell of x, or false when it is not finite or too far out to be one.
bool cellOf(float x, float cell, int64_t& out) {
    // floor, unlike truncation, keeps -0.5 and 0.5 in different cells. The limit test comes before
    // the cast because converting NaN or an out-of-range float to an integer is undefined.
    const float c = std::floor(x / cell);
    if (!(std::fabs(c) < kCellLimit)) return false;
    out = static_cast<int64_t>(c);
    return true;
}

// Two cells may hash to the same key. That only adds candidates, as nearestPathRoot compares real
// distances.
uint64_t cellKey(int64_t x, int64_t y, int64_t z) {
    return hashCombine(hashCombine(hash64(static_cast<uint64_t>(x)), static_cast<uint64_t>(y)),
                       static_cast<uint64_t>(z));
}

}  // namespace

// Builds the grid that nearestPathRoot searches. It has to run again when paths or regionSquared
// change, because the stored indices and the cell size come from them. A rootCell of 0 means there
// is no grid, and every early return leaves it so.
void BraidSettings::indexPathRoots() {
    rootCells.clear();
    rootCell = 0.0f;
    // A little over the region, so rounding never puts a root in reach two
    // cells away.
    const float cell = std::sqrt(regionSquared) * 1.001f;
    if (!(cell > 0.0f) || !std::isfinite(cell) || paths.size() < 16) return;
    std::unordered_map<uint64_t, std::vector<int32_t>, IdHash> cells;
    for (std::size_t p = 0; p < paths.size(); ++p) {
        const Vec3f& r = paths[p].rootPosition;
        int64_t x, y, z;
        // One root beyond the grid's range drops the whole index, since a partial one would miss
        // that root.
        if (!cellOf(r.x, cell, x) || !cellOf(r.y, cell, y) || !cellOf(r.z, cell, z)) return;
        cells[cellKey(x, y, z)].push_back(static_cast<int32_t>(p));
    }
    rootCells = std::move(cells);
    rootCell = cell;
}

// Index of the path whose root is nearest to the point, or -1 if none lies within the region. A
// root exactly on the region's edge counts.
int32_t nearestPathRoot(const BraidSettings& s, const Vec3f& point) {
    int64_t cx, cy, cz;
    if (s.rootCell > 0.0f && cellOf(point.x, s.rootCell, cx) && cellOf(point.y, s.rootCell, cy) &&
        cellOf(point.z, s.rootCell, cz)) {
        // Every root within the region lies in the 27 cells around the point;
        // the nearest wins and, as in the plain scan, ties go to the later path.
        float best = s.regionSquared;
        int32_t result = -1;
        for (int64_t dx = -1; dx <= 1; ++dx)
            for (int64_t dy = -1; dy <= 1; ++dy)
                for (int64_t dz = -1; dz <= 1; ++dz) {
                    const auto it = s.rootCells.find(cellKey(cx + dx, cy + dy, cz + dz));
                    if (it == s.rootCells.end()) continue;
                    for (int32_t p : it->second) {
                        const Vec3f d = s.paths[static_cast<std::size_t>(p)].rootPosition - point;
                        const float d2 = dot3(d, d);
                        // Cells are not visited in path order, so ties are settled by comparing
                        // indices. The result < 0 case accepts a first root exactly at the
                        // region's edge.
                        if (d2 < best || (d2 == best && (result < 0 || p > result))) {
                            best = d2;
                            result = p;
                        }
                    }
                }
        return result;
    }
    // Used when there is no grid or the point lies outside its range. The <= below gives ties to
    // the later path, just as the grid search does.
    float best = s.regionSquared;
    int32_t result = -1;
    for (std::size_t p = 0; p < s.paths.size(); ++p) {
        const Vec3f d = s.paths[p].rootPosition - point;
        const float d2 = dot3(d, d);
        if (d2 <= best) {
            best = d2;
            result = static_cast<int32_t>(p);
        }
    }
    return result;
}

// Points a strand needs to follow the weave, never fewer than it has. With 8 points per repeat, 5
// repeats and half the strand braided, it takes 80 segments and so 81 points.
std::size_t braidPointCount(const BraidSettings& s, std::size_t count, float repeats, float braidedShare) {
    if (!(s.pointsPerRepeat > 0.0f) || count <= 1 || !(repeats > 0.0f)) return count;
    // Capped as a float before it becomes an integer: a huge weave stops at maxSegments.
    const float steps = std::ceil(s.pointsPerRepeat * repeats / std::max(0.001f, braidedShare));
    const float cap = static_cast<float>(std::max<int64_t>(1, s.maxSegments));
    const int64_t m = steps >= cap ? std::max<int64_t>(1, s.maxSegments) : static_cast<int64_t>(steps);
    return std::max(count, static_cast<std::size_t>(m + 1));
}

// Strands without a path in reach, and strays, keep their own count. The stray draw is repeated
// from id and seed, so it gives the same answer wherever the same settings are used.
std::size_t BraidSettings::pointCountFor(const StrandSet& strands, std::size_t i) const {
    const std::size_t n = strands.strandPointCount(i);
    if (n < 2) return n;
    const int32_t p = nearestPathRoot(*this, strands.strandPoints(i)[0]);
    if (p < 0 || strandDraws(strands.ids()[i], seed, strays, sections, lobeFill, fuzz).stray) return n;
    return braidPointCount(*this, n, paths[static_cast<std::size_t>(p)].totalRepeats, 1.0f);
}

// The path index must be valid and both output channels must be set, as they are dereferenced
// unchecked; only pathNumbers may be null. With base 100 and no numbers, path 3 is written as 103.
void writeBraidIds(const BraidSettings& s, const BraidChannels& channels, std::size_t strand, int32_t path) {
    const float number =
        channels.pathNumbers ? (*channels.pathNumbers)[static_cast<std::size_t>(path)] : static_cast<float>(path);
    (*channels.braidId)[strand] = static_cast<float>(channels.idBase) + number;
    (*channels.braidFlat)[strand] = s.style == kCornrow ? 1.0f : 0.0f;
}

void sweepOverScalp(const BraidSettings& s, Vec3f& point, float blend) {
    if (!s.sweepScalp) return;
    const SurfacePoint c = s.sweepScalp->closestPoint(point);
    // No surface was found, so the point stays where it is.
    if (c.root.face < 0) return;
    const float h = dot3(point - c.position, c.normal);
    // Moves the point along the normal to a height of sweepLift plus blend times whatever it had
    // above that. With lift 0.1, height 0.5 and blend 0.25 it ends at 0.2. Points below the lift,
    // or under the surface, are raised to it at any blend.
    point = point + c.normal * (s.sweepLift + blend * std::max(0.0f, h - s.sweepLift) - h);
}

}  // namespace braid
}  // namespace quorvane

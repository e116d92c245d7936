/*
 * Turns strands into the layout of a sparse grid made of bricks of 4 x 4 x 4 cells. Strands are
 * selected and a cell size is derived from the scalp or the hair, then points are sampled along
 * the strand curves, and bricks near a sample become active. The scalp, where there is one,
 * supplies a collision floor scaled to its size. buildHairGridLayout runs these steps in that
 * order and assigns its result only at the end, so the caller's layout is unchanged after a
 * failure.
 */
#include <quorvane/collision/collision_info.h>
#include <quorvane/collision/distance_field.h>
#include <quorvane/collision/hair_grid.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

namespace quorvane {

namespace {

// The settings of one node type. Padding is counted in cells on each side of the samples, dilation
// in rings of whole bricks, and bandMargin in cells.
struct Kind {
    const char* name;
    uint64_t maxStrands;
    uint64_t seed;
    int64_t padding;
    int dilation;
    double bandMargin;
};

constexpr Kind kKinds[] = {
    {"SelfCollide", 8192, 0x5e1fc011de5ull, 2, 0, 1.5},
    {"Static", 8192, 0x57a71c5eedull, 6, 1, 1.5},
};

// Depends only on the value passed in, so a strand id gives the same number each time and
// selections stay stable.
float previewValue(uint64_t v) { return unitFromHash(hash64(v)); }

float diagonalOf(const std::vector<Vec3f>& points) {
    if (points.empty()) return 0.0f;
    Vec3f lo = points[0], hi = points[0];
    for (const Vec3f& p : points) {
        lo = componentMin(lo, p);
        hi = componentMax(hi, p);
    }
    const Vec3f d = hi - lo;
    return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

// The strands the preview shows: "_preview" at least 0.5, all without the channel.
std::vector<uint64_t> shownStrands(const StrandSet& strands) {
    // With a channel shorter than the strand count, the strands past its end count as not shown.
    const std::vector<float>* preview = strands.strandChannel("_preview");
    std::vector<uint64_t> out;
    for (std::size_t s = 0; s < strands.strandCount(); ++s)
        if (!preview || (s < preview->size() && (*preview)[s] >= 0.5f)) out.push_back(s);
    return out;
}

// 2.5 becomes 3 and -2.5 becomes -3; a plain floor(x + 0.5) would give -2 for the latter.
double roundHalfAway(double x) { return x < 0.0 ? -std::floor(-x + 0.5) : std::floor(x + 0.5); }

}  // namespace

// Rounds a length to the nearest power 10^(i / 230), steps of about one percent, so that small
// changes in size usually leave the result alone. A length of 2 has log10 * 230 = 69.24, which
// rounds to 69 and gives 10^0.3 = 1.9953. With a unit, the length is snapped as a multiple of it:
// 200 in units of 100 becomes 199.53.
float snapLength(float length, double unit) {
    auto snap = [](float q) {
        return static_cast<float>(std::pow(10.0, roundHalfAway(std::log10(static_cast<double>(q)) * 230.0) / 230.0));
    };
    if (unit > 0.0 && std::isfinite(unit) && unit != 1.0) {
        float q = static_cast<float>(length / unit);
        // Zero, negative and non-finite values have no usable logarithm and pass through
        // unsnapped.
        if (q > 0.0f && std::isfinite(q)) q = snap(q);
        return static_cast<float>(q * unit);
    }
    if (length > 0.0f && std::isfinite(length)) return snap(length);
    return length;
}

// Takes a cell index, not a brick index. With three bricks per row, cell (9, 4, 0) lies in brick
// (2, 1, 0), which is entry 2 + 3 * 1 = 5.
int64_t BrickGrid::brickIndex(int64_t x, int64_t y, int64_t z) const {
    return (x >> 2) + bricks[0] * ((y >> 2) + bricks[1] * (z >> 2));
}

// Gives the cell relative to the grid's origin and the position within it, from 0 up to 1. With
// cell 0.5 and origin -2, a coordinate of 1.25 becomes 4.5: index 4, fraction 0.5. Flooring,
// unlike a cast, also rounds down below zero.
void BrickGrid::cellOf(const float p[3], int64_t index[3], double fraction[3]) const {
    for (int a = 0; a < 3; ++a) {
        const double u = static_cast<double>(p[a]) / cell - static_cast<double>(origin[a]);
        const double whole = std::floor(u);
        index[a] = static_cast<int64_t>(whole);
        fraction[a] = u - whole;
    }
}

bool allPointsFinite(const Vec3f* points, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (!std::isfinite(points[i].x) || !std::isfinite(points[i].y) || !std::isfinite(points[i].z)) return false;
    return true;
}

double previewFraction(const StrandSet& strands, const std::vector<uint64_t>& listed) {
    if (!strands.strandChannel("_preview")) return 1.0;
    float d = 0.0f;
    for (uint64_t s : listed) d = std::max(d, previewValue(strands.ids()[s]));
    float e = 1.0f;
    float g = 0.5f;
    for (;;) {
        if (g <= d) break;
        e = g;
        g = g / 2.0f;
        if (g <= 0.03f) break;
    }
    // The estimate goes no lower than 0.03, so the weight that is divided by it stays bounded,
    // even with no strands listed.
    if (e / 2.0f <= 0.03f && d < 0.03f) return std::min(0.03f, e);
    return e;
}

float snappedScalpSize(const ScalpMesh& scalp, double unit) {
    if (scalp.triangles.empty()) return 0.0f;
    // Prefers the rest pose, so the size, and the cell derived from it, do not change as the scalp
    // deforms. A result of 0 means that there is no usable scalp size.
    const float diagonal = diagonalOf(scalp.hasRest() ? scalp.restPoints : scalp.points);
    if (!(diagonal > 0.0f) || !std::isfinite(diagonal)) return 0.0f;
    return snapLength(diagonal, unit);
}

bool selectGridStrands(const StrandSet& strands, const ScalpMesh* scalp, uint64_t maxStrands, uint64_t seed,
                       HairGridSelection& sel, double unit) {
    sel.strands.clear();
    const std::vector<uint64_t> listed = shownStrands(strands);
    const double c = previewFraction(strands, listed);
    // Halves the share to keep until the expected count fits: 20000 strands under a limit of 8192
    // give 0.25. The hash decides strand by strand, so the actual count only comes close to 5000.
    double k = 1.0;
    while (static_cast<double>(listed.size()) * k > static_cast<double>(maxStrands)) k /= 2.0;
    for (uint64_t s : listed) {
        const std::size_t n = strands.strandPointCount(s);
        // A strand with fewer than two points has no segment to sample, and a non-finite point
        // would spoil the grid's bounds.
        if (n < 2) continue;
        if (!allPointsFinite(strands.strandPoints(s), n)) continue;
        // The seed makes this draw differ from the unseeded one in previewFraction. Sharing those
        // values would favour the strands a preview has already picked.
        if (k < 1.0 && !(static_cast<float>(k) > previewValue(seed ^ strands.ids()[s]))) continue;
        sel.strands.push_back(s);
    }
    if (sel.strands.empty()) return false;
    // Each selected strand stands for this many: with k = 0.25 and c = 0.5 it is eight.
    sel.weight = 1.0 / (k * c);
    sel.scalpSize = scalp ? snappedScalpSize(*scalp, unit) : 0.0f;
    sel.scalpArea = 0.0;
    if (sel.scalpSize > 0.0f) {
        const double area = scalp->hasRest() ? scalp->restTotalArea() : scalp->totalArea;
        // An area that is not finite counts as none, which sends the code below to the size of the
        // hair instead.
        sel.scalpArea = std::isfinite(area) ? area : 0.0;
    }
    sel.widthsVary = false;
    const std::vector<float>& widths = strands.widths();
    // Looks for the first width that is not exactly 1. NaN counts as varying, and points past the
    // end of the widths do not.
    for (uint64_t s : sel.strands) {
        const std::size_t begin = strands.strandBegin(s);
        for (std::size_t j = 0; j < strands.strandPointCount(s) && !sel.widthsVary; ++j)
            sel.widthsVary = begin + j < widths.size() && !(widths[begin + j] == 1.0f);
        if (sel.widthsVary) break;
    }
    const double n = static_cast<double>(sel.strands.size());
    double cell0 = 0.0;
    if (sel.scalpArea > 0.0) {
        // Twice the average distance between roots, held between 1/128 and 1/16 of the scalp size.
        // An area of 4 with 1600 strands gives 2 * 0.05 = 0.1, which stands for a scalp size of
        // 3.2, where the limits are 0.025 and 0.2.
        const double t = 2.0 * std::sqrt(sel.scalpArea / n);
        const double top = sel.scalpSize / 16.0;
        const double bottom = sel.scalpSize / 128.0;
        cell0 = t > top ? top : (t < bottom ? bottom : t);
        // Two percent of the scalp area is shared among all the strands that the selection
        // represents.
        sel.crossSection = sel.scalpArea * 0.02 / (n * sel.weight);
    } else {
        // Without a scalp area, the diagonal of the selected strands sets the scale. hairSize is
        // assigned only on this path.
        std::vector<Vec3f> points;
        for (uint64_t s : sel.strands)
            points.insert(points.end(), strands.strandPoints(s), strands.strandPoints(s) + strands.strandPointCount(s));
        const float g = diagonalOf(points);
        if (!(g > 0.0f) || !std::isfinite(g)) return false;
        sel.hairSize = snapLength(g, unit);
        cell0 = sel.hairSize / 64.0;
        // The strand's diameter is taken as a fixed fraction of the hair size, and the cross
        // section is that of a circle.
        const double w = sel.hairSize * 2.5e-4;
        sel.crossSection = 3.141592653589793 / 4.0 * w * w;
    }
    sel.cell = snapLength(static_cast<float>(cell0), unit);
    // Rounding to float can turn a tiny cell into zero, and later steps divide by it.
    return sel.cell > 0.0 && std::isfinite(sel.cell) && std::isfinite(sel.crossSection) && sel.crossSection >= 0.0;
}

// Works in two passes. The first counts each strand's samples in parallel, and running sums turn
// the counts into start positions: counts of 3, 2 and 4 give starts 0, 3 and 5 and a total of 9.
// In the second pass each strand writes only its own range, so no locking is needed.
std::vector<CurveSample> sampleStrandCurves(const StrandSet& strands, const std::vector<Vec3f>& positions,
                                            const std::vector<uint64_t>& indices, double spacing, bool* overCap) {
    if (overCap) *overCap = false;
    const std::size_t n = indices.size();
    std::vector<uint64_t> counts(n + 1, 0);
    // Past the cap a segment's count stops growing (the double would reach
    // past what an integer holds); the sum is refused below.
    auto segmentSamples = [&](const Vec3f& a, const Vec3f& b) {
        const Vec3f d = b - a;
        const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        const double c = std::ceil(static_cast<double>(len) / spacing);
        // The negated comparison also catches a NaN length, which must not reach the integer cast.
        if (!(c < static_cast<double>(kMaxExtraCurveSamples))) return kMaxExtraCurveSamples + 1;
        // Coincident points still get one sample. This also keeps the total at or above the
        // segment count, so the subtraction in the cap test cannot wrap.
        return std::max<uint64_t>(1, static_cast<uint64_t>(c));
    };
    const std::size_t grain = n > 64 ? 64 : n + 1;
    parallelRange(
        0, n,
        [&](std::size_t i) {
            const std::size_t s = indices[i];
            const std::size_t begin = strands.strandBegin(s);
            const std::size_t m = strands.strandPointCount(s);
            uint64_t c = 0;
            for (std::size_t j = 0; j + 1 < m; ++j) c += segmentSamples(positions[begin + j], positions[begin + j + 1]);
            counts[i + 1] = c;
        },
        grain);
    uint64_t segments = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t m = strands.strandPointCount(indices[i]);
        segments += m > 1 ? m - 1 : 0;
        counts[i + 1] += counts[i];
    }
    // The cap applies to samples beyond the one that each segment has anyway, so many short
    // segments alone do not exceed it.
    if (counts[n] - segments > kMaxExtraCurveSamples) {
        if (overCap) *overCap = true;
        return {};
    }
    std::vector<CurveSample> samples(counts[n]);
    parallelRange(
        0, n,
        [&](std::size_t i) {
            const std::size_t s = indices[i];
            const std::size_t begin = strands.strandBegin(s);
            const std::size_t m = strands.strandPointCount(s);
            uint64_t out = counts[i];
            for (std::size_t j = 0; j + 1 < m; ++j) {
                const Vec3f p1 = positions[begin + j];
                const Vec3f p2 = positions[begin + j + 1];
                // The curve needs a neighbour on each side of the segment. At a strand's ends the
                // missing one is mirrored from the segment itself, which makes a strand of two
                // points a straight line.
                const Vec3f p0 = j == 0 ? p1 * 2.0f - p2 : positions[begin + j - 1];
                const Vec3f p3 = j + 2 < m ? positions[begin + j + 2] : p2 * 2.0f - p1;
                // Coefficients of a Catmull-Rom cubic: it passes through p1 at t = 0 and p2 at t =
                // 1, so neighbouring segments join.
                const Vec3f e = (p2 - p0) * 0.5f;
                const Vec3f k = p0 - p1 * 2.5f + p2 * 2.0f - p3 * 0.5f;
                const Vec3f f = (p1 - p2) * 1.5f + (p3 - p0) * 0.5f;
                // Must give the same number as in the counting pass, or this strand would write
                // into the next one's range.
                const uint64_t count = segmentSamples(p1, p2);
                for (uint64_t q = 0; q < count; ++q) {
                    // Samples sit in the middle of equal steps: a count of 4 gives 0.125, 0.375,
                    // 0.625 and 0.875. Shared end points are therefore not sampled twice.
                    const float t = static_cast<float>((static_cast<double>(q) + 0.5) / static_cast<double>(count));
                    const Vec3f p = p1 + e * t + k * (t * t) + f * (t * t * t);
                    samples[out].x = p.x;
                    samples[out].y = p.y;
                    samples[out].z = p.z;
                    ++out;
                }
            }
        },
        grain);
    return samples;
}

// Expects grid.cell to be set and may enlarge it. Both lists are cleared first, so a failed call
// leaves no bricks from an earlier one.
bool layOutBrickGrid(const std::vector<CurveSample>& samples, int64_t padding, int dilation, BrickGrid& grid,
                     bool* outOfReach) {
    if (outOfReach) *outOfReach = false;
    grid.brickTable.clear();
    grid.activeBricks.clear();
    if (samples.empty()) return false;
    const std::size_t blocks = (samples.size() + 16383) / 16384;
    std::vector<std::array<float, 6>> bounds(blocks);
    parallelRange(
        0, blocks,
        [&](std::size_t b) {
            // Starts from the block's first sample, so no artificial limits enter the bounds. Each
            // block writes only its own entry, and the entries are merged afterwards.
            std::array<float, 6> r = {samples[b * 16384].x, samples[b * 16384].y, samples[b * 16384].z,
                                      samples[b * 16384].x, samples[b * 16384].y, samples[b * 16384].z};
            const std::size_t end = std::min(samples.size(), (b + 1) * 16384);
            for (std::size_t i = b * 16384; i < end; ++i) {
                const float v[3] = {samples[i].x, samples[i].y, samples[i].z};
                for (int a = 0; a < 3; ++a) {
                    r[a] = std::min(r[a], v[a]);
                    r[3 + a] = std::max(r[3 + a], v[a]);
                }
            }
            bounds[b] = r;
        },
        1);
    std::array<float, 6> all = bounds[0];
    for (const auto& r : bounds)
        for (int a = 0; a < 3; ++a) {
            all[a] = std::min(all[a], r[a]);
            all[3 + a] = std::max(all[3 + a], r[3 + a]);
        }
    float sum = 0.0f;
    // One test covers six bounds: an infinite or NaN bound makes the sum non-finite too.
    for (float v : all) sum += v;
    if (!std::isfinite(sum)) return false;
    // The counts are taken in double precision first: in 64-bit integers a
    // point far off on a diagonal made the brick product wrap below the
    // budget, which stopped the doubling with a grid no vector can hold.
    double lo[3], hi[3];
    for (;;) {
        double bricks = 1.0;
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::floor(all[a] / grid.cell);
            hi[a] = std::floor(all[3 + a] / grid.cell);
            // Must agree with the integer dims and bricks computed below. With padding 2 and cells
            // 0 to 9, dims is 15 and needs four bricks; here floor((4 + 9 + 5) / 4) is 4 as well.
            bricks *= std::floor((2.0 * static_cast<double>(padding) + hi[a] - lo[a] + 5.0) / 4.0);
        }
        if (bricks <= 8388608.0) break;
        // Doubling the cell cuts the brick count to about an eighth when the grid is large
        // compared with its padding. The caller learns of it by comparing the cell with the one it
        // asked for.
        grid.cell *= 2.0;
    }
    // The grid fits its budget but may lie beyond where a cell index
    // reaches (a groom far from the origin under a fine cell).
    for (int a = 0; a < 3; ++a)
        if (!(std::fabs(lo[a]) < kFarthestGridCell && std::fabs(hi[a]) < kFarthestGridCell)) {
            if (outOfReach) *outOfReach = true;
            return false;
        }
    for (int a = 0; a < 3; ++a) {
        grid.origin[a] = static_cast<int64_t>(lo[a]) - padding;
        // Cells lo to hi number hi - lo + 1. One more is needed because a sample in the last cell
        // also touches the next index up.
        grid.dims[a] = 2 * padding + static_cast<int64_t>(hi[a]) - static_cast<int64_t>(lo[a]) + 2;
        grid.bricks[a] = (grid.dims[a] + 3) / 4;
    }
    // The loop above has limited this product to 8388608, so it cannot overflow and brick numbers
    // fit in 32 bits.
    const int64_t total = grid.bricks[0] * grid.bricks[1] * grid.bricks[2];
    // Several threads may mark the same brick at once. They all store the same value, so relaxed
    // atomics are enough.
    std::vector<std::atomic<uint8_t>> marks(static_cast<std::size_t>(total));
    for (auto& m : marks) m.store(0, std::memory_order_relaxed);
    parallelRange(
        0, samples.size(),
        [&](std::size_t i) {
            const float v[3] = {samples[i].x, samples[i].y, samples[i].z};
            int64_t c[3];
            double fraction[3];
            grid.cellOf(v, c, fraction);
            // A sample touches the eight grid points around it, which may belong to different
            // bricks: in x, cell 3 also reaches cell 4, the first of the next brick.
            for (int dz = 0; dz < 2; ++dz)
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx) {
                        const int64_t x = c[0] + dx, y = c[1] + dy, z = c[2] + dz;
                        if (x < 0 || y < 0 || z < 0 || x >= grid.dims[0] || y >= grid.dims[1] || z >= grid.dims[2])
                            continue;
                        marks[static_cast<std::size_t>(grid.brickIndex(x, y, z))].store(1, std::memory_order_relaxed);
                    }
        },
        4096);
    // Each pass adds the unmarked bricks among the 26 neighbours of those marked by the step
    // before. New bricks get a higher number than the one being searched for, so they do not
    // spread again in the same pass.
    for (int pass = 0; pass < dilation; ++pass) {
        const uint8_t from = static_cast<uint8_t>(pass + 1);
        const uint8_t to = static_cast<uint8_t>(pass + 2);
        for (int64_t bz = 0; bz < grid.bricks[2]; ++bz)
            for (int64_t by = 0; by < grid.bricks[1]; ++by)
                for (int64_t bx = 0; bx < grid.bricks[0]; ++bx) {
                    if (marks[bx + grid.bricks[0] * (by + grid.bricks[1] * bz)].load() != from) continue;
                    for (int64_t z = std::max<int64_t>(0, bz - 1); z <= std::min(grid.bricks[2] - 1, bz + 1); ++z)
                        for (int64_t y = std::max<int64_t>(0, by - 1); y <= std::min(grid.bricks[1] - 1, by + 1); ++y)
                            for (int64_t x = std::max<int64_t>(0, bx - 1); x <= std::min(grid.bricks[0] - 1, bx + 1);
                                 ++x) {
                                auto& m = marks[x + grid.bricks[0] * (y + grid.bricks[1] * z)];
                                if (m.load() == 0) m.store(to);
                            }
                }
    }
    // An entry is -1 for an empty brick, otherwise the brick's position in activeBricks. The scan
    // runs in table order, so the numbering does not depend on which thread marked a brick.
    grid.brickTable.assign(static_cast<std::size_t>(total), -1);
    for (int64_t i = 0; i < total; ++i) {
        if (marks[i].load() == 0) continue;
        grid.brickTable[i] = static_cast<int32_t>(grid.activeBricks.size());
        // Reverses brickIndex: the remainder along a row is x, then y, then z.
        const int64_t bx = i % grid.bricks[0];
        const int64_t by = (i / grid.bricks[0]) % grid.bricks[1];
        const int64_t bz = i / (grid.bricks[0] * grid.bricks[1]);
        grid.activeBricks.push_back({static_cast<int32_t>(bx), static_cast<int32_t>(by), static_cast<int32_t>(bz)});
    }
    return true;
}

// Scales the floor's collision settings to the scalp size s. Without triangles or a positive size,
// the result has no surface mesh, which the caller checks for.
HairGridFloor hairGridFloor(const std::shared_ptr<const ScalpMesh>& scalp, float s) {
    HairGridFloor floor;
    if (!scalp || scalp->triangles.empty() || !(s > 0.0f)) return floor;
    // Uses the power of two nearest to s / 256 on a logarithmic scale. For s = 3 the logarithm is
    // -6.42, which rounds to -6, so the cell is 1/64.
    const float m = static_cast<float>(std::pow(2.0, roundHalfAway(std::log2(static_cast<double>(s / 256.0f)))));
    floor.offset = s / 2048.0f;
    floor.maxDepth = s / 8.0f;
    // Slightly more than maxDepth, by a factor and a small constant, so that rounding cannot bring
    // the reach below it.
    floor.reach = s / 8.0f * 1.001f + 1e-6f;
    floor.cellSize = m;
    // Enough cells to cover s / 32, plus four: for s = 3 and a cell of 1/64 that is 6 + 4 = 10.
    floor.nearCells = static_cast<int32_t>(std::ceil((s / 32.0f) / m)) + 4;
    DistanceFieldSettings settings;
    settings.cellSize = m;
    settings.nearCells = floor.nearCells;
    floor.surface = makeCollisionSurface(scalp, floor.offset, floor.maxDepth, floor.reach, settings);
    floor.lateralLimit = 2.0f * m;
    return floor;
}

bool buildHairGridLayout(const std::string& nodeType, const StrandSet& strands,
                         const std::shared_ptr<const ScalpMesh>& scalp, HairGridLayout& layout, std::string& message,
                         double unit, bool* tooLarge) {
    // Set only when the strands reach too far for the cell, so a caller can tell that failure from
    // the others.
    if (tooLarge) *tooLarge = false;
    const Kind* kind = nullptr;
    for (const Kind& k : kKinds)
        if (nodeType == k.name) kind = &k;
    if (!kind) {
        message = nodeType + " lays no hair grid";
        return false;
    }
    const bool isStatic = std::string(kind->name) == "Static";
    HairGridSelection sel;
    if (!selectGridStrands(strands, scalp.get(), kind->maxStrands, kind->seed, sel, unit)) {
        message = "nothing to splat";
        return false;
    }
    const double n = static_cast<double>(sel.strands.size());
    double charge = 0.0;
    if (isStatic) {
        // hairSize is set only when there is no scalp area, which is the only case where it is
        // read here. A strip as long as the hair and an eighth as wide then takes the place of the
        // scalp.
        const double area = sel.scalpArea > 0.0 ? sel.scalpArea : sel.hairSize * 0.125 * sel.hairSize;
        charge = area * 0.02 / (n * sel.weight);
        if (!(charge > 0.0) || !std::isfinite(charge)) {
            message = "no charge to splat";
            return false;
        }
    }
    std::vector<int32_t> segments;
    for (uint64_t s : sel.strands) {
        const std::size_t f = strands.strandBegin(s);
        const std::size_t p = strands.strandPointCount(s);
        for (std::size_t i = 0; i + 1 < p; ++i) {
            // Segments are stored as pairs of first point and strand: strand 5 with three points
            // starting at 20 adds 20, 5, 21, 5.
            segments.push_back(static_cast<int32_t>(f + i));
            segments.push_back(static_cast<int32_t>(s));
        }
    }
    bool overCap = false;
    // Samples half a cell apart keep a curve from passing through a brick without marking it. This
    // uses the requested cell; if the grid's cell grows later, the samples are merely denser than
    // needed.
    const std::vector<CurveSample> samples =
        sampleStrandCurves(strands, strands.positions(), sel.strands, sel.cell * 0.5, &overCap);
    if (overCap) {
        if (tooLarge) *tooLarge = true;
        message = "its strands reach too far for its grid's cell";
        return false;
    }
    BrickGrid grid;
    grid.cell = sel.cell;
    bool outOfReach = false;
    if (!layOutBrickGrid(samples, kind->padding, kind->dilation, grid, &outOfReach)) {
        if (outOfReach && tooLarge) *tooLarge = true;
        message = outOfReach ? "its strands reach too far for its grid's cell" : "its strands are not finite";
        return false;
    }
    HairGridLayout out;
    if (scalp && sel.scalpSize > 0.0f && !scalp->triangles.empty()) {
        HairGridFloor floor = hairGridFloor(scalp, sel.scalpSize);
        if (floor.surface.mesh) {
            out.floorOffset = floor.offset;
            out.floorMaxDepth = floor.maxDepth;
            out.floorReach = floor.reach;
            out.floorLateralLimit = floor.lateralLimit;
        }
        // Field data is preferred. The collider is kept only when none could be made, so a layout
        // holds one or the other, while the floor limits above are set in both cases.
        if (floor.surface.field) out.floorFieldData = floor.surface.field->kernelData(floor.offset, floor.reach);
        if (floor.surface.mesh && !out.floorFieldData) out.floorCollider = floor.surface;
    }
    out.segments = std::move(segments);
    out.strandCount = sel.strands.size();
    out.requestedCell = sel.cell;
    out.cell = grid.cell;
    out.bandMarginCells = kind->bandMargin;
    out.paddingCells = static_cast<uint64_t>(kind->padding);
    out.dilation = static_cast<uint32_t>(kind->dilation);
    out.strandWeight = sel.weight;
    out.crossSection = sel.crossSection;
    out.charge = charge;
    out.widthsVary = sel.widthsVary;
    for (int a = 0; a < 3; ++a) {
        out.dims[a] = grid.dims[a];
        out.bricks[a] = grid.bricks[a];
    }
    out.activeBricks = grid.activeBricks.size();
    // An exact comparison is enough, because the cell either stays as requested or is doubled.
    out.cellGrown = !(grid.cell == sel.cell);
    layout = std::move(out);
    return true;
}

}  // namespace quorvane

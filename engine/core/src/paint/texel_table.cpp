/*
 * Maps each texel of a texture image to the place on the scalp it paints, and records how texels
 * connect across UV seams. texelTableFor runs the stages in a fixed order inside a cached build:
 * rasterizing fills kinds, roots and positions, the grid sorts covered texels by position, the
 * seam pass links texels whose image neighbours are not their surface neighbours, and the gutter
 * gives uncovered texels near a chart a source to copy. The stages share the one TexelTable and
 * read what earlier ones wrote. Parallel steps write separate slots, so thread timing does not
 * change the result.
 */
#include <quorvane/foundation/built_once.h>
#include <quorvane/foundation/memory_refusal.h>
#include <quorvane/foundation/out_of_memory_error.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/size_arithmetic.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/paint/texel_table.h>

#include "paint/shared_cache.h"
#include "foundation/float_range.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <tuple>

namespace quorvane {

namespace {

// Rows in one band, the unit of work handed to a thread when rasterizing. A band owns its rows, so
// texels are written without locks.
constexpr int kBandRows = 8;

[[noreturn]] void noUvs() { throw std::invalid_argument("the scalp has no UVs to paint a texture map on"); }

// Float kept inside [0, n - 1] before the integer conversion; NaN gives 0.
int32_t clampToIndex(float q, int32_t n) {
    return detail::clampedInteger<int32_t>(q, 0, n - 1);
}

// A triangle in pixel coordinates with its inclusive box of texels. Where takesPart is false the
// other fields may never have been set and must not be read.
struct TriangleSetup {
    float x0, y0, x1, y1, x2, y2;
    float inverseArea;
    int32_t xmin, xmax, ymin, ymax;
    bool takesPart = false;
};

// The order is a contract: slot j of seamNeighbours belongs to direction j, and neighbours() lists
// the offsets of interior texels in the same order.
const std::array<std::pair<int, int>, 8> kDirections = {
    {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}}};

}  // namespace

// Roots and positions take 12 bytes a texel each and kinds one, so a 1024 x 1024 table starts at
// 26,214,400 bytes before its lists. The shared topology is not counted.
uint64_t TexelTable::byteSize() const {
    const uint64_t n = texelCount();
    return 4 * (3 * (n + n) + cellStart.size() + cellTexels.size() + seamTexels.size() + seamNeighbours.size() +
                gutterTexels.size() + gutterSources.size()) +
           n;
}

// Points outside the grid fall into the nearest border cell. With an origin of -0.25 and a cell
// size of 0.5, a coordinate of 1.0 gives 2.5 and so cell 2. The grid must have been built
// non-empty.
std::array<int32_t, 3> TexelTable::cellOf(const Vec3f& p) const {
    return {clampToIndex((p.x - gridOrigin.x) / cellSize, gridSize[0]),
            clampToIndex((p.y - gridOrigin.y) / cellSize, gridSize[1]),
            clampToIndex((p.z - gridOrigin.z) / cellSize, gridSize[2])};
}

// Works in three passes: triangle setup, sorting triangles into bands of rows, then filling the
// bands in parallel. A texel belongs to a triangle when its centre lies inside, and an uncovered
// texel keeps face -1 and kind 0.
void rasterizeTexels(TexelTable& table, const ScalpMesh& scalp) {
    if (!scalp.hasUvs()) noUvs();
    const int32_t width = table.width, height = table.height;
    const uint64_t n = table.texelCount();
    table.roots.assign(n, StrandRoot{-1, 0.0f, 0.0f});
    table.kinds.assign(n, 0);
    table.positions.assign(n, Vec3f(0.0f, 0.0f, 0.0f));
    const std::size_t triangles = scalp.triangles.size();
    std::vector<TriangleSetup> setup(triangles);
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    parallelRange(
        0, triangles,
        [&](std::size_t t) {
            TriangleSetup& s = setup[t];
            const Vec2f* uv = scalp.cornerUvs.data() + 3 * t;
            // Image rows run downwards while v runs upwards, so v = 1 is the top of row 0.
            // texelAcrossSeam uses the same flip, and the two must stay alike.
            s.x0 = uv[0].x * w, s.y0 = (1.0f - uv[0].y) * h;
            s.x1 = uv[1].x * w, s.y1 = (1.0f - uv[1].y) * h;
            s.x2 = uv[2].x * w, s.y2 = (1.0f - uv[2].y) * h;
            // Non-finite corners would set the box from NaN.
            for (float c : {s.x0, s.y0, s.x1, s.y1, s.x2, s.y2})
                if (!std::isfinite(c)) return;
            const float area = (s.y2 - s.y0) * (s.x1 - s.x0) - (s.y1 - s.y0) * (s.x2 - s.x0);
            // Written as a negated comparison so that a NaN area is turned away too. A triangle
            // with almost no area in the image would give a useless inverse.
            if (!(std::fabs(area) >= 1e-12f)) return;
            // The sign is kept: a mirrored triangle has a negative area, which cancels in the
            // weights, so both windings fill alike.
            s.inverseArea = 1.0f / area;
            const float lx = std::floor(std::min({s.x0, s.x1, s.x2})), hx = std::ceil(std::max({s.x0, s.x1, s.x2}));
            const float ly = std::floor(std::min({s.y0, s.y1, s.y2})), hy = std::ceil(std::max({s.y0, s.y1, s.y2}));
            // Boxes clamped in float, so huge corners never reach a cast.
            if (lx > w - 1 || hx < 0 || ly > h - 1 || hy < 0) return;
            s.xmin = static_cast<int32_t>(std::max(lx, 0.0f));
            s.xmax = static_cast<int32_t>(std::min(hx, w - 1));
            s.ymin = static_cast<int32_t>(std::max(ly, 0.0f));
            s.ymax = static_cast<int32_t>(std::min(hy, h - 1));
            s.takesPart = s.xmin <= s.xmax && s.ymin <= s.ymax;
        },
        256);

    // Rounded up so that a short last band exists: 20 rows make 3 bands, the last holding rows 16
    // to 19.
    const int32_t bands = (height + kBandRows - 1) / kBandRows;
    // A triangle enters every band its rows cross: with per-face 0-1 UVs
    // every triangle enters every band, the triangles times the bands.
    uint64_t entries = 0;
    // A box over rows 5 to 17 touches bands 0, 1 and 2, and 17 / 8 - 5 / 8 + 1 gives 3.
    for (const TriangleSetup& s : setup)
        if (s.takesPart) entries += static_cast<uint64_t>(s.ymax / kBandRows - s.ymin / kBandRows + 1);
    const std::string what = "a texture map of " + std::to_string(width) + " x " + std::to_string(height) +
                             ": its " + std::to_string(entries) + " band entries (" + std::to_string(triangles) +
                             " triangles over " + std::to_string(bands) + " bands of " + std::to_string(kBandRows) +
                             " rows)";
    // Asked before anything is allocated, as the entries can dwarf the image: a million triangles
    // that each cross all 512 bands of a 4096-row map need 512 million entries, about 2 GB.
    const std::string refusal = memoryRefusal(what, sizeProduct(entries, sizeof(uint32_t)));
    if (!refusal.empty()) throw std::invalid_argument(refusal);
    std::vector<uint64_t> bandStart;
    std::vector<uint32_t> bandTriangles;
    // The memory counted may be blocks the process freed, which an
    // address-space limit leaves no room to hold the entries beside.
    sayingWhatRanOut("make " + what, [&] {
        // A counting sort. Counts go one slot late, so after the running sum bandStart[b] is where
        // band b begins and bandStart[b + 1] where it ends.
        bandStart.assign(static_cast<std::size_t>(bands) + 1, 0);
        for (const TriangleSetup& s : setup)
            if (s.takesPart)
                for (int32_t b = s.ymin / kBandRows; b <= s.ymax / kBandRows; ++b) ++bandStart[b + 1];
        for (int32_t b = 0; b < bands; ++b) bandStart[b + 1] += bandStart[b];
        bandTriangles.resize(bandStart[bands]);
        std::vector<uint64_t> next(bandStart.begin(), bandStart.end() - 1);
        // Going through triangles in index order leaves every band's list ascending. Where
        // triangles overlap in the image, the highest index is therefore written last and wins,
        // whichever threads ran.
        for (std::size_t t = 0; t < triangles; ++t)
            if (setup[t].takesPart)
                for (int32_t b = setup[t].ymin / kBandRows; b <= setup[t].ymax / kBandRows; ++b)
                    bandTriangles[next[b]++] = static_cast<uint32_t>(t);
    });
    std::vector<uint64_t> bandCovered(bands, 0);
    parallelRange(
        0, static_cast<std::size_t>(bands),
        [&](std::size_t band) {
            const int32_t firstRow = static_cast<int32_t>(band) * kBandRows;
            const int32_t lastRow = std::min(firstRow + kBandRows, height) - 1;
            for (uint64_t k = bandStart[band]; k < bandStart[band + 1]; ++k) {
                const uint32_t t = bandTriangles[k];
                const TriangleSetup& s = setup[t];
                const ScalpMesh::Triangle& tri = scalp.triangles[t];
                const Vec3f& p0 = scalp.points[tri[0]];
                const Vec3f& p1 = scalp.points[tri[1]];
                const Vec3f& p2 = scalp.points[tri[2]];
                // The box is cut to this band's rows, since other rows belong to other threads.
                for (int32_t y = std::max(s.ymin, firstRow); y <= std::min(s.ymax, lastRow); ++y) {
                    for (int32_t x = s.xmin; x <= s.xmax; ++x) {
                        const float px = static_cast<float>(x) + 0.5f - s.x0;
                        const float py = static_cast<float>(y) + 0.5f - s.y0;
                        float b1 = ((s.y2 - s.y0) * px - (s.x2 - s.x0) * py) * s.inverseArea;
                        float b2 = ((s.x1 - s.x0) * py - (s.y1 - s.y0) * px) * s.inverseArea;
                        // The small slack takes in centres that rounding puts just outside both
                        // triangles at a shared edge, which would otherwise leave pinholes.
                        if (b1 < -0.001f || b2 < -0.001f || b1 + b2 > 1.001f) continue;
                        // Brings the slack back onto the triangle, so stored weights are never
                        // negative. Weights 0.7 and 0.3005 pass the test above, and the second is
                        // cut to 0.3, leaving 0 for the first corner.
                        b1 = std::clamp(b1, 0.0f, 1.0f);
                        b2 = std::clamp(b2, 0.0f, 1.0f - b1);
                        const std::size_t i = static_cast<std::size_t>(y) * width + x;
                        table.roots[i] = StrandRoot{static_cast<int32_t>(t), b1, b2};
                        table.kinds[i] = 1;
                        const float b0 = 1.0f - b1 - b2;
                        table.positions[i] = Vec3f(b0 * p0.x + b1 * p1.x + b2 * p2.x, b0 * p0.y + b1 * p1.y + b2 * p2.y,
                                                   b0 * p0.z + b1 * p1.z + b2 * p2.z);
                    }
                }
            }
            uint64_t covered = 0;
            const std::size_t from = static_cast<std::size_t>(firstRow) * width;
            const std::size_t to = static_cast<std::size_t>(lastRow + 1) * width;
            // Counted after all of the band's triangles are drawn, so a texel covered twice counts
            // once.
            for (std::size_t i = from; i < to; ++i) covered += table.kinds[i] != 0;
            bandCovered[band] = covered;
        },
        1);
    table.coveredCount = 0;
    for (uint64_t c : bandCovered) table.coveredCount += c;
}

// Sorts covered texels into a uniform 3D grid over their positions: the texels of cell c are
// cellTexels from cellStart[c] up to cellStart[c + 1], in ascending order. Needs kinds, positions
// and coveredCount from rasterizeTexels. With nothing covered the grid is left empty with size 0.
void buildTexelGrid(TexelTable& table) {
    table.cellStart.clear();
    table.cellTexels.clear();
    table.gridSize = {0, 0, 0};
    if (table.coveredCount == 0) return;
    const uint64_t n = table.texelCount();
    float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (uint64_t i = 0; i < n; ++i) {
        if (!table.kinds[i]) continue;
        const Vec3f& p = table.positions[i];
        const float c[3] = {p.x, p.y, p.z};
        for (int k = 0; k < 3; ++k) {
            // Non-finite positions (from non-finite points) stay out of the box.
            if (!std::isfinite(c[k])) continue;
            lo[k] = std::min(lo[k], c[k]);
            hi[k] = std::max(hi[k], c[k]);
        }
    }
    float side[3];
    for (int k = 0; k < 3; ++k) {
        // An axis without a single finite coordinate still has its infinite starting bounds, and
        // is collapsed to 0 here.
        if (!(lo[k] <= hi[k])) lo[k] = hi[k] = 0.0f;
        side[k] = hi[k] - lo[k];
    }
    // The floor keeps the cell size above zero when all positions coincide.
    const float extent = std::max({side[0], side[1], side[2], 1e-6f});
    // Cells along the longest side grow with the cube root of the covered texels: a million give
    // 50. The upper limit of 256 bounds the grid at 258 cells an axis, so the cell index fits 32
    // bits.
    const float cells = std::clamp(0.5f * std::cbrt(static_cast<float>(table.coveredCount)), 4.0f, 256.0f);
    table.cellSize = extent / cells;
    // Starting half a cell low keeps the lowest positions off the grid's outer face, where
    // rounding could push them below zero. The two cells added to the size below make room for
    // this shift: a side of 50 cells gets 52, and its far end falls in cell 50.
    table.gridOrigin = Vec3f(lo[0] - table.cellSize / 2, lo[1] - table.cellSize / 2, lo[2] - table.cellSize / 2);
    for (int k = 0; k < 3; ++k) {
        // An infinite side (huge points) gives NaN here; keep the grid small.
        const float q = side[k] / table.cellSize;
        table.gridSize[k] = (q >= 0.0f && q < 1e6f ? static_cast<int32_t>(q) : 0) + 2;
    }
    const std::size_t cellCount = static_cast<std::size_t>(table.gridSize[0]) * table.gridSize[1] * table.gridSize[2];
    // Uncovered texels keep 0, which is also a real cell, so the loops below must test kinds
    // before using an entry.
    std::vector<uint32_t> cellOfTexel(n, 0);
    parallelRange(
        0, n,
        [&](std::size_t i) {
            if (!table.kinds[i]) return;
            const std::array<int32_t, 3> c = table.cellOf(table.positions[i]);
            cellOfTexel[i] = static_cast<uint32_t>(c[0] + table.gridSize[0] * (c[1] + table.gridSize[1] * c[2]));
        },
        4096);
    table.cellStart.assign(cellCount + 1, 0);
    for (uint64_t i = 0; i < n; ++i)
        if (table.kinds[i]) ++table.cellStart[cellOfTexel[i] + 1];
    for (std::size_t c = 0; c < cellCount; ++c) table.cellStart[c + 1] += table.cellStart[c];
    table.cellTexels.resize(table.coveredCount);
    // Write positions that advance as cells fill, kept apart because cellStart itself must still
    // hold the beginnings.
    std::vector<uint32_t> next(table.cellStart.begin(), table.cellStart.end() - 1);
    for (uint64_t i = 0; i < n; ++i)
        if (table.kinds[i]) table.cellTexels[next[cellOfTexel[i]]++] = static_cast<uint32_t>(i);
}

// Solves for the weights of p's projection onto the triangle's plane. True means that the weights
// exist, not that p is inside: with a = (0, 0, 0), b = (1, 0, 0), c = (0, 1, 0) and p = (2, 0, 5)
// they are -1, 2 and 0. A triangle without area gives false and leaves the outputs untouched.
bool barycentricInTriangle(const Vec3f& p, const Vec3f& a, const Vec3f& b, const Vec3f& c, float& b0, float& b1,
                           float& b2) {
    const Vec3f e1 = c - a, e2 = b - a, w = p - a;
    const float e11 = dot(e1, e1), e22 = dot(e2, e2), e12 = dot(e1, e2);
    const float d = e11 * e22 - e12 * e12;
    if (!(std::fabs(d) > 1e-30f)) return false;
    const float w1 = dot(w, e1), w2 = dot(w, e2);
    b1 = (w2 * e11 - w1 * e12) / d;
    b2 = (w1 * e22 - w2 * e12) / d;
    b0 = 1.0f - b1 - b2;
    return true;
}

// Finds the texel one step away on the surface where the image offers none. The step is taken in
// the plane of the texel's own triangle; while the point lies outside the current triangle, it is
// folded over the crossed edge into the next one. The UVs of the triangle where it comes to rest
// lead back to a texel. Gives -1 at a border of the mesh, at a degenerate triangle or when nothing
// covered is near.
int64_t TexelTable::texelAcrossSeam(const SurfaceTopology& topology, const std::vector<Vec2f>& uvs, uint64_t texel,
                                    int32_t dx, int32_t dy) const {
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    int32_t t = roots[texel].face;
    if (t < 0 || static_cast<std::size_t>(t) >= topology.triangles.size() || uvs.size() < 3 * topology.triangles.size())
        return -1;
    auto corners = [&](int32_t tri, float x[3], float y[3]) {
        for (int k = 0; k < 3; ++k) {
            x[k] = w * uvs[3 * tri + k].x;
            y[k] = h * (1.0f - uvs[3 * tri + k].y);
        }
    };
    float x[3], y[3];
    corners(t, x, y);
    const float area = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
    if (!(std::fabs(area) > 1e-12f)) return -1;
    // The offset is added to the texel's centre: in an image 100 wide, texel 250 is column 50 of
    // row 2, and dx = 1 gives x = 51.5.
    const float px = static_cast<float>(texel % width) + 0.5f + dx - x[0];
    const float py = static_cast<float>(texel / width) + 0.5f + dy - y[0];
    float b[3];
    b[1] = ((y[2] - y[0]) * px - (x[2] - x[0]) * py) / area;
    b[2] = ((x[1] - x[0]) * py - (y[1] - y[0]) * px) / area;
    b[0] = 1.0f - b[1] - b[2];
    // The limit ends walks that would keep circling among tiny or badly shaped triangles; running
    // out gives -1.
    for (int step = 0; step < 64; ++step) {
        // Picks the corner with the lowest weight. A negative weight means the point lies beyond
        // the edge opposite that corner, and the lowest one decides which edge is crossed first.
        int k = 0;
        if (b[1] < b[k]) k = 1;
        if (b[2] < b[k]) k = 2;
        // The slack stops a point lying on an edge from being passed back and forth by rounding.
        if (b[k] >= -1e-5f) {
            // The walk may have moved to another triangle, so the corners are read again. The
            // weights then turn the place on the surface into a place in the image.
            corners(t, x, y);
            const float ex = x[0] * b[0] + x[1] * b[1] + x[2] * b[2];
            const float ey = y[0] * b[0] + y[1] * b[1] + y[2] * b[2];
            const float fx = std::floor(ex), fy = std::floor(ey);
            // Far outside the image: nothing to land on (and no cast of a huge value).
            if (!(fx >= -2.0f && fx <= w + 1.0f && fy >= -2.0f && fy <= h + 1.0f)) return -1;
            const int64_t cx = static_cast<int64_t>(fx), cy = static_cast<int64_t>(fy);
            const int32_t chart = topology.charts[t];
            int64_t best = -1;
            float bestScore = 0.0f;
            for (int64_t yy = cy - 1; yy <= cy + 1; ++yy) {
                for (int64_t xx = cx - 1; xx <= cx + 1; ++xx) {
                    if (xx < 0 || yy < 0 || xx >= width || yy >= height) continue;
                    const uint64_t j = static_cast<uint64_t>(yy) * width + xx;
                    // A covered texel of another chart may be close in the image yet far away on
                    // the scalp, so it is passed over.
                    if (!kinds[j] || topology.charts[roots[j].face] != chart) continue;
                    const float sx = xx + 0.5f - ex, sy = yy + 0.5f - ey;
                    // The texel holding the point scores -1, below any squared distance, and so
                    // wins whenever it qualifies. Equal distances keep the first in row order.
                    const float score = (xx == cx && yy == cy) ? -1.0f : sx * sx + sy * sy;
                    if (best < 0 || score < bestScore) {
                        best = static_cast<int64_t>(j);
                        bestScore = score;
                    }
                }
            }
            if (best >= 0) return best;
            // With no texel of the right chart around, the one holding the point is taken if it is
            // covered, whatever its chart.
            if (cx >= 0 && cy >= 0 && cx < width && cy < height && kinds[static_cast<uint64_t>(cy) * width + cx])
                return static_cast<int64_t>(static_cast<uint64_t>(cy) * width + cx);
            return -1;
        }
        // Edge e runs from corner e to the next, so the edge opposite corner k is number k + 1:
        // for k = 0 it joins corners 1 and 2.
        const int e = (k + 1) % 3;
        const int32_t across = topology.edgeNeighbours[t][e];
        if (across < 0) return -1;
        const std::array<int32_t, 3>& tri = topology.triangles[t];
        const Vec3f p =
            topology.points[tri[0]] * b[0] + topology.points[tri[1]] * b[1] + topology.points[tri[2]] * b[2];
        const Vec3f e0 = topology.points[tri[e]], e1 = topology.points[tri[(e + 1) % 3]];
        const float edgeLength = (e1 - e0).length();
        if (!(edgeLength > 0.0f)) return -1;
        const Vec3f d = (e1 - e0) * (1.0f / edgeLength);
        // The point splits into its foot on the edge's line and its distance r from it. Folding
        // about the edge changes neither, only the direction in which r is measured.
        const Vec3f foot = e0 + d * dot(p - e0, d);
        const float r = (p - foot).length();
        const std::array<int32_t, 3>& other = topology.triangles[across];
        const uint32_t w0 = topology.weldedPoint[tri[e]], w1 = topology.weldedPoint[tri[(e + 1) % 3]];
        int apex = -1;
        // Corners are compared by welded index because the neighbour may name its own copies of
        // the edge's points. The corner matching neither end is the one the point is folded
        // towards.
        for (int c : {2, 1, 0}) {
            const uint32_t wc = topology.weldedPoint[other[c]];
            if (wc != w0 && wc != w1) {
                apex = c;
                break;
            }
        }
        if (apex < 0) return -1;
        const Vec3f o = topology.points[other[apex]] - e0;
        // What remains of the direction to the far corner without its part along the edge: it lies
        // in the neighbour's plane, points into the neighbour, and has no length if that triangle
        // is flat.
        const Vec3f normal = o - d * dot(o, d);
        const float normalLength = normal.length();
        if (!(normalLength > 0.0f)) return -1;
        const Vec3f unfolded = foot + normal * (r / normalLength);
        // The new weights belong to the neighbour's own corner order, so t must change together
        // with them.
        if (!barycentricInTriangle(unfolded, topology.points[other[0]], topology.points[other[1]],
                                   topology.points[other[2]], b[0], b[1], b[2]))
            return -1;
        t = across;
    }
    return -1;
}

// Gives the eight neighbours in the order of kDirections, with -1 where there is none; an
// uncovered or out-of-range texel gets -1 throughout.
std::array<int64_t, 8> TexelTable::neighbours(uint64_t texel) const {
    std::array<int64_t, 8> out;
    out.fill(-1);
    if (texel >= texelCount() || kinds[texel] == 0) return out;
    if (kinds[texel] == static_cast<uint8_t>(TexelKind::Interior)) {
        const int64_t i = static_cast<int64_t>(texel), w = width;
        // No bounds test is needed, as findSeamTexels marks every covered texel on the image's
        // edge as a seam. At width 100, texel 250 gives 149, 150, 151, 249, 251, 349, 350 and 351.
        out = {i - w - 1, i - w, i - w + 1, i - 1, i + 1, i + w - 1, i + w, i + w + 1};
        return out;
    }
    // The binary search relies on seamTexels being ascending, which findSeamTexels ensures by
    // joining its rows in order.
    const auto it = std::lower_bound(seamTexels.begin(), seamTexels.end(), static_cast<uint32_t>(texel));
    if (it == seamTexels.end() || *it != texel) return out;
    const std::size_t k = static_cast<std::size_t>(it - seamTexels.begin());
    for (int j = 0; j < 8; ++j) out[j] = seamNeighbours[8 * k + j];
    return out;
}

// A covered texel is a seam texel if at least one of its eight image neighbours is outside the
// image, uncovered or in another chart. Their neighbours are stored eight at a time, taken from
// the image where possible and otherwise from the walk over the surface. table.topology must be
// set beforehand.
void findSeamTexels(TexelTable& table, const ScalpMesh& scalp) {
    const int32_t width = table.width, height = table.height;
    const SurfaceTopology& topology = *table.topology;
    auto chartOf = [&](uint64_t i) { return topology.charts[table.roots[i].face]; };
    auto direct = [&](uint64_t i, int dx, int dy) -> int64_t {
        const int64_t x = static_cast<int64_t>(i % width) + dx, y = static_cast<int64_t>(i / width) + dy;
        // Column and row are tested apart, as the flat index alone would wrap: at width 100, the
        // right neighbour of texel 199 would become 200, the start of the next row.
        if (x < 0 || y < 0 || x >= width || y >= height) return -1;
        const uint64_t j = static_cast<uint64_t>(y) * width + x;
        if (!table.kinds[j] || chartOf(j) != chartOf(i)) return -1;
        return static_cast<int64_t>(j);
    };
    // One list per row lets threads append without a lock, and joining them by row gives the same
    // ascending order each time.
    std::vector<std::vector<uint32_t>> rows(height);
    parallelRange(
        0, static_cast<std::size_t>(height),
        [&](std::size_t y) {
            for (int32_t x = 0; x < width; ++x) {
                const uint64_t i = y * width + x;
                if (!table.kinds[i]) continue;
                for (const auto& [dx, dy] : kDirections) {
                    if (direct(i, dx, dy) < 0) {
                        rows[y].push_back(static_cast<uint32_t>(i));
                        break;
                    }
                }
            }
        },
        8);
    table.seamTexels.clear();
    for (const std::vector<uint32_t>& row : rows)
        table.seamTexels.insert(table.seamTexels.end(), row.begin(), row.end());
    table.seamNeighbours.assign(8 * table.seamTexels.size(), -1);
    parallelRange(
        0, table.seamTexels.size(),
        [&](std::size_t k) {
            const uint64_t i = table.seamTexels[k];
            for (int j = 0; j < 8; ++j) {
                const auto [dx, dy] = kDirections[j];
                int64_t n = direct(i, dx, dy);
                if (n < 0) n = table.texelAcrossSeam(topology, scalp.cornerUvs, i, dx, dy);
                table.seamNeighbours[8 * k + j] = static_cast<int32_t>(n);
            }
        },
        256);
    // Marked only after both parallel passes, since their threads read the kinds of texels in each
    // other's rows.
    for (uint32_t i : table.seamTexels) table.kinds[i] = static_cast<uint8_t>(TexelKind::Seam);
}

// Grows the covered area outwards ring by ring and records, for each uncovered texel reached, the
// covered texel whose value it should take. Rings spread through the four side neighbours, and the
// pairs come out ascending by gutter texel.
void buildGutter(TexelTable& table) {
    const int32_t width = table.width, height = table.height;
    const uint64_t n = table.texelCount();
    // The covered texel that each texel takes its value from: itself if covered, -1 while still
    // unreached.
    std::vector<int64_t> source(n, -1);
    parallelRange(
        0, n,
        [&](std::size_t i) {
            if (table.kinds[i]) source[i] = static_cast<int64_t>(i);
        },
        65536);
    static const int kProbe[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    // One byte a texel rather than packed bits, because threads set entries of neighbouring texels
    // at the same time.
    std::vector<uint8_t> queued(n, 0);
    std::vector<std::vector<uint32_t>> rows(height);
    parallelRange(
        0, static_cast<std::size_t>(height),
        [&](std::size_t y) {
            for (int32_t x = 0; x < width; ++x) {
                const uint64_t i = y * width + x;
                if (table.kinds[i]) continue;
                for (const auto& p : kProbe) {
                    const int64_t xx = x + p[0], yy = static_cast<int64_t>(y) + p[1];
                    if (xx < 0 || yy < 0 || xx >= width || yy >= height) continue;
                    if (table.kinds[static_cast<uint64_t>(yy) * width + xx]) {
                        queued[i] = 1;
                        rows[y].push_back(static_cast<uint32_t>(i));
                        break;
                    }
                }
            }
        },
        8);
    std::vector<uint32_t> ring;
    for (const std::vector<uint32_t>& row : rows) ring.insert(ring.end(), row.begin(), row.end());
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    std::vector<int64_t> choice;
    // At most eight rings, fewer when no uncovered texel is left to reach.
    for (int r = 0; r < 8 && !ring.empty(); ++r) {
        // Choices are kept aside while the ring is worked on, so its texels see sources from
        // earlier rings only and the order of the threads cannot matter.
        choice.assign(ring.size(), -1);
        parallelRange(
            0, ring.size(),
            [&](std::size_t k) {
                const int64_t x = ring[k] % width, y = ring[k] / width;
                int64_t best = -1, bestDistance = 0;
                for (const auto& p : kProbe) {
                    const int64_t xx = x + p[0], yy = y + p[1];
                    if (xx < 0 || yy < 0 || xx >= width || yy >= height) continue;
                    const int64_t s = source[static_cast<uint64_t>(yy) * width + xx];
                    if (s < 0) continue;
                    const int64_t sx = s % width - x, sy = s / width - y;
                    const int64_t distance = sx * sx + sy * sy;
                    // Measures to the covered texel itself, not to the neighbour that passes it
                    // on. For a texel at (10, 5), a source at (10, 3) is at squared distance 4 and
                    // one at (9, 6) at 2, so the latter is taken. The lower index settles ties.
                    if (best < 0 || distance < bestDistance || (distance == bestDistance && s < best)) {
                        best = s;
                        bestDistance = distance;
                    }
                }
                choice[k] = best;
            },
            1024);
        for (std::size_t k = 0; k < ring.size(); ++k) {
            source[ring[k]] = choice[k];
            // A choice is never -1 here: a texel enters a ring only beside one that already has a
            // source.
            pairs.emplace_back(ring[k], static_cast<uint32_t>(choice[k]));
        }
        std::vector<uint32_t> next;
        for (const uint32_t i : ring) {
            const int64_t x = i % width, y = i / width;
            for (const auto& p : kProbe) {
                const int64_t xx = x + p[0], yy = y + p[1];
                if (xx < 0 || yy < 0 || xx >= width || yy >= height) continue;
                const uint64_t j = static_cast<uint64_t>(yy) * width + xx;
                // The queued mark keeps a texel beside two ring members from entering the next
                // ring twice, so each gutter texel has one pair.
                if (source[j] >= 0 || queued[j]) continue;
                queued[j] = 1;
                next.push_back(static_cast<uint32_t>(j));
            }
        }
        ring.swap(next);
    }
    std::sort(pairs.begin(), pairs.end());
    table.gutterTexels.resize(pairs.size());
    table.gutterSources.resize(pairs.size());
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        table.gutterTexels[k] = pairs[k].first;
        table.gutterSources[k] = pairs[k].second;
    }
}

// Bad sizes and meshes without UVs are refused before the cache is touched. If a build throws,
// nothing is stored and the next call tries again.
std::shared_ptr<const TexelTable> texelTableFor(const ScalpMesh& scalp, int32_t width, int32_t height) {
    if (width < 1 || height < 1) throw std::invalid_argument("TexturePaint: the image needs a positive size");
    if (!scalp.hasUvs()) noUvs();
    using Key = std::tuple<uint64_t, int32_t, int32_t>;
    static BuiltOnce<detail::SharedCache<Key, TexelTable>> cache;
    return cache.getAllocated([] { return new detail::SharedCache<Key, TexelTable>("texel tables"); }).get(Key{scalp.shapeHash, width, height}, [&] {
        auto table = std::make_shared<TexelTable>();
        table->width = width;
        table->height = height;
        rasterizeTexels(*table, scalp);
        buildTexelGrid(*table);
        // Must come before findSeamTexels, which reads charts and edge neighbours through it.
        // Tables of different sizes for one mesh can share this topology.
        table->topology = surfaceTopologyFor(scalp);
        findSeamTexels(*table, scalp);
        buildGutter(*table);
        return std::shared_ptr<const TexelTable>(std::move(table));
    });
}

}  // namespace quorvane

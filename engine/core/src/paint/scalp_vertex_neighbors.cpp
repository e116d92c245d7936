/*
 * Merges mesh points that coincide within a tiny tolerance, then lists which merged points share a
 * triangle edge. weldScalpPoints gives every point a representative index, finding close points
 * through a hash of small cubic cells instead of comparing all pairs. buildScalpVertexNeighbors
 * runs the weld first, gathers edges between representatives, and flattens the lists into one
 * offsets array and one neighbours array. A point and its welded copies end up with the same list.
 */
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/id_hash.h>
#include <quorvane/paint/scalp_vertex_neighbors.h>
#include <quorvane/foundation/id_hash.h>

#include "foundation/float_range.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace quorvane {

namespace {

bool finite(const Vec3f& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// The cell's coordinate kept in float range of the 21-bit key before any
// integer conversion, so huge or NaN input stays defined.
int64_t cellOf(double coordinate, double minimum, double tolerance) {
    // The upper bound leaves room for a search to reach one cell further and for cellKey to add
    // one more: the largest value is then 2^21 - 1, which still fits 21 bits.
    return detail::clampedInteger<int64_t>(std::floor((coordinate - minimum) / tolerance), 0, (1 << 21) - 3);
}

// Packs z, y and x into 21 bits each, so coordinates from -1 to 2^21 - 2 never share a key. Cell
// (0, 0, 0) gives 2^42 + 2^21 + 1.
uint64_t cellKey(int64_t x, int64_t y, int64_t z) {
    return ((static_cast<uint64_t>(z + 1) << 21) + static_cast<uint64_t>(y + 1)) * (uint64_t(1) << 21) +
           static_cast<uint64_t>(x + 1);
}

}  // namespace

std::vector<uint32_t> weldScalpPoints(const ScalpMesh& scalp) {
    const std::vector<Vec3f>& points = scalp.points;
    std::vector<uint32_t> rep(points.size());
    if (points.empty()) return rep;

    double lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (const Vec3f& p : points) {
        if (!finite(p)) continue;
        const double c[3] = {p.x, p.y, p.z};
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], c[k]);
            hi[k] = std::max(hi[k], c[k]);
        }
    }
    double diagonal = 0.0;
    if (lo[0] <= hi[0]) {
        const double dx = hi[0] - lo[0], dy = hi[1] - lo[1], dz = hi[2] - lo[2];
        diagonal = std::sqrt(dx * dx + dy * dy + dz * dz);
    }
    // A mesh with a diagonal of 10 welds within 1e-5. The floor keeps the divisor in cellOf above
    // zero when all points coincide.
    const double tolerance = std::max(1e-6 * diagonal, 1e-20);
    const double tolerance2 = tolerance * tolerance;

    std::unordered_map<uint64_t, std::vector<uint32_t>, IdHash> cells;
    cells.reserve(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        const Vec3f& p = points[i];
        rep[i] = static_cast<uint32_t>(i);
        // A point not at any place welds onto itself alone.
        if (!finite(p)) continue;
        const int64_t cx = cellOf(p.x, lo[0], tolerance), cy = cellOf(p.y, lo[1], tolerance),
                      cz = cellOf(p.z, lo[2], tolerance);
        bool found = false;
        // A cell is one tolerance wide, so a representative within reach lies in this cell or in
        // one touching it.
        for (int64_t z = cz - 1; z <= cz + 1 && !found; ++z) {
            for (int64_t y = cy - 1; y <= cy + 1 && !found; ++y) {
                for (int64_t x = cx - 1; x <= cx + 1 && !found; ++x) {
                    if (x < 0 || y < 0 || z < 0) continue;
                    const auto it = cells.find(cellKey(x, y, z));
                    if (it == cells.end()) continue;
                    for (const uint32_t r : it->second) {
                        const Vec3f& q = points[r];
                        const double dx = double(p.x) - q.x, dy = double(p.y) - q.y, dz = double(p.z) - q.z;
                        if (dx * dx + dy * dy + dz * dz <= tolerance2) {
                            rep[i] = r;
                            found = true;
                            break;
                        }
                    }
                }
            }
        }
        if (!found) cells[cellKey(cx, cy, cz)].push_back(static_cast<uint32_t>(i));
    }
    return rep;
}

ScalpVertexNeighbors buildScalpVertexNeighbors(const ScalpMesh& scalp) {
    const std::vector<uint32_t> rep = weldScalpPoints(scalp);
    const std::size_t n = rep.size();
    std::vector<std::vector<uint32_t>> lists(n);
    for (const ScalpMesh::Triangle& t : scalp.triangles) {
        for (int e = 0; e < 3; ++e) {
            const int32_t a = t[e], b = t[(e + 1) % 3];
            // A triangle naming a point the mesh lacks adds no edge.
            if (a < 0 || b < 0 || static_cast<std::size_t>(a) >= n || static_cast<std::size_t>(b) >= n) continue;
            const uint32_t ra = rep[a], rb = rep[b];
            // An edge whose ends weld together would make a point its own neighbour.
            if (ra == rb) continue;
            lists[ra].push_back(rb);
            lists[rb].push_back(ra);
        }
    }
    for (std::vector<uint32_t>& list : lists) {
        // Triangles sharing an edge add it more than once, and unique drops adjacent repeats only,
        // so the sort must come first.
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
    }
    ScalpVertexNeighbors out;
    out.offsets.resize(n + 1);
    out.offsets[0] = 0;
    // Only representatives have filled lists, so sizes are read through rep; sizes 2 and 3 give
    // offsets 0, 2, 5.
    for (std::size_t i = 0; i < n; ++i)
        out.offsets[i + 1] = out.offsets[i] + static_cast<uint32_t>(lists[rep[i]].size());
    out.neighbors.reserve(out.offsets[n]);
    for (std::size_t i = 0; i < n; ++i)
        out.neighbors.insert(out.neighbors.end(), lists[rep[i]].begin(), lists[rep[i]].end());
    return out;
}

}  // namespace quorvane

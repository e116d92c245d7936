/*
 * Finds natural partings in groomed hair and returns them as parts named auto1, auto2 and so on.
 * The first segments of the strands are projected onto the scalp, gathered on its vertices, merged
 * into samples and smoothed over a radius R. Mesh edges where the smoothed flow runs apart on both
 * sides become crossings, nearby crossings are linked into a graph, and long paths through that
 * graph become polylines that are resampled, smoothed and handed to makePart. PointGrid answers
 * the radius queries of these stages and PathSearch finds the paths. Ties and visiting orders are
 * fixed, so the parallel loops cannot change the result.
 */
#include <quorvane/session/parts.h>

#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/polyline.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <queue>
#include <stdexcept>
#include <utility>

namespace quorvane {

namespace {

// A uniform grid of cubic cells over a box, each point filed under its cell's
// key; a query with a radius of at most the cell size visits 27 cells.
class PointGrid {
public:
    // False when the cells cannot be counted in 64-bit keys (a cell far too
    // small for the box, or a non-finite box or size).
    bool build(const std::vector<Vec3f>& points, const Vec3f& lower, const Vec3f& upper, float cellSize) {
        // The negated comparison also turns away a NaN size, which a plain test for zero or less
        // would let through.
        if (!(cellSize > 0.0f) || !std::isfinite(cellSize) || !isFinite(lower) || !isFinite(upper)) return false;
        origin_ = lower;
        cellSize_ = cellSize;
        const float extent[3] = {upper.x - lower.x, upper.y - lower.y, upper.z - lower.z};
        double cells = 1.0;
        for (int a = 0; a < 3; ++a) {
            // The extra cell gives a point on the upper border a cell of its own: an extent of 10
            // with cells of 4 makes 3 cells, and the point at 10 falls in cell 2.
            const double n = std::floor(std::max(0.0f, extent[a]) / cellSize_) + 1.0;
            // Keys must stay below 2^63 so every product and sum fits.
            if (!(n < 0x1p62)) return false;
            cells *= n;
            counts_[a] = static_cast<int64_t>(n);
        }
        // Each axis can pass alone while the product is too large, so the total is checked as well
        // before keyOf multiplies the counts.
        if (!(cells < 0x1p62)) return false;
        entries_.clear();
        entries_.reserve(points.size());
        // Sorting pairs of key and index puts the points of one cell side by side in ascending
        // index, which both the binary search in forNeighbours and the merging of vertices in
        // autoParts rely on.
        for (std::size_t i = 0; i < points.size(); ++i) entries_.emplace_back(keyOf(cellOf(points[i])), i);
        std::sort(entries_.begin(), entries_.end());
        return true;
    }

    std::array<int64_t, 3> cellOf(const Vec3f& p) const {
        const float q[3] = {p.x - origin_.x, p.y - origin_.y, p.z - origin_.z};
        std::array<int64_t, 3> cell{};
        for (int a = 0; a < 3; ++a) {
            // Clamped in floating point before the cast: a NaN or far point
            // lands in a border cell, never in an undefined conversion.
            double c = std::floor(static_cast<double>(q[a] / cellSize_));
            if (!(c >= 0.0)) c = 0.0;
            const double top = static_cast<double>(counts_[a] - 1);
            if (c > top) c = top;
            cell[a] = static_cast<int64_t>(c);
        }
        return cell;
    }

    // Numbers the cells with z running fastest. With counts 2, 3 and 4, cell (1, 2, 3) gets (1 * 3
    // + 2) * 4 + 3 = 23, the last of 24 keys. Coordinates must lie inside the counts, or two cells
    // would share a key.
    uint64_t keyOf(const std::array<int64_t, 3>& c) const {
        return static_cast<uint64_t>((c[0] * counts_[1] + c[1]) * counts_[2] + c[2]);
    }

    // Calls fn(index) for every point in the 27 cells around p's cell, cell by
    // cell in x, y, z order, each cell's points in ascending index.
    template <class Fn>
    void forNeighbours(const Vec3f& p, Fn&& fn) const {
        const std::array<int64_t, 3> c = cellOf(p);
        for (int64_t x = c[0] - 1; x <= c[0] + 1; ++x) {
            // Cells outside the grid have to be skipped, not looked up: a z one past the end would
            // produce the key of the next row's first cell and visit points far away.
            if (x < 0 || x >= counts_[0]) continue;
            for (int64_t y = c[1] - 1; y <= c[1] + 1; ++y) {
                if (y < 0 || y >= counts_[1]) continue;
                for (int64_t z = c[2] - 1; z <= c[2] + 1; ++z) {
                    if (z < 0 || z >= counts_[2]) continue;
                    const uint64_t key = keyOf({x, y, z});
                    // Index 0 is the smallest second member, so the search lands on the first
                    // point of the cell, or on a larger key when the cell is empty.
                    auto it = std::lower_bound(entries_.begin(), entries_.end(), std::make_pair(key, std::size_t(0)));
                    for (; it != entries_.end() && it->first == key; ++it) fn(it->second);
                }
            }
        }
    }

    const std::vector<std::pair<uint64_t, std::size_t>>& entries() const { return entries_; }

private:
    Vec3f origin_;
    float cellSize_ = 1.0f;
    std::array<int64_t, 3> counts_{1, 1, 1};
    std::vector<std::pair<uint64_t, std::size_t>> entries_;
};

// The merged flow of one small cell of vertices. The direction is a weighted sum that is not
// divided by weight, so whoever needs a mean has to divide by the summed weight.
struct FlowSample {
    Vec3f position;
    Vec3f direction;
    Vec3f normal;
    float weight = 0.0f;
};

// A place on a mesh edge where the flow splits, and a node of the path graph. Two crossings are
// linked when they lie within the larger of their radii, which makes every link run both ways.
struct Crossing {
    Vec3f point;
    float radius = 0.0f;
    std::vector<uint32_t> neighbours;
};

// Shortest paths over the alive crossings, ties broken by index so the
// result is the same on every run. Distances and predecessors of the last
// search stay readable until the next one.
struct PathSearch {
    std::vector<float> distance;
    std::vector<uint32_t> predecessor;
    // The crossings settled by the last search. The next run uses the list to clear only those
    // entries, and autoParts uses it to retire a whole group.
    std::vector<uint32_t> reached;
    std::vector<char> taken;

    // Sizes the arrays for a graph and must come before the first run, which indexes them without
    // checking.
    void reset(std::size_t count) {
        distance.assign(count, std::numeric_limits<float>::infinity());
        predecessor.assign(count, 0);
        taken.assign(count, 0);
        reached.clear();
    }

    // The farthest crossing reached from the source, ties to the smaller index.
    uint32_t run(const std::vector<Crossing>& crossings, const std::vector<char>& alive, uint32_t source) {
        for (const uint32_t r : reached) {
            distance[r] = std::numeric_limits<float>::infinity();
            taken[r] = 0;
        }
        reached.clear();
        using Entry = std::pair<float, uint32_t>;
        std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> heap;
        distance[source] = 0.0f;
        predecessor[source] = source;
        heap.emplace(0.0f, source);
        while (!heap.empty()) {
            const auto [d, u] = heap.top();
            heap.pop();
            // A crossing is pushed again whenever its distance improves, so an outdated entry is
            // recognised by its larger distance and dropped.
            if (d > distance[u]) continue;
            if (!taken[u]) {
                taken[u] = 1;
                reached.push_back(u);
            }
            for (const uint32_t j : crossings[u].neighbours) {
                // A finished crossing keeps its predecessor: with coincident
                // crossings a tie could otherwise close a loop of predecessors.
                if (!alive[j] || taken[j]) continue;
                const float nd = d + (crossings[j].point - crossings[u].point).length();
                if (nd < distance[j] || (nd == distance[j] && u < predecessor[j])) {
                    distance[j] = nd;
                    predecessor[j] = u;
                    heap.emplace(nd, j);
                }
            }
        }
        uint32_t far = source;
        // The list is in order of settling, not of index, so equal distances need the explicit
        // comparison to pick the smaller index.
        for (const uint32_t r : reached)
            if (distance[r] > distance[far] || (distance[r] == distance[far] && r < far)) far = r;
        return far;
    }
};

}  // namespace

// The split angle is in degrees and the minimum length is a fraction of the square root of the
// scalp's area, so it holds at any scale. A scalp without usable geometry, or strands without a
// usable root segment, give an empty set rather than an error.
PartSet autoParts(const StrandSet& strands, const ScalpMesh& scalp, float splitAngle, float minLength) {
    PartSet result;
    const std::vector<Vec3f>& P = scalp.points;
    const std::vector<Vec3f>& N = scalp.pointNormals;
    const std::size_t vertexCount = P.size();
    const float A = scalp.totalArea;
    if (vertexCount == 0 || scalp.triangles.empty() || !(A > 0.0f) || N.size() != vertexCount) return result;
    for (const Vec3f& p : P)
        if (!isFinite(p)) return result;
    const float S = std::sqrt(A);

    // The tangential flow of the strands' first segments, spread onto the
    // root triangles' corners.
    std::vector<Vec3f> flowSum(vertexCount);
    std::vector<float> flowWeight(vertexCount, 0.0f);
    std::size_t k = 0;
    const std::vector<StrandRoot>& roots = strands.roots();
    for (std::size_t i = 0; i < strands.strandCount(); ++i) {
        if (strands.strandPointCount(i) < 2 || !scalp.contains(roots[i])) continue;
        const Vec3f* pts = strands.strandPoints(i);
        const Vec3f d = pts[1] - pts[0];
        const float len = d.length();
        if (!(len > 0.0f)) continue;
        const Vec3f n = scalp.normalAt(roots[i]);
        // Dividing by the full segment length keeps the lean of the strand in the result: with a
        // unit normal, a segment 30 degrees off the normal adds a vector of length 0.5, and one
        // standing straight up adds nothing.
        const Vec3f t = (d - n * dot(n, d)) / len;
        const auto& tri = scalp.triangles[static_cast<std::size_t>(roots[i].face)];
        // Barycentric weights of the three corners, which sum to 1, so each strand adds a total
        // weight of 1 to the mesh.
        const float w[3] = {1.0f - roots[i].u - roots[i].v, roots[i].u, roots[i].v};
        for (int c = 0; c < 3; ++c) {
            const std::size_t v = static_cast<std::size_t>(tri[c]);
            flowSum[v] += t * w[c];
            flowWeight[v] += w[c];
        }
        ++k;
    }
    if (k == 0) return result;

    // Three times the mean root spacing, but at least 5% of the scalp's size. With an area of 100,
    // 900 strands give 3 * sqrt(100 / 900) = 1, while 10000 strands would give 0.3 and are raised
    // to 0.5.
    const float R = std::max(3.0f * std::sqrt(A / static_cast<float>(k)), 0.05f * S);
    const float R2 = R * R;
    Vec3f lower = P[0];
    Vec3f upper = P[0];
    for (const Vec3f& p : P) {
        lower = componentMin(lower, p);
        upper = componentMax(upper, p);
    }

    // Samples: the flow of the vertices of each small cell, merged.
    PointGrid vertexGrid;
    if (!vertexGrid.build(P, lower, upper, R * 0.125f)) return result;
    std::vector<FlowSample> samples;
    {
        const auto& entries = vertexGrid.entries();
        for (std::size_t a = 0; a < entries.size();) {
            std::size_t b = a;
            FlowSample s;
            Vec3f weighted;
            Vec3f normal;
            // Walks one run of equal keys, that is, one cell. Vertices no strand touched carry no
            // weight and are left out, and a cell made up only of those yields no sample.
            while (b < entries.size() && entries[b].first == entries[a].first) {
                const std::size_t v = entries[b].second;
                const float wv = flowWeight[v];
                if (wv > 0.0f) {
                    s.weight += wv;
                    weighted += P[v] * wv;
                    s.direction += flowSum[v];
                    normal += N[v];
                }
                ++b;
            }
            if (s.weight > 0.0f) {
                s.position = weighted / s.weight;
                s.normal = normal.normalized();
                samples.push_back(s);
            }
            a = b;
        }
    }
    std::vector<Vec3f> samplePositions(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) samplePositions[i] = samples[i].position;
    PointGrid sampleGrid;
    // Cells as wide as R make the 27 visited cells cover all samples within R of a query point.
    if (!sampleGrid.build(samplePositions, lower, upper, R)) return result;

    // The flow smoothed over radius R at every vertex.
    std::vector<Vec3f> smooth(vertexCount);
    // Each task writes only its own vertex's slot and adds samples in the grid's fixed order, so
    // the floating-point sums do not depend on how the range is divided.
    parallelRange(
        0, vertexCount,
        [&](std::size_t v) {
            Vec3f f;
            const Vec3f& nv = N[v];
            sampleGrid.forNeighbours(P[v], [&](std::size_t si) {
                const FlowSample& s = samples[si];
                const Vec3f diff = s.position - P[v];
                const float d2 = dot(diff, diff);
                if (!(d2 < R2)) return;
                // The falloff reaches zero smoothly at R. At half the radius it is 1 - 0.25 =
                // 0.75, squared to 0.5625.
                const float fall = 1.0f - d2 / R2;
                // Samples whose normal faces away from the vertex get no weight, so flow does not
                // leak between surfaces that lie close together but face opposite ways.
                const float w = std::max(0.0f, dot(nv, s.normal)) * (fall * fall);
                if (!(w > 0.0f)) return;
                f += (s.direction - nv * dot(nv, s.direction)) * w;
            });
            smooth[v] = f;
        },
        512);

    std::vector<std::pair<uint32_t, uint32_t>> edges;
    edges.reserve(scalp.triangles.size() * 3);
    for (const auto& t : scalp.triangles) {
        for (int e = 0; e < 3; ++e) {
            const uint32_t a = static_cast<uint32_t>(t[e]);
            const uint32_t b = static_cast<uint32_t>(t[(e + 1) % 3]);
            if (a == b) continue;
            // Storing the smaller index first makes the two copies of a shared edge equal, so
            // sorting and unique leave each edge once.
            edges.emplace_back(std::min(a, b), std::max(a, b));
        }
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());

    const float theta = std::min(180.0f, std::max(0.0f, splitAngle));
    // A NaN angle acts like 0 degrees: the cosine of 1 makes the later angle test accept
    // practically any pair of directions.
    const float cosSplit = std::isnan(splitAngle) ? 1.0f : cosOf(theta * 3.1415927f / 180.0f);

    // Where the smoothed flow splits along an edge.
    std::vector<char> isCrossing(edges.size(), 0);
    std::vector<Vec3f> crossingPoint(edges.size());
    parallelRange(
        0, edges.size(),
        [&](std::size_t ei) {
            const uint32_t a = edges[ei].first;
            const uint32_t b = edges[ei].second;
            const Vec3f e = P[b] - P[a];
            const float da = dot(e, smooth[a]);
            const float db = dot(e, smooth[b]);
            // The flow at a must point away from b and the flow at b away from a. The last
            // condition rules out an edge where both are zero and keeps the division below from
            // being 0 / 0.
            if (!(da <= 0.0f && db >= 0.0f && db > da)) return;
            // The point where the flow component along the edge, taken as linear, passes zero.
            // With da = -1 and db = 3 it lies at -1 / -4 = 0.25 of the way from a to b.
            const Vec3f X = P[a] + e * da / (da - db);
            const Vec3f n = (N[a] + N[b]).normalized();
            const Vec3f axis = (e - n * dot(n, e)).normalized();
            if (axis == Vec3f()) return;
            // Starting at R2 means that having no sample nearby fails the later test, which asks
            // for one within half of R.
            float m2 = R2;
            Vec3f dirSum[2];
            float wSum[2] = {0.0f, 0.0f};
            sampleGrid.forNeighbours(X, [&](std::size_t si) {
                const FlowSample& s = samples[si];
                const Vec3f diff = s.position - X;
                const float d2 = dot(diff, diff);
                m2 = std::min(m2, d2);
                float w = 0.0f;
                if (d2 < R2) {
                    const float fall = 1.0f - d2 / R2;
                    w = fall * fall;
                }
                w *= std::max(0.0f, dot(n, s.normal));
                if (!(w > 0.0f)) return;
                const float h = dot(diff, axis);
                // Close to the split the flow is turning and its side is unclear, so samples less
                // than a quarter of R from it along the axis do not count.
                if (std::fabs(h) < 0.25f * R) return;
                const int side = h >= 0.0f ? 1 : 0;
                dirSum[side] += (s.direction - n * dot(n, s.direction)) * w;
                // The sample's own weight belongs here because its direction is already a sum over
                // that weight. The quotients m0 and m1 are then mean directions.
                wSum[side] += w * s.weight;
            });
            if (!(wSum[0] > 0.0f && wSum[1] > 0.0f && m2 <= 0.25f * R2)) return;
            const Vec3f m0 = dirSum[0] / wSum[0];
            const Vec3f m1 = dirSum[1] / wSum[1];
            const float l0 = m0.length();
            const float l1 = m1.length();
            // A short mean comes from hair that stands nearly upright or points in conflicting
            // directions, and neither shows a clear flow on that side.
            if (!(l0 >= 0.2f && l1 >= 0.2f)) return;
            if (!(dot(m0, axis) < 0.0f && dot(m1, axis) > 0.0f)) return;
            // Compares cosines without dividing. At a split angle of 90 the cosine is about 0, so
            // the two means must point at least about 90 degrees apart.
            if (!(dot(m0, m1) <= l0 * cosSplit * l1)) return;
            isCrossing[ei] = 1;
            crossingPoint[ei] = X;
        },
        1024);

    std::vector<Crossing> crossings;
    float largestRadius = 0.0f;
    // Crossings are collected in edge order outside the parallel loop, so their indices, which
    // break ties in the path search, are the same on every run.
    for (std::size_t ei = 0; ei < edges.size(); ++ei) {
        if (!isCrossing[ei]) continue;
        Crossing c;
        c.point = crossingPoint[ei];
        // Long edges need a longer reach to meet the crossings on neighbouring edges. With R = 1
        // an edge of 0.2 gets 0.5, and an edge of 0.6 gets 0.9.
        c.radius = std::max(1.5f * (P[edges[ei].second] - P[edges[ei].first]).length(), 0.5f * R);
        largestRadius = std::max(largestRadius, c.radius);
        crossings.push_back(std::move(c));
    }
    if (crossings.empty() || crossings.size() >= std::numeric_limits<uint32_t>::max()) return result;
    std::vector<Vec3f> crossingPoints(crossings.size());
    for (std::size_t i = 0; i < crossings.size(); ++i) crossingPoints[i] = crossings[i].point;
    PointGrid crossingGrid;
    // No link is longer than the largest radius, so with cells of that size the 27 cells hold
    // every possible neighbour.
    if (!crossingGrid.build(crossingPoints, lower, upper, largestRadius)) return result;
    parallelRange(
        0, crossings.size(),
        [&](std::size_t i) {
            Crossing& c = crossings[i];
            crossingGrid.forNeighbours(c.point, [&](std::size_t j) {
                if (j == i) return;
                const Vec3f diff = crossings[j].point - c.point;
                const float r = std::max(c.radius, crossings[j].radius);
                if (dot(diff, diff) <= r * r) c.neighbours.push_back(static_cast<uint32_t>(j));
            });
            std::sort(c.neighbours.begin(), c.neighbours.end());
        },
        64);

    // Lines: the longest shortest path through each group of crossings.
    const std::size_t count = crossings.size();
    std::vector<char> alive(count, 1);
    PathSearch search;
    search.reset(count);
    const float L = S * std::max(minLength, 0.0f);
    std::vector<std::vector<Vec3f>> lines;
    for (uint32_t i = 0; i < count; ++i) {
        // Crossing i may survive an accepted path, so its group is searched again until i is gone.
        // Each pass retires at least p, which ends the loop.
        while (alive[i]) {
            // Two sweeps: the crossing farthest from i is one end, and the one farthest from that
            // is the other. On a tree this is the longest path; where the links form loops it can
            // fall a little short.
            const uint32_t p = search.run(crossings, alive, i);
            const uint32_t q = search.run(crossings, alive, p);
            const float length = search.distance[q];
            if (q != p && length > 0.0f && length >= L) {
                std::vector<uint32_t> path;
                // Follows the predecessors back from q. The chain ends at p, the source of the
                // latest search, so no other search may run in between.
                for (uint32_t at = q;; at = search.predecessor[at]) {
                    path.push_back(at);
                    if (at == p) break;
                }
                std::reverse(path.begin(), path.end());
                std::vector<Vec3f> line;
                for (const uint32_t c : path) line.push_back(crossings[c].point);
                // Direct neighbours go with the path, or the crossings beside it would be traced
                // again as a second, nearly parallel line. Branches reaching farther stay alive
                // for the next pass.
                for (const uint32_t c : path) {
                    alive[c] = 0;
                    for (const uint32_t nb : crossings[c].neighbours) alive[nb] = 0;
                }
                lines.push_back(std::move(line));
            } else {
                // The group has no path long enough, so everything reached from p is retired at
                // once. Links run both ways, so that includes i.
                for (const uint32_t r : search.reached) alive[r] = 0;
            }
        }
    }

    for (const std::vector<Vec3f>& line : lines) {
        const float length = polylineLength(line.data(), line.size());
        // Spaces the points about half of R apart: a length of 3 with R = 1 gives 6 + 1 = 7
        // points. The count is then held between 2 and 256.
        const float steps = std::ceil(length / (0.5f * R)) + 1.0f;
        const std::size_t n =
            static_cast<std::size_t>(std::min(256.0f, std::max(2.0f, std::isnan(steps) ? 2.0f : steps)));
        std::vector<Vec3f> points = resampleUniform(line.data(), line.size(), n);
        if (n >= 3) {
            for (int pass = 0; pass < 4; ++pass) {
                // Each pass reads from a copy so that a point is averaged with its neighbours' old
                // values. The two end points are never moved, which keeps the line from shrinking.
                const std::vector<Vec3f> q = points;
                for (std::size_t j = 1; j + 1 < n; ++j) points[j] = q[j - 1] * 0.25f + q[j] * 0.5f + q[j + 1] * 0.25f;
            }
        }
        try {
            result.parts.push_back(makePart("auto" + std::to_string(result.parts.size() + 1), points, scalp));
        } catch (const std::invalid_argument&) {
            // A line with no place on the scalp uses up no number.
        }
    }
    return result;
}

}  // namespace quorvane

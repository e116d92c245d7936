#include <quorvane/growth/surface_graph.h>

#include <quorvane/foundation/fork_guard.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/named_cache.h>
#include <quorvane/foundation/parallel.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>

namespace quorvane {

namespace {

uint64_t hashCell(int64_t cx, int64_t cy, int64_t cz) {
    uint64_t h = hash64(static_cast<uint64_t>(cx));
    h = hashCombine(h, static_cast<uint64_t>(cy));
    return hashCombine(h, static_cast<uint64_t>(cz));
}

// floor(x / c) as a weld cell index; saturates far outside the int64 range.
int64_t weldCell(double x, double c) {
    const double f = std::floor(x / c);
    if (f >= 9.2e18) return std::numeric_limits<int64_t>::max();
    if (f <= -9.2e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(f);
}

double distance(const Vec3f& a, const Vec3f& b) {
    const double dx = double(a.x) - b.x, dy = double(a.y) - b.y, dz = double(a.z) - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The box of the points whose coordinates are all finite; false when there are none.
bool finiteBounds(const std::vector<Vec3f>& points, Vec3f& lo, Vec3f& hi) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    lo = Vec3f(kInf, kInf, kInf);
    hi = -lo;
    bool any = false;
    for (const Vec3f& p : points) {
        if (!isFinite(p)) continue;
        any = true;
        lo = componentMin(lo, p);
        hi = componentMax(hi, p);
    }
    return any;
}

// Welded vertex of each point; vertices numbered in the order of their first points.
std::vector<uint32_t> weldPoints(const std::vector<Vec3f>& points, std::vector<Vec3f>& vertices) {
    const size_t n = points.size();
    Vec3f lo, hi;
    const double diagonal = finiteBounds(points, lo, hi) ? distance(lo, hi) : 0.0;
    // Relative to the mesh's own size, so a scalp below a micro-unit keeps
    // its points apart; only one whose points all coincide takes the floor.
    const double tol = diagonal > 0.0 ? diagonal * 1e-6 : 1e-12;
    const double c = 2.0 * tol;

    // (cell hash, point) of the finite points, sorted: the hashes in
    // parallel, then bucketed by their top bits and each bucket sorted in
    // parallel (the pairs are distinct, so any sort gives this order).
    std::vector<uint64_t> hashes(n);
    std::vector<uint8_t> finite(n);
    parallelRange(
        0, n,
        [&](size_t i) {
            const Vec3f& p = points[i];
            finite[i] = isFinite(p) ? 1 : 0;
            if (finite[i]) hashes[i] = hashCell(weldCell(p.x, c), weldCell(p.y, c), weldCell(p.z, c));
        },
        4096);
    constexpr int kBucketBits = 10;
    std::vector<uint32_t> bucketStart((size_t(1) << kBucketBits) + 1, 0);
    for (size_t i = 0; i < n; ++i)
        if (finite[i]) bucketStart[(hashes[i] >> (64 - kBucketBits)) + 1] += 1;
    for (size_t b = 1; b < bucketStart.size(); ++b) bucketStart[b] += bucketStart[b - 1];
    std::vector<std::pair<uint64_t, uint32_t>> cells(bucketStart.back());
    {
        std::vector<uint32_t> cursor(bucketStart.begin(), bucketStart.end() - 1);
        for (size_t i = 0; i < n; ++i)
            if (finite[i]) cells[cursor[hashes[i] >> (64 - kBucketBits)]++] = {hashes[i], static_cast<uint32_t>(i)};
    }
    parallelRange(
        0, bucketStart.size() - 1,
        [&](size_t b) { std::sort(cells.begin() + bucketStart[b], cells.begin() + bucketStart[b + 1]); }, 16);

    // Each cell hash's run in the sorted list, found by open addressing (the
    // hashes are already mixed): one probe where a binary search missed the
    // cache at every step.
    struct Run {
        uint64_t hash = 0;
        uint32_t begin = 0, end = 0;  // end 0: an empty slot
    };
    size_t tableSize = 16;
    while (tableSize < 2 * cells.size()) tableSize *= 2;
    const uint64_t mask = tableSize - 1;
    std::vector<Run> runs(tableSize);
    for (size_t k = 0; k < cells.size();) {
        size_t e = k + 1;
        while (e < cells.size() && cells[e].first == cells[k].first) ++e;
        uint64_t slot = cells[k].first & mask;
        while (runs[slot].end != 0) slot = (slot + 1) & mask;
        runs[slot] = Run{cells[k].first, static_cast<uint32_t>(k), static_cast<uint32_t>(e)};
        k = e;
    }
    auto runOf = [&](uint64_t h) -> const Run* {
        for (uint64_t slot = h & mask; runs[slot].end != 0; slot = (slot + 1) & mask)
            if (runs[slot].hash == h) return &runs[slot];
        return nullptr;
    };

    // The lowest-numbered earlier point within the tolerance in the cells
    // around each point (n for none): independent per point.
    std::vector<uint32_t> partnerOf(n);
    parallelRange(
        0, n,
        [&](size_t i) {
            const Vec3f& p = points[i];
            size_t partner = i;  // none yet
            if (isFinite(p)) {
                const int64_t x0 = weldCell(p.x - tol, c), x1 = weldCell(p.x + tol, c);
                const int64_t y0 = weldCell(p.y - tol, c), y1 = weldCell(p.y + tol, c);
                const int64_t z0 = weldCell(p.z - tol, c), z1 = weldCell(p.z + tol, c);
                // Offsets from the low cell, so a saturated index never overflows.
                for (uint64_t dz = 0; dz <= uint64_t(z1) - uint64_t(z0); ++dz)
                    for (uint64_t dy = 0; dy <= uint64_t(y1) - uint64_t(y0); ++dy)
                        for (uint64_t dx = 0; dx <= uint64_t(x1) - uint64_t(x0); ++dx) {
                            const uint64_t h = hashCell(int64_t(uint64_t(x0) + dx), int64_t(uint64_t(y0) + dy),
                                                        int64_t(uint64_t(z0) + dz));
                            const Run* run = runOf(h);
                            if (!run) continue;
                            for (uint32_t k = run->begin; k < run->end && cells[k].second < partner; ++k) {
                                if (distance(points[cells[k].second], p) <= tol) {
                                    partner = cells[k].second;
                                    break;
                                }
                            }
                        }
            }
            partnerOf[i] = static_cast<uint32_t>(partner);
        },
        1024);

    std::vector<uint32_t> weld(n, 0);
    for (size_t i = 0; i < n; ++i) {
        const size_t partner = partnerOf[i];
        if (partner < i) {
            weld[i] = weld[partner];
        } else {
            weld[i] = static_cast<uint32_t>(vertices.size());
            vertices.push_back(points[i]);
        }
    }
    return weld;
}

// The face normals of a mesh whose edges' float cross products pass a float
// (beyond about 1.8e19 units) or whose sums would: taken in double and scaled
// by one factor, so each keeps its direction and its weight against the
// others instead of becoming infinite and its points' normals zero.
void faceNormalsPastFloat(const std::vector<Vec3f>& points, const std::vector<ScalpMesh::Triangle>& triangles,
                          std::vector<Vec3f>& faceNormals) {
    std::vector<std::array<double, 3>> crosses(triangles.size());
    double largest = 0.0;
    for (size_t t = 0; t < triangles.size(); ++t) {
        const Vec3f &a = points[triangles[t][0]], &b = points[triangles[t][1]], &c = points[triangles[t][2]];
        const double ux = double(b.x) - a.x, uy = double(b.y) - a.y, uz = double(b.z) - a.z;
        const double vx = double(c.x) - a.x, vy = double(c.y) - a.y, vz = double(c.z) - a.z;
        crosses[t] = {uy * vz - uz * vy, uz * vx - ux * vz, ux * vy - uy * vx};
        for (const double n : crosses[t])
            if (std::isfinite(n)) largest = std::max(largest, std::fabs(n));
    }
    if (!(largest > 0.0)) return;
    for (size_t t = 0; t < triangles.size(); ++t) {
        const auto& n = crosses[t];
        faceNormals[t] = std::isfinite(n[0]) && std::isfinite(n[1]) && std::isfinite(n[2])
                             ? Vec3f(static_cast<float>(n[0] / largest), static_cast<float>(n[1] / largest),
                                     static_cast<float>(n[2] / largest))
                             : Vec3f();
    }
}

}  // namespace

SurfaceGraph::SurfaceGraph(const ScalpMesh& mesh) {
    triangles = mesh.triangles;
    points = mesh.hasRest() ? mesh.restPoints : mesh.points;
    const size_t pointCount = points.size();
    const size_t T = triangles.size();

    // Each triangle's (unnormalised) normal in parallel; the sums per point
    // and per vertex stay in triangle order.
    std::vector<Vec3f> faceNormals(T);
    parallelRange(
        0, T,
        [&](size_t t) {
            const ScalpMesh::Triangle& tri = triangles[t];
            faceNormals[t] = cross(points[tri[1]] - points[tri[0]], points[tri[2]] - points[tri[0]]);
        },
        4096);
    if (!std::all_of(faceNormals.begin(), faceNormals.end(), [](const Vec3f& n) { return isFinite(n); }))
        faceNormalsPastFloat(points, triangles, faceNormals);
    pointNormals.assign(pointCount, Vec3f());
    for (size_t t = 0; t < T; ++t)
        for (int32_t p : triangles[t]) pointNormals[p] += faceNormals[t];
    parallelRange(
        0, pointCount, [&](size_t p) { pointNormals[p] = pointNormals[p].normalized(); }, 4096);

    const std::vector<uint32_t> weld = weldPoints(points, vertices);
    const size_t V = vertices.size();

    corners.resize(3 * T);
    parallelRange(
        0, T,
        [&](size_t t) {
            for (int k = 0; k < 3; ++k) corners[3 * t + k] = weld[triangles[t][k]];
        },
        4096);
    vertexNormals.assign(V, Vec3f());
    for (size_t t = 0; t < T; ++t) {
        const uint32_t a = corners[3 * t], b = corners[3 * t + 1], c = corners[3 * t + 2];
        if (a == b || b == c || a == c) continue;  // collapsed by welding
        vertexNormals[a] += faceNormals[t];
        vertexNormals[b] += faceNormals[t];
        vertexNormals[c] += faceNormals[t];
    }
    parallelRange(
        0, V, [&](size_t v) { vertexNormals[v] = vertexNormals[v].normalized(); }, 4096);

    // Each corner is offered the other two corners of its triangle.
    std::vector<uint32_t> offerStart(V + 1, 0);
    for (uint32_t v : corners) offerStart[v + 1] += 2;
    for (size_t v = 0; v < V; ++v) offerStart[v + 1] += offerStart[v];
    std::vector<uint32_t> offers(offerStart[V]);
    {
        std::vector<uint32_t> cursor(offerStart.begin(), offerStart.end() - 1);
        for (size_t t = 0; t < T; ++t) {
            const uint32_t a = corners[3 * t], b = corners[3 * t + 1], c = corners[3 * t + 2];
            offers[cursor[a]++] = b;
            offers[cursor[a]++] = c;
            offers[cursor[b]++] = c;
            offers[cursor[b]++] = a;
            offers[cursor[c]++] = a;
            offers[cursor[c]++] = b;
        }
    }
    // Per vertex, in parallel: its offers sorted, made unique and kept in
    // place without itself; then laid end to end.
    neighbourStart.assign(V + 1, 0);
    parallelRange(
        0, V,
        [&](size_t v) {
            auto first = offers.begin() + offerStart[v], last = offers.begin() + offerStart[v + 1];
            std::sort(first, last);
            last = std::unique(first, last);
            uint32_t count = 0;
            for (auto it = first; it != last; ++it)
                if (*it != v) offers[offerStart[v] + count++] = *it;
            neighbourStart[v + 1] = count;
        },
        1024);
    for (size_t v = 0; v < V; ++v) neighbourStart[v + 1] += neighbourStart[v];
    neighbours.resize(neighbourStart[V]);
    edgeLengths.resize(neighbours.size());
    maxEdgeAt.assign(V, 0.0f);
    parallelRange(
        0, V,
        [&](size_t v) {
            float longest = 0.0f;
            for (uint32_t k = neighbourStart[v]; k < neighbourStart[v + 1]; ++k) {
                const uint32_t other = offers[offerStart[v] + (k - neighbourStart[v])];
                neighbours[k] = other;
                const float length = (vertices[other] - vertices[v]).length();
                edgeLengths[k] = length;
                if (std::isfinite(length)) longest = std::max(longest, length);
            }
            maxEdgeAt[v] = longest;
        },
        1024);
    // The mean in edge order, as one sum.
    double sum = 0.0;
    for (float length : edgeLengths)
        if (std::isfinite(length)) sum += length;
    for (float longest : maxEdgeAt) longestEdgeLength = std::max(longestEdgeLength, longest);
    if (!edgeLengths.empty()) {
        const double mean = sum / static_cast<double>(edgeLengths.size());
        if (mean > 0.0 && std::isfinite(mean))
            typicalEdgeLength = static_cast<float>(std::pow(2.0, std::round(8.0 * std::log2(mean)) / 8.0));
    }

    triangleStart.assign(V + 1, 0);
    for (uint32_t v : corners) triangleStart[v + 1] += 1;
    for (size_t v = 0; v < V; ++v) triangleStart[v + 1] += triangleStart[v];
    vertexTriangles.resize(corners.size());
    {
        std::vector<uint32_t> cursor(triangleStart.begin(), triangleStart.end() - 1);
        for (size_t k = 0; k < corners.size(); ++k)
            vertexTriangles[cursor[corners[k]]++] = static_cast<uint32_t>(k / 3);
    }

    // The grid over the finite welded vertices.
    Vec3f lo, hi;
    if (!finiteBounds(vertices, lo, hi)) return;
    gridOrigin = lo;
    const Vec3f extent = hi - lo;
    gridCell =
        std::max(2.0f * typicalEdgeLength, 1e-6f * std::max(std::max(extent.x, extent.y), std::max(extent.z, 1e-6f)));
    const float e[3] = {extent.x, extent.y, extent.z};
    for (;;) {
        double cells = 1.0;
        for (int a = 0; a < 3; ++a) {
            gridSize[a] = static_cast<int64_t>(e[a] / gridCell) + 1;
            cells *= static_cast<double>(gridSize[a]);
        }
        if (cells <= 2097152.0) break;
        gridCell *= 1.26f;
    }
    const size_t cellCount = static_cast<size_t>(gridSize[0] * gridSize[1] * gridSize[2]);
    std::vector<int64_t> cellOfVertex(V, -1);
    cellStart.assign(cellCount + 1, 0);  // before cellOf, which needs a grid
    parallelRange(
        0, V, [&](size_t v) { cellOfVertex[v] = cellOf(vertices[v]); }, 4096);
    for (size_t v = 0; v < V; ++v)
        if (cellOfVertex[v] >= 0) cellStart[static_cast<size_t>(cellOfVertex[v]) + 1] += 1;
    for (size_t c = 0; c < cellCount; ++c) cellStart[c + 1] += cellStart[c];
    cellVertices.resize(cellStart[cellCount]);
    std::vector<uint32_t> cursor(cellStart.begin(), cellStart.end() - 1);
    for (size_t v = 0; v < V; ++v)
        if (cellOfVertex[v] >= 0)
            cellVertices[cursor[static_cast<size_t>(cellOfVertex[v])]++] = static_cast<uint32_t>(v);
}

int64_t SurfaceGraph::cellOf(const Vec3f& p) const {
    if (!isFinite(p) || cellStart.empty()) return -1;
    const float o[3] = {p.x - gridOrigin.x, p.y - gridOrigin.y, p.z - gridOrigin.z};
    int64_t i[3];
    for (int a = 0; a < 3; ++a) i[a] = std::min<int64_t>(static_cast<int64_t>(o[a] / gridCell), gridSize[a] - 1);
    return i[0] + gridSize[0] * (i[1] + gridSize[1] * i[2]);
}

Vec3f SurfaceGraph::positionAt(const StrandRoot& root) const {
    const ScalpMesh::Triangle& tri = triangles[static_cast<size_t>(root.face)];
    return barycentricMix(points[tri[0]], points[tri[1]], points[tri[2]], root.u, root.v);
}

Vec3f SurfaceGraph::normalAt(const StrandRoot& root) const {
    const ScalpMesh::Triangle& tri = triangles[static_cast<size_t>(root.face)];
    return barycentricMix(pointNormals[tri[0]], pointNormals[tri[1]], pointNormals[tri[2]], root.u, root.v)
        .normalized();
}

SurfaceGraph::FrontKey SurfaceGraph::keyOf(const StrandRoot& root, float radius) {
    return FrontKey{root.face, floatBits(root.u), floatBits(root.v), floatBits(radius)};
}

size_t SurfaceGraph::FrontKeyHash::operator()(const FrontKey& k) const {
    uint64_t h = hash64(static_cast<uint64_t>(static_cast<int64_t>(k.face)));
    h = hashCombine(h, k.u);
    h = hashCombine(h, k.v);
    return keyed(hashCombine(h, k.radius));
}

std::shared_ptr<const SurfaceFront> SurfaceGraph::cachedFront(const StrandRoot& root, float radius) const {
    std::shared_ptr<const SurfaceFront> front;
    cachedFronts(&root, &radius, 1, &front);
    return front;
}

void SurfaceGraph::cachedFronts(const StrandRoot* roots, const float* radii, std::size_t count,
                                std::shared_ptr<const SurfaceFront>* out) const {
    std::shared_lock<std::shared_mutex> lock(frontCacheMutex);
    for (std::size_t i = 0; i < count; ++i) {
        auto it = frontCache.find(keyOf(roots[i], radii[i]));
        out[i] = it == frontCache.end() ? nullptr : it->second;
    }
}

namespace {

struct GraphEntry {
    uint64_t key = 0;
    std::shared_ptr<const SurfaceGraph> graph;
};

ProcessCache<GraphEntry>& graphCache() {
    static BuiltOnce<ProcessCache<GraphEntry>> cache;
    return processCacheOnce(cache, "surface graphs");
}

// Makes the second search and the insert one step, so that two threads that
// built the same shape hand out one graph.
std::mutex& graphInsertMutex() {
    static BuiltOnce<std::mutex> mutex;
    return mutex.getAllocated([] {
        auto* made = new std::mutex;
        // Built afresh in a forked child, with the cache it guards the inserts of.
        detail::forgetInForkedChild([](void* m) { detail::remakeInPlace(*static_cast<std::mutex*>(m)); }, made);
        return made;
    });
}

}  // namespace

std::shared_ptr<const SurfaceGraph> sharedSurfaceGraph(const ScalpMesh& mesh) {
    ProcessCache<GraphEntry>& cache = graphCache();
    const uint64_t key = mesh.shapeKey();
    auto sameKey = [key](const GraphEntry& entry) { return entry.key == key; };
    if (auto hit = cache.findAndPromote(sameKey)) return hit->graph;
    auto built = std::make_shared<const SurfaceGraph>(mesh);
    const std::lock_guard<std::mutex> lock(graphInsertMutex());
    if (auto hit = cache.findAndPromote(sameKey)) return hit->graph;
    cache.pushNewest(GraphEntry{key, built}, 4);
    return built;
}

}  // namespace quorvane

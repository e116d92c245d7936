/*
 * Measures distances along a triangle surface from strand roots, so that two points close in space
 * but on different sheets are not taken for neighbours. buildSurfaceFront spreads from one root
 * over the graph's vertices in order of distance, adds an anchor wherever the path has to bend,
 * and lists the nearby triangles that a straight line does not properly reach. SurfaceFronts keeps
 * one such front per root, taken from earlier fronts, the graph's cache or a new build, and sums
 * their lists into a count per triangle. distanceAround uses that count for a quick answer, and
 * otherwise continues the front from the corners of the query's triangle.
 */
#include <quorvane/growth/surface_fronts.h>

#include <quorvane/foundation/frame.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

namespace quorvane {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// Relaxed ordering is enough, since the count guards no other data.
std::atomic<uint64_t> gFrontBuilds{0};

// Per-thread working arrays of the propagation; per-vertex entries are made
// valid by the generation stamp instead of being cleared per build.
struct FrontScratch {
    // An entry means something only where stamp[v] equals generation; otherwise it is left over
    // from an earlier build, perhaps on another graph.
    std::vector<uint32_t> slotOf;
    std::vector<uint32_t> stamp;
    std::vector<uint32_t> triangleStamp;  // occlusion tests made
    // 0 is kept for "never stamped", so a running build always has a generation of at least 1.
    uint32_t generation = 0;
    // nodes, settled and anchorOf run in parallel: slotOf[v] indexes all three.
    std::vector<FrontNode> nodes;
    std::vector<uint8_t> settled;
    // The anchor made where the path bends at this node, or -1 while there is none.
    std::vector<int32_t> anchorOf;
    std::vector<FrontAnchor> anchors;
    std::vector<uint64_t> heap;
};

thread_local FrontScratch tScratch;

// The bits of non-negative floats sort as unsigned integers in the same order as their values, so
// comparing keys compares distances first and breaks ties by the lower vertex. Distance 1.0 at
// vertex 7 gives 0x3f80000000000007. A negative distance would sort last.
uint64_t heapKey(float distance, uint32_t vertex) { return (uint64_t(floatBits(distance)) << 32) | vertex; }

// std::greater turns the standard max-heap into a min-heap; heapPop must use the same comparison.
void heapPush(std::vector<uint64_t>& heap, uint64_t key) {
    heap.push_back(key);
    std::push_heap(heap.begin(), heap.end(), std::greater<uint64_t>());
}

// The heap must not be empty.
uint64_t heapPop(std::vector<uint64_t>& heap) {
    std::pop_heap(heap.begin(), heap.end(), std::greater<uint64_t>());
    const uint64_t key = heap.back();
    heap.pop_back();
    return key;
}

float pointTriangleDistanceSquared(const Vec3f& p, const Vec3f& a, const Vec3f& b, const Vec3f& c) {
    const BarycentricUv uv = closestPointOnTriangle(p, a, b, c);
    const Vec3f d = p - barycentricMix(a, b, c, uv.u, uv.v);
    return dot(d, d);
}

// The multiplication wraps on purpose and spreads neighbouring vertex numbers over the table.
// Building and finding must use the same hash.
uint32_t slotHash(uint32_t vertex) { return (vertex * 0x9e3779b1u) >> 7; }

bool anchorSees(const FrontAnchor& anchor, const Vec3f& d, float t, const Vec3f& normal) {
    return std::fabs(dot(d, anchor.normal)) <= 0.5f * t && std::fabs(dot(d, normal)) <= 0.5f * t &&
           dot(anchor.normal, normal) >= 0.5f;
}

}  // namespace

uint64_t surfaceFrontBuilds() { return gFrontBuilds.load(std::memory_order_relaxed); }

// Linear probing: a slot holds a node index plus one, and 0 ends the search. The search ends for
// an absent vertex because buildSurfaceFront leaves at least half the slots empty. The pointer is
// into nodes and lives no longer than the front.
const FrontNode* SurfaceFront::find(uint32_t vertex) const {
    if (slots.empty()) return nullptr;
    const uint32_t mask = static_cast<uint32_t>(slots.size() - 1);
    for (uint32_t s = slotHash(vertex) & mask; slots[s] != 0; s = (s + 1) & mask) {
        const FrontNode& node = nodes[slots[s] - 1];
        if (node.vertex == vertex) return &node;
    }
    return nullptr;
}

// root.face must be a valid triangle, as it indexes the corners unchecked; the SurfaceFronts
// constructor tests this before it calls.
std::shared_ptr<const SurfaceFront> buildSurfaceFront(const SurfaceGraph& g, const StrandRoot& root, float radius) {
    gFrontBuilds.fetch_add(1, std::memory_order_relaxed);
    auto front = std::make_shared<SurfaceFront>();
    front->root = root;
    front->position = g.positionAt(root);
    front->normal = g.normalAt(root);
    front->radius = radius;
    const float slack = 2.0f * g.typicalEdge();

    FrontScratch& s = tScratch;
    const size_t V = g.vertexCount();
    // The arrays grow but never shrink, so a thread can go from a large graph to a small one
    // without clearing. Fresh stamps are 0 and match no generation.
    if (s.slotOf.size() < V) {
        s.slotOf.assign(V, 0);
        s.stamp.assign(V, 0);
    }
    if (s.triangleStamp.size() < g.triangleCount()) s.triangleStamp.assign(g.triangleCount(), 0);
    // When the counter wraps to 0, very old stamps could match again, so they are all wiped and
    // counting restarts at 1.
    if (++s.generation == 0) {
        std::fill(s.stamp.begin(), s.stamp.end(), 0u);
        std::fill(s.triangleStamp.begin(), s.triangleStamp.end(), 0u);
        s.generation = 1;
    }
    s.nodes.clear();
    s.settled.clear();
    s.anchorOf.clear();
    s.anchors.clear();
    s.heap.clear();

    // Anchor 0 is always the root itself; later code tests for index 0 to recognise a straight
    // line from the source. The reference is a tangent direction that is carried along the bends
    // to measure twist.
    FrontAnchor source;
    source.position = front->position;
    source.normal = front->normal;
    source.reference = anyPerpendicular(front->normal);
    s.anchors.push_back(source);

    // Returns the node index of a vertex, adding a node at infinite distance on its first use in
    // this build. The push may move s.nodes, so no reference into it may be held across a call.
    auto touch = [&s](uint32_t v) -> uint32_t {
        if (s.stamp[v] != s.generation) {
            s.stamp[v] = s.generation;
            s.slotOf[v] = static_cast<uint32_t>(s.nodes.size());
            FrontNode node;
            node.vertex = v;
            node.distance = kInf;
            s.nodes.push_back(node);
            s.settled.push_back(0);
            s.anchorOf.push_back(-1);
        }
        return s.slotOf[v];
    };

    const size_t face = static_cast<size_t>(root.face);
    for (int k = 0; k < 3; ++k) {
        const uint32_t v = g.corners[3 * face + k];
        const uint32_t node = touch(v);
        const float d = (g.vertexPosition(v) - front->position).length();
        if (d < s.nodes[node].distance) {
            s.nodes[node].distance = d;
            s.nodes[node].pathLength = d;
            heapPush(s.heap, heapKey(d, v));
        }
    }

    // A node that improves is pushed again instead of being moved in the heap, so outdated entries
    // remain; the settled test drops them when they surface.
    while (!s.heap.empty()) {
        const uint32_t v = static_cast<uint32_t>(heapPop(s.heap) & 0xffffffffu);
        const uint32_t k = s.slotOf[v];
        if (s.settled[k]) continue;
        s.settled[k] = 1;
        // A node this far out keeps its distance but passes nothing on. The margin of its longest
        // edge lets triangles that straddle the radius get values at their outer corners: with
        // radius 0.4 and a longest edge of 0.1, nodes up to 0.5 still spread.
        if (s.nodes[k].distance > g.maxIncidentEdge(v) + radius) continue;
        uint32_t count = 0;
        const uint32_t* neighbours = g.neighboursOf(v, count);
        const float* lengths = g.edgeLengthsOf(v);
        // Copies: touching a neighbour or adding a bend may move the arrays,
        // and neither changes v's node or its anchor.
        const FrontNode K = s.nodes[k];
        const FrontAnchor A = s.anchors[K.anchor];
        for (uint32_t j = 0; j < count; ++j) {
            const uint32_t sv = neighbours[j];
            const float e = lengths[j];
            const uint32_t sn = touch(sv);
            if (s.settled[sn]) continue;
            const Vec3f d = g.vertexPosition(sv) - A.position;
            const float t = d.length();
            const Vec3f& n = g.vertexNormal(sv);
            float candidate;
            uint32_t candidateAnchor;
            // The right side is the edge path walked since the anchor. If it is much longer than
            // the straight line, the line jumps a gap. With a typical edge of 0.05 the slack is
            // 0.1, so a line of 0.1 allows a path of 0.23, and a path of 1.1 round a rim is
            // refused.
            if (anchorSees(A, d, t, n) && 1.3f * t + slack >= (e + K.pathLength) - A.pathLength) {
                // Measuring straight from the anchor avoids the excess of a zigzag along edges, so
                // distances on a flat patch are exact.
                candidate = t + A.distance;
                candidateAnchor = K.anchor;
            } else {
                // The path bends at v: v becomes an anchor (once).
                if (s.anchorOf[k] == -1) {
                    // Turning the reference from the old anchor's normal to v's keeps it tangent.
                    // Storing v's pathLength lets later tests subtract it and see just the stretch
                    // since this bend.
                    FrontAnchor bend;
                    bend.position = g.vertexPosition(v);
                    bend.normal = g.vertexNormal(v);
                    bend.reference = rotateBetween(A.normal, g.vertexNormal(v)).apply(A.reference);
                    bend.distance = K.distance;
                    bend.pathLength = K.pathLength;
                    s.anchorOf[k] = static_cast<int32_t>(s.anchors.size());
                    s.anchors.push_back(bend);
                }
                candidate = e + K.distance;
                candidateAnchor = static_cast<uint32_t>(s.anchorOf[k]);
            }
            // Taken only after touch has run, and nothing below adds a node, so the reference
            // stays valid.
            FrontNode& S = s.nodes[sn];
            if (candidate < S.distance) {
                S.distance = candidate;
                // The sum of edges is kept even when the distance is a straight line, because the
                // gap test needs the path really walked.
                S.pathLength = e + K.pathLength;
                S.anchor = candidateAnchor;
                heapPush(s.heap, heapKey(candidate, sv));
            }
        }
    }

    const float radiusSquared = radius * radius;
    // A triangle that comes within the radius has its corners at most one longest edge farther
    // out, so the widened search finds them all.
    g.forEachVertexNear(front->position, radius + g.longestEdge(), [&](uint32_t v) {
        const bool touched = s.stamp[v] == s.generation;
        if (touched) {
            const FrontNode& node = s.nodes[s.slotOf[v]];
            // Vertices reached straight from the root list nothing. The finite test keeps a node
            // that never got a distance from passing as reached.
            if (node.anchor == 0 && std::isfinite(node.distance)) return;
        }
        uint32_t count = 0;
        const uint32_t* triangles = g.trianglesOf(v, count);
        for (uint32_t j = 0; j < count; ++j) {
            const uint32_t t = triangles[j];
            // A triangle has three corners: tested once.
            if (s.triangleStamp[t] == s.generation) continue;
            s.triangleStamp[t] = s.generation;
            const Vec3f& a = g.vertexPosition(g.corners[3 * t]);
            const Vec3f& b = g.vertexPosition(g.corners[3 * t + 1]);
            const Vec3f& c = g.vertexPosition(g.corners[3 * t + 2]);
            if (pointTriangleDistanceSquared(front->position, a, b, c) <= radiusSquared) front->occluded.push_back(t);
        }
    });
    // Sorting makes the list independent of the visiting order and fit for binary search.
    std::sort(front->occluded.begin(), front->occluded.end());
    front->occluded.erase(std::unique(front->occluded.begin(), front->occluded.end()), front->occluded.end());

    // Copied, not moved, so the thread's scratch keeps its memory for the next build.
    front->nodes = s.nodes;
    // A power of two, so the mask can replace a modulo, and at least twice the nodes: 100 nodes
    // give 256 slots.
    size_t size = 16;
    while (size < 2 * front->nodes.size()) size *= 2;
    front->slots.assign(size, 0);
    const uint32_t mask = static_cast<uint32_t>(size - 1);
    for (size_t i = 0; i < front->nodes.size(); ++i) {
        uint32_t slot = slotHash(front->nodes[i].vertex) & mask;
        while (front->slots[slot] != 0) slot = (slot + 1) & mask;
        front->slots[slot] = static_cast<uint32_t>(i + 1);
    }
    front->anchors = s.anchors;
    return front;
}

// At 32768 entries the whole cache is dropped before the new front goes in. Fronts in use
// elsewhere survive through their shared pointers.
void SurfaceGraph::rememberFront(std::shared_ptr<const SurfaceFront> front) const {
    if (!front) return;
    const FrontKey key = keyOf(front->root, front->radius);
    std::unique_lock<std::shared_mutex> lock(frontCacheMutex);
    if (frontCache.size() > 32767) frontCache.clear();
    frontCache[key] = std::move(front);
}

SurfaceFronts::SurfaceFronts(std::shared_ptr<const SurfaceGraph> graphIn, const std::vector<StrandRoot>& roots,
                             const std::vector<float>& radii, const SurfaceFronts* previous)
    : graph(std::move(graphIn)) {
    const SurfaceGraph& g = *graph;
    const size_t n = roots.size();
    fronts.assign(n, nullptr);
    // Triangle numbers and counts carry over only within the same graph object, and guides are
    // matched by index, so their number must agree too.
    const bool reuse = previous && previous->graph == graph && previous->fronts.size() == n;
    std::vector<size_t> pending;
    // Each guide's front from the last fronts or the graph's cache, looked up
    // on all cores (the lookups miss the cache lines of a large map), a block
    // of guides under one lock; the missing ones are built after.
    std::vector<uint8_t> missing(n, 0);
    constexpr size_t kLookups = 64;
    // The blocks run in parallel without a lock on fronts or missing because each writes its own
    // indices; missing holds bytes, since packed bits would share memory between blocks. 130
    // guides make 3 blocks, the last with 2.
    parallelRange(
        0, (n + kLookups - 1) / kLookups,
        [&](size_t b) {
            StrandRoot asked[kLookups];
            float askedRadii[kLookups];
            size_t at[kLookups];
            size_t count = 0;
            for (size_t c = b * kLookups; c < std::min(n, (b + 1) * kLookups); ++c) {
                const StrandRoot& r = roots[c];
                // A guide without a radius gets NaN, which fails R >= 0 just as a negative radius
                // does. Such a guide keeps a null front and is not marked missing.
                const float R = c < radii.size() ? radii[c] : std::numeric_limits<float>::quiet_NaN();
                if (!(r.face >= 0 && static_cast<size_t>(r.face) < g.triangleCount() && R >= 0.0f)) continue;
                if (reuse) {
                    const std::shared_ptr<const SurfaceFront>& old = previous->fronts[c];
                    // Comparing bits asks for exactly the same input; a mere change from 0.0 to
                    // -0.0 just sends the guide to the cache lookup.
                    if (old && old->root.face == r.face && floatBits(old->root.u) == floatBits(r.u) &&
                        floatBits(old->root.v) == floatBits(r.v) && floatBits(old->radius) == floatBits(R)) {
                        fronts[c] = old;
                        continue;
                    }
                }
                asked[count] = r;
                askedRadii[count] = R;
                at[count++] = c;
            }
            std::shared_ptr<const SurfaceFront> found[kLookups];
            g.cachedFronts(asked, askedRadii, count, found);
            for (size_t k = 0; k < count; ++k) {
                fronts[at[k]] = std::move(found[k]);
                if (!fronts[at[k]]) missing[at[k]] = 1;
            }
        },
        1);
    for (size_t c = 0; c < n; ++c)
        if (missing[c]) pending.push_back(c);
    parallelRange(
        0, pending.size(),
        [&](size_t k) {
            const size_t c = pending[k];
            // Pending guides have passed the check above, so radii[c] exists. Two guides with the
            // same new root and radius are each built, and both count in built.
            std::shared_ptr<const SurfaceFront> front = buildSurfaceFront(g, roots[c], radii[c]);
            g.rememberFront(front);
            fronts[c] = std::move(front);
        },
        1);
    built = pending.size();

    clearRadiiSquared.assign(n, kInf);
    sourceFaces_.assign(n, -1);
    triangles_ = g.triangleCount();
    for (size_t c = 0; c < n; ++c) {
        if (!fronts[c]) continue;
        // Slightly under the true radius, so that rounding cannot let a point at the very edge
        // take the shortcut in distanceAround.
        const float r = fronts[c]->radius * 0.999f;
        clearRadiiSquared[c] = r * r;
        sourceFaces_[c] = fronts[c]->root.face;
    }

    // Fronts are compared by pointer. If none changed, the old counts are shared; otherwise a copy
    // is corrected by taking off each replaced front's triangles and adding the new one's, which
    // leaves the previous object's counts untouched.
    if (reuse && previous->occlusion) {
        std::vector<size_t> changed;
        for (size_t c = 0; c < n; ++c)
            if (fronts[c] != previous->fronts[c]) changed.push_back(c);
        if (changed.empty()) {
            occlusion = previous->occlusion;
            return;
        }
        auto counts = std::make_shared<std::vector<int32_t>>(*previous->occlusion);
        for (size_t c : changed) {
            if (previous->fronts[c])
                for (uint32_t t : previous->fronts[c]->occluded) (*counts)[t] -= 1;
            if (fronts[c])
                for (uint32_t t : fronts[c]->occluded) (*counts)[t] += 1;
        }
        occlusion = std::move(counts);
        return;
    }
    auto counts = std::make_shared<std::vector<int32_t>>(g.triangleCount(), 0);
    for (const auto& front : fronts)
        if (front)
            for (uint32_t t : front->occluded) (*counts)[t] += 1;
    occlusion = std::move(counts);
}

// A bad index, a null front or a query off the mesh returns the default result. The query is not
// const because its normal is filled in on demand.
FrontDistance SurfaceFronts::distanceAround(size_t index, FrontQuery& query, float squaredStraight) const {
    FrontDistance result;
    if (index >= fronts.size() || !fronts[index]) return result;
    const SurfaceFront& F = *fronts[index];
    const SurfaceGraph& g = *graph;
    const int32_t f = query.root.face;
    if (f < 0 || static_cast<size_t>(f) >= g.triangleCount()) return result;
    // The count covers all guides, so a non-zero one may come from another guide and merely costs
    // the longer route below. Zero within the clear radius means this front listed nothing here
    // either, so the straight distance holds.
    if (f == F.root.face || ((*occlusion)[static_cast<size_t>(f)] == 0 && clearRadiiSquared[index] > squaredStraight)) {
        result.kind = FrontDistance::Straight;
        return result;
    }
    const FrontNode* corners[3];
    int found = 0;
    bool allSource = true;
    for (int k = 0; k < 3; ++k) {
        corners[k] = F.find(g.corners[3 * static_cast<size_t>(f) + k]);
        if (corners[k]) {
            ++found;
            allSource = allSource && corners[k]->anchor == 0;
        }
    }
    if (found == 0) {
        result.kind = FrontDistance::Unreached;
        return result;
    }
    if (found == 3 && allSource) {
        result.kind = FrontDistance::Straight;
        return result;
    }
    // Kept in the query, so asking several guides about one point computes the normal once.
    if (!query.hasNormal) {
        query.normal = g.normalAt(query.root);
        query.hasNormal = true;
    }
    // Must match the slack in buildSurfaceFront, as the test below is the same one with the query
    // in place of the neighbour.
    const float slack = 2.0f * g.typicalEdge();
    float best = kInf;
    bool haveBest = false, bestDirect = false, bestThroughCorner = false;
    uint32_t bestAnchor = 0;
    int bestCorner = 0;
    for (int k = 0; k < 3; ++k) {
        const FrontNode* N = corners[k];
        if (!N) continue;
        const FrontAnchor& A = F.anchors[N->anchor];
        const uint32_t vertex = g.corners[3 * static_cast<size_t>(f) + k];
        const Vec3f toQuery = query.position - A.position;
        const float t = toQuery.length();
        const float h = (query.position - g.vertexPosition(vertex)).length();
        float candidate;
        bool direct = false, throughCorner = false;
        if (anchorSees(A, toQuery, t, query.normal) && 1.3f * t + slack >= h + N->pathLength - A.pathLength) {
            candidate = t + A.distance;
            direct = N->anchor == 0;
        } else {
            candidate = h + N->distance;
            throughCorner = true;
        }
        // On a tie the direct line wins, so the answer becomes Straight.
        if (candidate < best || (candidate == best && direct && !bestDirect)) {
            best = candidate;
            haveBest = true;
            bestDirect = direct;
            bestThroughCorner = throughCorner;
            bestAnchor = N->anchor;
            bestCorner = k;
        }
    }
    // haveBest stays false when every corner found is still at infinity.
    if (!haveBest || bestDirect) {
        result.kind = FrontDistance::Straight;
        return result;
    }
    result.kind = FrontDistance::AlongSurface;
    result.distance = best;

    // Twist fades in as the normals come to oppose each other. A dot product of -0.82 or more
    // gives 0, -0.885 gives x = 0.5 and w = 0.5, and -0.95 or less gives full weight.
    float x = (-dot(F.normal, query.normal) - 0.82f) / 0.13f;
    x = std::min(std::max(x, 0.0f), 1.0f);
    const float w = x * x * (3.0f - 2.0f * x);
    // Written as a negation so that a NaN weight also leaves here, with the default twist.
    if (!(w > 0.0f)) return result;
    const FrontAnchor& B = F.anchors[bestAnchor];
    Vec3f nc = B.normal, rc = B.reference;
    if (bestThroughCorner) {
        nc = g.vertexNormal(g.corners[3 * static_cast<size_t>(f) + bestCorner]);
        rc = rotateBetween(B.normal, nc).apply(B.reference);
    }
    // d1 is the root's reference turned straight to the query's normal, d2 the one carried round
    // the bends; the angle between them is what the route adds.
    const Vec3f d1 = rotateBetween(F.normal, query.normal).apply(F.anchors[0].reference);
    const Vec3f d2 = rotateBetween(nc, query.normal).apply(rc);
    const double cx = double(d1.y) * d2.z - double(d1.z) * d2.y;
    const double cy = double(d1.z) * d2.x - double(d1.x) * d2.z;
    const double cz = double(d1.x) * d2.y - double(d1.y) * d2.x;
    const double along = (cx * query.normal.x + cy * query.normal.y) + cz * query.normal.z;
    const double cosine = (double(d1.x) * d2.x + double(d1.y) * d2.y) + double(d1.z) * d2.z;
    // atan2 gives the signed angle from d1 to d2 about the query's normal and needs neither vector
    // normalised.
    result.twist = static_cast<float>(std::atan2(along, cosine) * double(w));
    return result;
}

}  // namespace quorvane

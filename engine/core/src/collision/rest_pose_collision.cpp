/*
 * Collides points with a posed scalp by carrying them into the rest pose, testing them against a
 * distance field of the rest mesh and carrying the push back. RestPoseCollision::of gathers three
 * shared parts, the rest data, its field and the posed frame, from short recent lists under one
 * mutex, and builds what is absent. A query finds a nearby posed vertex, by walking from the
 * caller's cursor or through a point index built on first use, and maps the point with that
 * vertex's pair of frames. kernelData packs the frame and rest data, without the field, into one
 * array of 32-bit words.
 */
#include <quorvane/foundation/built_once.h>
#include <quorvane/collision/rest_pose_collision.h>

#include <quorvane/collision/distance_field.h>
#include <quorvane/collision/distance_field_cache.h>
#include <quorvane/foundation/fork_guard.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/point_index.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace quorvane {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// A list of at most four entries, most recently used first.
template <typename Key, typename Value>
class RecentList {
public:
    // A hit moves to the front and the others keep their order: finding C in A, B, C leaves C, A,
    // B. The returned pointer refers into the list, so callers copy the value before they release
    // the lock; the next insert may move it.
    const Value* find(const Key& key) {
        for (size_t i = 0; i < entries_.size(); ++i) {
            if (entries_[i].first == key) {
                std::rotate(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(i),
                            entries_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
                return &entries_.front().second;
            }
        }
        return nullptr;
    }
    // Doesn't look for the key first. If two threads built the same value, both entries stay for a
    // while; find meets the newer one and the older drops off the end. Dropping an entry releases
    // just the list's share of it.
    void insert(const Key& key, Value value) {
        entries_.insert(entries_.begin(), std::make_pair(key, std::move(value)));
        while (entries_.size() > 4) entries_.pop_back();
    }

private:
    std::vector<std::pair<Key, Value>> entries_;
};

struct FieldKey {
    uint64_t shapeKey = 0;
    float cellSize = 0.0f;
    float band = 0.0f;
    int32_t nearCells = 0;
    bool operator==(const FieldKey& o) const {
        return shapeKey == o.shapeKey && cellSize == o.cellSize && band == o.band && nearCells == o.nearCells;
    }
};

// Not part of the named cache registry: the entries are small and live on
// only through the collisions handed out.
struct RestPoseLists {
    std::mutex mutex;  // taken before the distance-field cache's own mutex
    RecentList<uint64_t, std::shared_ptr<const RestPoseCollision::Rest>> restCache;
    RecentList<FieldKey, std::shared_ptr<const MeshDistanceField>> restFieldCache;
    RecentList<uint64_t, std::shared_ptr<const RestPoseCollision::Frame>> frameCache;
};

// Begun afresh in a forked child: the lock is held while a field is built.
RestPoseLists& lists() {
    static BuiltOnce<RestPoseLists> instance;
    return instance.getAllocated([] {
        auto* made = new RestPoseLists;
        // The hook is given the lists' own address and remakes them there, so the child doesn't
        // inherit a mutex locked by a thread it doesn't have.
        detail::forgetInForkedChild([](void* l) { detail::remakeInPlace(*static_cast<RestPoseLists*>(l)); }, made);
        return made;
    });
}

bool restDiffersFromPoints(const ScalpMesh& mesh) {
    if (mesh.restPoints.size() != mesh.points.size()) return true;
    for (size_t i = 0; i < mesh.points.size(); ++i)
        if (!(mesh.restPoints[i] == mesh.points[i])) return true;  // NaN differs
    return false;
}

// u is the weight of corner 1 and v that of corner 2, so corner 0 has both at zero.
StrandRoot cornerRoot(int32_t triangle, int corner) {
    StrandRoot root;
    root.face = triangle;
    root.u = corner == 1 ? 1.0f : 0.0f;
    root.v = corner == 2 ? 1.0f : 0.0f;
    return root;
}

// Writes twelve words, the exact bits of four vectors. kernelData relies on this: a state word and
// two frames make its 25 words per vertex.
void appendFrame(std::vector<uint32_t>& out, const SurfaceFrame& f) {
    const Vec3f axes[4] = {f.origin, f.tangent, f.normal, f.binormal};
    for (const Vec3f& a : axes) {
        out.push_back(floatBits(a.x));
        out.push_back(floatBits(a.y));
        out.push_back(floatBits(a.z));
    }
}

bool sameFrameValues(const SurfaceFrame& a, const SurfaceFrame& b) {
    return a.origin == b.origin && a.tangent == b.tangent && a.normal == b.normal && a.binormal == b.binormal;
}

}  // namespace

RestPoseCollision::Frame::Frame() = default;
RestPoseCollision::Frame::~Frame() = default;

// Runs once per frame, and threads that arrive meanwhile wait for it. Vertices that belong to no
// triangle are left out, so an entry's number is not its vertex number: if vertex 1 of four is
// unused, indexVertices is 0, 2, 3 and entry 1 means vertex 2.
void RestPoseCollision::Frame::buildIndex() const {
    std::call_once(indexOnce, [this] {
        std::vector<uint32_t> vertices;
        std::vector<Vec3f> positions;
        for (size_t v = 0; v < points.size(); ++v) {
            if (rest->vertexRoots[v].face < 0) continue;
            vertices.push_back(static_cast<uint32_t>(v));
            positions.push_back(points[v]);
        }
        // Built in locals first: if this throws, the members are untouched and the next call tries
        // again.
        std::unique_ptr<PointIndex> built(new PointIndex(std::move(positions)));
        indexVertices = std::move(vertices);
        index = std::move(built);
    });
}

// Gives each vertex a root at its own corner of the triangle holding its longest rest edge, plus
// that edge's number, and lists its neighbours. The roots depend on the rest pose alone, so every
// pose of the mesh can share them. On equal lengths the first edge met wins, which keeps the
// result repeatable.
std::shared_ptr<RestPoseCollision::Rest> buildRest(const ScalpMesh& mesh) {
    auto rest = std::make_shared<RestPoseCollision::Rest>();
    rest->restMesh = std::make_shared<const ScalpMesh>(mesh.hasRest() ? mesh.withPoints(mesh.restPoints) : mesh);
    const std::vector<Vec3f>& restPoints = rest->restMesh->points;
    const size_t n = restPoints.size();
    rest->vertexRoots.assign(n, StrandRoot());
    rest->vertexEdges.assign(n, 0);
    // Starts below zero so that an edge of length zero still gives its vertices a root. A vertex
    // in no triangle keeps the default root, which later code recognises by a negative face.
    std::vector<float> best(n, -1.0f);
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    pairs.reserve(mesh.triangles.size() * 6);
    for (size_t t = 0; t < mesh.triangles.size(); ++t) {
        const ScalpMesh::Triangle& tri = mesh.triangles[t];
        for (int i = 0; i < 3; ++i) {
            const int next = (i + 1) % 3;
            const uint32_t a = static_cast<uint32_t>(tri[i]);
            const uint32_t b = static_cast<uint32_t>(tri[next]);
            pairs.emplace_back(a, b);
            pairs.emplace_back(b, a);
            const float length = (restPoints[b] - restPoints[a]).length();
            if (length > best[a]) {
                best[a] = length;
                rest->vertexRoots[a] = cornerRoot(static_cast<int32_t>(t), i);
                rest->vertexEdges[a] = i;
            }
            if (length > best[b]) {
                best[b] = length;
                rest->vertexRoots[b] = cornerRoot(static_cast<int32_t>(t), next);
                rest->vertexEdges[b] = i;
            }
        }
    }
    // An edge shared by two triangles was added twice in each direction. Sorting brings the copies
    // together for removal and also groups the pairs by first vertex, as the neighbour lists need.
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    // Counts go one slot up, so the running sum turns them into start positions. For one triangle
    // 0, 1, 2 the starts are 0, 2, 4, 6 and the neighbours 1, 2, 0, 2, 0, 1; vertex v owns the
    // entries from start v up to start v + 1.
    rest->neighbourStart.assign(n + 1, 0);
    for (const auto& p : pairs) rest->neighbourStart[p.first + 1] += 1;
    for (size_t v = 0; v < n; ++v) rest->neighbourStart[v + 1] += rest->neighbourStart[v];
    rest->neighbours.reserve(pairs.size());
    for (const auto& p : pairs) rest->neighbours.push_back(p.second);
    return rest;
}

// Pairs each vertex's surface frame in the pose with the one in the rest mesh. The posed mesh must
// have the vertices and triangles the rest data was built from, as roots are looked up by vertex
// number.
std::shared_ptr<RestPoseCollision::Frame> buildFrame(const ScalpMesh& posed,
                                                     std::shared_ptr<const RestPoseCollision::Rest> rest) {
    auto frame = std::make_shared<RestPoseCollision::Frame>();
    frame->rest = std::move(rest);
    frame->points = posed.points;
    const size_t n = frame->points.size();
    frame->mappings.assign(n, FrameMapping());
    const RestPoseCollision::Rest& r = *frame->rest;
    FrameMapping* mappings = frame->mappings.data();
    parallelRange(
        0, n,
        [&](size_t v) {
            const StrandRoot& root = r.vertexRoots[v];
            if (root.face < 0) return;
            // Both frames use the same root and edge, so they describe the same spot on the two
            // surfaces. Each iteration writes to its own slot, so the parallel loop needs no lock.
            mappings[v].from = surfaceFrameAt(posed, root, r.vertexEdges[v]);
            mappings[v].to = surfaceFrameAt(*r.restMesh, root, r.vertexEdges[v]);
        },
        1024);
    // The longest posed edge bounds how far a surface point can be from the nearest corner of its
    // triangle. The far test in query and the limit in cursorAt depend on it.
    float longest = 0.0f;
    for (const ScalpMesh::Triangle& tri : posed.triangles) {
        for (int i = 0; i < 3; ++i) {
            const float length = (frame->points[tri[(i + 1) % 3]] - frame->points[tri[i]]).length();
            longest = std::max(longest, length);
        }
    }
    frame->maxEdgeLength = longest;
    return frame;
}

// Returns null when there is no mesh, no triangle or no rest pose that differs from the points,
// and also when the collision zone is too thin for the cell. With a cell of 0.1, offset + maxDepth
// must exceed about 0.346.
std::shared_ptr<const RestPoseCollision> RestPoseCollision::of(const std::shared_ptr<const ScalpMesh>& mesh,
                                                               float offset, float maxDepth, float band,
                                                               const DistanceFieldSettings& settings) {
    if (!mesh || mesh->triangles.empty() || !mesh->hasRest() || !restDiffersFromPoints(*mesh)) return nullptr;
    const uint64_t key = mesh->shapeKey();
    const uint64_t h = mesh->shapeHash;
    auto result = std::make_shared<RestPoseCollision>();
    RestPoseLists& l = lists();
    std::shared_ptr<const Rest> rest;
    {
        std::lock_guard<std::mutex> lock(l.mutex);
        // A frame brings its rest data with it, so the second list is searched just when this one
        // misses. The shape hash must therefore tell apart meshes that differ in their rest pose,
        // not just in their points.
        if (const auto* frame = l.frameCache.find(h)) {
            result->frame = *frame;
            rest = (*frame)->rest;
        } else if (const auto* found = l.restCache.find(key)) {
            rest = *found;
        }
    }
    if (!rest) {
        // Built without the lock, so two threads may do this work twice; each goes on with its own
        // equal copy.
        rest = buildRest(*mesh);
        std::lock_guard<std::mutex> lock(l.mutex);
        l.restCache.insert(key, rest);
    }
    const float cell = settings.cellSize > 0.0f ? settings.cellSize : distanceFieldCellSize(*rest->restMesh, offset);
    // The key holds the resolved cell size and band, so a cell size chosen here and the same size
    // given in the settings find one field.
    const FieldKey fieldKey{key, cell, detail::distanceFieldBand(band), settings.nearCells};
    {
        std::lock_guard<std::mutex> lock(l.mutex);
        if (const auto* found = l.restFieldCache.find(fieldKey)) {
            result->field = *found;
        } else {
            // Still under the lock, so another caller with the same key waits here and then finds
            // the field in the list.
            result->field = sharedDistanceField(rest->restMesh, fieldKey.cellSize, fieldKey.band, fieldKey.nearCells);
            l.restFieldCache.insert(fieldKey, result->field);
        }
    }
    // The zone from offset down to maxDepth must be thicker than two cell
    // diagonals for the field's cell test to decide anything.
    if (!(offset > 3.4641016f * result->field->cellSize - maxDepth)) return nullptr;
    // Left until the thickness test has passed, so a refused collision costs no frame.
    if (!result->frame) {
        std::shared_ptr<const Frame> frame = buildFrame(*mesh, rest);
        std::lock_guard<std::mutex> lock(l.mutex);
        l.frameCache.insert(h, frame);
        result->frame = std::move(frame);
    }
    return result;
}

// Returns 1 with displacement set, 0 when the point is clear of the surface, or 2 when no usable
// mapping exists; other answers of the field are passed on. Displacement is not written unless the
// answer is 1. The cursor is updated for the next call, which should be for a point close to this
// one.
int32_t RestPoseCollision::query(const Vec3f& point, float offset, float maxDepth, float reach, Vec3f& displacement,
                                 CollisionCursor& cursor, CollisionInfo* info) const {
    if (info) {
        info->height = -kInf;
        info->distance = 0.0f;
    }
    // An earlier search proved that nothing is in reach within this sphere, so the whole search is
    // skipped. That proof holds for the same frame and for a reach no larger than the one it was
    // made with.
    if (cursor.clearRadius > 0.0f && cursor.clearRadius > (point - cursor.clearCentre).length()) return 0;

    const Frame& f = *frame;
    const Rest& r = *f.rest;
    const size_t n = f.points.size();
    int64_t v = -1;
    // A cursor from another collision (or a stale one) starts afresh.
    if (cursor.vertex >= 0 && static_cast<uint64_t>(cursor.vertex) < n) {
        int64_t at = cursor.vertex;
        const Vec3f d0 = point - f.points[static_cast<size_t>(at)];
        float best = dot(d0, d0);
        // Goes to the neighbour closest to the point until none is closer. Each move must shorten
        // the distance, so the walk can't circle. It ends at a local minimum, which needn't be the
        // nearest vertex of the whole mesh.
        for (int step = 1; step <= 64; ++step) {
            if (step == 64) break;  // the 64th step abandons the walk
            int64_t next = at;
            for (uint32_t k = r.neighbourStart[static_cast<size_t>(at)];
                 k < r.neighbourStart[static_cast<size_t>(at) + 1]; ++k) {
                const uint32_t w = r.neighbours[k];
                const Vec3f d = point - f.points[w];
                const float s = dot(d, d);
                if (s < best) {
                    best = s;
                    next = w;
                }
            }
            if (next == at) {
                v = at;
                break;
            }
            at = next;
        }
    }
    if (v < 0) {
        f.buildIndex();
        float d2 = 0.0f;
        const size_t entry = f.pointIndex().nearestOne(point, &d2);
        // The index is empty when no vertex belongs to a triangle, so there is nothing to map
        // with.
        if (entry == SIZE_MAX) return 2;
        const float d = std::sqrt(d2);
        const float m = std::max(std::max(std::fabs(point.x), std::fabs(point.y)), std::fabs(point.z));
        // How far the point may move before the surface could come within reach. The nearest
        // vertex is d away, so the surface is at least d less the longest edge away; the last term
        // is a margin for rounding. With d = 5, edge 1, reach 0.5 and largest coordinate 10 the
        // margin is about 0.0016 and the radius about 3.498.
        const float e = d - f.maxEdgeLength - reach - ((d + reach + m) * 1e-4f + 1e-6f);
        if (e > 0.0f) {
            cursor.vertex = -1;
            cursor.clearCentre = point;
            cursor.clearRadius = e;
            return 0;
        }
        v = f.pointIndexVertices()[entry];
    }
    cursor.vertex = v;
    // Switches off the clear sphere, since the point is now near enough to need the field.
    cursor.clearRadius = -1.0f;
    const FrameMapping& mapping = f.mappings[static_cast<size_t>(v)];
    if (!mapping.from.valid || !mapping.to.valid) return 2;
    const Vec3f q = mapping.mapPoint(point);
    Vec3f restDisplacement(0.0f, 0.0f, 0.0f);
    const int32_t answer = field->collide(q, offset, maxDepth, reach, restDisplacement, info);
    if (answer != 1) return answer;
    // Swapping the two frames gives the inverse mapping. The push is mapped as a vector, because
    // moving the origin must not change it.
    FrameMapping back;
    back.from = mapping.to;
    back.to = mapping.from;
    displacement = back.mapVector(restDisplacement);
    return 1;
}

// Starts a cursor at the corner of the root's triangle nearest to the point in the pose, so that
// the first query can walk instead of searching the index. An unusable root gives a default
// cursor.
CollisionCursor RestPoseCollision::cursorAt(const StrandRoot& root, const Vec3f& point) const {
    CollisionCursor cursor;
    const Frame& f = *frame;
    const ScalpMesh& restMesh = *f.rest->restMesh;
    if (root.face < 0 || static_cast<size_t>(root.face) >= restMesh.triangles.size()) return cursor;
    const ScalpMesh::Triangle& tri = restMesh.triangles[static_cast<size_t>(root.face)];
    int32_t nearest = -1;
    float best = kInf;
    for (int32_t corner : tri) {
        const float d = (point - f.points[static_cast<size_t>(corner)]).length();
        if (d < best) {
            best = d;
            nearest = corner;
        }
    }
    // A point farther off than the longest edge, plus a little slack for rounding, gets no
    // starting vertex, as a walk from there might be long or end in the wrong place. For a longest
    // edge of 2 the limit is about 2.002.
    if (nearest >= 0 && best <= f.maxEdgeLength * 1.001f + 1e-6f) cursor.vertex = nearest;
    return cursor;
}

std::shared_ptr<const std::vector<uint32_t>> RestPoseCollision::kernelData() const {
    const Frame& f = *frame;
    const Rest& r = *f.rest;
    const uint32_t n = static_cast<uint32_t>(f.points.size());
    std::vector<uint32_t> used;
    for (uint32_t v = 0; v < n; ++v)
        if (r.vertexRoots[v].face >= 0) used.push_back(v);
    // Offsets count words from the start of the array, after a header of eight. One triangle has
    // three vertices and six neighbour entries, so its sections start at 8, 17, 21, 27 and 102,
    // and the array ends at 105. The total must fit in 32 bits.
    const uint32_t pointsAt = 8;
    const uint32_t startsAt = pointsAt + 3 * n;
    const uint32_t neighboursAt = startsAt + n + 1;
    const uint32_t mappingsAt = neighboursAt + static_cast<uint32_t>(r.neighbours.size());
    const uint32_t usedAt = mappingsAt + 25 * n;
    auto data = std::make_shared<std::vector<uint32_t>>();
    std::vector<uint32_t>& out = *data;
    out.reserve(usedAt + used.size());
    // The header and the sections must be appended in the order the offsets were computed; a
    // change to one needs the same change in the other.
    out.insert(out.end(), {n, pointsAt, startsAt, neighboursAt, mappingsAt, usedAt, static_cast<uint32_t>(used.size()),
                           floatBits(f.maxEdgeLength)});
    for (const Vec3f& p : f.points) out.insert(out.end(), {floatBits(p.x), floatBits(p.y), floatBits(p.z)});
    out.insert(out.end(), r.neighbourStart.begin(), r.neighbourStart.end());
    out.insert(out.end(), r.neighbours.begin(), r.neighbours.end());
    for (uint32_t v = 0; v < n; ++v) {
        const FrameMapping& m = f.mappings[v];
        const bool invalid = !m.from.valid || !m.to.valid;
        // State 2 marks a vertex of a triangle without a valid pair of frames, where query also
        // answers 2. State 1 marks equal frames, which would leave a point where it is, or an
        // unused vertex with no valid pair. State 0 leaves the mapping to be applied.
        uint32_t state = 0;
        if (r.vertexRoots[v].face >= 0 && invalid) {
            state = 2;
        } else if (invalid || sameFrameValues(m.from, m.to)) {
            state = 1;
        }
        out.push_back(state);
        appendFrame(out, m.from);
        appendFrame(out, m.to);
    }
    // Lists the vertices that belong to a triangle, the same ones buildIndex takes, so a reader
    // can search them without meeting unused points.
    out.insert(out.end(), used.begin(), used.end());
    return data;
}

}  // namespace quorvane

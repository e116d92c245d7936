// Clearance keeps interpolated strands off the skin: where the skin under a
// strand bulges more than under its guides, the part that would sink in is
// lifted onto the skin at the wanted height, every segment keeps its
// interpolated length and past the bulge the strand eases back to its path.
// It works in place on the Interpolate kernel's result.

#include "clearance_field_push.h"
#include "clearance_push.h"
#include "kernel_helpers.h"
#include "kernel_interpolate.h"
#include "kernel_model.h"
#include "kernels.h"

#include <quorvane/collision/distance_field.h>
#include <quorvane/look/interpolate_binding.h>
#include <quorvane/collision/rest_pose_collision.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quorvane::gpu::kernel {
namespace {

constexpr uint32_t kNoVertex = 0xFFFFFFFFu;
constexpr int kDescentScans = 64;

struct RestCursor {
    uint32_t vertex = kNoVertex;
    Vec3f anchor;
    float clear = -1.0f;  // radius of a ball around anchor where nothing needs a push
};

// Where the strand asks about the skin: the host, the field tables, or the
// field tables of the rest pose through the deformed skin's motion frames.
struct Skin {
    const KernelArgs* a;
    const InterpolateClearance* host;  // null: missing or of another kind
    bool hostAsked;
    // Asked, when the host's field push stands for its collider push: its
    // collider's field and mesh.
    const MeshDistanceField* field = nullptr;
    const ScalpMesh* mesh = nullptr;
    uint32_t walkAt;  // 0: the skin is not deformed
    FieldContext context;
    FieldTables tables;

    uint32_t word(uint64_t w) const { return a->gAux2.words[walkAt + w]; }
    uint32_t table(uint32_t k) const { return walkAt + word(k); }
    Vec3f vertex(uint32_t v) const {
        const float* f = floats(a->gAux2) + table(1) + 3 * uint64_t(v);
        return Vec3f(f[0], f[1], f[2]);
    }
    float apart2(uint32_t v, const Vec3f& p) const {
        const Vec3f d = vertex(v) - p;
        return dot(d, d);
    }
};

uint32_t hostMeshPush(const Skin& skin, const Vec3f& p, float target, float maxDepth, float searchRadius, Probe& probe,
                      Vec3f& delta) {
    delta = Vec3f(0.0f, 0.0f, 0.0f);
    if (!skin.host) return 0;
    float asked[2] = {probe.heightLow, probe.distanceLow};
    const uint32_t r = skin.host->meshPush(p, target, maxDepth, searchRadius, asked, delta);
    learnt(probe, asked[0], asked[1]);
    return r;
}

uint32_t hostColliderPush(const Skin& skin, const Vec3f& p, float target, float maxDepth, float searchRadius,
                          Probe& probe, Vec3f& delta, RestCursor& cursor) {
    delta = Vec3f(0.0f, 0.0f, 0.0f);
    if (!skin.host) return 0;
    float asked[2] = {probe.heightLow, probe.distanceLow};
    CollisionCursor c;
    c.vertex = cursor.vertex == kNoVertex ? -1 : static_cast<int64_t>(cursor.vertex);
    c.clearCentre = cursor.anchor;
    c.clearRadius = cursor.clear;
    const uint32_t r = skin.host->colliderPush(p, target, maxDepth, searchRadius, asked, delta, c);
    learnt(probe, asked[0], asked[1]);
    cursor.vertex = c.vertex < 0 || c.vertex >= int64_t(kNoVertex) ? kNoVertex : static_cast<uint32_t>(c.vertex);
    cursor.anchor = c.clearCentre;
    cursor.clear = c.clearRadius;
    return r;
}

uint32_t hostFieldPush(const Skin& skin, const Vec3f& p, float target, float maxDepth, float searchRadius, Probe& probe,
                       Vec3f& delta, FieldWalk& walk) {
    // InterpolateClearance::fieldPush, asked without a call through the record.
    float asked[2] = {probe.heightLow, probe.distanceLow};
    const uint32_t r = clearanceFieldPush(*skin.field, skin.mesh, skin.host->gridStep, p, target, maxDepth,
                                          searchRadius, asked, delta, walk);
    learnt(probe, asked[0], asked[1]);
    return r;
}

// The deformed skin's vertex nearest p: a greedy descent from the cursor,
// else the nearest seed; kNoVertex when p lies clear of the skin (the
// cursor then holds the clear ball) or there is no seed.
uint32_t restLocate(const Skin& skin, const Vec3f& p, float searchRadius, RestCursor& cursor) {
    if (cursor.clear > 0.0f && len3(p - cursor.anchor) < cursor.clear) return kNoVertex;
    if (cursor.vertex != kNoVertex) {
        uint32_t v = cursor.vertex;
        float best = skin.apart2(v, p);
        for (int scan = 0; scan < kDescentScans; ++scan) {
            const uint32_t from = skin.word(skin.word(2) + uint64_t(v));
            const uint32_t to = skin.word(skin.word(2) + uint64_t(v) + 1);
            uint32_t nearer = kNoVertex;
            for (uint32_t e = from; e < to; ++e) {
                const uint32_t u = skin.word(skin.word(3) + uint64_t(e));
                const float d = skin.apart2(u, p);
                if (d < best) {
                    best = d;
                    nearer = u;
                }
            }
            if (nearer == kNoVertex) {
                cursor.vertex = v;
                cursor.clear = -1.0f;
                return v;
            }
            v = nearer;
        }
    }
    const uint32_t seeds = skin.word(6);
    if (seeds == 0) return kNoVertex;
    uint32_t seed = skin.word(skin.word(5));
    float best = skin.apart2(seed, p);
    for (uint32_t i = 1; i < seeds; ++i) {
        const uint32_t v = skin.word(skin.word(5) + uint64_t(i));
        const float d = skin.apart2(v, p);
        if (d < best) {
            best = d;
            seed = v;
        }
    }
    const float dist = std::sqrt(best);
    const float reach = floatOf(skin.word(7));
    const float biggest = std::max(std::max(std::fabs(p.x), std::fabs(p.y)), std::fabs(p.z));
    const float clear = ((dist - reach) - searchRadius) - ((searchRadius + dist + biggest) * 0.0001f + 0.000001f);
    if (clear > 0.0f) {
        cursor.vertex = kNoVertex;
        cursor.anchor = p;
        cursor.clear = clear;
        return kNoVertex;
    }
    cursor.vertex = seed;
    cursor.clear = -1.0f;
    return seed;
}

uint32_t walkPush(const Skin& skin, const Vec3f& p, float target, float maxDepth, float searchRadius, Probe& probe,
                  Vec3f& delta, RestCursor& cursor, FieldWalk& walk) {
    delta = Vec3f(0.0f, 0.0f, 0.0f);
    if (skin.hostAsked) {
        if (skin.field) return hostFieldPush(skin, p, target, maxDepth, searchRadius, probe, delta, walk);
        return hostColliderPush(skin, p, target, maxDepth, searchRadius, probe, delta, cursor);
    }
    if (skin.walkAt == 0)
        return clearancePush(skin.context, skin.tables, p, target, maxDepth, searchRadius, probe, delta);
    learnt(probe, -infinity(), 0.0f);
    const uint32_t v = restLocate(skin, p, searchRadius, cursor);
    if (v == kNoVertex) return 0;
    const uint32_t* m = skin.a->gAux2.words + skin.table(4) + 25 * uint64_t(v);
    if (m[0] == 2) return hostMeshPush(skin, p, target, maxDepth, searchRadius, probe, delta);
    if (m[0] == 1) return clearancePush(skin.context, skin.tables, p, target, maxDepth, searchRadius, probe, delta);
    auto vec = [&](int w) { return Vec3f(floatOf(m[w]), floatOf(m[w + 1]), floatOf(m[w + 2])); };
    const Vec3f deformedOrigin = vec(1), restOrigin = vec(13);
    const Vec3f d0 = vec(4), d1 = vec(7), d2 = vec(10);
    const Vec3f r0 = vec(16), r1 = vec(19), r2 = vec(22);
    const Vec3f local = p - deformedOrigin;
    const Vec3f q = ((restOrigin + r0 * dot(local, d0)) + r1 * dot(local, d1)) + r2 * dot(local, d2);
    Vec3f restDelta;
    const uint32_t r = clearancePush(skin.context, skin.tables, q, target, maxDepth, searchRadius, probe, restDelta);
    if (r == 1) delta = (d0 * dot(restDelta, r0) + d1 * dot(restDelta, r1)) + d2 * dot(restDelta, r2);
    return r;
}

Vec3f keepLength(const Vec3f& prev, const Vec3f& p, float wanted) {
    const Vec3f d = p - prev;
    const float L = len3(d);
    if (!(L > 0.0f)) return p;
    return prev + d * (wanted / L);
}

void copyPoints(const BufferView& from, const BufferView& to, uint32_t begin, uint32_t n) {
    std::memcpy(to.words + 3 * uint64_t(begin), from.words + 3 * uint64_t(begin), 12 * std::size_t(n));
}

// Strands ahead of this one whose loads start now: in cell order a strand's
// binding header, offsets and points lie anywhere in their arrays, and each
// would otherwise wait on memory. The points' place needs the offsets, so
// those are fetched first, further ahead.
constexpr uint64_t kPointsAhead = 16;
constexpr uint64_t kWordsAhead = 3 * kPointsAhead;

// Inlined by force: as a call of its own the compiler finds it writes
// nothing and drops it.
[[gnu::always_inline]] inline void fetchAhead(const KernelArgs& a, const ThreadId& id) {
    const uint64_t t = threadIndex(*a.look, id, 64);
    const uint64_t count = a.look->gStrandCount;
    const bool pairs = pairLayout(a);
    const uint64_t offsetWords = a.gOffsets.wordCount();
    // The walk's result is copied back to gOut3 unless the look says not.
    const bool writesBack = a.look->gFlag2[3] == 0;
    if (t + kWordsAhead < count) {
        const uint64_t s = a.strandOrder[t + kWordsAhead];
        if (2 * s + 1 < a.gAux0.wordCount()) __builtin_prefetch(a.gAux0.words + 2 * s);
        const uint64_t w = pairs ? 2 * s : s;
        if (w + 1 < offsetWords) __builtin_prefetch(a.gOffsets.words + w);
        const uint64_t record = a.look->gDataBlock + s;
        if (4 * record + 3 < a.gStrandData.wordCount()) __builtin_prefetch(a.gStrandData.words + 4 * record);
    }
    if (t + kPointsAhead < count) {
        const uint64_t s = a.strandOrder[t + kPointsAhead];
        const uint64_t w = pairs ? 2 * s : s;
        if (w + 1 >= offsetWords) return;
        const uint64_t begin = a.gOffsets.words[w];
        const uint64_t end = a.gOffsets.words[w + 1];
        if (end <= begin) return;
        const uint64_t from = 12 * begin, to = 12 * end;
        for (uint64_t at = from & ~uint64_t(63); at < to; at += 64) {
            if (to <= a.gOut.bytes) __builtin_prefetch(reinterpret_cast<const char*>(a.gOut.words) + at);
            if (writesBack && to <= a.gOut3.bytes)
                __builtin_prefetch(reinterpret_cast<const char*>(a.gOut3.words) + at, 1);
        }
    }
}

void clearanceThread(const KernelArgs& a, const ThreadId& id) {
    if (a.strandOrder) fetchAhead(a, id);
    uint32_t s;
    if (!strandOfThread(a, id, 64, s)) return;
    const Look& L = *a.look;
    const BindingHeader header = bindingHeader(a, s);
    if (header.count == 0) return;
    const uint32_t begin = strandBegin(a, s);
    const uint32_t n = strandCountOf(a, s);
    float influence = bindingInfluence(a, header);
    const TubeTable table = tubeTable(a);
    const TubePlace place = tubePlaceOf(a, table, s);
    if (place.tube >= 0) influence = 1.0f;
    const Float4 root = strandData(a, s);
    const bool walks = (influence > 0.0f || place.edge >= 0) && n >= 2 && len3(Vec3f(root.x, root.y, root.z)) > 0.0f;
    if (!walks) return;
    const float target = L.gValue[1] * influence;
    if (L.gFlag2[1] != 0) {
        bool changed = false;
        for (uint32_t i = 0; i < header.count && !changed; ++i)
            changed = guideWords(a, guideRecordOf(a, header, i).guide)[5] != 0;
        if (!changed) {
            copyPoints(a.gOut3, a.gOut, begin, n);
            return;
        }
    }

    Skin skin;
    skin.a = &a;
    skin.hostAsked = L.gOctaveSeeds[14] != 0;
    skin.host = hostAt<InterpolateClearance>(a.hosts, L.gOctaveSeeds[12], HostKind::Clearance);
    skin.walkAt = L.gFlag2[2];
    skin.context = {&a, 0, true};
    if (!skin.hostAsked) skin.tables = fieldTables(skin.context);
    if (skin.hostAsked && skin.host && skin.host->walksField()) {
        skin.field = skin.host->collider->field.get();
        skin.mesh = skin.host->collider->mesh.get();
    }

    const float maxDepth = L.gValue[2];
    const float searchRadius = floatOf(L.gFlag[2]);
    const float ease = L.gValue2[0];
    // The skip test's margin, read once: the asks between would make the
    // compiler read the block again at every point.
    const float margin = L.gValue[1] * 0.001f;
    RestCursor cursor;
    cursor.vertex = bitsOf(root.w);
    FieldWalk walk;
    Probe known{-infinity(), 0.0f}, again{-infinity(), 0.0f};
    Vec3f at = loadOut(a, begin), came0 = at, anchor;
    bool moved = false, knows = false;
    for (uint32_t m = 1; m < n; ++m) {
        const Vec3f c = loadOut(a, begin + m);
        // The segment's length, measured once the strand has moved or is pushed.
        float wanted = 0.0f;
        bool measured = moved;
        if (moved) wanted = len3(c - came0);
        Vec3f p = c;
        if (moved) {
            // Keep the along-path part of the previous point's lift and a
            // share of its sideways part that shrinks segment by segment.
            const Vec3f way = c - came0;
            const Vec3f off = at - came0;
            const float way2 = dot(way, way);
            const float share = way2 != 0.0f ? dot(off, way) / way2 : 0.0f;
            const Vec3f along = way * share;
            const Vec3f across = off - along;
            // An ease of 0 over a segment of length 0 keeps nothing sideways.
            const float spread = ease + wanted;
            const float keep = spread > 0.0f ? ease / spread : 0.0f;
            p = keepLength(at, (c + along) + across * keep, wanted);
        }
        bool skip = false;
        if (knows) {
            const float d = len3(p - anchor) * 1.0001f + margin;
            skip = known.heightLow - 2.0f * d >= target || known.distanceLow - d > searchRadius;
        }
        if (!skip) {
            knows = true;
            const Vec3f base = p;
            for (int k = 0; k < 4; ++k) {
                Vec3f delta;
                const uint32_t r =
                    walkPush(skin, p, target, maxDepth, searchRadius, k == 0 ? known : again, delta, cursor, walk);
                if (r != 1) break;
                const Vec3f pushed = p + delta;
                if (k == 3) {
                    p = pushed;
                    break;
                }
                if (!measured) {
                    wanted = len3(c - came0);
                    measured = true;
                }
                p = keepLength(at, pushed, wanted);
                moved = true;
                knows = false;
            }
            anchor = base;
        }
        if (moved) storePoint(a, begin + m, p);
        at = p;
        came0 = c;
    }
    if (L.gFlag2[3] == 0) copyPoints(a.gOut, a.gOut3, begin, n);
}

}  // namespace

void clearanceRange(const KernelArgs& args, const GroupRange& range) { rangeEntry<64, clearanceThread>(args, range); }

}  // namespace quorvane::gpu::kernel

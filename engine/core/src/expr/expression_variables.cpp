// The variable block an evaluation reads, filled at a root, for a strand or
// for a point, and the binding of an expression to one strand set. Builders
// compute only what the read flags ask for.

#include <quorvane/expr/expression.h>

#include "builtin_math.h"

#include <quorvane/foundation/hash.h>
#include <quorvane/expr/noise.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/polyline.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace quorvane {

namespace {

// Source of binding stamps. It is atomic because bind may run on several threads, and the first
// stamp given out is 1, which leaves 0 for a cache that was not filled.
std::atomic<uint64_t> gBindingStamp{0};

// The groups of values fillStrand should compute. Callers fill it by position, so the order of the
// fields must match the lists in fillStrandVariables and strandVariables.
struct StrandFlags {
    bool surface;
    bool rest;
    bool shape;
    bool point;
    bool time;
    bool maps;
};

// A vector variable is three consecutive slots.
void putVector(float* slots, int first, const Vec3f& v) {
    slots[first] = v.x;
    slots[first + 1] = v.y;
    slots[first + 2] = v.z;
}

void putTime(float* slots, double frame, double time) {
    slots[24] = static_cast<float>(frame);
    slots[25] = static_cast<float>(time);
}

// Depends on the id alone, so a strand keeps its number when its place in the set changes.
float strandRand(uint64_t id) { return unitFromHash(hash64(id ^ (0x9e3779b97f4b63b6ull + (id << 6) + (id >> 2)))); }

// Everything of the strand builder but the tables and longest.
void fillStrand(ExpressionVariables& out, const StrandSet& strands, std::size_t i, const ScalpMesh* scalp,
                const StrandFlags& flags, double frame, double time) {
    // Strand i owns the points from offsets[i] up to, not including, offsets[i + 1]. An empty
    // strand has equal offsets, and its root position is then the origin.
    const std::vector<uint64_t>& offsets = strands.offsets();
    const std::size_t first = static_cast<std::size_t>(offsets[i]);
    const std::size_t count = static_cast<std::size_t>(offsets[i + 1] - offsets[i]);
    const Vec3f* points = strands.positions().data() + first;
    const Vec3f rootPosition = count > 0 ? points[0] : Vec3f();
    const std::vector<StrandRoot>& roots = strands.roots();
    // The root list may be shorter than the strand list. A strand without a root gets a default
    // root for the surface, a null root for maps and face -1.
    const bool hasRoot = i < roots.size();
    if (flags.surface || flags.rest) {
        const StrandRoot root = hasRoot ? roots[i] : StrandRoot();
        fillSurfaceVariables(out, root, scalp, rootPosition, flags.rest);
    }
    // This is a pointer into the set's own roots, so the block must not be used after they move or
    // go away.
    if (flags.maps) out.root = hasRoot ? &roots[i] : nullptr;
    const std::size_t n = strands.strandCount();
    const uint64_t id = strands.ids()[i];
    out.slots[8] = strandRand(id);
    // The index is spread over 0 to 1: strand 2 of 5 gives 2 / 4 = 0.5. A single strand gives 0
    // and avoids dividing by zero.
    out.slots[9] = n < 2 ? 0.0f : static_cast<float>(i) / static_cast<float>(n - 1);
    // A float holds whole numbers exactly up to 24 bits, so the low 24 bits are kept. An id of
    // 2^24 + 5 reads as 5.
    out.slots[26] = static_cast<float>(id & 0xFFFFFFu);
    out.slots[27] = hasRoot ? static_cast<float>(roots[i].face) : -1.0f;
    if (flags.time) putTime(out.slots, frame, time);
    out.strands = &strands;
    out.strandIndex = i;
    // Until a point is chosen the block stands at the strand's first point, so a point channel
    // read per strand gives the root's value.
    out.pointIndex = first;
    if (flags.shape && count > 0) {
        const Vec3f last = points[count - 1];
        const float length = polylineLength(points, count);
        const float reach = (last - points[0]).length();
        out.slots[10] = length;
        out.slots[12] = reach;
        // The straight distance from root to tip over the length along the strand is 1 for a
        // straight strand. A strand with no length also counts as straight.
        out.slots[13] = length > 1e-8f ? reach / length : 1.0f;
        const Vec3f normal(out.slots[5], out.slots[6], out.slots[7]);
        const float nl = normal.length();
        // The cosine between the root-to-tip direction and the normal: 1 along the normal, 0
        // across it. The normal comes from slots 5 to 7, so the surface step above has to run
        // first. With no reach or no normal the result is 0.
        out.slots[14] = (reach > 1e-8f && nl > 0.0f) ? dot(last - points[0], normal / nl) / reach : 0.0f;
        putVector(out.slots, 15, last);
    }
    if (flags.point && count > 0) {
        putVector(out.slots, 20, rootPosition);
    }
}

// Keeps the strand block and the per-point parameters of the strand last evaluated, so a loop over
// its points measures the strand once. The other fields are the key that tells whether the content
// still fits.
struct PointCache {
    const Expression* expression = nullptr;
    const StrandSet* strands = nullptr;
    uint64_t stamp = 0;
    std::size_t strand = 0;
    std::size_t count = 0;
    const Vec3f* firstPosition = nullptr;
    bool valid = false;
    ExpressionVariables block;
    std::vector<float> parameters;
};

// One cache per thread lets parallel loops over strands work without a lock.
thread_local PointCache tPointCache;

}  // namespace

const std::vector<float>* previewChannel(const StrandSet& strands) { return strands.strandChannel("_preview"); }

// Fills slots 0 to 7, and 28 to 30 when rest is wanted. Without a scalp, or with a face outside
// its triangles, UV is 0, the position is the fallback and the normal is +y.
void fillSurfaceVariables(ExpressionVariables& out, const StrandRoot& root, const ScalpMesh* scalp,
                          const Vec3f& fallback, bool wantRest) {
    const bool usable = scalp && root.face >= 0 && static_cast<std::size_t>(root.face) < scalp->triangles.size();
    Vec3f position = fallback, normal(0.0f, 1.0f, 0.0f);
    float u = 0.0f, v = 0.0f;
    if (usable) {
        const ScalpMesh::Triangle& t = scalp->triangles[static_cast<std::size_t>(root.face)];
        const Vec3f& p0 = scalp->points[static_cast<std::size_t>(t[0])];
        const Vec3f& p1 = scalp->points[static_cast<std::size_t>(t[1])];
        const Vec3f& p2 = scalp->points[static_cast<std::size_t>(t[2])];
        // Corner weights are 1 - u - v, u and v. With corners (0,0,0), (0,0,2), (2,0,0) and u =
        // 0.5, v = 0.25 this gives (0.5, 0, 1).
        position = barycentricMix(p0, p1, p2, root.u, root.v);
        normal = scalp->normalAt(root);
        const Vec2f uv = scalp->uvAt(root);
        u = uv.x;
        v = uv.y;
    }
    out.slots[0] = u;
    out.slots[1] = v;
    putVector(out.slots, 2, position);
    putVector(out.slots, 5, normal);
    if (wantRest) {
        // The position just computed is passed as the alternative, to be used where the scalp has
        // no rest position to give.
        const Vec3f rest = usable ? scalp->restPositionOr(root, position) : fallback;
        putVector(out.slots, 28, rest);
    }
}

// Writes the plain slots for callers without an Expression, asking for each group but maps. The
// array must hold 31 floats. Slot 11, the longest length, is not computed, as it needs a pass over
// the whole set.
void fillStrandVariables(float* slots, const StrandSet& strands, std::size_t i, const ScalpMesh* scalp, double frame,
                         double time) {
    ExpressionVariables block;
    fillStrand(block, strands, i, scalp, StrandFlags{true, true, true, true, true, false}, frame, time);
    std::copy(block.slots, block.slots + 31, slots);
}

// There is no strand id here, so the random number is hashed from face, u and v, and two equal
// roots get the same one. The block keeps a pointer to the caller's root, which must outlive the
// evaluation.
void Expression::surfaceVariables(ExpressionVariables& out, const StrandRoot& root, const ScalpMesh* scalp) const {
    fillSurfaceVariables(out, root, scalp, Vec3f(), readsRest);
    const uint64_t face = static_cast<uint64_t>(static_cast<int64_t>(root.face));
    const uint64_t h = hashCombine(hashCombine(hash64(face), detail::bitsOf(root.u)), detail::bitsOf(root.v));
    out.slots[8] = unitFromHash(h);
    out.slots[27] = static_cast<float>(root.face);
    if (readsTime) putTime(out.slots, frame, time);
    out.root = &root;
}

// Adds to fillStrand what one strand can't supply: the channel tables and the longest length. The
// tables are pointers into the binding, which must stay alive while the block is used.
void Expression::strandVariables(ExpressionVariables& out, const StrandSet& strands, std::size_t strand,
                                 const ScalpMesh* scalp, const ExpressionBinding& binding) const {
    fillStrand(out, strands, strand, scalp,
               StrandFlags{readsSurface, readsRest, readsShape, readsPoint, readsTime, !maps.empty()}, frame, time);
    out.strandChannels = binding.strandChannels.data();
    out.pointChannels = binding.pointChannels.data();
    if (readsShape) out.slots[11] = binding.longest;
}

ExpressionVariables Expression::pointVariables(const StrandSet& strands, std::size_t strand, std::size_t point,
                                               const ScalpMesh* scalp, const ExpressionBinding* binding) const {
    ExpressionBinding own;
    if (!binding) {
        own = bind(strands);
        binding = &own;
    }
    const std::vector<uint64_t>& offsets = strands.offsets();
    const std::size_t first = static_cast<std::size_t>(offsets[strand]);
    const std::size_t count = static_cast<std::size_t>(offsets[strand + 1] - offsets[strand]);
    const Vec3f* points = strands.positions().data() + first;
    PointCache& cache = tPointCache;
    // Addresses can be reused by later objects, so the stamp, new for each bind, is part of the
    // key. Points moved in place change none of these values, so a new binding is needed after
    // such an edit.
    if (!cache.valid || cache.expression != this || cache.strands != &strands || cache.stamp != binding->stamp ||
        cache.strand != strand || cache.count != count || cache.firstPosition != points) {
        cache.expression = this;
        cache.strands = &strands;
        cache.stamp = binding->stamp;
        cache.strand = strand;
        cache.count = count;
        cache.firstPosition = points;
        cache.valid = true;
        // Starting from a fresh block keeps values of the previous strand or expression out of
        // slots this one does not fill.
        cache.block = ExpressionVariables();
        strandVariables(cache.block, strands, strand, scalp, *binding);
        if (readsPoint) {
            cache.parameters.assign(count, 0.0f);
            float sum = 0.0f;
            // Lengths are summed point by point and then divided by the total. Points at 0, 1 and
            // 3 along a line get 0, 1/3 and 1.
            for (std::size_t j = 1; j < count; ++j) {
                sum += (points[j] - points[j - 1]).length();
                cache.parameters[j] = sum;
            }
            if (sum > 1e-12f) {
                for (std::size_t j = 0; j < count; ++j) cache.parameters[j] /= sum;
            } else {
                // Points that all coincide have no length to divide by, so the index is used:
                // three of them get 0, 0.5 and 1.
                for (std::size_t j = 0; j < count; ++j)
                    cache.parameters[j] = count > 1 ? static_cast<float>(j) / static_cast<float>(count - 1) : 0.0f;
            }
        }
    }
    // The point's values go into a copy, so the cached block stays that of the strand and serves
    // the next point in whatever order points are asked for.
    ExpressionVariables out = cache.block;
    out.strandChannels = binding->strandChannels.data();
    out.pointChannels = binding->pointChannels.data();
    // A point past the end leaves the copy as it is, and the strand's values are returned.
    if (point < count) {
        // Channels are indexed over the whole set, hence the offset, while slot 23 holds the index
        // within the strand.
        out.pointIndex = first + point;
        if (readsPoint) {
            out.slots[18] = cache.parameters[point];
            out.slots[19] = count < 2 ? 0.0f : static_cast<float>(point) / static_cast<float>(count - 1);
            putVector(out.slots, 20, points[point]);
            out.slots[23] = static_cast<float>(point);
        }
    }
    return out;
}

// Looks up each channel once, so evaluation needs no names. Entry k of both tables belongs to
// channels[k]. The views point at the set's storage, so a binding must be made again after
// channels are resized or removed.
ExpressionBinding Expression::bind(const StrandSet& strands) const {
    ExpressionBinding b;
    b.strandChannels.reserve(channels.size());
    b.pointChannels.reserve(channels.size());
    bool pointFound = false;
    for (const std::string& name : channels) {
        const std::vector<float>* s = strands.strandChannel(name);
        // A strand channel wins over a point channel of the same name. A name found in neither
        // gets two empty views, which keeps the tables aligned.
        const std::vector<float>* p = s ? nullptr : strands.pointChannel(name);
        b.strandChannels.push_back(s ? ChannelView{s->data(), s->size()} : ChannelView{});
        b.pointChannels.push_back(p ? ChannelView{p->data(), p->size()} : ChannelView{});
        if (p) pointFound = true;
    }
    b.variesAlongStrand = readsPoint || pointFound;
    b.stamp = gBindingStamp.fetch_add(1) + 1;
    if (readsLongest) {
        const std::vector<float>* preview = previewChannel(strands);
        const std::size_t n = strands.strandCount();
        // Rounds up, so 5000 strands make 3 blocks, the last one short, and an empty set makes
        // none.
        const std::size_t blocks = (n + 2047) / 2048;
        std::vector<float> best(blocks, 0.0f);
        // Each block writes just its own entry of best, so the threads share no result and need no
        // lock.
        const auto measure = [&](std::size_t block) {
            float longest = 0.0f;
            const std::size_t end = std::min(n, 2048 * (block + 1));
            for (std::size_t i = 2048 * block; i < end; ++i) {
                // With a preview channel, strands below 0.5 or past the channel's end are left
                // out. Without one all strands count.
                if (preview && !(i < preview->size() && (*preview)[i] >= 0.5f)) continue;
                longest = std::max(longest, polylineLength(strands.strandPoints(i), strands.strandPointCount(i)));
            }
            best[block] = longest;
        };
        if (blocks > 1) {
            parallelRange(0, blocks, measure, 1);
        } else if (blocks == 1) {
            measure(0);
        }
        // The largest value does not depend on which block finished first. With no strand to
        // measure the result is 0.
        float longest = 0.0f;
        for (float v : best) longest = std::max(longest, v);
        b.longest = longest;
    }
    return b;
}

// No strand set is involved, so strand, point and channel entries keep the defaults of a new
// block.
float Expression::numberAtRoot(const StrandRoot& root, const ScalpMesh* scalp) const {
    ExpressionVariables block;
    surfaceVariables(block, root, scalp);
    return evaluateNumber(block);
}

Vec3f Expression::vectorAtRoot(const StrandRoot& root, const ScalpMesh* scalp) const {
    ExpressionVariables block;
    surfaceVariables(block, root, scalp);
    return evaluateVector(block);
}

namespace {

// The block of one strand; its channel tables point into the binding, so the
// caller evaluates while the binding lives.
ExpressionVariables strandBlock(const Expression& e, const StrandSet& strands, std::size_t strand,
                                const ScalpMesh* scalp, const ExpressionBinding& binding) {
    ExpressionVariables block;
    e.strandVariables(block, strands, strand, scalp, binding);
    return block;
}

}  // namespace

float Expression::numberAtStrand(const StrandSet& strands, std::size_t strand, const ScalpMesh* scalp,
                                 const ExpressionBinding* binding) const {
    if (binding) return evaluateNumber(strandBlock(*this, strands, strand, scalp, *binding));
    // The binding is a named local so that its tables outlive the evaluation. Binding may measure
    // the whole set, so callers looping over strands should pass one in.
    const ExpressionBinding own = bind(strands);
    return evaluateNumber(strandBlock(*this, strands, strand, scalp, own));
}

Vec3f Expression::vectorAtStrand(const StrandSet& strands, std::size_t strand, const ScalpMesh* scalp,
                                 const ExpressionBinding* binding) const {
    if (binding) return evaluateVector(strandBlock(*this, strands, strand, scalp, *binding));
    const ExpressionBinding own = bind(strands);
    return evaluateVector(strandBlock(*this, strands, strand, scalp, own));
}

float Expression::numberAtPoint(const StrandSet& strands, std::size_t strand, std::size_t point, const ScalpMesh* scalp,
                                const ExpressionBinding* binding) const {
    return evaluateNumber(pointVariables(strands, strand, point, scalp, binding));
}

Vec3f Expression::vectorAtPoint(const StrandSet& strands, std::size_t strand, std::size_t point, const ScalpMesh* scalp,
                                const ExpressionBinding* binding) const {
    return evaluateVector(pointVariables(strands, strand, point, scalp, binding));
}

}  // namespace quorvane

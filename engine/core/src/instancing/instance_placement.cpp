/*
 * Turns instances that name strands by id into placed frames with an origin and three scaled axes.
 * A table first gives each named id a dense index, and a parallel pass over the strands records
 * the lowest strand index for each. A second parallel pass places each instance, either flat on
 * the skin at the root or at a distance along the strand. Instances whose strand is absent or has
 * no points are dropped, and the rest keep their order.
 */
#include <quorvane/foundation/instance_set.h>

#include <quorvane/foundation/arc_length_point.h>
#include <quorvane/foundation/frame.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/polyline.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace quorvane {
namespace {

// Marks both an empty table slot and an id without a strand. As the largest value it also loses to
// any real index when the lowest is sought.
constexpr uint64_t kNone = ~uint64_t(0);

// The distinct strand ids the instances name, each with a dense index, in
// an open-addressing table sized once per call.
class StrandIdTable {
public:
    explicit StrandIdTable(const std::vector<InstanceSet::Instance>& instances) {
        // A power of two lets the mask replace a remainder, and twice the instance count keeps at
        // least half the slots empty, so every probe ends. Eight instances get 16 slots, nine get
        // 32.
        std::size_t capacity = 16;
        while (capacity < 2 * instances.size()) capacity <<= 1;
        keys_.assign(capacity, 0);
        slots_.assign(capacity, kNone);
        mask_ = capacity - 1;
        for (const InstanceSet::Instance& instance : instances) insert(instance.strand);
    }

    // The dense index of the id, or kNone. Emptiness is tested before the
    // key, so an empty slot (key 0) never matches.
    uint64_t find(uint64_t id) const {
        std::size_t h = static_cast<std::size_t>(hash64(id)) & mask_;
        if (slots_[h] == kNone) return kNone;
        while (keys_[h] != id) {
            h = (h + 1) & mask_;
            if (slots_[h] == kNone) return kNone;
        }
        return slots_[h];
    }

    uint64_t count() const { return count_; }

private:
    // A repeated id returns without counting, so the dense indices run from 0 to count() - 1
    // without gaps.
    void insert(uint64_t id) {
        std::size_t h = static_cast<std::size_t>(hash64(id)) & mask_;
        while (true) {
            if (slots_[h] == kNone) {
                keys_[h] = id;
                slots_[h] = count_++;
                return;
            }
            if (keys_[h] == id) return;
            h = (h + 1) & mask_;
        }
    }

    std::vector<uint64_t> keys_;
    std::vector<uint64_t> slots_;
    std::size_t mask_ = 0;
    uint64_t count_ = 0;
};

// Borrowed pointers into the strand set's channels, valid only while those are unchanged. The
// three are set together or not at all, so testing x is enough.
struct VaneNormals {
    const float* x = nullptr;
    const float* y = nullptr;
    const float* z = nullptr;
    bool usable() const { return x != nullptr; }
};

// The three vane-normal channels, when they exist with one value per strand.
VaneNormals vaneNormalsOf(const StrandSet& strands) {
    const std::vector<float>* x = strands.strandChannel("vaneNormalX");
    const std::vector<float>* y = strands.strandChannel("vaneNormalY");
    const std::vector<float>* z = strands.strandChannel("vaneNormalZ");
    const std::size_t n = strands.strandCount();
    if (!x || !y || !z || x->size() != n || y->size() != n || z->size() != n) return {};
    return {x->data(), y->data(), z->data()};
}

const Vec3f kUp(0.0f, 1.0f, 0.0f);

// One strand's m points at p. begin is its offset in the arrays of the whole set, needed because
// widths are indexed there and not from p.
struct StrandView {
    const Vec3f* p;
    std::size_t m;
    std::size_t begin;
    float length;
    StrandRoot root;
};

// A scale lies at its strand's root, flat on the skin, aimed along the
// strand projected onto the skin.
InstanceSet::Placed placeScale(const InstanceSet::Instance& instance, const StrandView& strand,
                               const std::vector<float>& widths, const ScalpMesh* scalp) {
    const Vec3f* p = strand.p;
    const std::size_t m = strand.m;
    const float L = strand.length;

    // The skin normal is used when the mesh holds the root, otherwise the instance's own
    // direction. It must end up of unit length, or the projection below would leave part of it in
    // D.
    Vec3f N = scalp && scalp->contains(strand.root) ? scalp->normalAt(strand.root) : instance.direction;
    const float normalLength = N.length();
    N = normalLength > 1e-12f ? N / normalLength : kUp;

    Vec3f D;
    if (m >= 2) {
        if (instance.aimRoot || instance.followStrand) {
            Vec3f position, direction;
            std::size_t segment;
            float fraction;
            // Aims at the point a tenth of the way along, but never nearer than the end of the
            // first segment. With a length of 10, a first segment of 0.2 gives distance 1 and one
            // of 3 gives 3.
            pointAtArcLength(p, m, std::max((p[1] - p[0]).length(), 0.1f * L), position, direction, segment, fraction);
            D = position - p[0];
        } else {
            D = p[m - 1] - p[0];
        }
    }
    D = D - N * dot(N, D);
    const float projectedLength = D.length();
    // A strand that stands almost straight off the skin has no usable heading, so any direction in
    // the skin will do. A single point leaves D at zero, which fails the strict comparison and
    // ends here too.
    D = projectedLength > 0.001f * L ? D / projectedLength : anyPerpendicular(N).normalized();

    const float c = cosOf(instance.spin);
    const float s = sinOf(instance.spin);
    // D is perpendicular to N, so turning it about N needs only these two terms. S, D and N then
    // form a right-handed frame.
    D = (D * c + cross(N, D) * s).normalized();
    const Vec3f S = cross(D, N).normalized();

    // A negative rest length means none is set. A scale of 2 and a rest length of 5 give 10 along,
    // and an aspect of 0.3 then gives 3 across.
    const float along = instance.scale * (instance.restLength >= 0.0f ? instance.restLength : L);
    // Widths left at exactly 1 are no profile: no Width node has shaped them.
    bool hasProfile = false;
    for (std::size_t j = 0; j < m && strand.begin + j < widths.size(); ++j) {
        // Written as a negation so that NaN counts as a profile too; the root width test below
        // then falls back to the aspect if the NaN is there.
        if (!(widths[strand.begin + j] == 1.0f)) {
            hasProfile = true;
            break;
        }
    }
    const float w0 = strand.begin < widths.size() ? widths[strand.begin] : 0.0f;
    const float across = hasProfile && w0 > 0.0f && std::isfinite(w0) ? instance.scale * w0 : along * instance.aspect;

    InstanceSet::Placed placed;
    placed.prototype = instance.prototype;
    placed.id = instance.id;
    placed.x = S * across;
    placed.y = D * along;
    placed.z = N * across;
    placed.origin = p[0];
    placed.onSkin = true;
    placed.distance = 0.0f;
    return placed;
}

InstanceSet::Placed placeAlong(const InstanceSet::Instance& instance, const StrandView& strand,
                               const std::vector<float>& widths, const ScalpMesh* scalp, const VaneNormals& vanes,
                               std::size_t strandIndex) {
    const Vec3f* p = strand.p;
    const std::size_t m = strand.m;
    const float L = strand.length;

    // A pinned instance keeps its rest distance but can't pass the tip: 10 on a strand of length 8
    // gives 8. Otherwise t is a share of the current length, so 0.25 gives 2.
    const float d = instance.pinToRest && instance.restDistance >= 0.0f ? std::min(L, instance.restDistance)
                                                                        : L * std::clamp(instance.t, 0.0f, 1.0f);
    Vec3f P, T;
    std::size_t k;
    float f;
    pointAtArcLength(p, m, d, P, T, k, f);

    float along = instance.scale;
    float across = instance.scale;
    if (instance.fitStrand) {
        const float R = instance.restLength >= 0.0f ? instance.restLength : L;
        along = instance.scale * R;
        across = along * instance.aspect;
    }
    if (instance.scaleByWidth && strand.begin + m <= widths.size()) {
        const float w0 = widths[strand.begin];
        // Segment 0 comes back only for a one-point strand; otherwise k - 1 and k are the
        // segment's two ends. A root width of 2 and an interpolated 1 halve the size across. A
        // root width that is not positive leaves it alone.
        const float wp = k == 0 ? w0 : (1.0f - f) * widths[strand.begin + k - 1] + f * widths[strand.begin + k];
        if (w0 > 0.0f && std::isfinite(wp)) across = across * std::max(0.0f, wp) / w0;
    }
    // Has to follow the width scaling so that an unfitted instance shrinks evenly. A fitted one
    // keeps its length and changes only across.
    if (!instance.fitStrand) along = across;

    Vec3f Y;
    switch (instance.orient) {
        case InstanceOrient::Strand:
            Y = T;
            break;
        case InstanceOrient::Root:
            Y = m >= 2 ? (p[1] - p[0]).normalized() : T;
            break;
        case InstanceOrient::Random:
            Y = instance.direction.normalized();
            break;
        case InstanceOrient::Up:
        default:
            Y = kUp;
            break;
    }
    if (Y.length() < 1e-6f) Y = kUp;

    Vec3f S = anyPerpendicular(Y).normalized();

    const bool onScalp = scalp && scalp->contains(strand.root);
    if (!instance.deform && (instance.orient == InstanceOrient::Strand || instance.orient == InstanceOrient::Root) &&
        m >= 2) {
        const Vec3f d0 = (p[1] - p[0]).normalized();
        // Coinciding first points give no unit direction, so the side chosen above stays.
        if (d0.length() > 0.5f) {
            // The side at the root lies across the root direction and along the skin.
            Vec3f S0 = anyPerpendicular(d0).normalized();
            if (onScalp) {
                const Vec3f q = cross(d0, scalp->normalAt(strand.root));
                // The cross product vanishes when the strand leaves along the normal, and the
                // arbitrary perpendicular is kept.
                if (q.length() > 0.001f) S0 = q.normalized();
            }
            // Carried from d0 to Y by the smallest rotation.
            const Vec3f a = cross(d0, Y);
            const float sinT = a.length();
            const float cosT = std::clamp(dot(d0, Y), -1.0f, 1.0f);
            // Without a sine there is no rotation axis. Y is then parallel or opposite to d0, and
            // S0 is already perpendicular to both.
            if (sinT > 1e-6f) {
                const Vec3f kappa = a / sinT;
                S0 = S0 * cosT + cross(kappa, S0) * sinT + kappa * dot(kappa, S0) * (1.0f - cosT);
            }
            // Removes any part along Y left by rounding before the side is normalized.
            S0 = S0 - Y * dot(Y, S0);
            if (S0.length() > 1e-6f) S = S0.normalized();
        }
    }

    // Deformed instances follow the tangent whatever their orient says. The vane normal comes
    // first, then the skin normal; if neither leaves a part across Y, the arbitrary side remains.
    if (instance.deform) {
        Y = T.length() > 1e-6f ? T : kUp;
        Vec3f n = vanes.usable() ? Vec3f(vanes.x[strandIndex], vanes.y[strandIndex], vanes.z[strandIndex]) : Vec3f();
        if (n.length() <= 1e-6f && onScalp) n = scalp->normalAt(strand.root);
        n = n - Y * dot(Y, n);
        // The side faces across the vane (a feather's) or the skin.
        if (n.length() > 1e-6f) S = cross(Y, n.normalized()).normalized();
    }

    const float c = cosOf(instance.spin);
    const float s = sinOf(instance.spin);
    const Vec3f X = (S * c + cross(Y, S) * s).normalized();
    const Vec3f Z = cross(X, Y).normalized();

    InstanceSet::Placed placed;
    placed.prototype = instance.prototype;
    placed.id = instance.id;
    placed.x = X * across;
    placed.y = Y * along;
    placed.z = Z * across;
    // The offset runs along X after the spin, so the spin also swings the origin around the
    // strand. It is not multiplied by the scale.
    placed.origin = P + X * instance.offset;
    placed.onSkin = false;
    placed.meshed = instance.deform;
    placed.distance = d;
    return placed;
}

}  // namespace

std::vector<InstanceSet::Placed> InstanceSet::resolve(const StrandSet& strands, const ScalpMesh* scalp) const {
    const std::size_t n = instances.size();
    if (n == 0) return {};

    const StrandIdTable table(instances);
    const std::size_t distinct = static_cast<std::size_t>(table.count());
    const std::unique_ptr<std::atomic<uint64_t>[]> firstStrand(new std::atomic<uint64_t>[distinct]);
    for (std::size_t k = 0; k < distinct; ++k) firstStrand[k].store(kNone, std::memory_order_relaxed);

    // Strands may share an id: the lowest index wins whatever order the scan runs in.
    const std::vector<uint64_t>& ids = strands.ids();
    parallelRange(
        0, ids.size(),
        [&](std::size_t s) {
            const uint64_t k = table.find(ids[s]);
            if (k == kNone) return;
            std::atomic<uint64_t>& slot = firstStrand[static_cast<std::size_t>(k)];
            uint64_t current = slot.load(std::memory_order_relaxed);
            // A failed exchange reloads current, so the loop ends once a lower index is stored. If
            // strands 3 and 7 share an id, 3 remains in either order. The pass below reads these
            // slots and must start only after this one is done.
            while (s < current && !slot.compare_exchange_weak(current, s, std::memory_order_relaxed)) {
            }
        },
        4096);

    bool wantsVanes = false;
    for (const Instance& instance : instances)
        if (instance.onSkin || instance.deform) {
            wantsVanes = true;
            break;
        }
    const VaneNormals vanes = wantsVanes ? vaneNormalsOf(strands) : VaneNormals();

    const std::vector<uint64_t>& offsets = strands.offsets();
    const std::vector<Vec3f>& positions = strands.positions();
    const std::vector<float>& widths = strands.widths();
    const std::vector<StrandRoot>& roots = strands.roots();

    std::vector<Placed> placed(n);
    // Bytes rather than vector<bool>, whose packed bits would make neighbouring instances race
    // when written from different threads.
    std::vector<uint8_t> isPlaced(n, 0);
    parallelRange(
        0, n,
        [&](std::size_t i) {
            const Instance& instance = instances[i];
            // The lookup can't miss, since the table was built from these same instances; only the
            // strand itself may be absent.
            const uint64_t s =
                firstStrand[static_cast<std::size_t>(table.find(instance.strand))].load(std::memory_order_relaxed);
            if (s == kNone) return;
            const std::size_t si = static_cast<std::size_t>(s);
            const std::size_t begin = static_cast<std::size_t>(offsets[si]);
            // Reads one entry past the strand's own, so offsets must hold one more value than
            // there are strands.
            const std::size_t m = static_cast<std::size_t>(offsets[si + 1] - offsets[si]);
            if (m == 0) return;
            const StrandView strand{positions.data() + begin, m, begin, polylineLength(positions.data() + begin, m),
                                    roots[si]};
            if (instance.onSkin) {
                placed[i] = placeScale(instance, strand, widths, scalp);
                placed[i].meshed = true;
            } else {
                placed[i] = placeAlong(instance, strand, widths, scalp, vanes, si);
            }
            // Dropped instances shift the result, so this index is the way back to the source
            // instance.
            placed[i].index = i;
            isPlaced[i] = 1;
        },
        256);

    std::vector<Placed> result;
    result.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        if (isPlaced[i]) result.push_back(placed[i]);
    return result;
}

}  // namespace quorvane

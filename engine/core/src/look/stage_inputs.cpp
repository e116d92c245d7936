/*
 * Turns strands, scalps, guides and collision surfaces into the flat tables that the look's
 * kernels read. Most builders make one fixed-size row per strand, or per entry of an optional list
 * of strand numbers, and fill the rows in parallel, since each row depends on shared read-only
 * data alone. Strands without usable data get a marker or zeros, so rows keep their positions.
 * Grouped data is stored as a table of offsets followed by members. Random values come from hashes
 * of ids and seeds, which makes them independent of thread order. Some builders return null, in
 * certain cases with a reason, when the inputs cannot be expressed this way.
 */
#include <quorvane/collision/distance_field.h>
#include <quorvane/foundation/id_hash.h>
#include <quorvane/collision/distance_field_cache.h>
#include <quorvane/guides/guide.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/memory_refusal.h>
#include <quorvane/foundation/size_arithmetic.h>
#include <quorvane/look/look_inputs.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/point_index.h>
#include <quorvane/foundation/polyline.h>
#include <quorvane/graph/preview_marks.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/look/tangle_state.h>
#include <quorvane/motion/wind_timing.h>
#include <quorvane/foundation/id_hash.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <unordered_map>

namespace quorvane {
namespace gpu {

namespace {

constexpr uint64_t G = kHashGoldenIncrement;

// The raw combine step (hashCombine is its hash64).
uint64_t combine(uint64_t h, uint64_t v) { return h ^ (v + G + (h << 6) + (h >> 2)); }

// Adds no increment itself, so callers pass their value with G already added.
uint64_t mix(uint64_t x) {
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

// Gives a float in [0, 1) from the top 24 bits, which a float holds exactly; the largest result is
// 16777215/16777216. The last step of mix is left out because its shift by 31 reaches bits 0 to 32
// and cannot change bits 40 to 63.
float mix24(uint64_t x) {
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return static_cast<float>(x >> 40) * 0x1p-24f;
}

// A null scalp makes every root invalid, so callers may pass one without a check of their own.
bool validRoot(const ScalpMesh* scalp, const StrandRoot& root) { return scalp && scalp->contains(root); }

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3. NaN and infinities must be sorted out
// before the call.
int64_t roundAway(float v) { return static_cast<int64_t>(std::llround(v)); }

}  // namespace

// Solves the triangle's two edges for the direction in which u grows, the change of position per
// unit of u. With UVs (0,0), (1,0) and (0,1), det is 1, a is 1 and b is 0, so the result is the
// edge e1. The vector is not normalised, and missing corners or triangles give zero.
Vec3f triangleUTangent(const ScalpMesh& scalp, std::size_t t) {
    if (3 * t + 2 >= scalp.cornerUvs.size() || t >= scalp.triangles.size()) return Vec3f(0.0f, 0.0f, 0.0f);
    const auto& uv0 = scalp.cornerUvs[3 * t];
    const auto& uv1 = scalp.cornerUvs[3 * t + 1];
    const auto& uv2 = scalp.cornerUvs[3 * t + 2];
    const auto& tri = scalp.triangles[t];
    const Vec3f p0 = scalp.points[tri[0]], p1 = scalp.points[tri[1]], p2 = scalp.points[tri[2]];
    const float det = (uv1.x - uv0.x) * (uv2.y - uv0.y) - (uv2.x - uv0.x) * (uv1.y - uv0.y);
    // Written as a negated comparison so that a NaN determinant also takes this exit, along with
    // triangles whose UV area is nearly zero.
    if (!(std::fabs(det) > 1e-12f)) return Vec3f(0.0f, 0.0f, 0.0f);
    const Vec3f e1 = p1 - p0, e2 = p2 - p0;
    const float a = uv2.y - uv0.y, b = uv1.y - uv0.y;
    return Vec3f((e1.x * a - e2.x * b) / det, (e1.y * a - e2.y * b) / det, (e1.z * a - e2.z * b) / det);
}

// Writes eight floats per row: normal, 1, tangent, 0. The fourth float tells a strand with a valid
// root from one without, whose row is all zeros. The caller must provide room for 8 * n floats, n
// being the list's length or, without a list, the strand count. Row i belongs to strand list[i],
// not to strand i, when a list is given.
void fillRootRows(const StrandSet& strands, const ScalpMesh* scalp, float* rows, const std::vector<uint32_t>* list) {
    const std::size_t n = list ? list->size() : strands.strandCount();
    const std::vector<StrandRoot>& roots = strands.roots();
    parallelRange(
        0, n,
        [&](std::size_t i) {
            float* row = rows + 8 * i;
            // Cleared before the early return below, so memory that is used again keeps nothing
            // from an earlier strand.
            for (int k = 0; k < 8; ++k) row[k] = 0.0f;
            const std::size_t s = list ? (*list)[i] : i;
            if (s >= roots.size() || !validRoot(scalp, roots[s])) return;
            const Vec3f normal = scalp->normalAt(roots[s]);
            const Vec3f tangent = scalp->hasUvs() ? triangleUTangent(*scalp, static_cast<std::size_t>(roots[s].face))
                                                  : Vec3f(0.0f, 0.0f, 0.0f);
            row[0] = normal.x;
            row[1] = normal.y;
            row[2] = normal.z;
            row[3] = 1.0f;
            row[4] = tangent.x;
            row[5] = tangent.y;
            row[6] = tangent.z;
        },
        4096);
}

std::shared_ptr<const RootInputs> rootInputs(const StrandSet& strands, const ScalpMesh* scalp) {
    auto rows = std::make_shared<std::vector<float>>(8 * strands.strandCount(), 0.0f);
    fillRootRows(strands, scalp, rows->data());
    auto out = std::make_shared<RootInputs>();
    out->rows = rows;
    return out;
}

std::shared_ptr<const MeshCutInputs> meshCutInputs(const ScalpMesh* mesh) {
    auto out = std::make_shared<MeshCutInputs>();
    // A null or empty mesh still gives a result object, with meshData left unset.
    if (mesh && !mesh->triangles.empty()) out->meshData = mesh->packForGpu();
    return out;
}

// Estimates the memory restoreInputs takes, so its terms must follow that method's allocations:
// the reference map, one float per point, four floats per row and one more per row for the longest
// length. Ten rows count 160 and 40 bytes before heapBlockBytes is applied. References with fewer
// than two points are counted here although restoreInputs leaves them out.
uint64_t restoreInputsBytes(const StrandSet& strands, const StrandSet* referenceStrands,
                            const GuideSet* referenceCurves, const std::vector<uint32_t>* list) {
    const uint64_t n = list ? list->size() : strands.strandCount();
    // The references by id: a node of an id and a line each, and the buckets.
    const uint64_t references = referenceStrands ? referenceStrands->strandCount()
                                : referenceCurves ? referenceCurves->guides.size()
                                                  : 0;
    // A map node holds a link, the id, and the pointer and count of a Polyline: 32 bytes with
    // 8-byte pointers and sizes.
    constexpr uint64_t kReferenceNode = sizeof(void*) + sizeof(uint64_t) + sizeof(const Vec3f*) + sizeof(std::size_t);
    uint64_t bytes = sizeSum(sizeProduct(references, heapBlockBytes(kReferenceNode)),
                             heapBlockBytes(sizeProduct(references, 2 * sizeof(void*))));
    bytes = sizeSum(bytes, heapBlockBytes(sizeProduct(strands.pointCount(), sizeof(float))));
    bytes = sizeSum(bytes, heapBlockBytes(sizeProduct(n, 4 * sizeof(float))));
    return sizeSum(bytes, heapBlockBytes(sizeProduct(n, sizeof(float))));
}

// Matches each strand to a reference by id and stores the lengths it should return to. The
// strand's first entry in lengths is -1 without a reference and the whole reference length with
// one; the other entries are segment lengths. The lengths follow the set's point numbering even
// when a list is given, while rootSegments and strandLength follow the rows.
std::shared_ptr<const RestoreInputs> restoreInputs(const StrandSet& strands, const StrandSet* referenceStrands,
                                                   const GuideSet* referenceCurves, float* maxLength,
                                                   bool* hasReference, const std::vector<uint32_t>* list) {
    struct Polyline {
        const Vec3f* points;
        std::size_t count;
    };
    std::unordered_map<uint64_t, Polyline, IdHash> references;
    // Reference strands take precedence, and the curves are looked at just when there are none.
    // The map points into the caller's data without copying it, and a repeated id keeps its last
    // usable polyline.
    if (referenceStrands) {
        for (std::size_t s = 0; s < referenceStrands->strandCount(); ++s)
            if (referenceStrands->strandPointCount(s) >= 2)
                references[referenceStrands->ids()[s]] = {referenceStrands->strandPoints(s),
                                                          referenceStrands->strandPointCount(s)};
    } else if (referenceCurves) {
        for (const Guide& curve : referenceCurves->guides)
            if (curve.points.size() >= 2) references[curve.id] = {curve.points.data(), curve.points.size()};
    }
    // Says that usable references exist, not that a strand matches one.
    if (hasReference) *hasReference = !references.empty();
    const std::size_t n = list ? list->size() : strands.strandCount();
    auto lengths = std::make_shared<std::vector<float>>(strands.pointCount(), 0.0f);
    auto rootSegments = std::make_shared<std::vector<float>>(4 * n, 0.0f);
    std::vector<float> strandLength(n, 0.0f);
    parallelRange(
        0, n,
        [&](std::size_t i) {
            const std::size_t s = list ? (*list)[i] : i;
            if (s >= strands.strandCount()) return;
            const std::size_t m = strands.strandPointCount(s);
            const std::size_t o = strands.strandBegin(s);
            // An empty strand owns no entry, so writing at o would hit the next strand's data.
            if (m == 0) return;
            (*lengths)[o] = -1.0f;
            if (m < 2) return;
            auto it = references.find(strands.ids()[s]);
            if (it == references.end()) return;
            const Polyline& ref = it->second;
            // Each thread resamples into its own scratch.
            thread_local std::vector<Vec3f> scratch;
            const Vec3f* R = ref.points;
            // Segments are compared point by point, so a reference with 5 points is resampled for
            // a strand with 9; equal counts use the reference's points directly.
            if (ref.count != m) {
                scratch.resize(m);
                resampleInto(ref.points, ref.count, scratch.data(), m, 1.0f);
                R = scratch.data();
            }
            // Measured on the reference itself, so the whole length does not depend on the number
            // of points it was resampled to.
            const float whole = polylineLength(ref.points, ref.count);
            (*lengths)[o] = whole;
            strandLength[i] = whole;
            // Starts at 1 because entry o holds the whole length. Three points give the whole, the
            // first segment and the second.
            for (std::size_t k = 1; k < m; ++k) {
                const Vec3f d = R[k] - R[k - 1];
                (*lengths)[o + k] = std::sqrt(dot(d, d));
            }
            const Vec3f first = R[1] - R[0];
            float* seg = rootSegments->data() + 4 * i;
            seg[0] = first.x;
            seg[1] = first.y;
            seg[2] = first.z;
        },
        1024);
    // Found after the parallel loop, from one slot per row, so threads share no running maximum.
    // Rows without a reference count as 0.
    if (maxLength) {
        float longest = 0.0f;
        for (float l : strandLength) longest = std::max(longest, l);
        *maxLength = longest;
    }
    auto out = std::make_shared<RestoreInputs>();
    out->lengths = lengths;
    out->rootSegments = rootSegments;
    return out;
}

// Makes four words per strand: the partner's index, the bits of a value, the bits of a weight, and
// 0.
std::shared_ptr<const TangleInputs> tangleInputs(const StrandSet& strands, const TangleState& state) {
    const std::size_t n = strands.strandCount();
    auto partners = std::make_shared<std::vector<uint32_t>>(4 * n, 0u);
    const std::vector<uint64_t>& ids = strands.ids();
    // A strand past the end of the state gets n as its partner, which the range check below treats
    // as having none.
    auto partnerOf = [&](std::size_t i) -> uint32_t {
        return i < state.partners.size() ? state.partners[i] : static_cast<uint32_t>(n);
    };
    auto pairingOf = [&](std::size_t i) { return i < state.pairing.size() ? state.pairing[i] : 0.0f; };
    parallelRange(
        0, n,
        [&](std::size_t i) {
            uint32_t* w = partners->data() + 4 * i;
            const uint32_t p = partnerOf(i);
            // With no partner the first word is all ones and the other words stay 0.
            if (p >= n) {
                w[0] = 0xffffffffu;
                return;
            }
            w[0] = p;
            // When two strands name each other, both must use the same value, so it is taken from
            // the one with the smaller id. For ids 7 and 4, both read the pairing of the strand
            // with id 4. Each has weight 0.5, so the pair adds up to 1; a one-sided choice carries
            // weight 1 alone.
            const bool mutual = partnerOf(p) == i;
            float value = pairingOf(i);
            float weight = mutual ? 0.5f : 1.0f;
            if (mutual && ids[p] < ids[i]) value = pairingOf(p);
            // Copies the float's bits, since assigning it to an integer word would convert the
            // number.
            std::memcpy(&w[1], &value, 4);
            std::memcpy(&w[2], &weight, 4);
        },
        4096);
    auto out = std::make_shared<TangleInputs>();
    out->partners = partners;
    return out;
}

// Builds one row per strand with the scalp's lag at its root, and two tables per triangle with its
// turn, as floats and as doubles.
std::shared_ptr<const JiggleInputs> jiggleInputs(const StrandSet& strands, const ScalpMesh& scalp,
                                                 const JiggleScalpMotion& motion, const std::vector<uint32_t>* list) {
    const std::size_t n = list ? list->size() : strands.strandCount();
    const std::vector<Vec3f>& V = motion.vertexOffsets;
    const std::vector<StrandRoot>& roots = strands.roots();
    auto rootsOnLag = std::make_shared<std::vector<float>>(4 * n, 0.0f);
    parallelRange(
        0, n,
        [&](std::size_t i) {
            float* out = rootsOnLag->data() + 4 * i;
            // The triangle is an integer word (-1: none), as the kernel reads it.
            auto setFace = [out](int32_t face) { std::memcpy(out + 3, &face, sizeof face); };
            // Set first so that each early return leaves a row marked as having no triangle. Zero
            // would not do, because it is a real triangle index.
            setFace(-1);
            const std::size_t s = list ? (*list)[i] : i;
            if (s >= strands.strandCount() || strands.strandPointCount(s) < 2 || s >= roots.size() || V.empty()) return;
            const StrandRoot& root = roots[s];
            if (root.face < 0 || static_cast<std::size_t>(root.face) >= scalp.triangles.size()) return;
            const auto& tri = scalp.triangles[root.face];
            // The offsets may cover fewer vertices than the mesh has, so all three corners are
            // checked before any is read.
            for (int k = 0; k < 3; ++k)
                if (static_cast<std::size_t>(tri[k]) >= V.size()) return;
            // The weights add up to 1: u = 0.25 and v = 0.25 leave 0.5 for the first corner.
            const float w0 = 1.0f - root.u - root.v;
            const Vec3f lag = V[tri[0]] * w0 + V[tri[1]] * root.u + V[tri[2]] * root.v;
            out[0] = lag.x;
            out[1] = lag.y;
            out[2] = lag.z;
            setFace(root.face);
        },
        4096);
    const std::size_t T = scalp.triangles.size();
    // A scalp without triangles still gets one zeroed entry, so neither table is empty.
    const std::size_t entries = std::max<std::size_t>(1, T);
    auto frames = std::make_shared<std::vector<float>>(12 * entries, 0.0f);
    auto matrices = std::make_shared<std::vector<double>>(9 * entries, 0.0);
    // Stops at the shortest of the three lists. Triangles past that point, or without a turn, keep
    // zeros in both tables.
    for (std::size_t i = 0; i < T && i < motion.triangleHasTurn.size() && i < motion.triangleTurns.size(); ++i) {
        if (!motion.triangleHasTurn[i]) continue;
        const std::array<double, 9>& m = motion.triangleTurns[i];
        for (int k = 0; k < 9; ++k) (*matrices)[9 * i + k] = m[k];
        float* f = frames->data() + 12 * i;
        // Three rows of four floats, the matrix row in the first three. The 1 that ends the first
        // row tells a stored turn from an untouched entry, which has 0 there.
        const float row[12] = {static_cast<float>(m[0]), static_cast<float>(m[1]), static_cast<float>(m[2]), 1.0f,
                               static_cast<float>(m[3]), static_cast<float>(m[4]), static_cast<float>(m[5]), 0.0f,
                               static_cast<float>(m[6]), static_cast<float>(m[7]), static_cast<float>(m[8]), 0.0f};
        for (int k = 0; k < 12; ++k) f[k] = row[k];
    }
    auto out = std::make_shared<JiggleInputs>();
    out->rootsOnLag = rootsOnLag;
    out->lagFrames = frames;
    out->lagMatrices = matrices;
    return out;
}

// Gives each clump three values in [0, 1) and a zero, each value from its own stream. They depend
// on the id and the seed alone, so a clump keeps its variation when the order of the clumps
// changes.
std::vector<float> clumpVariation(const std::vector<uint64_t>& ids, uint64_t seed) {
    static constexpr uint64_t kStreams[3] = {360010, 175387, 61863};
    std::vector<float> out(4 * ids.size(), 0.0f);
    for (std::size_t i = 0; i < ids.size(); ++i)
        for (int k = 0; k < 3; ++k) out[4 * i + k] = mix24(combine(ids[i], seed ^ kStreams[k]) + G);
    return out;
}

std::shared_ptr<const ClumpInputs> clumpInputs(std::shared_ptr<const std::vector<int32_t>> clumpOfStrand,
                                               std::shared_ptr<const std::vector<float>> centreCurves,
                                               std::shared_ptr<const std::vector<float>> normals,
                                               const std::vector<uint64_t>& ids, uint64_t seed) {
    auto out = std::make_shared<ClumpInputs>();
    out->clumpOfStrand = std::move(clumpOfStrand);
    out->centreCurves = std::move(centreCurves);
    out->normals = std::move(normals);
    // The count comes from ids, so the curves and normals have to be laid out for the same clumps
    // in the same order.
    out->clumpCount = ids.size();
    out->variation = std::make_shared<const std::vector<float>>(clumpVariation(ids, seed));
    return out;
}

std::shared_ptr<const ClumpInputs> clumpInputs(std::shared_ptr<const std::vector<int32_t>> clumpOfStrand,
                                               std::vector<float> centreCurves, std::vector<float> normals,
                                               const std::vector<uint64_t>& ids, uint64_t seed) {
    // Moves the vectors into shared storage and hands over to the overload above, which avoids
    // copying the curves and normals.
    return clumpInputs(std::move(clumpOfStrand), std::make_shared<const std::vector<float>>(std::move(centreCurves)),
                       std::make_shared<const std::vector<float>>(std::move(normals)), ids, seed);
}

// Groups strands by the rounded value of a channel and describes each group's members, mean normal
// and random values. Groups are numbered in order of first appearance, so values 7, 3, 7 give
// clumps 0, 1, 0. A missing channel returns null. Strands past the channel's end stay at -1.
std::shared_ptr<const CurlInputs> curlInputs(const StrandSet& strands, const ScalpMesh* scalp,
                                             const std::string& channel, uint64_t seed) {
    const std::vector<float>* values = strands.strandChannel(channel);
    if (!values) return nullptr;
    const std::vector<float>* preview = strands.strandChannel("_preview");
    const std::size_t n = strands.strandCount();
    auto clumpOf = std::make_shared<std::vector<int32_t>>(n, -1);
    std::map<int64_t, int32_t> numbering;
    std::vector<int64_t> ids;
    std::vector<std::vector<int32_t>> members;
    for (std::size_t i = 0; i < n && i < values->size(); ++i) {
        if (!std::isfinite((*values)[i])) continue;
        const int64_t b = roundAway((*values)[i]);
        // Negative values mean no clump. The test follows the rounding, so -0.4 becomes 0 and
        // counts as clump 0 while -0.6 does not. Strands with a single point are left out as well.
        if (b < 0 || strands.strandPointCount(i) <= 1) continue;
        auto it = numbering.find(b);
        if (it == numbering.end()) {
            it = numbering.emplace(b, static_cast<int32_t>(ids.size())).first;
            ids.push_back(b);
            members.emplace_back();
        }
        (*clumpOf)[i] = it->second;
        // Without a preview channel every strand is active; with one, a strand past its end is
        // not. Inactive strands keep their clump number but are not listed as members.
        const bool active = !preview || (i < preview->size() && (*preview)[i] >= 0.5f);
        if (active) members[it->second].push_back(static_cast<int32_t>(i));
    }
    // A clump with no active member releases its strands. Its number stays in use with an empty
    // range, so the numbers of the other clumps do not shift.
    for (std::size_t i = 0; i < n; ++i)
        if ((*clumpOf)[i] >= 0 && members[(*clumpOf)[i]].empty()) (*clumpOf)[i] = -1;
    // Holds one more offset than there are clumps, then the members. Offsets count from the first
    // member, not from the table's start: members {0, 2} and {1} give 0, 2, 3 and then 0, 2, 1.
    auto table = std::make_shared<std::vector<int32_t>>();
    table->push_back(0);
    for (const auto& m : members) table->push_back(table->back() + static_cast<int32_t>(m.size()));
    for (const auto& m : members) table->insert(table->end(), m.begin(), m.end());
    const std::size_t c = ids.size();
    // Eight floats per clump: the mean normal, a zero, and four random values.
    auto frames = std::make_shared<std::vector<float>>(8 * c, 0.0f);
    const std::vector<StrandRoot>& roots = strands.roots();
    parallelRange(
        0, c,
        [&](std::size_t k) {
            float* f = frames->data() + 8 * k;
            double sum[3] = {0.0, 0.0, 0.0};
            for (int32_t s : members[k]) {
                if (static_cast<std::size_t>(s) >= roots.size() || !validRoot(scalp, roots[s])) continue;
                const Vec3f nrm = scalp->normalAt(roots[s]);
                sum[0] += nrm.x;
                sum[1] += nrm.y;
                sum[2] += nrm.z;
            }
            // Without valid roots, or with normals that cancel out, the length is 0 and the normal
            // stays zero instead of being divided by it.
            const double len = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
            if (len > 0.0)
                for (int a = 0; a < 3; ++a) f[a] = static_cast<float>(sum[a] / len);
            // Hashes the rounded channel value and not the clump's number, so the random values
            // stay the same when other strands change the numbering.
            const uint64_t x = static_cast<uint64_t>(ids[k]);
            uint64_t h = mix(x + G);
            h = mix(combine(h, 0xc1d0c0e5ull) + G);
            h = mix(combine(h, seed ^ 0xc041ull) + G);
            h = mix(h + G);
            for (int j = 0; j < 4; ++j) f[4 + j] = mix24(h + (static_cast<uint64_t>(j) + 2) * G);
        },
        16);
    auto out = std::make_shared<CurlInputs>();
    out->clumpOfStrand = clumpOf;
    out->clumpMembers = table;
    out->clumpFrames = frames;
    out->clumpCount = c;
    return out;
}

// Works in one of two ways. With guides, each usable guide becomes an axis and each strand takes
// the axis whose root is nearest. Without guides, strands are grouped by channel as in curlInputs,
// and the clump number takes the axis's place. All ones in a strand's first word mean that it has
// neither.
std::shared_ptr<const TwistInputs> twistInputs(const StrandSet& strands, const GuideSet* guides,
                                               const std::string& channel, bool unassigned, std::string& reason,
                                               const std::vector<uint32_t>* list) {
    const bool haveGuides = guides && !guides->guides.empty();
    // The grouping below reads the channel by row number, which is right just for the whole set,
    // so a list is turned down there. This exit leaves reason untouched.
    if (list && (!haveGuides || unassigned)) return nullptr;
    const std::size_t n = list ? list->size() : strands.strandCount();
    auto strandAxes = std::make_shared<std::vector<uint32_t>>(4 * n, 0u);
    auto out = std::make_shared<TwistInputs>();
    if (haveGuides) {
        auto axes = std::make_shared<std::vector<float>>();
        std::vector<Vec3f> roots;
        std::vector<float> lengths;
        for (const Guide& guide : guides->guides) {
            // Skipped guides take no number, so an axis index counts the usable guides and is not
            // an index into guides.
            if (guide.points.size() < 2) continue;
            // Each axis has 32 points, or 96 floats. The lengths follow after all the axes, so
            // with two axes they are at 192 and 193.
            const std::vector<Vec3f> axis = resampleUniform(guide.points.data(), guide.points.size(), 32);
            roots.push_back(axis[0]);
            for (const Vec3f& p : axis) {
                axes->push_back(p.x);
                axes->push_back(p.y);
                axes->push_back(p.z);
            }
            lengths.push_back(polylineLength(axis.data(), axis.size()));
        }
        out->count = roots.size();
        axes->insert(axes->end(), lengths.begin(), lengths.end());
        if (unassigned) {
            std::fill(strandAxes->begin(), strandAxes->end(), 0xffffffffu);
        } else if (!roots.empty()) {
            // The index is built over the axes' first points in the order they were added, so the
            // number it returns is the axis number.
            const PointIndex index(roots);
            parallelRange(
                0, n,
                [&](std::size_t i) {
                    uint32_t* w = strandAxes->data() + 4 * i;
                    const std::size_t s = list ? (*list)[i] : i;
                    if (s >= strands.strandCount() || strands.strandPointCount(s) == 0) {
                        w[0] = 0xffffffffu;
                        return;
                    }
                    const Vec3f first = strands.strandPoints(s)[0];
                    float distance = 0.0f;
                    // The strand's first point goes along as float bits in the other three words.
                    w[0] = static_cast<uint32_t>(index.nearestOne(first, &distance));
                    std::memcpy(&w[1], &first.x, 4);
                    std::memcpy(&w[2], &first.y, 4);
                    std::memcpy(&w[3], &first.z, 4);
                },
                1024);
        }
        // Keeps the table from being empty when no guide was usable; count is then 0.
        if (axes->empty()) axes->push_back(0.0f);
        out->axes = axes;
    } else {
        const std::vector<float>* values = strands.strandChannel(channel);
        if (!values) {
            reason = "no axes, and no '" + channel + "' channel to find the clumps (the CPU's)";
            return nullptr;
        }
        const std::vector<float>* preview = strands.strandChannel("_preview");
        std::map<int64_t, int32_t> numbering;
        std::vector<int32_t> clumpOf(n, -1);
        std::vector<std::vector<int32_t>> members;
        for (std::size_t i = 0; i < n; ++i) {
            // A strand past the channel's end counts as 0 and joins that clump. Negative values
            // are ordinary keys here, unlike in curlInputs.
            const float v = i < values->size() ? (*values)[i] : 0.0f;
            // A NaN, infinite or out-of-range value has no whole-number key
            // (rounding it is undefined): such a strand is in no clump.
            if (!(std::fabs(v) < 9.0e18f)) continue;
            const int64_t id = roundAway(v);
            auto it = numbering.find(id);
            if (it == numbering.end()) {
                it = numbering.emplace(id, static_cast<int32_t>(members.size())).first;
                members.emplace_back();
            }
            clumpOf[i] = it->second;
            const bool active = !preview || (i < preview->size() && (*preview)[i] >= 0.5f);
            if (active) members[it->second].push_back(static_cast<int32_t>(i));
        }
        auto table = std::make_shared<std::vector<int32_t>>();
        table->push_back(0);
        for (const auto& m : members) table->push_back(table->back() + static_cast<int32_t>(m.size()));
        for (const auto& m : members) table->insert(table->end(), m.begin(), m.end());
        // Strands of a clump without active members are marked as having none, while the clump
        // keeps its number and an empty range.
        for (std::size_t i = 0; i < n; ++i)
            (*strandAxes)[4 * i] =
                clumpOf[i] < 0 || members[clumpOf[i]].empty() ? 0xffffffffu : static_cast<uint32_t>(clumpOf[i]);
        out->clumpMembers = table;
        out->count = members.size();
    }
    out->strandAxes = strandAxes;
    return out;
}

// Sorts each surface into one of two ways: a grid made from its distance field, or the host,
// marked by its bit in hostMask. A failure returns null and puts the cause in reason.
std::shared_ptr<const CollideInputs> collideInputs(const std::vector<std::shared_ptr<const ScalpMesh>>& surfaces,
                                                   uint32_t surfaceMask,
                                                   const std::vector<std::shared_ptr<const MeshDistanceField>>& fields,
                                                   float offset, std::string& reason,
                                                   const std::vector<std::shared_ptr<const void>>& exact,
                                                   float maxDepth, float reach, bool deformedOnHost) {
    const std::size_t n = surfaces.size();
    if (n >= 3 || fields.size() != n) {
        reason = "more surfaces than the kernel reads (the CPU's)";
        return nullptr;
    }
    auto out = std::make_shared<CollideInputs>();
    out->surfaceMask = surfaceMask;
    std::vector<std::shared_ptr<const std::vector<uint32_t>>> grids(n);
    for (std::size_t i = 0; i < n; ++i) {
        // When exact meshes are given, all surfaces go to the host and the fields are not turned
        // into grids.
        if (!exact.empty()) {
            out->hostMask |= 1u << i;
            continue;
        }
        const std::shared_ptr<const MeshDistanceField>& f = fields[i];
        if (!f) {
            if (!deformedOnHost) {
                reason = "a surface has no field the GPU can read (deformed: the CPU's)";
                return nullptr;
            }
            out->hostMask |= 1u << i;
            continue;
        }
        float band = f->band;
        // A field with cells finer than the size computed for the surface has its band cut to
        // about 1.4143 cells: with cells of 0.1, a band of 0.5 becomes 0.14143.
        if (surfaces[i] && f->cellSize < distanceFieldCellSize(*surfaces[i], FLT_MAX))
            band = std::min(band, f->cellSize * 1.4143f);
        // The grid must reach at least as far as the offset, so a narrow band is widened to it.
        grids[i] = f->kernelData(std::max(band, offset), f->band);
        if (!grids[i]) {
            reason = "a surface has no field the GPU can read (too big for its grid: the CPU's)";
            return nullptr;
        }
    }
    if (out->hostMask != 0) {
        auto host = std::make_shared<CollideHost>();
        host->meshes = exact;
        // Exact may be empty when a surface came here for want of a field. Resizing fills in null
        // pointers, so meshes can be indexed by surface like the other lists.
        host->meshes.resize(n);
        host->fields = fields;
        host->surfaces = surfaces;
        host->maxDepth = maxDepth;
        host->reach = reach;
        out->host = host;
    }
    for (std::size_t i = 0; i < n; ++i) {
        // A host surface still gets a zeroed grid and two zero bounds. This keeps grids[i],
        // bounds[2 * i] and bounds[2 * i + 1] belonging to surface i.
        if (!grids[i]) {
            out->grids.push_back(std::make_shared<const std::vector<uint32_t>>(20, 0u));
            out->bounds.push_back(Vec3f(0.0f, 0.0f, 0.0f));
            out->bounds.push_back(Vec3f(0.0f, 0.0f, 0.0f));
            continue;
        }
        out->grids.push_back(grids[i]);
        Vec3f lo(0.0f, 0.0f, 0.0f), hi(0.0f, 0.0f, 0.0f);
        if (surfaces[i] && !surfaces[i]->points.empty()) {
            lo = hi = surfaces[i]->points[0];
            for (const Vec3f& p : surfaces[i]->points) {
                lo = componentMin(lo, p);
                hi = componentMax(hi, p);
            }
        }
        out->bounds.push_back(lo);
        out->bounds.push_back(hi);
    }
    return out;
}

// Adds the roots of one strand set to inputs that may be shared by several. The inputs and their
// host part are both copied before the change, so other holders do not see these roots. Null gives
// null, and inputs without a host part are copied as they are.
std::shared_ptr<const CollideInputs> bindCollideRoots(const std::shared_ptr<const CollideInputs>& inputs,
                                                      const StrandSet& strands, const std::vector<uint32_t>* list) {
    if (!inputs) return nullptr;
    auto copy = std::make_shared<CollideInputs>(*inputs);
    if (inputs->host) {
        auto host = std::make_shared<CollideHost>(*inputs->host);
        const std::size_t n = list ? list->size() : strands.strandCount();
        auto roots = std::make_shared<std::vector<StrandRoot>>(n);
        const std::vector<StrandRoot>& all = strands.roots();
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t s = list ? (*list)[i] : i;
            // A strand without a stored root leaves a default one in its row, so the rows stay in
            // step with the list.
            if (s < all.size()) (*roots)[i] = all[s];
        }
        host->strandRoots = roots;
        copy->host = host;
    }
    return copy;
}

}  // namespace gpu
}  // namespace quorvane

// Gather tables of Cull, Split and Mirror stages: the node's last result
// rebuilt from the strands arriving at it, taken as they came and, for a
// Mirror, their images.

#include <quorvane/foundation/id_hash.h>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "look_inputs_entries.h"
#include "look_inputs_sections.h"
#include "quorvane/graph/graph.h"
#include "quorvane/graph/graph_document.h"
#include "quorvane/look/look_node_role.h"
#include "quorvane/ops/mirror_ids.h"
#include "quorvane/graph/node_value.h"
#include "quorvane/graph/operator.h"
#include "quorvane/scalp/scalp_mesh.h"
#include "quorvane/foundation/strand_set.h"

namespace quorvane::gpu {
namespace {

// Compares bits, not values: 0.0 and -0.0 count as different, and a NaN equals itself when its
// bits match.
bool sameBits(const Vec3f& a, const Vec3f& b) { return std::memcmp(&a, &b, sizeof(Vec3f)) == 0; }

// A strand without points answers with the origin, so two empty strands compare as equal instead
// of reading past their points.
Vec3f firstPoint(const StrandSet& s, std::size_t i) {
    return s.strandPointCount(i) ? s.strandPoints(i)[0] : Vec3f(0.0f, 0.0f, 0.0f);
}

Vec3f mirrored(Vec3f p, int32_t axis, float offset) {
    // Any axis other than 1 or 2 means x. The reference points into the by-value copy, so the
    // caller's point stays as it was.
    float& k = axis == 1 ? p.y : (axis == 2 ? p.z : p.x);
    k = 2.0f * offset - k;
    return p;
}

uint32_t bitsOf(float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

}  // namespace

// Rebuilds the node's cached result from its cached input in two passes: strands taken unchanged,
// then, for a Mirror, their images in the same order. A table is handed out only when every result
// strand is explained this way; otherwise the read fails with a reason.
bool readGatherInputs(ReadContext& c, std::size_t i, StageInputs& record) {
    const uint32_t node = c.chain.stages[i].node;
    const uint64_t output = node == c.chain.source ? c.chain.sourceOutput : 0;
    const std::shared_ptr<const StrandSet> A = cachedInputStrands(c.graph, node, 0);
    const NodeValue held = c.graph.cachedOutput(node, static_cast<std::size_t>(output));
    const std::shared_ptr<const StrandSet> B = strandsFromValue(&held);
    if (!A || !B) return c.fail("not evaluated");
    const bool mirror = c.graph.operatorOf(node).typeName() == "Mirror";
    const ScalpMesh* scalp = c.request.scalp;

    SectionEntries::Gather& e = c.entries.sections.gathers[node];
    // The table is reused by pointer identity of both strand sets. The scalp counts only for a
    // Mirror, so a Cull or Split keeps its table when the scalp changes.
    if (e.inputs && e.arriving == A && e.result == B && (!mirror || e.scalp == scalp)) {
        record.layout = e.inputs->entries;
        return true;
    }

    auto inputs = std::make_shared<GatherInputs>();
    const std::size_t n = B->strandCount();
    // Eight words for each result strand, zero from the start; words 2, 3 and 7 are never written
    // and stay zero.
    auto table = std::make_shared<std::vector<uint32_t>>(8 * n, 0u);
    std::unordered_map<uint64_t, std::size_t, IdHash> source;
    source.reserve(A->strandCount());
    // With a repeated id, emplace keeps the first strand that holds it.
    for (std::size_t q = 0; q < A->strandCount(); ++q) source.emplace(A->ids()[q], q);

    const std::string failed =
        c.doc.nodeName(node) + "'s result holds strands it did not take as they came (the CPU's)";
    auto entry = [&](std::size_t r, std::size_t q, uint32_t mode, const Vec3f& move) {
        uint32_t* w = table->data() + 8 * r;
        w[0] = static_cast<uint32_t>(A->offsets()[q]);
        w[1] = mode;
        w[4] = bitsOf(move.x);
        w[5] = bitsOf(move.y);
        w[6] = bitsOf(move.z);
    };

    std::vector<std::size_t> taken;
    std::size_t r = 0;
    // Stops at the first strand that cannot be a taken one, leaving r there. For input strands 2,
    // 0 it takes 2, then stops at r = 1 because 0 does not rise above 2; a Cull then fails at the
    // final count.
    for (; r < n; ++r) {
        const auto it = source.find(B->ids()[r]);
        if (it == source.end()) break;
        const std::size_t q = it->second;
        if (!taken.empty() && q <= taken.back()) break;
        if (A->strandPointCount(q) != B->strandPointCount(r) || !sameBits(firstPoint(*A, q), firstPoint(*B, r)))
            return c.fail(failed);
        entry(r, q, 0, Vec3f(0.0f, 0.0f, 0.0f));
        taken.push_back(q);
    }

    if (mirror && r < n) {
        const ParamSet& params = c.graph.operatorOf(node).params();
        const std::string axis = params.getText("axis", "");
        inputs->axis = axis == "y" ? 1 : (axis == "z" ? 2 : 0);
        inputs->offset = params.getFloat("offset", 0.0);
        // Without a scalp that has triangles the images are expected just where the mirror puts
        // them.
        const bool reattach = params.getBool("reattach", false) && scalp && !scalp->triangles.empty();
        // The ids the operator had taken: the input's, then each image's.
        std::unordered_set<uint64_t, IdHash> ids(A->ids().begin(), A->ids().end());
        for (std::size_t q : taken) {
            if (r >= n) break;
            const uint64_t id = freeMirroredStrandId(A->ids()[q], inputs->axis, ids);
            // A strand without an image, such as one on the plane, is passed over: r stays, and
            // the id is not entered as used.
            if (id != B->ids()[r]) continue;
            ids.insert(id);
            const std::size_t count = A->strandPointCount(q);
            Vec3f image = mirrored(firstPoint(*A, q), inputs->axis, inputs->offset);
            bool moved = false;
            Vec3f move(0.0f, 0.0f, 0.0f);
            if (reattach && count) {
                const SurfacePoint hit = scalp->closestPoint(image);
                if (hit.root.face >= 0) {
                    move = hit.position - image;
                    moved = true;
                    const float length = move.length();
                    if (length > inputs->maxMove) inputs->maxMove = length;
                }
            }
            if (count != B->strandPointCount(r)) return c.fail(failed);
            // Compared as the sum image + move, since rounding can give it other bits than the hit
            // position itself.
            if (moved) image = image + move;
            if (count && !sameBits(firstPoint(*B, r), image)) return c.fail(failed);
            entry(r, q, moved ? 3u : 1u, move);
            ++r;
        }
    }
    if (r != n) return c.fail(failed);

    // The entry is filled only after every check has passed, so a failed read leaves the earlier
    // table and its keys together.
    inputs->entries = std::move(table);
    e.arriving = A;
    e.result = B;
    e.scalp = scalp;
    e.scalpHeld = heldScalp(c);
    e.inputs = std::move(inputs);
    record.layout = e.inputs->entries;
    return true;
}

}  // namespace quorvane::gpu

// Jiggle stage inputs: the scalp motion the node kept, turned into motion of
// the triangles under the roots at the spring the stage's constants hold.

#include <cstring>

#include "look_inputs_entries.h"
#include "look_inputs_sections.h"
#include "quorvane/graph/graph.h"
#include "quorvane/graph/graph_document.h"
#include "quorvane/motion/jiggle_motion.h"
#include "quorvane/look/look_inputs.h"
#include "quorvane/look/look_node_role.h"
#include "quorvane/ops/motion_operators.h"
#include "quorvane/graph/param.h"
#include "quorvane/scalp/scalp_mesh.h"
#include "quorvane/look/stage_maps.h"
#include "quorvane/foundation/strand_set.h"

namespace quorvane::gpu {
namespace {

// Joins two neighbouring 32-bit constants into one double, the low half at k and the high half at
// k + 1, so k + 1 must still lie inside the constants. Words 0 and 0x3FF00000 give 1.0. The bits
// go through memcpy because reading an integer through a double pointer is undefined.
double doubleWord(const Stage& stage, int k) {
    const uint64_t bits = uint64_t(stage.constants[k]) | (uint64_t(stage.constants[k + 1]) << 32);
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

}  // namespace

bool readJiggleInputs(ReadContext& c, std::size_t i, StageInputs& record) {
    const uint32_t node = c.chain.stages[i].node;
    const std::string name = c.doc.nodeName(node);
    const Stage* constants = c.constants(i);
    if (!constants) return c.fail(name + ": its params were read for another chain");
    const std::shared_ptr<const StrandSet> S = cachedInputStrands(c.graph, node, 0);
    JiggleMotionInputs kept;
    if (!S || !jiggleCachedInputs(c.graph.operatorOf(node), cachedStrands(c.graph, node), kept) || !kept.scalp ||
        !kept.history)
        return c.fail(name + " keeps no scalp motion for its result");
    const double frequency = doubleWord(*constants, 16);
    const double damping = doubleWord(*constants, 18);
    const int32_t frames = constants->intWord(4);

    SectionEntries::Jiggle& e = c.entries.sections.jiggles[node];
    // Written as a negated run of equalities, so a NaN frequency or damping matches nothing and
    // forces a rebuild.
    if (!(e.inputs && e.strands == S && e.scalp == kept.scalp && e.history == kept.history && e.time == kept.frame &&
          e.frequency == frequency && e.damping == damping && e.frames == frames)) {
        ParamSet params = nodeParams(c.graph, node);
        // The rest comes from the node's own params, but these three are replaced by the stage's
        // constants, the same values the entry is matched on, so the motion follows the spring the
        // stage runs with.
        params.set("frequency", ParamValue{frequency});
        params.set("damping", ParamValue{damping});
        params.set("history", ParamValue{int64_t(frames)});
        const std::size_t triangles = kept.scalp->triangles.size();
        // One byte per scalp triangle, so strands sharing a face mark it once. Faces below zero or
        // past the last triangle are skipped, as they would write outside the mask: with 100
        // triangles, 0 to 99 count.
        std::vector<uint8_t> mask(triangles, 0);
        for (const StrandRoot& root : S->roots())
            if (root.face >= 0 && static_cast<std::size_t>(root.face) < triangles) mask[root.face] = 1;
        JiggleScalpMotion motion;
        jiggleScalpMotion(params, kept, mask, motion);
        e.inputs = jiggleInputs(*S, *kept.scalp, motion);
        e.strands = S;
        e.scalp = kept.scalp;
        e.history = kept.history;
        e.time = kept.frame;
        e.frequency = frequency;
        e.damping = damping;
        e.frames = frames;
        ++c.entries.sections.jiggleBuilds;
    }
    record.jiggle = e.inputs;
    return true;
}

}  // namespace quorvane::gpu

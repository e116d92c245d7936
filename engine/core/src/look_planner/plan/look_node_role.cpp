/*
 * Decides how each node of a hair graph takes part in a GPU run: handed through, run as a stage,
 * taken as the source where a walk ends, or refused. The verdict rests on stored params, on links
 * and on the strand sets cached by the last evaluation, so it can change after a re-evaluation
 * with no param touched. The upstream walk asks for a verdict at each node, then follows the first
 * input, or the chosen one at a Switch. Node id 0 stands for "no node" throughout. The deviation
 * helpers further down compare point sets and treat NaN and infinity as values that can agree or
 * differ.
 */
#include "quorvane/look/look_node_role.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "quorvane/look/gpu_node_types.h"
#include "quorvane/graph/graph.h"
#include "quorvane/guides/guide.h"
#include "quorvane/graph/graph_document.h"
#include "quorvane/graph/node_value.h"
#include "quorvane/graph/operator.h"
#include "quorvane/scalp/scalp_mesh.h"
#include "quorvane/foundation/strand_set.h"

namespace quorvane {
namespace {

constexpr std::size_t kMaxWalk = 256;

// The reference points at one string per thread, which the next call on that thread overwrites.
// Compare or copy the result before calling again; two results held side by side would read the
// same.
const std::string& typeOf(const Graph& graph, uint32_t id) {
    static thread_local std::string name;
    name = graph.operatorOf(id).typeName();
    return name;
}

bool inactive(const Graph& graph, uint32_t id) {
    return graph.bypassed(id) || graph.evaluationMode(id) == Evaluation::RenderOnly;
}

// The returned pointer shares ownership of the set, so it outlives the local value it was taken
// from.
std::shared_ptr<const StrandSet> strandsAt(const Graph& graph, uint32_t id, std::size_t output) {
    const NodeValue value = graph.cachedOutput(id, output);
    return strandsFromValue(&value);
}

// Compares identity, not contents: an equal copy counts as different. A missing set matches
// nothing, not even another missing one, so a node without cached results is not taken for one
// that handed its input on.
bool sameSet(const std::shared_ptr<const StrandSet>& a, const std::shared_ptr<const StrandSet>& b) {
    return a && b && a.get() == b.get();
}

// The slot of a param input: param inputs come after the operator's own.
bool paramInputSlot(const Graph& graph, uint32_t id, const std::string& param, std::size_t& slot) {
    const std::vector<std::string>& names = graph.paramInputs(id);
    const auto it = std::find(names.begin(), names.end(), param);
    if (it == names.end()) return false;
    // An operator with one input of its own and param inputs {"size", "affect"} has "affect" at
    // slot 1 + 1 = 2.
    slot = graph.operatorOf(id).inputs().size() + static_cast<std::size_t>(it - names.begin());
    return true;
}

bool paramInputConnected(const Graph& graph, uint32_t id, const std::string& param) {
    std::size_t slot = 0;
    return paramInputSlot(graph, id, param, slot) && graph.inputSource(id, slot);
}

// A selection the GPU can read: no field at its input, and no map other than
// a texture or colour-set map.
bool selectionReadable(const Graph& graph, uint32_t id, const std::string& param) {
    const ParamSet& params = graph.operatorOf(id).params();
    if (params.findShared(param) || paramInputConnected(graph, id, param)) return false;
    const MapRef* map = params.find<MapRef>(param);
    return !map || map->source == MapRef::Source::Texture || map->source == MapRef::Source::ColorSet;
}

bool gpuSelectionReadable(const Graph& graph, uint32_t id, const std::string& type) {
    if (type == "Cull") return selectionReadable(graph, id, "keep");
    // A Split in another mode does not depend on its "select" map, so an unreadable one there must
    // not stop it from being a stage.
    if (type == "Split" && graph.operatorOf(id).params().getText("mode", "") == "map")
        return selectionReadable(graph, id, "select");
    return true;
}

// Affect mode as stored: a node without a stored "affect" applies fully.
AffectMode storedAffectMode(const Operator& op) {
    if (!op.params().has("affect")) return AffectMode::Full;
    return op.affectMode();
}

}  // namespace

// Gives 0 for anything but an active Switch, so a walk can call it on every node and follow input
// 0 by default. A negative index also becomes 0; there is no upper clamp, and an index past the
// inputs is left to the link lookup.
std::size_t switchIndex(const Graph& graph, uint32_t id) {
    if (typeOf(graph, id) != "Switch" || inactive(graph, id)) return 0;
    const int64_t index = graph.operatorOf(id).params().getInt("index", 0);
    return index < 0 ? 0 : static_cast<std::size_t>(index);
}

uint32_t upstreamNode(const Graph& graph, uint32_t id, std::size_t input) {
    uint32_t source = 0;
    uint64_t output = 0;
    if (!graph.inputSource(id, input, &source, &output) || source == 0) return 0;
    if (output == 0) return source;
    // Links from a later output are followed only out of a Split. For other types the caller sees
    // 0, the same as for an unconnected input.
    return typeOf(graph, source) == "Split" ? source : 0;
}

std::shared_ptr<const StrandSet> cachedStrands(const Graph& graph, uint32_t id) { return strandsAt(graph, id, 0); }

// Reads the exact output the link comes from, whatever the source's type, where upstreamNode drops
// the output number.
std::shared_ptr<const StrandSet> cachedInputStrands(const Graph& graph, uint32_t id, std::size_t input) {
    uint32_t source = 0;
    uint64_t output = 0;
    if (!graph.inputSource(id, input, &source, &output) || source == 0) return nullptr;
    return strandsAt(graph, source, static_cast<std::size_t>(output));
}

bool outputIsInput(const Graph& graph, uint32_t id) {
    const uint32_t up = upstreamNode(graph, id, 0);
    return up != 0 && sameSet(cachedStrands(graph, id), cachedStrands(graph, up));
}

bool isDryWet(const Graph& graph, uint32_t id) {
    if (typeOf(graph, id) != "Wet") return false;
    const double wetness = graph.operatorOf(id).params().getNumber("wetness", 0.0);
    // Written as a negation so that NaN counts as dry along with zero and negative values;
    // "wetness <= 0.0" would let NaN through.
    return !(wetness > 0.0);
}

// Only total point counts are compared, and a missing set on either side gives false: before an
// evaluation nothing is known to have been added.
bool curlAddsPoints(const Graph& graph, uint32_t id) {
    const std::shared_ptr<const StrandSet> out = cachedStrands(graph, id);
    const uint32_t up = upstreamNode(graph, id, 0);
    const std::shared_ptr<const StrandSet> in = up ? cachedStrands(graph, up) : nullptr;
    return out && in && out->pointCount() != in->pointCount();
}

// Mask bits follow positions in the returned list, not input numbers. With an empty mesh at input
// 1 and a real one at input 2, the list holds one mesh and the mask is 1; with real meshes at
// both, the mask is 2.
std::vector<std::shared_ptr<const ScalpMesh>> colliderMeshes(const Graph& graph, uint32_t id, uint32_t* mask) {
    std::vector<std::shared_ptr<const ScalpMesh>> meshes;
    if (mask) *mask = 0;
    for (std::size_t input = 1; input <= 2; ++input) {
        uint32_t source = 0;
        uint64_t output = 0;
        if (!graph.inputSource(id, input, &source, &output) || source == 0) continue;
        const NodeValue value = graph.cachedOutput(source, static_cast<std::size_t>(output));
        std::shared_ptr<const ScalpMesh> mesh = scalpFromValue(&value);
        if (!mesh || mesh->triangles.empty()) continue;
        // Must come before the push, while the size is still the index this mesh is about to get.
        if (mask && input == 2) *mask |= 1u << meshes.size();
        meshes.push_back(std::move(mesh));
    }
    return meshes;
}

bool collidersDeformed(const Graph& graph, uint32_t id) {
    for (const auto& mesh : colliderMeshes(graph, id)) {
        // A mesh without rest points has nothing to differ from and counts as undeformed.
        // Otherwise the comparison is exact, so the smallest shift of one point is enough.
        if (mesh->restPoints.empty()) continue;
        if (mesh->restPoints.size() != mesh->points.size()) return true;
        for (std::size_t i = 0; i < mesh->points.size(); ++i) {
            const Vec3f& a = mesh->restPoints[i];
            const Vec3f& b = mesh->points[i];
            if (a.x != b.x || a.y != b.y || a.z != b.z) return true;
        }
    }
    return false;
}

bool isEvenMode(const Graph& graph, uint32_t id) {
    return graph.operatorOf(id).params().getText("mode", "") == "even";
}

// The pointers lead into the given set: they hold only while it lives and its guide list is not
// changed.
std::vector<const Guide*> usableGuides(const GuideSet& guides) {
    std::vector<const Guide*> out;
    for (const Guide& guide : guides.guides)
        if (guide.points.size() >= 2) out.push_back(&guide);
    return out;
}

double valueGap(float a, float b) {
    // NaN would drop out of every comparison that takes the largest.
    if (std::isfinite(a) && std::isfinite(b)) return double(a) - double(b);
    // Two NaNs, or two infinities of one sign, agree. Subtracting them would give NaN instead of
    // 0.
    if ((std::isnan(a) && std::isnan(b)) || a == b) return 0.0;
    return std::numeric_limits<double>::infinity();
}

PointDeviation pointDeviation(const std::vector<Vec3f>& a, const std::vector<Vec3f>& b) {
    PointDeviation out;
    if (a.size() != b.size()) {
        // Lists of different length cannot be paired, so only the largest deviation is set; count
        // and mean keep their defaults.
        out.largest = std::numeric_limits<double>::infinity();
        return out;
    }
    double sum = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const float dx = static_cast<float>(valueGap(a[i].x, b[i].x));
        const float dy = static_cast<float>(valueGap(a[i].y, b[i].y));
        const float dz = static_cast<float>(valueGap(a[i].z, b[i].z));
        // The gaps are 0, finite or +infinity but not NaN, so neither is the distance, and
        // std::max below cannot lose a bad point. A gap of (3, 4, 0) gives 5.
        const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
        out.largest = std::max(out.largest, static_cast<double>(d));
        sum += d;
    }
    out.count = a.size();
    out.mean = a.empty() ? 0.0 : sum / static_cast<double>(a.size());
    return out;
}

bool affectPlugged(const Graph& graph, uint32_t id) { return paramInputConnected(graph, id, "affect"); }

bool guardsByLength(const Graph& graph, uint32_t id) {
    const ParamSet& params = graph.operatorOf(id).params();
    // A missing "guards" reads as 0 and so counts as below 1.
    return params.getText("guardsBy", "") == "longest" && params.getNumber("guards", 0.0) < 1.0;
}

std::vector<uint32_t> upstreamRun(const GraphDocument& doc, uint32_t start) {
    std::vector<uint32_t> run;
    uint32_t node = start;
    // The cap also ends the walk if links ever lead round in a circle.
    while (node != 0 && run.size() < kMaxWalk) {
        // Added before it is judged, so the node that stops the walk is the last one in the run.
        run.push_back(node);
        int32_t kind = -1;
        std::string why;
        const LookNodeRole role = classifyLookNode(doc, node, kind, why);
        if (role == LookNodeRole::Source || role == LookNodeRole::Refuse) break;
        if (role == LookNodeRole::Stage && kind == 11) break;
        node = upstreamNode(doc.graph, node, switchIndex(doc.graph, node));
    }
    return run;
}

// The order of the checks is part of the result, since the first match wins. The kind is written
// only for a stage, and the reason only where a rule below has one to give; otherwise the caller's
// values stay as they were, so start both from a known state.
LookNodeRole classifyLookNode(const GraphDocument& doc, uint32_t id, int32_t& kind, std::string& why,
                              std::size_t outputIndex) {
    const Graph& graph = doc.graph;
    const Operator& op = graph.operatorOf(id);
    const std::string type = op.typeName();
    const ParamSet& params = op.params();

    if (type == "RestoreLength" && params.getText("mode", "") != "even" && !graph.inputSource(id, 1))
        return LookNodeRole::Pass;
    // Has to come before the pass-through check, which would accept a Bands node. It also comes
    // before the affect check, so such a node refuses even with its affect off.
    if (type == "Bands" && !inactive(graph, id) && guardsByLength(graph, id)) {
        why = doc.nodeName(id) + " picks its guard hairs by length (the CPU's)";
        return LookNodeRole::Refuse;
    }
    if (type == "Output") return LookNodeRole::Pass;
    // With something plugged into "affect" the stored amount does not settle the matter, so an Off
    // node with a plug goes on to the checks below.
    if (inactive(graph, id) || (storedAffectMode(op) == AffectMode::Off && !affectPlugged(graph, id)))
        return LookNodeRole::Pass;
    if (type == "Switch") return LookNodeRole::Pass;
    if (type == "Resample" && params.getText("mode", "") == "even") return LookNodeRole::Pass;
    if (gpuPassesThrough(type)) return LookNodeRole::Pass;
    if (type == "Subdivide" &&
        (params.getInt("viewportLevels", 0) == 0 || sameSet(cachedStrands(graph, id), cachedInputStrands(graph, id, 0))))
        return LookNodeRole::Pass;
    if ((type == "Jiggle" || type == "MeshCut") && sameSet(cachedStrands(graph, id), cachedInputStrands(graph, id, 0)))
        return LookNodeRole::Pass;
    if (isDryWet(graph, id)) return LookNodeRole::Pass;
    if (type == "Merge") {
        // Comes before the blend test: if the last evaluation returned the first input itself, the
        // blend settings made no difference.
        if (sameSet(cachedStrands(graph, id), cachedInputStrands(graph, id, 0))) return LookNodeRole::Pass;
        if (params.getNumber("blend", 0.0) > 0.0 && params.getNumber("strength", 0.0) > 0.0)
            return LookNodeRole::Source;
    } else if (type == "Cull" || type == "Split" || type == "Mirror") {
        // Judged for the output asked about, because a Split may hand its input on at one output
        // and a different set at another.
        if (sameSet(strandsAt(graph, id, outputIndex), cachedInputStrands(graph, id, 0))) return LookNodeRole::Pass;
        if (!gpuSelectionReadable(graph, id, type)) return LookNodeRole::Source;
    }

    const std::optional<int32_t> stageKind = gpuStageKind(type);
    if (!stageKind) return LookNodeRole::Source;
    const int32_t k = *stageKind;
    // This kind needs something linked at input 1; without it the node becomes a source.
    if (k == 0 && upstreamNode(graph, id, 1) == 0) return LookNodeRole::Source;
    if (k == 9 && collidersDeformed(graph, id)) return LookNodeRole::Source;
    if (k == 4 && curlAddsPoints(graph, id)) {
        // The GPU's Curl keeps each strand's points; the walk stops here, and
        // a chain that ends here says why.
        why = doc.nodeName(id) + " adds points for its tolerance (the GPU keeps each strand's point count)";
        return LookNodeRole::Source;
    }
    kind = k;
    return LookNodeRole::Stage;
}

}  // namespace quorvane

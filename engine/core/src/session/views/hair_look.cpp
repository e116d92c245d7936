// The hair shader's look, gathered from the params of the nodes feeding the
// output without evaluating anything.

#include <quorvane/graph/graph_document.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/foundation/hair_color.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/param_json.h>

#include "color_nodes.h"

#include <quorvane/platform/json.h>

#include <set>

namespace quorvane {
namespace {

// Calls visit for each node the active upstream walk from the output meets. The callback cannot
// end the walk, because true is returned for it; code that wants to stop early uses
// forEachActiveUpstream directly, as activeNode does. A graph whose output is not a node gives no
// calls.
template <typename Visit>
void visitFromOutput(const GraphDocument& graph, Visit visit) {
    if (!graph.graph.hasNode(graph.output)) return;
    graph.graph.forEachActiveUpstream(graph.output, [&](const std::string& path, const Operator& op) {
        visit(path, op);
        return true;
    });
}

// Returns a set so that colorBlendNodes can compare the two sides of a Blend by content, whatever
// order the walk met the nodes in.
std::set<std::string> colorNodesFrom(const GraphDocument& graph, uint32_t source) {
    std::set<std::string> paths;
    graph.graph.forEachActiveUpstream(source, [&](const std::string& path, const Operator& op) {
        if (isColorNodeType(op.typeName())) paths.insert(path);
        return true;
    });
    return paths;
}

// A mapped highlight param keeps the default look: the shader cannot read a map.
float unmappedNumber(const ParamSet& params, const std::string& name, float fallback) {
    if (params.find<MapRef>(name)) return fallback;
    return params.getFloat(name, fallback);
}

nlohmann::json paramsJson(const Operator& op) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [name, value] : op.params().values()) object[name] = paramValueJson(value);
    return object;
}

nlohmann::json vecJson(const Vec3f& v) {
    return nlohmann::json::array({static_cast<double>(v.x), static_cast<double>(v.y), static_cast<double>(v.z)});
}

}  // namespace

// The one list of colour types. The colour nodes in the stats, those in the look's JSON and the
// comparison of Blend sides all go through it, so a type added here changes all three.
bool isColorNodeType(const std::string& type) {
    return type == "HairColor" || type == "Bands" || type == "FeatherColor";
}

// Returns the first node of the type that the walk meets, or null. The path is written only on a
// match and may be null if the caller does not need it. The pointer refers to an operator held by
// the graph, so it must not be kept longer than that.
const Operator* activeNode(const GraphDocument& graph, const std::string& type, std::string* path) {
    const Operator* found = nullptr;
    if (!graph.graph.hasNode(graph.output)) return nullptr;
    graph.graph.forEachActiveUpstream(graph.output, [&](const std::string& at, const Operator& op) {
        if (op.typeName() != type) return true;
        found = &op;
        if (path) *path = at;
        return false;
    });
    return found;
}

std::vector<std::string> colorBlendNodes(const GraphDocument& graph) {
    std::vector<std::string> blends;
    visitFromOutput(graph, [&](const std::string& path, const Operator& op) {
        // A Blend without an "include" param reads as "" and stays a candidate; only the value
        // "shape" rules it out here.
        if (op.typeName() == "Blend" && op.params().getText("include", "") != "shape") blends.push_back(path);
    });
    std::vector<std::string> kept;
    for (const std::string& path : blends) {
        const auto named = graph.names.find(path);
        // The inputs are looked up by node id, so a path with no entry in names cannot be checked
        // and is left out.
        if (named == graph.names.end()) continue;
        std::set<std::string> sides[2];
        for (std::size_t slot : {std::size_t(1), std::size_t(0)}) {
            uint32_t source = 0;
            if (graph.graph.inputSource(named->second, slot, &source)) sides[slot] = colorNodesFrom(graph, source);
        }
        // A Blend matters for colour only when its inputs are fed by different colour nodes.
        // {"tint"} against {"tint", "bands"} is kept, {"tint"} on both sides is not. An
        // unconnected slot leaves its set empty, so colour on one side alone is enough.
        if (sides[0] != sides[1]) kept.push_back(path);
    }
    return kept;
}

// Without a graph the default look is returned. Otherwise one walk collects the flags, which are
// only ever switched on, so several nodes can each add their part in any order.
HairLook GroomSession::hairLook() const {
    HairLook look;
    if (!evaluationGraph_) return look;
    const GraphDocument& graph = *evaluationGraph_;
    if (const Operator* color = activeNode(graph, "HairColor", &look.node)) {
        // A HairColor without a "mode" param counts as melanin. In other modes the dye keeps its
        // default, though look.node still names the node.
        if (color->params().getText("mode", "melanin") == "melanin")
            look.dye = color->params().getVec3("dye", Vec3f(0.0f, 0.0f, 0.0f));
    }
    bool highlightRead = false;
    visitFromOutput(graph, [&](const std::string&, const Operator& op) {
        const std::string type = op.typeName();
        const ParamSet& params = op.params();
        if (type == "HairColor") {
            look.colorsByRgb = true;
            // Only the first HairColor met sets the highlight values; later ones just confirm
            // colorsByRgb. This return leaves the callback, not the walk, so the remaining nodes
            // are still seen.
            if (highlightRead) return;
            highlightRead = true;
            look.specular = unmappedNumber(params, "specular", 0.3f);
            look.roughness = unmappedNumber(params, "roughness", 0.5f);
            look.specularRandom = unmappedNumber(params, "specularRandom", 0.0f);
            look.roughnessRandom = unmappedNumber(params, "roughnessRandom", 0.0f);
            look.tilt = unmappedNumber(params, "tilt", 3.0f);
        } else if (type == "FeatherColor") {
            look.colorsByRgb = true;
            // A mapped iridescence counts as on without its values being read; a plain number must
            // be above 0. The first FeatherColor that is on supplies colour and shift: after one
            // at 0.0, the next at 0.4 is the one used.
            const bool on = params.has("iridescence") &&
                            (params.find<MapRef>("iridescence") || params.getNumber("iridescence", 0.0) > 0.0);
            if (!look.iridescent && on) {
                look.iridescent = true;
                look.iridescenceColor = params.getVec3("iridescenceColor", Vec3f(0.0f, 0.0f, 0.0f));
                look.iridescenceShift = params.getFloat("iridescenceShift", 0.0);
            }
        } else if (type == "Bands") {
            look.colorsByRgb = true;
        } else if (type == "Wet") {
            look.wet = true;
        } else if (type == "Attribute") {
            if (params.getText("name", "") == "wetness") look.wet = true;
        } else if (type == "Simulate") {
            if (params.getBool("water", false) || params.getNumber("rain", 0.0) > 0.0) look.wet = true;
        }
    });
    look.colorBlends = !colorBlendNodes(graph).empty();
    return look;
}

std::string GroomSession::hairLookJson() const {
    const HairLook look = hairLook();
    const RenderLobes lobes = renderShadingOf(look);
    nlohmann::json hairColorParams;
    nlohmann::json renderDataParams;
    nlohmann::json colorNodes = nlohmann::json::array();
    if (evaluationGraph_) {
        visitFromOutput(*evaluationGraph_, [&](const std::string& path, const Operator& op) {
            const std::string type = op.typeName();
            // The null test keeps the first node of each type. paramsJson returns an object even
            // for a node without params, so {} also ends the search, and null in the output means
            // that no such node feeds it.
            if (type == "HairColor" && hairColorParams.is_null()) hairColorParams = paramsJson(op);
            if (type == "RenderData" && renderDataParams.is_null()) renderDataParams = paramsJson(op);
            if (isColorNodeType(type))
                colorNodes.push_back(nlohmann::json{{"params", paramsJson(op)}, {"path", path}, {"type", type}});
        });
    }
    // Widening to double shows the float's exact value, so 0.3f appears in the text as
    // 0.30000001192092896.
    const auto number = [](float v) { return static_cast<double>(v); };
    nlohmann::json out = nlohmann::json::object();
    out["colorBlends"] = look.colorBlends;
    out["colorNodes"] = std::move(colorNodes);
    out["colorsByRgb"] = look.colorsByRgb;
    out["dye"] = vecJson(look.dye);
    out["hairColorParams"] = std::move(hairColorParams);
    out["iridescenceColor"] = vecJson(look.iridescenceColor);
    out["iridescenceShift"] = number(look.iridescenceShift);
    out["iridescent"] = look.iridescent;
    out["lobes"] = nlohmann::json{{"azimuthalRoughness", number(lobes.azimuthalRoughness)},
                                  {"ior", number(lobes.ior)},
                                  {"roughness", number(lobes.roughness)},
                                  {"shift", number(lobes.shift)},
                                  {"specularTint", number(lobes.specularTint)}};
    out["node"] = look.node;
    out["renderDataParams"] = std::move(renderDataParams);
    out["roughness"] = number(look.roughness);
    out["roughnessRandom"] = number(look.roughnessRandom);
    out["specular"] = number(look.specular);
    out["specularRandom"] = number(look.specularRandom);
    out["tilt"] = number(look.tilt);
    out["wet"] = look.wet;
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}

}  // namespace quorvane

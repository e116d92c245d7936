/*
 * Turns a quality tier name into card settings, and works out whether a node of a JSON graph cards
 * hair, feathers or both. Two fixed tables hold the tiers, and cardPresetParams reads both to
 * derive a card limit from a triangle budget. The graph half parses the text, finds a node by name
 * and walks its Strands and Curves inputs upstream; a branch stops at a node that grows feathers
 * or at one with no such input. cardNodeKind looks at the node's feather mode first and walks only
 * when that does not decide.
 */
#include <quorvane/cardmaps/card_lod.h>
#include <quorvane/foundation/built_once.h>
#include <quorvane/graph/definitions.h>
#include <quorvane/graph/operator_registry.h>

#include "foundation/text/json_nesting.h"
#include <quorvane/platform/json_parse.h>

#include <quorvane/platform/json.h>

#include <algorithm>
#include <limits>
#include <set>
#include <stdexcept>

namespace quorvane {

using nlohmann::json;

// Rows fill the struct by position: name, triangles, cardsPerClump, layers, flyawayCards, ruffle,
// segments, widthSegments, curvature, variations, atlasSize, widthScale. Swapping two neighbours
// of the same type would still compile and quietly change the presets.
std::shared_ptr<const std::vector<CardLodPreset>> cardLodPresets() {
    static BuiltOnce<const std::shared_ptr<const std::vector<CardLodPreset>>> table;
    return table.get([] {
        return std::make_shared<const std::vector<CardLodPreset>>(std::vector<CardLodPreset>{
            {"hero", 50000, 6, 2, 200, 0.3, 10, 3, 0.35, 32, 4096, 1.0},
            {"mid", 15000, 2, 1, 0, 0.3, 8, 2, 0.3, 16, 2048, 1.0},
            {"low", 4000, 1, 1, 0, 0.0, 5, 1, 0.0, 8, 1024, 1.0},
        });
    });
}

// The order is name, triangles, featherSegments, featherSpine, featherMinLength, variations,
// atlasSize. The tier names must match those of cardLodPresets, because cardPresetParams checks a
// name against that table and then reads this one without a check.
std::shared_ptr<const std::vector<FeatherCardLodPreset>> featherCardLodPresets() {
    static BuiltOnce<const std::shared_ptr<const std::vector<FeatherCardLodPreset>>> table;
    return table.get([] {
        return std::make_shared<const std::vector<FeatherCardLodPreset>>(std::vector<FeatherCardLodPreset>{
            {"hero", 30000, 6, true, 0.0, 24, 4096},
            {"mid", 8000, 3, true, 0.15, 12, 2048},
            {"low", 2000, 1, true, 0.35, 6, 1024},
        });
    });
}

// The match is exact and case-sensitive, so "Hero" finds nothing. The row is returned as a copy.
std::optional<CardLodPreset> findCardLodPreset(const std::string& name) {
    for (const CardLodPreset& p : *cardLodPresets())
        if (p.name == name) return p;
    return std::nullopt;
}

std::optional<FeatherCardLodPreset> findFeatherCardLodPreset(const std::string& name) {
    for (const FeatherCardLodPreset& p : *featherCardLodPresets())
        if (p.name == name) return p;
    return std::nullopt;
}

// A segment costs four triangles with a spine and two without, so 5 segments give 20 or 10. Zero
// segments are accepted and give 0.
int32_t featherCardTriangles(int32_t segments, bool spine) {
    const int32_t perSegment = spine ? 4 : 2;
    if (segments < 0) throw std::invalid_argument("segments must be 0 or more, not " + std::to_string(segments));
    // Dividing the limit finds an overflow without causing one. With a spine the largest count let
    // through is 536870911, which makes 2147483644 triangles.
    if (segments > std::numeric_limits<int32_t>::max() / perSegment)
        throw std::invalid_argument("segments " + std::to_string(segments) +
                                    " make more triangles than a 32-bit integer holds");
    return segments * perSegment;
}

// Returns the settings in a fixed order with maxCards last. For "both", a caller's triangle budget
// replaces the hair budget only, and the feathers keep their preset's budget.
std::vector<std::pair<std::string, ParamValue>> cardPresetParams(const std::string& lod, const std::string& kind,
                                                                 std::optional<int32_t> triangles) {
    const std::optional<CardLodPreset> hair = findCardLodPreset(lod);
    // The tier is checked before the kind, so when both are wrong the error names the tier.
    if (!hair) throw std::invalid_argument("lod must be one of hero, low, mid, not '" + lod + "'");
    const FeatherCardLodPreset feather = *findFeatherCardLodPreset(lod);
    if (kind != "hair" && kind != "feathers" && kind != "both")
        throw std::invalid_argument("a Cards node cards hair, feathers or both, not '" + kind + "'");
    // A hair card is a grid of quads with two triangles each: hero has 10 * 3 * 2 = 60.
    const int64_t perHair = static_cast<int64_t>(hair->segments) * hair->widthSegments * 2;
    const int64_t perFeather = (feather.featherSpine ? 4 : 2) * static_cast<int64_t>(feather.featherSegments);
    // Rounds down but gives at least one card, so a budget below the cost of one card, or a
    // negative one, still yields 1. The test on per keeps a preset with no segments from dividing
    // by zero.
    auto count = [](int64_t budget, int64_t per) { return std::max<int64_t>(1, per > 0 ? budget / per : 1); };
    int64_t feathers = count(feather.triangles, perFeather);
    std::vector<std::pair<std::string, ParamValue>> out;
    // Widens to int64_t so that the value is stored as the integer kind of ParamValue.
    auto integer = [](int32_t v) { return ParamValue(static_cast<int64_t>(v)); };
    if (kind == "feathers") {
        if (triangles) feathers = count(*triangles, perFeather);
        out = {{"featherSegments", integer(feather.featherSegments)},
               {"featherSpine", ParamValue(feather.featherSpine)},
               {"featherMinLength", ParamValue(feather.featherMinLength)},
               {"variations", integer(feather.variations)},
               {"atlasSize", integer(feather.atlasSize)},
               {"maxCards", ParamValue(feathers)}};
        return out;
    }
    // Hero without a budget gives 50000 / 60 = 833 cards.
    const int64_t hairCards = count(triangles ? *triangles : hair->triangles, perHair);
    out = {{"widthScale", ParamValue(hair->widthScale)},
           {"cardsPerClump", integer(hair->cardsPerClump)},
           {"layers", integer(hair->layers)},
           {"flyawayCards", integer(hair->flyawayCards)},
           {"ruffle", ParamValue(hair->ruffle)},
           {"segments", integer(hair->segments)},
           {"widthSegments", integer(hair->widthSegments)},
           {"curvature", ParamValue(hair->curvature)},
           {"variations", integer(hair->variations)},
           {"atlasSize", integer(hair->atlasSize)}};
    int64_t cards = hairCards;
    // Both kinds share the hair preset's variations and atlasSize, so just the three feather shape
    // settings are added. The limit is the sum of two separate counts: mid with a budget of 3200
    // gives 3200 / 32 + 8000 / 12 = 100 + 666 = 766.
    if (kind == "both") {
        out.push_back({"featherSegments", integer(feather.featherSegments)});
        out.push_back({"featherSpine", ParamValue(feather.featherSpine)});
        out.push_back({"featherMinLength", ParamValue(feather.featherMinLength)});
        cards += feathers;
    }
    out.push_back({"maxCards", ParamValue(cards)});
    return out;
}

// ---- what a Cards node cards ---------------------------------------------

namespace {

json parseGraphObject(const std::string& text) {
    // A hostile nesting is refused before the parser recurses into it.
    if (!detail::jsonNestsWithin(text)) throw std::invalid_argument("the graph is not a JSON object");
    json graph = quorvane::platform::parseJsonC<json>(text, nullptr, false, false);
    // Text that does not parse and valid JSON of another type, such as an array, end in the same
    // message.
    if (graph.is_discarded() || !graph.is_object()) throw std::invalid_argument("the graph is not a JSON object");
    return graph;
}

// Returns a pointer into graph, so the graph must outlive it and stay unchanged. The first of
// several nodes with one name wins, and a node without a string name counts as named "".
const json* findGraphNode(const json& graph, const std::string& name) {
    const auto nodes = graph.find("nodes");
    if (nodes == graph.end() || !nodes->is_array()) return nullptr;
    for (const json& node : *nodes) {
        if (!node.is_object()) continue;
        const auto found = node.find("name");
        const std::string text = found != node.end() && found->is_string() ? found->get<std::string>() : "";
        if (text == name) return &node;
    }
    return nullptr;
}

std::string textMember(const json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Gives the type name of one input port, or "" when the node type or port is unknown. The walk
// follows a link only for "Strands" and "Curves", so "" means the link is ignored.
std::string inputPortType(const json& node, const std::string& input) {
    try {
        const std::string type = node.value("type", std::string());
        if (type == "Compound") {
            const json params = node.value("params", json::object());
            const json definition = params.value("definition", json());
            // A definition may be stored as JSON text or as an object. The object is dumped back
            // to text, since definitionInputs takes text.
            const std::string text = definition.is_string() ? definition.get<std::string>() : definition.dump();
            for (const PortSpec& port : definitionInputs(text))
                if (port.name == input) return portTypeName(port.type);
            return std::string();
        }
        const OperatorRegistry& registry = OperatorRegistry::builtin();
        if (!registry.contains(type)) return std::string();
        for (const PortSpec& port : registry.create(type)->inputs())
            if (port.name == input) return portTypeName(port.type);
    } catch (const std::exception&) {
    }
    return std::string();
}

// Searches a compound's inner graph, and the compounds nested in it, for a Propagate node. A
// definition stored as text is not an object and so gives false.
bool definitionHasPropagate(const json& definition, int depth) {
    if (!definition.is_object()) return false;
    const auto graph = definition.find("graph");
    if (graph == definition.end() || !graph->is_object()) return false;
    const auto nodes = graph->find("nodes");
    if (nodes == graph->end() || !nodes->is_array()) return false;
    for (const json& node : *nodes) {
        if (!node.is_object()) continue;
        const std::string type = textMember(node, "type");
        if (type == "Propagate") return true;
        // The outermost definition has depth 0, so definitions down to depth 16 are searched and
        // deeper ones are not. This bounds the recursion.
        if (type == "Compound" && depth < 16) {
            const auto params = node.find("params");
            if (params != node.end() && params->is_object() &&
                definitionHasPropagate(params->value("definition", json()), depth + 1))
                return true;
        }
    }
    return false;
}

bool growsFeathers(const json& node) {
    const std::string type = textMember(node, "type");
    if (type == "Propagate") return true;
    if (type != "Compound") return false;
    const auto params = node.find("params");
    return params != node.end() && params->is_object() &&
           definitionHasPropagate(params->value("definition", json()), 0);
}

// Returns {feathers, hair} for what reaches start through strand links. The start node is tested
// as well, so a start that grows feathers gives {true, false} at once.
std::pair<bool, bool> walkUpstream(const json& graph, const std::string& start) {
    bool feathers = false, hair = false;
    std::vector<std::string> stack{start};
    std::set<std::string> visited;
    const json connections = graph.value("connections", json::array());
    while (!stack.empty()) {
        const std::string name = stack.back();
        stack.pop_back();
        // A name is handled once, which ends cycles and keeps shared upstream nodes from being
        // walked again.
        if (!visited.insert(name).second) continue;
        const json* node = findGraphNode(graph, name);
        if (!node) continue;
        if (growsFeathers(*node)) {
            feathers = true;
            // The walk does not go past a node that grows feathers, so the hair feeding it is not
            // counted as hair.
            continue;
        }
        std::vector<std::string> from;
        for (const json& connection : connections) {
            if (connection.value("to", std::string()) != name) continue;
            const std::string port = inputPortType(*node, connection.value("input", std::string()));
            if (port == "Strands" || port == "Curves") from.push_back(connection.value("from", std::string()));
        }
        // A node with no strand links coming in is a source of hair. The start is left out,
        // because having no inputs there means that nothing reaches it.
        if (from.empty() && name != start) hair = true;
        stack.insert(stack.end(), from.begin(), from.end());
    }
    return {feathers, hair};
}

}  // namespace

std::pair<bool, bool> strandsReaching(const std::string& graphJson, const std::string& node) {
    const json graph = parseGraphObject(graphJson);
    if (!findGraphNode(graph, node)) throw std::invalid_argument("the graph has no node '" + node + "'");
    return walkUpstream(graph, node);
}

// A string featherMode in the node's params wins over the default that its type declares. Any mode
// other than "off", "perVane" and "perFeather", including none at all, leaves the answer to the
// walk.
std::string cardNodeKind(const std::string& graphJson, const std::string& name) {
    const json graph = parseGraphObject(graphJson);
    const json* node = findGraphNode(graph, name);
    if (!node) throw std::invalid_argument("the graph has no node '" + name + "'");
    std::string mode;
    const auto params = node->find("params");
    // The key is tested first because operator[] on a const object requires it to exist.
    if (params != node->end() && params->is_object() && params->contains("featherMode") &&
        (*params)["featherMode"].is_string()) {
        mode = (*params)["featherMode"].get<std::string>();
    } else {
        const std::string type = textMember(*node, "type");
        const OperatorRegistry& registry = OperatorRegistry::builtin();
        if (registry.contains(type)) {
            for (const ParamSpec& param : registry.create(type)->paramSpecs())
                if (param.name == "featherMode" && std::holds_alternative<std::string>(param.defaultValue))
                    mode = std::get<std::string>(param.defaultValue);
        }
    }
    if (mode == "off" || mode == "perVane") return "hair";
    if (mode == "perFeather") return "feathers";
    const std::pair<bool, bool> reach = walkUpstream(graph, name);
    if (reach.first && reach.second) return "both";
    // When nothing reaches the node, both flags are false and the answer is "hair".
    return reach.first ? "feathers" : "hair";
}

}  // namespace quorvane

/*
 * Works out which painted map drives a node's parameter in the graph JSON, and creates and links a
 * new map where there is none. The graph text is parsed afresh by each public call that takes
 * text, and a changed graph is returned as new text, so the caller's graph and maps stay as they
 * were. Resolving looks at wires first and then at the parameter's own reference, and linking
 * writes references in the form that resolving reads back. A fixed table lists the settings
 * offered for painting.
 */
#include <quorvane/tools/paint_targets.h>
#include <quorvane/foundation/built_once.h>

#include <quorvane/nodes/graph_edit.h>
#include <quorvane/graph/graph_json.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/tools/map_dab.h>
#include <quorvane/scalp/map_names.h>

#include "foundation/text/json_nesting.h"
#include <quorvane/platform/json_parse.h>

#include <quorvane/platform/json.h>

#include <algorithm>
#include <stdexcept>

namespace quorvane {

using json = nlohmann::json;

namespace {

// A missing member reads as empty; another JSON type throws the library's error.
std::string textMember(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return "";
    return it->get<std::string>();
}

// A missing member and one that is no array both give null. The pointer leads into the object
// passed in, so it must not outlive it.
const json* arrayMember(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_array() ? &*it : nullptr;
}

bool isAttributeName(const GuideHierarchy* h, const std::string& name) {
    if (h == nullptr) return false;
    const std::vector<std::string> names = h->attributeNames();
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

json parseGraphText(const std::string& text) {
    // Just the empty text and exactly "{}" stand for the default graph. An empty object written
    // with a space inside is parsed as it is, and has no nodes.
    const std::string& source = (text.empty() || text == "{}") ? defaultGraphJson() : text;
    // The reader recurses: a text nesting without bound would overflow the stack.
    if (!detail::jsonNestsWithin(source)) throw std::runtime_error("the graph is not valid JSON");
    // The arguments ask the parser for a discarded value instead of an exception, so bad syntax
    // and a non-object root end in the same message.
    json graph = quorvane::platform::parseJsonC<json>(source, nullptr, false);
    if (graph.is_discarded() || !graph.is_object()) throw std::runtime_error("the graph is not valid JSON");
    return graph;
}

// The first match in node order wins. Entries that are no objects are passed over, and a node
// lacking the key matches an empty value. The result points into the graph, so it holds just while
// the graph lives unchanged.
const json* findGraphNodeJson(const json& graph, const std::string& key, const std::string& value) {
    const json* nodes = arrayMember(graph, "nodes");
    if (nodes == nullptr) return nullptr;
    for (const json& node : *nodes)
        if (node.is_object() && textMember(node, key.c_str()) == value) return &node;
    return nullptr;
}

const json& requireGraphNode(const json& graph, const std::string& name) {
    const json* node = findGraphNodeJson(graph, "name", name);
    if (node == nullptr) throw std::runtime_error("the graph has no node named " + name);
    return *node;
}

// The name is returned as a copy because the parsed graph dies here. An empty result means either
// no such node or one without a name.
std::string firstNodeOfType(const std::string& graphText, const std::string& type) {
    const json graph = parseGraphText(graphText);
    const json* node = findGraphNodeJson(graph, "type", type);
    return node != nullptr ? textMember(*node, "name") : "";
}

// A stored map hides a guide attribute of the same name. An empty kind means that neither exists.
std::string mapSourceKind(const ScalpMaps& maps, const GuideHierarchy* h, const std::string& name) {
    const auto it = maps.maps.find(name);
    if (it != maps.maps.end()) return it->second.kind;
    if (isAttributeName(h, name)) return "guides";
    return "";
}

// Has three outcomes. An empty map with no problem means the parameter holds a plain value or
// nothing, so it is free to be given a map. A map with no problem is what it reads. A problem is
// the tail of a sentence for the caller to complete, and the map may be filled in beside it.
ParamMapResolution resolveParamMap(const json& graph, const json& node, const ScalpMaps& maps, const GuideHierarchy* h,
                                   const std::string& param) {
    ParamMapResolution out;
    const std::string name = textMember(node, "name");
    if (const json* connections = arrayMember(graph, "connections")) {
        for (const json& c : *connections) {
            if (!c.is_object() || textMember(c, "to") != name || textMember(c, "input") != param) continue;
            const std::string from = textMember(c, "from");
            const json* source = findGraphNodeJson(graph, "name", from);
            // A wire from a node that does not exist is ignored, and the search goes on to later
            // wires and then to the parameter's own reference.
            if (source == nullptr) continue;
            // The first wire with a real source decides, whatever that source is, so a reference
            // beneath it is not consulted.
            if (textMember(*source, "type") != "Map") {
                out.problem = "is wired to " + from + ", not a painted map";
                return out;
            }
            // A Map node whose params or name are missing, or whose name is no text, reads the map
            // called "mask".
            const auto params = source->find("params");
            out.map = (params != source->end() && params->is_object() && params->contains("name") &&
                       params->at("name").is_string())
                          ? params->at("name").get<std::string>()
                          : std::string("mask");
            out.kind = mapSourceKind(maps, h, out.map);
            if (out.kind.empty()) out.problem = "reads " + out.map + ", which is no map of the groom";
            return out;
        }
    }
    const auto params = node.find("params");
    if (params == node.end() || !params->is_object()) return out;
    const auto value = params->find(param);
    if (value == params->end() || !value->is_object()) return out;
    // colorSet is tried before guide. A guide reference is taken as a guide layer without a
    // lookup, so it resolves even when no guide carries that attribute yet, while a color set must
    // exist.
    for (const char* key : {"colorSet", "guide"}) {
        const auto it = value->find(key);
        if (it == value->end() || !it->is_string()) continue;
        out.map = it->get<std::string>();
        out.kind = std::string(key) == "guide" ? "guides" : mapSourceKind(maps, h, out.map);
        if (out.kind.empty()) out.problem = "reads the color set " + out.map + ", which is no map of the groom";
        return out;
    }
    // A texture reference stores the image path and not a map name, so the name is found by
    // searching the texture maps for that path.
    const auto texture = value->find("texture");
    if (texture != value->end() && texture->is_string()) {
        const std::string path = texture->get<std::string>();
        for (const auto& [mapName, map] : maps.maps)
            if (map.kind == "texture" && map.texture == path) {
                out.map = mapName;
                out.kind = "texture";
                return out;
            }
        out.problem = "reads the image " + path + ", which is no map of the groom";
        return out;
    }
    out.problem = "is driven by an expression or a channel";
    return out;
}

ParamMapTarget paramMap(const std::string& graphText, const ScalpMaps& maps, const GuideHierarchy* h,
                        const std::string& node, const std::string& param) {
    const json graph = parseGraphText(graphText);
    const json& found = requireGraphNode(graph, node);
    const ParamMapResolution r = resolveParamMap(graph, found, maps, h, param);
    // Completes the sentence with the node and parameter, as in "noise.amplitude is wired to
    // other, not a painted map". An empty map is no error and is returned as such.
    if (!r.problem.empty()) throw std::runtime_error(node + "." + param + " " + r.problem);
    return {r.map, r.kind};
}

NewParamMap makeParamMap(const std::string& graphText, const ScalpMaps& maps, const GuideHierarchy* h,
                         std::size_t vertexCount, const std::string& node, const std::string& param) {
    NewParamMap out;
    out.node = node;
    const ParamMapTarget existing = paramMap(graphText, maps, h, node, param);
    // The parameter already reads a map, so graph and maps in the result stay unset: there is
    // nothing new to store. This comes before the vertex check because it needs no scalp.
    if (!existing.map.empty()) {
        out.map = existing.map;
        out.kind = existing.kind;
        return out;
    }
    if (vertexCount == 0) throw std::runtime_error("no scalp to paint the " + param + " map on");
    const std::string base = sanitizeMapName(node + "_" + param);
    std::string name = base;
    // Guide attributes count as taken too, since both kinds are looked up by the same name. With
    // clump_strength a map and clump_strength1 an attribute, the result is clump_strength2.
    for (uint64_t k = 1; maps.maps.count(name) != 0 || isAttributeName(h, name); ++k) name = base + std::to_string(k);
    out.map = name;
    out.kind = "vertices";
    // The map starts at 1.0 everywhere and the link scales it by the parameter's present number,
    // so linking by itself leaves the setting's effect as it was.
    out.maps = storeVertexMap(maps, name, std::vector<float>(vertexCount, 1.0f), 1);
    out.graph = linkParamToMap(graphText, out.maps, node, param, name, "vertices");
    return out;
}

std::string linkParamToMap(const std::string& graphText, const ScalpMaps& maps, const std::string& node,
                           const std::string& param, const std::string& map, const std::string& kind) {
    json graph = parseGraphText(graphText);
    requireGraphNode(graph, node);
    double m = 1.0;
    try {
        // The normalised copy is read just for the parameter's number, which becomes the top of
        // the map's range. The graph that is edited and returned is the one parsed above. A
        // strength of 0.4 gives 0.4, and a parameter that is no number gives 1.
        const json completed = quorvane::platform::parseJsonC<json>(normalizeGraphJson(graph.dump()));
        if (const json* n = findGraphNodeJson(completed, "name", node)) {
            const auto params = n->find("params");
            if (params != n->end() && params->is_object()) {
                const auto value = params->find(param);
                if (value != params->end() && value->is_number()) m = value->get<double>();
            }
        }
    } catch (...) {
        m = 1.0;  // a graph the normaliser refuses keeps the full scale
    }
    json reference = json::object();
    if (kind == "guides") {
        reference["guide"] = map;
    } else if (kind == "texture") {
        const auto it = maps.maps.find(map);
        // Just the texture kind needs its map to exist, because the reference takes the image path
        // from it. The other kinds store the name as given.
        if (it == maps.maps.end() || it->second.kind != "texture")
            throw std::runtime_error("the groom has no texture map named " + map);
        reference["texture"] = it->second.texture;
        reference["component"] = "r";
    } else {
        reference["colorSet"] = map;
        reference["component"] = "r";
    }
    // Painted 0 gives 0 and painted 1 gives m, so with a width of 0.007 a value of 0.5 gives
    // 0.0035.
    reference["min"] = 0.0;
    reference["max"] = m;
    json* target = nullptr;
    for (json& n : graph["nodes"])
        if (n.is_object() && textMember(n, "name") == node) {
            target = &n;
            break;
        }
    // Indexing adds a null member when params is missing, and the next line turns that or any
    // other non-object into an empty object. The target is set by now: requireGraphNode threw
    // earlier if no node has this name.
    json& params = (*target)["params"];
    if (!params.is_object()) params = json::object();
    params[param] = std::move(reference);
    auto connections = graph.find("connections");
    if (connections != graph.end() && connections->is_array()) {
        json kept = json::array();
        for (json& c : *connections) {
            // Wires win over references when a parameter is resolved, so one left on this input
            // would hide the new map. Other entries are kept in order, malformed ones included.
            if (c.is_object() && textMember(c, "to") == node && textMember(c, "input") == param) continue;
            kept.push_back(std::move(c));
        }
        *connections = std::move(kept);
    }
    return graph.dump();
}

const std::vector<PaintableSetting>& paintableSettings() {
    // The table is static, so the pointers findPaintableSetting hands out stay usable after the
    // call.
    static BuiltOnce<const std::vector<PaintableSetting>> table;
    return table.get([] {
        // The id names the setting and may differ from the parameter it paints: "length" paints
        // the Length node's "keep".
        return std::vector<PaintableSetting>{
            {"density", "Density", "Scatter", "density",
             "Where hair grows: white the node's density, black no hair (Ctrl removes hair)"},
            {"width", "Width", "Width", "width",
             "How thick the hair is: white the node's width, black none (Ctrl thins it)"},
            {"length", "Length", "Length", "keep",
             "How much of each strand is kept: white all of it, black none (Ctrl shortens)"},
            {"clump", "Clump strength", "Clump", "strength",
             "How tightly strands clump: white the node's strength, black loose"},
            {"curl", "Curl", "Curl", "affect", "Where the curls go: white curled, black straight"},
            {"noise", "Noise amplitude", "Noise", "amplitude",
             "How much noise: white the node's amplitude, black smooth"},
            {"flyaways", "Flyaways", "Flyaway", "fraction",
             "Where strays leave the flow: white the node's share of strays, black none"},
            {"guideWeight", "Guide weight", "Interpolate", "guideWeight",
             "How strongly the guides rooted there pull the hair around them: white fully, black they give way to "
             "their neighbours"},
        };
    });
}

const PaintableSetting* findPaintableSetting(const std::string& id) {
    // The match is exact and case counts, so "Density" finds nothing where "density" does.
    for (const PaintableSetting& s : paintableSettings())
        if (id == s.id) return &s;
    return nullptr;
}

}  // namespace quorvane

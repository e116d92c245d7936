/*
 * Turns a Compound of a graph into the text of a node file. nodeFileFromCompound finds the node
 * and its definition, settles the header fields and the version, bakes the values set on the
 * Compound into a copy of the inner graph, describes the listed params and has the finished text
 * checked. Baking must come before describing, as ParamSources reads each param's default from the
 * baked copy. The file is put together as ordered JSON, so its members keep the order in which
 * they are set.
 */
#include <quorvane/platform/keyed_hash.h>
#include <quorvane/foundation/built_once.h>
#include <quorvane/nodes/node_file_from_compound.h>

#include <quorvane/graph/graph_error.h>
#include <quorvane/nodes/node_file_check.h>
#include <quorvane/nodes/node_id.h>
#include <quorvane/nodes/node_library.h>
#include <quorvane/nodes/node_spec_from_json.h>
#include <quorvane/nodes/script_node.h>

#include "foundation/text/finite_number.h"
#include "foundation/text/json_nesting.h"
#include <quorvane/platform/json_parse.h>

#include <quorvane/platform/json.h>
#include <quorvane/platform/ordered_json_index.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quorvane {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// These three work on ASCII alone, whatever the locale: the bytes of a UTF-8 letter beyond ASCII
// fall outside both ranges and pass unchanged.
bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char lower(char c) { return isUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

// The nesting is checked on the text before it is parsed. The parse is told not to throw, and what
// it gives for broken text is no object, so too deep, broken and wrong-typed text all end in the
// caller's message.
ordered_json parseObject(const std::string& text, const char* message) {
    if (!detail::jsonNestsWithin(text)) throw GraphError(message);
    ordered_json value = quorvane::platform::parseJsonC<ordered_json>(text, nullptr, false);
    if (!value.is_object()) throw GraphError(message);
    return value;
}

// The node must be an object. A missing name reads as "", while a name that is not text makes
// value() throw.
std::string nameOf(const ordered_json& node) { return node.value("name", std::string()); }

// The header's text field, else (for a definition that is a node file) the
// definition's, else the fallback; blank counts as absent.
struct HeaderFields {
    // Both are references to the caller's objects, which must outlive this one.
    const ordered_json& header;
    const ordered_json& definition;
    bool fromNodeFile;

    std::string read(const char* key, const std::string& fallback) const {
        std::string value = trimSpace(optionalText(header, key, ""));
        if (!value.empty()) return value;
        if (fromNodeFile) {
            value = trimSpace(optionalText(definition, key, ""));
            if (!value.empty()) return value;
        }
        return fallback;
    }
};

// A version in the header wins if it is a whole number from 1 that int64_t can hold; anything else
// there, such as 0, -3, 2.5 or text, is passed over as if absent. Otherwise the version is one
// above the library's entry of the same id: an entry at 4 gives 5, and no entry gives 1.
int64_t fileVersion(const ordered_json& header, const std::string& id) {
    const auto given = header.find("version");
    if (given != header.end()) {
        // The parser stores whole numbers without a minus sign as unsigned, so the range is
        // compared in uint64_t first; read as int64_t straight away, one past its maximum would
        // turn negative.
        if (given->is_number_unsigned() && given->get<uint64_t>() >= 1 &&
            given->get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max()))
            return given->get<int64_t>();
        if (given->is_number_integer() && !given->is_number_unsigned() && given->get<int64_t>() >= 1)
            return given->get<int64_t>();
    }
    const std::optional<LibraryNodeInfo> record = findLibraryEntry(id);
    if (!record) return 1;
    // The next version must stay a version the check reads.
    if (record->version == std::numeric_limits<int64_t>::max())
        throw GraphError("\"version\" must be a whole number from 1");
    // Cannot overflow, as the largest int64_t was refused just above.
    return record->version + 1;
}

// Cuts at the first dot: "w.width" gives "w" and "width", "a.b.c" gives "a" and "b.c". Without a
// dot the whole text is the node part and the param part is empty.
std::pair<std::string, std::string> splitTarget(const std::string& target) {
    const std::size_t dot = target.find('.');
    if (dot == std::string::npos) return {target, std::string()};
    return {target.substr(0, dot), target.substr(dot + 1)};
}

// The object nodes of a graph's list by name, in list order, indexed on
// first use: a Compound may expose thousands of params, each naming its node.
// Every object node's name is read when the index is built, as a walk of
// the whole list would read it (a name that is not text fails alike).
template <class Json>
class NodesByName {
public:
    // Keeps a reference to the list and, once indexed, pointers to its elements. The list must
    // therefore outlive this object and must not grow or shrink meanwhile; members inside a node
    // may change, but a new name would not be seen.
    explicit NodesByName(Json& nodes) : nodes_(nodes) {}

    // Nodes that share a name come back together, so a caller can write to each of them or pick
    // the last.
    const std::vector<Json*>& named(const std::string& name) {
        if (!built_) {
            for (Json& node : nodes_)
                if (node.is_object()) byName_[nameOf(node)].push_back(&node);
            built_ = true;
        }
        // One shared empty list, so that a reference can be returned for an unknown name too.
        static BuiltOnce<const std::vector<Json*>> kNone;
        const auto found = byName_.find(name);
        return found == byName_.end() ? kNone.get([] { return std::vector<Json*>(); }) : found->second;
    }

private:
    Json& nodes_;
    bool built_ = false;
    std::unordered_map<std::string, std::vector<Json*>, platform::KeyedStringHash> byName_;
};

// The value a user set on the Compound becomes the inner node's own. The
// params given and each inner node's are found by key through an index: a
// Compound may expose thousands.
void bakeExposedValues(ordered_json& graph, const ordered_json& expose, const ordered_json& params) {
    // Without a list of nodes there is nothing to bake into, and the graph stays as it is.
    if (!graph.contains("nodes") || !graph["nodes"].is_array()) return;
    platform::OrderedMembers<const ordered_json> given(params);
    NodesByName<ordered_json> nodes(graph["nodes"]);
    // One index per inner node, made when the first param aims at it and used again for the rest.
    // The node's address can be the key because the list is not resized here.
    std::map<const ordered_json*, platform::OrderedMembers<ordered_json>> baked;
    for (const auto& [name, target] : expose.items()) {
        const ordered_json* value = given.find(name);
        // A param not set on the Compound leaves the inner node's own value alone. With "thick"
        // exposed as "w.width", a "thick" of 0.02 sets width on w to 0.02.
        if (!target.is_string() || !value) continue;
        const auto [nodePart, paramPart] = splitTarget(target.get<std::string>());
        // Every node of that name gets the value. If two exposed params share a target, the later
        // one in "expose" is written last and stays.
        for (ordered_json* node : nodes.named(nodePart)) {
            auto inner = baked.find(node);
            if (inner == baked.end()) {
                // The params must be an object before the index is made over them; replacing them
                // afterwards would leave the index on a value that is gone.
                if (!node->contains("params") || !(*node)["params"].is_object())
                    (*node)["params"] = ordered_json::object();
                inner = baked.emplace(node, platform::OrderedMembers<ordered_json>((*node)["params"])).first;
            }
            inner->second[paramPart] = *value;
        }
    }
}

// What describing each listed param looks up, each through an index built
// on first use (a Compound may expose thousands of params): the exposed
// target, the header's info, the node's own param (the last of a name) and
// the value the inner node holds (the last node of a name holding it).
class ParamSources {
public:
    // nodeSpec and graph are held by reference, and the pointers handed out lead into the sources,
    // so these must outlive this object and stay unchanged while it is in use.
    ParamSources(const ordered_json& expose, const ordered_json& info, const json& nodeSpec, const ordered_json& graph)
        : expose_(expose), info_(info), nodeSpec_(nodeSpec), graph_(graph) {}

    // A name that is not exposed is an error here, whereas info, specParam and innerValue answer
    // an unknown one with null.
    const ordered_json& target(const std::string& name) {
        const ordered_json* found = expose_.find(name);
        if (!found) throw GraphError("'" + name + "' is not an exposed param");
        return *found;
    }

    const ordered_json* info(const std::string& name) { return info_.find(name); }

    const json* specParam(const std::string& name) {
        if (!specsBuilt_) {
            const auto params = nodeSpec_.find("params");
            // A later param of the same name overwrites the earlier one's entry, which is how the
            // last one wins.
            if (params != nodeSpec_.end() && params->is_array())
                for (const json& param : *params)
                    if (param.is_object()) specs_[param.value("name", std::string())] = &param;
            specsBuilt_ = true;
        }
        const auto found = specs_.find(name);
        return found == specs_.end() ? nullptr : found->second;
    }

    const ordered_json* innerValue(const std::string& nodePart, const std::string& paramPart) {
        // contains() has to come first: the graph is const, and operator[] on a const object needs
        // the key to be there.
        if (!graph_.contains("nodes") || !graph_["nodes"].is_array()) return nullptr;
        if (!nodes_) nodes_.emplace(graph_["nodes"]);
        const std::vector<const ordered_json*>& named = nodes_->named(nodePart);
        // Walks from the last node of the name to the first and passes over those without the
        // param. If two nodes are named w and only the first holds width, the first one's value is
        // returned.
        for (auto node = named.rbegin(); node != named.rend(); ++node) {
            const auto params = (*node)->find("params");
            if (params == (*node)->end() || !params->is_object()) continue;
            auto members = paramsOf_.find(*node);
            if (members == paramsOf_.end())
                members = paramsOf_.emplace(*node, platform::OrderedMembers<const ordered_json>(*params)).first;
            if (const ordered_json* value = members->second.find(paramPart)) return value;
        }
        return nullptr;
    }

private:
    platform::OrderedMembers<const ordered_json> expose_;
    platform::OrderedMembers<const ordered_json> info_;
    const json& nodeSpec_;
    const ordered_json& graph_;
    bool specsBuilt_ = false;
    std::unordered_map<std::string, const json*, platform::KeyedStringHash> specs_;
    std::optional<NodesByName<const ordered_json>> nodes_;
    std::map<const ordered_json*, platform::OrderedMembers<const ordered_json>> paramsOf_;
};

// A "params" array in the header decides both which params are listed and their order; an empty
// array lists none, and an entry that is not the name of an exposed param throws. Without the
// array, the exposed params are listed in the order of the node's spec.
std::vector<std::string> listedParams(const ordered_json& header, const ordered_json& expose, const json& nodeSpec,
                                      const std::string& compound) {
    std::vector<std::string> names;
    platform::OrderedMembers<const ordered_json> exposed(expose);
    const auto given = header.find("params");
    if (given != header.end() && given->is_array()) {
        for (const ordered_json& element : *given) {
            if (!element.is_string() || !exposed.contains(element.get_ref<const std::string&>()))
                throw GraphError("'" + (element.is_string() ? element.get<std::string>() : element.dump()) +
                                 "' is not a param " + compound + " exposes");
            names.push_back(element.get<std::string>());
        }
        return names;
    }
    const auto params = nodeSpec.find("params");
    if (params == nodeSpec.end() || !params->is_array()) return names;
    for (const json& param : *params) {
        // The spec may list params that are not exposed; these are left out.
        const std::string name = param.value("name", std::string());
        if (exposed.contains(name)) names.push_back(name);
    }
    return names;
}

// Text and ranges come from the header's info first and from the node's spec second. The default
// goes another way: the inner node's value first, then the spec's, and no "default" at all if
// neither has one.
ordered_json describeParam(const std::string& name, ParamSources& sources) {
    // Shared empty objects, so that t and u can be asked for members below without a null check
    // when the header or the spec says nothing of the param.
    static BuiltOnce<const ordered_json> kNone;
    static BuiltOnce<const json> kNoSpec;
    const ordered_json* given = sources.info(name);
    const ordered_json& t = given && given->is_object() ? *given : kNone.get([] { return ordered_json::object(); });
    const json* found = sources.specParam(name);
    const json& u = found ? *found : kNoSpec.get([] { return json::object(); });
    const ordered_json& target = sources.target(name);

    ordered_json param = ordered_json::object();
    param["name"] = name;
    param["target"] = target;

    const std::string label = trimSpace(optionalText(t, "label", ""));
    // The spec is plain json and the param ordered_json, so values cross from one to the other
    // through their text, here and below.
    if (!label.empty())
        param["label"] = label;
    else if (u.contains("label"))
        param["label"] = quorvane::platform::parseJsonC<ordered_json>(u["label"].dump());
    else
        param["label"] = labelFromParamName(name);

    // A target that is not text gives two empty parts, and the lookup then goes by the name "".
    const auto [nodePart, paramPart] = splitTarget(target.is_string() ? target.get<std::string>() : std::string());
    const ordered_json* inner = sources.innerValue(nodePart, paramPart);
    if (inner)
        param["default"] = *inner;
    else if (u.contains("default"))
        param["default"] = quorvane::platform::parseJsonC<ordered_json>(u["default"].dump());

    // Each limit falls back by itself: a header that gives just "max" still gets "min" from the
    // spec, and one that is not a number is passed over.
    for (const char* key : {"min", "max", "softMin", "softMax"}) {
        if (t.contains(key) && t[key].is_number())
            param[key] = t[key];
        else if (u.contains(key) && u[key].is_number())
            param[key] = quorvane::platform::parseJsonC<ordered_json>(u[key].dump());
    }
    // Unit and mappable are read from the spec alone, and an empty unit or a false mappable is
    // left out of the file.
    if (u.contains("unit") && u["unit"].is_string() && !u["unit"].get<std::string>().empty())
        param["unit"] = u["unit"].get<std::string>();
    if (u.contains("mappable") && u["mappable"].is_boolean() && u["mappable"].get<bool>()) param["mappable"] = true;

    std::string description = trimSpace(optionalText(t, "description", ""));
    if (description.empty()) {
        description = u.contains("description") && u["description"].is_string() ? u["description"].get<std::string>()
                                                                                : std::string();
        // Drops a closing note from the spec's text, from its last " (exposed " to the end:
        // "Strand width (exposed w.width)" becomes "Strand width". A description from the header
        // is not cut.
        const std::size_t cut = description.rfind(" (exposed ");
        if (cut != std::string::npos) description.erase(cut);
    }
    // Written even when empty, unlike the unit above.
    param["description"] = description;
    return param;
}

}  // namespace

// Each word starts with a capital: "softFrizz" and "soft_frizz" both give "Soft Frizz". Each
// capital opens a word, so "myABTest" gives "My A B Test". Spaces left at the ends by underscores
// are trimmed.
std::string labelFromNodeName(const std::string& name) {
    std::string label;
    bool wordStart = true;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (c == '_' || c == ' ') {
            label.push_back(' ');
            wordStart = true;
            continue;
        }
        if (isUpper(c) && i > 0) {
            // After an underscore or a space the gap is there already, so "soft_Frizz" does not
            // get two.
            if (!wordStart) label.push_back(' ');
            label.push_back(c);
        } else {
            label.push_back(wordStart ? upper(c) : c);
        }
        wordStart = false;
    }
    return trimSpace(label);
}

// Only the first word gets a capital, unlike in a node's label: "softMin" gives "Soft min" and
// "tip_width" gives "Tip width".
std::string labelFromParamName(const std::string& name) {
    std::string label;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (isUpper(c) && i > 0) {
            label.push_back(' ');
            label.push_back(lower(c));
        } else {
            label.push_back(c == '_' ? ' ' : c);
        }
    }
    if (!label.empty()) label[0] = upper(label[0]);
    return label;
}

std::string nodeFileFromCompound(const std::string& graphJson, const std::string& compound,
                                 const std::string& headerJson, std::optional<double> size) {
    // JSON has no NaN or infinity, and the library would write null in their place.
    if (size && !std::isfinite(*size))
        throw GraphError("the groom size must be a finite number, not " + detail::numberText(*size));
    const ordered_json graph = parseObject(graphJson, "the graph is not a JSON object");
    // The loop does not stop at a match, so of several nodes with this name the last is used. The
    // pointer leads into graph, which stays unchanged to the end.
    const ordered_json* node = nullptr;
    if (graph.contains("nodes") && graph["nodes"].is_array())
        for (const ordered_json& element : graph["nodes"])
            if (element.is_object() && nameOf(element) == compound) node = &element;
    if (!node) throw GraphError("no node named '" + compound + "'");
    if (node->value("type", std::string()) != "Compound") throw GraphError(compound + " is not a Compound");
    const ordered_json header =
        headerJson.empty() ? ordered_json::object() : parseObject(headerJson, "the node's header is not a JSON object");

    const ordered_json params = node->contains("params") ? (*node)["params"] : ordered_json::object();
    ordered_json definition =
        params.is_object() && params.contains("definition") ? params["definition"] : ordered_json::object();
    // The definition may also be held as JSON text. Text that is too deep or does not parse gives
    // a value that is no object, and the next check turns it down.
    if (definition.is_string()) {
        const std::string text = definition.get<std::string>();
        definition = detail::jsonNestsWithin(text) ? quorvane::platform::parseJsonC<ordered_json>(text, nullptr, false)
                                                   : ordered_json();
    }
    if (!definition.is_object() || !definition.contains("graph"))
        throw GraphError(compound + " has no subgraph to save");
    // "qvnode" marks a definition that is itself a node file; only then do its own header fields
    // and size serve as fallbacks.
    const bool fromNodeFile = definition.contains("qvnode");
    const HeaderFields fields{header, definition, fromNodeFile};

    const std::string label = fields.read("label", labelFromNodeName(compound));
    const std::string author = fields.read("author", std::string());
    // Read after label and author because the suggested id is made from both. A definition that
    // came from a node file keeps its id unless the header gives one, so with the library at
    // version 2 the new file becomes version 3.
    const std::string id = fields.read("id", suggestNodeId(label, author));
    const std::string idError = nodeIdError(id);
    if (!idError.empty()) throw GraphError(idError);
    const int64_t version = fileVersion(header, id);

    // A copy: the baking writes into it, while the definition and the graph stay as they were
    // read.
    ordered_json inner = definition["graph"];
    const ordered_json expose = definition.contains("expose") && definition["expose"].is_object()
                                    ? definition["expose"]
                                    : ordered_json::object();
    if (params.is_object()) bakeExposedValues(inner, expose, params);

    const json nodeSpec = quorvane::platform::parseJsonC<json>(nodeSpecJsonFromNode(node->dump()));
    const std::vector<std::string> names = listedParams(header, expose, nodeSpec, compound);
    const ordered_json info =
        header.contains("paramInfo") && header["paramInfo"].is_object() ? header["paramInfo"] : ordered_json::object();
    ordered_json described = ordered_json::array();
    // Made after the baking and reading inner by reference, so inner may be moved into the file
    // only once each param is described.
    ParamSources sources(expose, info, nodeSpec, inner);
    for (const std::string& name : names) described.push_back(describeParam(name, sources));

    ordered_json file = ordered_json::object();
    file["qvnode"] = kNodeFileFormat;
    file["id"] = id;
    file["version"] = version;
    file["label"] = label;
    file["category"] = fields.read("category", std::string());
    file["description"] = fields.read("description", std::string());
    // These are left out when empty, while category and description above are written either way.
    for (const char* key : {"author", "license", "icon"}) {
        const std::string value = fields.read(key, std::string());
        if (!value.empty()) file[key] = value;
    }
    // A size of 0 or below is no error but counts as not given: the size of the node file the
    // definition came from is kept, and without one the file has no "size".
    if (size && *size > 0.0)
        file["size"] = *size;
    else if (fromNodeFile && definition.contains("size"))
        file["size"] = definition["size"];
    file["inputs"] = definition.contains("inputs") ? definition["inputs"] : ordered_json::array();
    // The port is taken from the node's spec, member by member: a missing name becomes "out" and a
    // missing type "Strands".
    const json output =
        nodeSpec.contains("output") && nodeSpec["output"].is_object() ? nodeSpec["output"] : json::object();
    ordered_json port = ordered_json::object();
    port["name"] = output.value("name", std::string("out"));
    port["type"] = output.value("type", std::string("Strands"));
    file["output"] = std::move(port);
    file["params"] = std::move(described);
    file["graph"] = std::move(inner);

    // The check runs on the very text that is returned, so a file it refuses by throwing does not
    // reach the caller.
    const std::string text = file.dump(2);
    checkNodeFile(text);
    return text;
}

}  // namespace quorvane

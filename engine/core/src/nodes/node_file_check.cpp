/*
 * Checks the text of a node file and returns it as compact JSON with the missing members filled
 * in; a fault is thrown as a GraphError. The header is checked first, then the file goes one of
 * two ways, as a script or as a compound graph. The compound way writes the exposed defaults into
 * the inner nodes before it loads the graph, so the loaded graph is what shows whether they fit.
 * Nothing is kept between calls.
 */
#include <quorvane/platform/keyed_hash.h>
#include <quorvane/nodes/node_file_check.h>

#include <quorvane/graph/definitions.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/graph/graph_json.h>
#include <quorvane/nodes/node_id.h>
#include <quorvane/graph/operator.h>
#include <quorvane/expr/script.h>
#include <quorvane/nodes/script_node.h>

#include "foundation/text/json_nesting.h"
#include <quorvane/platform/json_parse.h>

#include <quorvane/platform/json.h>
#include <quorvane/platform/ordered_json_index.h>

#include <cstdint>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quorvane {

namespace {

using nlohmann::ordered_json;

// The order of the two members is part of the result, since the file is dumped in insertion order.
ordered_json namedPort(const char* name, const char* type) {
    ordered_json port = ordered_json::object();
    port["name"] = name;
    port["type"] = type;
    return port;
}

// A whole JSON number of at least 1 that fits a signed 64-bit integer.
bool wholeFromOne(const ordered_json& value) {
    // Compared as unsigned, because a cast to signed would turn 9223372036854775808 negative. The
    // parser stores whole numbers from 0 up as unsigned, and 2.0 is a floating number, so it is
    // refused.
    if (value.is_number_unsigned()) return value.get<uint64_t>() >= 1 && value.get<uint64_t>() <= INT64_MAX;
    return value.is_number_integer() && value.get<int64_t>() >= 1;
}

// The first fault found is the one reported. The format comes before the rest so that a newer file
// asks for an update: {"qvnode": 3, "id": 1} is reported as format 3, not for its id.
void checkHeader(const ordered_json& file) {
    const auto format = file.find("qvnode");
    if (format == file.end()) throw GraphError("not a node file: it has no \"qvnode\" format number");
    // Not wholeFromOne, which has an upper limit: a huge format has to get through here to be
    // reported below as newer.
    const bool formatWhole = format->is_number_unsigned() ? format->get<uint64_t>() >= 1
                                                          : format->is_number_integer() && format->get<int64_t>() >= 1;
    if (!formatWhole) throw GraphError("\"qvnode\" must be a whole number from 1");
    // Each kind is compared in its own type, as a large unsigned value would wrap to a negative
    // one and pass for an old format.
    if (format->is_number_unsigned() ? format->get<uint64_t>() > uint64_t(kNodeFileFormat)
                                     : format->get<int64_t>() > kNodeFileFormat)
        throw GraphError("the node file is of format " + format->dump() + ", newer than this Quorvane reads (" +
                         std::to_string(kNodeFileFormat) + "): update Quorvane to use it");

    const auto id = file.find("id");
    if (id == file.end() || !id->is_string()) throw GraphError("the node file needs an \"id\" (text)");
    const std::string idError = nodeIdError(id->get<std::string>());
    if (!idError.empty()) throw GraphError(idError);

    const auto version = file.find("version");
    if (version == file.end() || !wholeFromOne(*version)) throw GraphError("\"version\" must be a whole number from 1");

    // A label that is missing, null or just blanks ends up empty here; one that is not text throws
    // inside optionalText.
    if (trimSpace(optionalText(file, "label", "")).empty())
        throw GraphError("the node file needs a \"label\" (the name the menus show)");
    // The results are dropped: the calls are made because they throw on a value that is not text.
    for (const char* key : {"category", "description", "author", "license", "icon"}) optionalText(file, key, "");
    const std::optional<double> size = optionalNumber(file, "size", "");
    // A missing or null size is fine and leaves the optional empty; 0 and below are refused.
    if (size && !(*size > 0.0)) throw GraphError("\"size\" must be above 0");
}

// The file is read as it was given, and the defaults are filled in after that. So an "inputs" list
// that is present but empty is refused instead of being replaced by the default one.
std::string checkScriptFile(ordered_json& file) {
    if (file.contains("graph"))
        throw GraphError("a node file holds a \"graph\" (a compound node) or a \"script\" (a script node), not both");
    const ScriptNodeSpec spec = readScriptNode(file.dump());
    try {
        // Built and dropped at once; a faulty script throws from the constructor, and the catch
        // gives the error its "script: " prefix.
        Script(spec.script, spec.scriptParams, spec.writes);
    } catch (const ScriptError& error) {
        throw GraphError(std::string("script: ") + error.what());
    }
    // Missing members are added at the end in this order, and those present keep their place, so
    // the same file gives the same text each time.
    if (!file.contains("inputs")) file["inputs"] = ordered_json::array({namedPort("strands", "Strands")});
    if (!file.contains("output")) file["output"] = namedPort("out", "Strands");
    if (!file.contains("params")) file["params"] = ordered_json::array();
    if (!file.contains("writes")) file["writes"] = ordered_json::array();
    return file.dump();
}

// Needs "inputs" in the file, as at() throws without it. Just that list is wrapped and dumped,
// which spares writing out the whole graph again to read a few ports.
std::vector<PortSpec> readCompoundInputs(const ordered_json& file) {
    ordered_json holder = ordered_json::object();
    holder["inputs"] = file.at("inputs");
    const std::vector<PortSpec> inputs = nodeFileInputs(holder.dump());
    std::set<std::string> names;
    for (const PortSpec& input : inputs)
        if (!names.insert(input.name).second) throw GraphError("inputs: two are named '" + input.name + "'");
    return inputs;
}

// The graph's nodes by name, indexed once per file: a file may expose
// thousands of params, each naming its node. The first object of a name is
// the one found, as a walk of the list from its start would find it; a
// "name" that is not text stops that walk with its error, so it is kept as
// the place past which a node is not reached.
class InnerNodes {
public:
    // Keeps pointers to the nodes, so the list must outlive this index and must not grow or shrink
    // meanwhile. Params inside a node may change.
    explicit InnerNodes(ordered_json& nodes) {
        std::size_t at = 0;
        for (ordered_json& node : nodes) {
            // Counted before the skips below, so a place is the position in the list and not among
            // the named nodes.
            const std::size_t place = at++;
            if (!node.is_object()) continue;
            const auto name = node.find("name");
            // A null name reads as empty, which no target names.
            if (name == node.end() || name->is_null()) continue;
            if (!name->is_string()) {
                if (firstBadName_ == kNone) firstBadName_ = place;
                continue;
            }
            // emplace leaves an entry that is already there, which is what makes the first node of
            // a name win.
            byName_.emplace(name->get_ref<const std::string&>(), Found{place, &node});
        }
    }

    // The first object named so; null when none is.
    ordered_json* named(const std::string& name) const {
        const auto found = byName_.find(name);
        const std::size_t place = found == byName_.end() ? kNone : found->second.place;
        // kNone is the largest size_t and serves both sides. A bad name at 1 stops the search for
        // a node at 2 (1 < 2), but not for one at 0. A name that is not in the list counts as past
        // the end, so a bad name anywhere stops it; with no bad name the test is false.
        if (firstBadName_ < place) throw GraphError("graph: \"name\" must be text");
        return found == byName_.end() ? nullptr : found->second.node;
    }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    struct Found {
        std::size_t place;
        ordered_json* node;
    };
    std::unordered_map<std::string, Found, platform::KeyedStringHash> byName_;
    std::size_t firstBadName_ = kNone;
};

// One checked entry of "params". The target "clump.radius" is kept whole and also split into node
// and param; defaultText is for the error that checkLoadedGraph may throw later.
struct ExposedParam {
    std::string name;
    std::string target;
    std::string node;
    std::string param;
    bool hasDefault = false;
    std::string defaultText;
};

// The params of each inner node that a default was written into, by node:
// found by key through an index, as a file may expose thousands of them.
using InnerParams = std::map<const ordered_json*, platform::OrderedMembers<ordered_json>>;

// Checks one exposed param and, when it has a default, writes that into the inner node's params. p
// is the prefix for the errors, such as "params[0]: ". The name is added to names, so the entries
// must be read in order for a double to be reported at the second one. Whether the param exists on
// the node is not known until the graph is loaded.
ExposedParam readCompoundParam(const ordered_json& entry, const std::string& p, const std::set<std::string>& inputs,
                               std::set<std::string>& names, const InnerNodes& nodes, InnerParams& innerParams) {
    if (!entry.is_object()) throw GraphError(p + "must be an object");
    ExposedParam exposed;
    exposed.name = optionalText(entry, "name", p);
    if (!isWord(exposed.name))
        throw GraphError(p + "\"name\" must be a word of letters, digits and _ ('" + exposed.name + "')");
    // The inputs must be complete before the first param is read, or a clash with one would slip
    // through.
    if (exposed.name == "definition" || exposed.name == "repeat" || inputs.count(exposed.name))
        throw GraphError(p + "the name '" + exposed.name + "' is taken (by the node itself or an input)");
    if (!names.insert(exposed.name).second) throw GraphError(p + "two params are named '" + exposed.name + "'");

    exposed.target = optionalText(entry, "target", p);
    // Split at the first dot: "w.width.x" is param "width.x" of node "w". A missing target is
    // empty, has no dot and is refused here too.
    const std::size_t dot = exposed.target.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == exposed.target.size())
        throw GraphError(p + "\"target\" must name an inner node's param as node.param ('" + exposed.target + "')");
    exposed.node = exposed.target.substr(0, dot);
    exposed.param = exposed.target.substr(dot + 1);
    ordered_json* inner = nodes.named(exposed.node);
    if (!inner) throw GraphError(p + "the graph has no node '" + exposed.node + "'");

    // Called for their errors alone; the values stay in the file as they are.
    for (const char* key : {"label", "description", "unit"}) optionalText(entry, key, p);
    for (const char* key : {"min", "max", "softMin", "softMax"}) optionalNumber(entry, key, p);
    const auto mappable = entry.find("mappable");
    // A null is refused here, while the keys above may be null.
    if (mappable != entry.end() && !mappable->is_boolean()) throw GraphError(p + "\"mappable\" must be true or false");

    const auto value = entry.find("default");
    if (value != entry.end()) {
        exposed.hasDefault = true;
        exposed.defaultText = value->dump();
        auto params = innerParams.find(inner);
        // The index is built over the params object, so the object has to exist first and must not
        // be replaced afterwards. Later defaults for the same node find the index and skip this.
        if (params == innerParams.end()) {
            if (!inner->contains("params") || !(*inner)["params"].is_object())
                (*inner)["params"] = ordered_json::object();
            params = innerParams.emplace(inner, platform::OrderedMembers<ordered_json>((*inner)["params"])).first;
        }
        // Two exposed params may share a target; the later default then replaces the earlier one.
        params->second[exposed.param] = *value;
    }
    return exposed;
}

// An inner node's params by name (the first of a name), read once per node:
// many exposed params may target one node.
struct NodeSpecs {
    // byName holds positions in this list, so the list must not be reordered or cut after the
    // constructor.
    std::vector<ParamSpec> specs;
    std::unordered_map<std::string, std::size_t, platform::KeyedStringHash> byName;

    explicit NodeSpecs(std::vector<ParamSpec> all) : specs(std::move(all)) {
        for (std::size_t i = 0; i < specs.size(); ++i) byName.emplace(specs[i].name, i);
    }
    // Null when there is no such param. The pointer is good as long as this object lives.
    const ParamSpec* named(const std::string& name) const {
        const auto found = byName.find(name);
        return found == byName.end() ? nullptr : &specs[found->second];
    }
};

// Runs on the graph after loading, when the operators know their params. First the Input nodes
// must stand for listed inputs, then each exposed param must exist on its node and its default
// must have a fitting kind.
void checkLoadedGraph(const GraphDocument& document, const std::set<std::string>& inputs,
                      const std::vector<ExposedParam>& exposed) {
    for (const auto& [name, id] : document.names) {
        const Operator& op = document.graph.operatorOf(id);
        if (op.typeName() != "Input") continue;
        // Read from the operator and not from the JSON, so an Input node that gives no name counts
        // as "strands".
        const std::string stands = op.params().getText("name", std::string());
        if (!inputs.count(stands))
            throw GraphError("graph: Input node '" + name + "' stands for input '" + stands +
                             "', which \"inputs\" does not list");
    }
    std::unordered_map<uint32_t, NodeSpecs> specsOf;
    for (std::size_t i = 0; i < exposed.size(); ++i) {
        const ExposedParam& param = exposed[i];
        // exposed has one entry per entry of "params", in the same order, so i is also the place
        // in the file.
        const std::string p = "params[" + std::to_string(i) + "]: ";
        const uint32_t id = document.nodeId(param.node);
        const Operator& op = document.graph.operatorOf(id);
        // The specs are read once per node id, as thousands of params may target the same node.
        auto specs = specsOf.find(id);
        if (specs == specsOf.end()) specs = specsOf.emplace(id, NodeSpecs(op.allParamSpecsWithDynamic())).first;
        const ParamSpec* spec = specs->second.named(param.param);
        if (!spec)
            throw GraphError(p + op.typeName() + " node '" + param.node + "' has no param '" + param.param + "'");
        if (!param.hasDefault || !op.params().has(param.param)) continue;
        // Compares which alternative the variant holds: the stored value must be of the kind of
        // the param's own default, or a map, which is let through for any param. The cast needs
        // ParamKind to be numbered like the variant's alternatives.
        const std::size_t stored = op.params().value(param.param).index();
        if (stored != spec->defaultValue.index() && stored != static_cast<std::size_t>(ParamKind::Map))
            throw GraphError(p + "\"default\" " + param.defaultText + " does not fit " + param.target);
    }
}

// The order matters: the inputs come first because the params are checked against their names, and
// the defaults must be in the nodes before the graph is dumped and loaded. "output" and "expose"
// come last, when the loaded graph and the checked params are there to fill them.
std::string checkCompoundFile(ordered_json& file) {
    // A compound without inputs simply has none; it does not gain a strands input as a script
    // does.
    if (!file.contains("inputs")) file["inputs"] = ordered_json::array();
    std::set<std::string> inputs;
    for (const PortSpec& input : readCompoundInputs(file)) inputs.insert(input.name);

    const auto graphMember = file.find("graph");
    if (graphMember == file.end() || !graphMember->is_object())
        throw GraphError("the node file needs a \"graph\" (an object)");
    if (!graphMember->contains("nodes") || !(*graphMember)["nodes"].is_array())
        throw GraphError("graph: needs \"nodes\" (a list)");

    if (!file.contains("params")) file["params"] = ordered_json::array();
    if (!file["params"].is_array()) throw GraphError("\"params\" must be a list");
    // Taken only now: the object's members live in one vector, which adding
    // "params" may have moved.
    ordered_json& graph = file["graph"];
    std::vector<ExposedParam> exposed;
    std::set<std::string> names;
    const ordered_json& params = file["params"];
    ordered_json& nodes = graph["nodes"];
    {
        // The nodes list itself is not changed while these live: only the
        // params within its nodes.
        const InnerNodes innerNodes(nodes);
        InnerParams innerParams;
        for (std::size_t i = 0; i < params.size(); ++i)
            exposed.push_back(readCompoundParam(params[i], "params[" + std::to_string(i) + "]: ", inputs, names,
                                                innerNodes, innerParams));
    }

    GraphDocument document;
    try {
        // Dumped after the defaults were written, so the loader reads those and not the values the
        // file had inside.
        document = loadGraphJson(graph.dump());
        // A document may be saved with no output node; a node file's graph
        // gives its result there, so it needs one.
        if (document.output == 0) throw GraphError("graph JSON has no 'output' node");
    } catch (const GraphError& error) {
        throw GraphError(std::string("graph: ") + error.what());
    }
    checkLoadedGraph(document, inputs, exposed);

    const std::string outputType = portTypeName(document.graph.operatorOf(document.output).output().type);
    const auto output = file.find("output");
    if (output != file.end()) {
        if (!output->is_object()) throw GraphError("\"output\" must be an object ({\"name\", \"type\"})");
        const std::string type = optionalText(*output, "type", "output: ");
        // A graph that gives Curves may be declared as Strands or Guides, but not the other way
        // round. An "output" without a type is accepted and left as it is.
        const bool curvesAsStrands = outputType == "Curves" && (type == "Strands" || type == "Guides");
        if (!type.empty() && type != outputType && !curvesAsStrands)
            throw GraphError("\"output\" says " + type + " but the graph's output node gives " + outputType);
    } else {
        // May move the file's members, so the references to graph, params and nodes taken above
        // must not be used from here on.
        file["output"] = namedPort("out", outputType.c_str());
    }

    // Built from the checked params; an "expose" found in the file is replaced, and its old place
    // among the members is kept.
    ordered_json expose = ordered_json::object();
    platform::OrderedMembers<ordered_json> exposeMembers(expose);
    for (const ExposedParam& param : exposed) exposeMembers[param.name] = param.target;
    // Moves the object out from under exposeMembers, so no param can be added after this.
    file["expose"] = std::move(expose);
    return file.dump();
}

}  // namespace

// A valid text comes back normalised, and a fault throws before anything is returned, so a caller
// gets no half-filled file.
std::string checkNodeFile(const std::string& text) {
    // Every reader below recurses; a hostile depth is refused unparsed.
    if (!detail::jsonNestsWithin(text))
        throw GraphError("the node file nests deeper than " + std::to_string(detail::kJsonNestingLimit) + " levels");
    // Exceptions are off, so a syntax fault, or text that is not valid UTF-8, shows as a discarded
    // value and gets the message below.
    ordered_json file = quorvane::platform::parseJsonC<ordered_json>(text, nullptr, false);
    if (file.is_discarded()) throw GraphError("the node file is not valid JSON");
    if (!file.is_object()) throw GraphError("the node file is not a JSON object");
    checkHeader(file);
    // The mere presence of "script" decides. A file with neither member takes the compound way and
    // is told that it needs a "graph".
    return file.contains("script") ? checkScriptFile(file) : checkCompoundFile(file);
}

}  // namespace quorvane

/*
 * Reports, for the named nodes of a graph given as JSON, which channels come in, are written, are
 * overwritten or are read by a param. graphChannels parses the text and runs a ChannelScan, which
 * follows the connections upstream by recursion and keeps each node's answer, so a node is scanned
 * once per scan. A Compound is scanned by a nested ChannelScan one level deeper, fed with the
 * channels of its inputs, and the result is folded into the Compound's own entry. Each channel
 * travels with the node that last wrote it and that node's depth, which tells inner writes from
 * channels passed through.
 */
#include <quorvane/graph/channel_report.h>
#include <quorvane/foundation/built_once.h>

#include <quorvane/graph/graph_error.h>
#include <quorvane/graph/graph_json.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/white_space.h>

#include <quorvane/platform/json.h>

#include "foundation/text/json_nesting.h"
#include <quorvane/platform/json_parse.h>

#include <map>
#include <memory>
#include <set>
#include <utility>

namespace quorvane {

namespace {

using nlohmann::json;

// Nesting deeper than this is not expanded; the node's own writes stand in.
constexpr int kMaxCompoundDepth = 16;
// showWhen chains longer than this count as shown.
constexpr int kMaxShowWhenLevel = 8;

// Node names can repeat between a graph and the one inside a Compound, so the name alone does not
// tell an inner writer from an outer one; the depth does.
struct ChannelSource {
    std::string node;
    int32_t depth = 0;
};

using ChannelMap = std::map<std::string, ChannelSource>;

// node is the earlier writer whose channel is replaced, not the one replacing it. param gains the
// inner node's name when it comes out of a Compound, as in "Noise.amount".
struct Overwrite {
    std::string name;
    std::string param;
    std::string node;
};

// node stays empty while reaches is false.
struct ChannelRead {
    std::string param;
    std::string name;
    bool reaches = false;
    std::string node;
    bool optional = false;
};

// incoming pairs a channel with its source node's name and is filled only when the scan has a
// report to write to.
struct NodeChannels {
    std::vector<std::pair<std::string, std::string>> incoming;
    std::vector<ChannelWrite> writes;
    std::vector<Overwrite> overwrites;
    std::vector<ChannelRead> reads;
};

const ChannelMap& emptyChannelMap() {
    static BuiltOnce<const ChannelMap> empty;
    return empty.get([] { return ChannelMap(); });
}

// Such names are dropped before they enter a ChannelMap, so they show up neither as incoming nor
// as writes.
bool isPrivateOrEmpty(const std::string& channel) { return channel.empty() || channel[0] == '_'; }

// A field read with a default: the library's type error when it has another type.
std::string textOr(const json& object, const char* key) {
    // Only an absent key gives the empty text; a key present with null throws too.
    const auto found = object.find(key);
    return found == object.end() ? std::string() : found->get<std::string>();
}

// The definition may be an object or a string holding JSON. A string nested too deep gives null,
// an unreadable or absent one an empty object; contains answers false on both, so the Compound
// then has no inputs and an empty graph inside.
json compoundDefinition(const json& params) {
    if (params.is_object()) {
        const auto found = params.find("definition");
        if (found != params.end()) {
            if (found->is_string() && !detail::jsonNestsWithin(found->get_ref<const std::string&>())) return json();
            json definition = found->is_string()
                                  ? quorvane::platform::parseJsonC<json>(found->get<std::string>(), nullptr, false)
                                  : *found;
            if (definition.is_object()) return definition;
        }
    }
    return json::object();
}

// The text is compared with the entries of showWhen.in. The cases follow the order of ParamValue's
// alternatives and must change with it; those past 3 give an empty text, as they have no form to
// compare.
std::string valueText(const ParamValue& value) {
    switch (value.index()) {
        case 0:
            return std::get<0>(value) ? "true" : "false";
        case 1:
            return std::to_string(std::get<1>(value));
        case 2:
            return json(std::get<2>(value)).dump();
        case 3:
            return std::get<3>(value);
        default:
            return std::string();
    }
}

// Of specs sharing a name the last one wins. The pointer points into specs, which must outlive it.
const ParamSpec* lastSpecNamed(const std::vector<ParamSpec>& specs, const std::string& name) {
    const ParamSpec* found = nullptr;
    for (const ParamSpec& spec : specs)
        if (spec.name == name) found = &spec;
    return found;
}

// A param without a condition, or whose condition names no known param, is shown. Otherwise the
// controlling value must be listed and the controlling param must itself be shown, and so on up
// the chain. The level also ends a loop: with A shown by B and B by A, both listed, levels 0 to 8
// are checked and level 9 answers true.
bool isParamShown(const ParamSpec& spec, const std::vector<ParamSpec>& specs, const ParamSet& params, int level) {
    if (spec.showWhen.param.empty() || level > kMaxShowWhenLevel) return true;
    const ParamSpec* controlling = lastSpecNamed(specs, spec.showWhen.param);
    if (!controlling) return true;
    const auto& values = params.values();
    const auto held = values.find(controlling->name);
    const std::string text = valueText(held != values.end() ? held->second : controlling->defaultValue);
    bool listed = false;
    for (const std::string& shown : spec.showWhen.in) listed = listed || shown == text;
    return listed && isParamShown(*controlling, specs, params, level + 1);
}

// Null covers a type that cannot be created and params that are refused. scanNode then takes no
// ports, writes or reads from the operator, instead of the whole report failing.
std::unique_ptr<Operator> makeOperator(const std::string& type, const json& params) {
    try {
        std::unique_ptr<Operator> op = OperatorRegistry::builtin().create(type);
        applyParamsJson(*op, type, params.is_object() ? params.dump() : std::string());
        return op;
    } catch (const std::exception&) {
        return nullptr;
    }
}

// Scans the nodes of one graph, with one instance for each Compound entered. guideMaps is kept by
// reference and must outlive the scan. report is null inside a Compound, whose inner nodes get no
// entries of their own.
class ChannelScan {
public:
    ChannelScan(const json& graph, const std::vector<std::string>& guideMaps, std::map<std::string, ChannelMap> inputs,
                int32_t depth, std::map<std::string, NodeChannels>* report)
        : guideMaps_(guideMaps), inputChannels_(std::move(inputs)), depth_(depth), report_(report) {
        const json nodes = graph.contains("nodes") ? graph.at("nodes") : json::array();
        // Nodes without a text name are skipped, and of two with the same name the later replaces
        // the earlier.
        if (nodes.is_array())
            for (const json& node : nodes)
                if (node.is_object() && node.contains("name") && node.at("name").is_string())
                    nodes_[node.at("name").get<std::string>()] = node;
        const json connections = graph.contains("connections") ? graph.at("connections") : json::array();
        if (connections.is_array()) {
            for (const json& connection : connections) {
                if (!connection.is_object()) continue;
                const std::string to = textOr(connection, "to");
                const std::string input = textOr(connection, "input");
                // An input has one source: a later connection to the same input replaces the
                // earlier.
                if (!to.empty() && !input.empty()) connections_[to][input] = textOr(connection, "from");
            }
        }
        output_ = textOr(graph, "output");
    }

    // Names go in map order, which decides where a loop is cut. With A and B feeding each other, A
    // is asked first, B finds A in progress and gets nothing from it, and A then receives B's
    // writes.
    void run() {
        for (const auto& node : nodes_) channelsOut(node.first);
    }

    ChannelMap outputChannels() {
        if (!nodes_.count(output_)) return ChannelMap();
        return channelsOut(output_);
    }

    // Complete only after run, and empty at depth 0.
    std::vector<Overwrite>& outward() { return outward_; }

private:
    // The name must be in nodes_, or at throws, so a name taken from a connection or the output
    // field is looked up first.
    ChannelMap channelsOut(const std::string& name) {
        const auto done = memo_.find(name);
        if (done != memo_.end()) return done->second;
        // A cycle leads back here: nothing flows along this path.
        if (!inProgress_.insert(name).second) return emptyChannelMap();
        ChannelMap map = scanNode(name, nodes_.at(name));
        inProgress_.erase(name);
        memo_[name] = map;
        return map;
    }

    // incoming stays as it arrived while out starts as its copy and takes the writes. Reads and
    // overwrites are therefore judged by what reached the node, not by what it writes itself.
    ChannelMap scanNode(const std::string& name, const json& node) {
        const std::string type = textOr(node, "type");
        const json params = node.contains("params") ? node.at("params") : json::object();
        const bool bypass = node.contains("bypass") ? node.at("bypass").get<bool>() : false;
        const std::unique_ptr<Operator> op = makeOperator(type, params);

        struct Input {
            std::string name;
            bool flows = false;
        };
        std::vector<Input> inputs;
        json definition;
        if (type == "Compound") {
            // A Compound's ports come from its definition, not from the operator. A port without a
            // type counts as Strands.
            definition = compoundDefinition(params);
            const json declared = definition.contains("inputs") ? definition.at("inputs") : json::array();
            for (const json& input : declared.get<json::array_t>()) {
                if (!input.is_object()) input.get<json::object_t>();  // the library's type error
                const std::string portType = input.contains("type") ? input.at("type").get<std::string>() : "Strands";
                inputs.push_back(
                    {textOr(input, "name"), portType == "Strands" || portType == "Curves" || portType == "Guides"});
            }
        } else if (op) {
            // For other types a required input carries channels and an optional one does not.
            const std::vector<PortSpec> ports = op->inputs();
            for (std::size_t i = 0; i < ports.size(); ++i) inputs.push_back({ports[i].name, op->inputRequired(i)});
        }
        // A bypassed node passes on its first input's channels, even if that port would carry none
        // otherwise, and adds no writes or reads below.
        if (bypass)
            for (std::size_t i = 0; i < inputs.size(); ++i) inputs[i].flows = i == 0;

        ChannelMap incoming;
        // Kept apart by input name because an Input node inside a Compound hands on its own port's
        // channels. With "width" from A on the first input and from B on the second, incoming
        // names A but perInput holds both.
        std::map<std::string, ChannelMap> perInput;
        const auto wired = connections_.find(name);
        for (const Input& input : inputs) {
            if (!input.flows || wired == connections_.end()) continue;
            const auto source = wired->second.find(input.name);
            if (source == wired->second.end() || !nodes_.count(source->second)) continue;
            ChannelMap brought = channelsOut(source->second);
            for (const auto& channel : brought) incoming.insert(channel);  // the earlier input's source stays
            perInput[input.name] = std::move(brought);
        }

        NodeChannels channels;
        ChannelMap out = incoming;
        const ChannelSource writer{name, depth_};
        // An overwrite needs a channel that came in, a write that does not extend it, and a param
        // to name. The lookup is in incoming, not out, so a node writing one name twice does not
        // overwrite itself.
        auto recordWrite = [&](const ChannelWrite& write) {
            if (isPrivateOrEmpty(write.name)) return;
            const auto before = incoming.find(write.name);
            if (before != incoming.end() && !write.extends && !write.param.empty())
                channels.overwrites.push_back({write.name, write.param, before->second.node});
            channels.writes.push_back(write);
            out[write.name] = writer;
        };

        if (type == "Input") {
            const std::string inputName = params.is_object() && params.contains("name") && params.at("name").is_string()
                                              ? params.at("name").get<std::string>()
                                              : std::string();
            // The sources keep their outer depth, by which the enclosing Compound knows them as
            // passed through. The outermost scan is given no inputs, so nothing is found there.
            const auto given = inputChannels_.find(inputName);
            if (given != inputChannels_.end()) out = given->second;
        } else if (!bypass) {
            if (type == "Guides") {
                for (const std::string& map : guideMaps_) {
                    if (isPrivateOrEmpty(map)) continue;
                    // This goes past recordWrite, so a guide map takes over the channel's source
                    // without being listed as an overwrite.
                    channels.writes.push_back({map, std::string(), false});
                    out[map] = writer;
                }
            } else if (type == "Compound" && depth_ < kMaxCompoundDepth) {
                const json inner = definition.contains("graph") ? definition.at("graph") : json::object();
                if (!inner.is_object()) inner.get<json::object_t>();  // the library's type error
                ChannelScan scan(inner, guideMaps_, perInput, depth_ + 1, nullptr);
                // Run before the output is asked for, so that inner nodes not leading to it are
                // scanned too and their overwrites reach outward.
                scan.run();
                for (const auto& channel : scan.outputChannels()) {
                    // For a Compound at depth 0, a channel written inside has depth 1 and becomes
                    // the Compound's own write, since 1 > 0; one that came in with depth 0 keeps
                    // its outer source.
                    if (channel.second.depth > depth_)
                        recordWrite({channel.first, std::string(), false});  // written inside
                    else
                        out[channel.first] = channel.second;  // passed through
                }
                // The writes recorded above carry no param and so note no overwrite; the inner
                // ones arrive here, naming the inner node and param.
                for (Overwrite& overwrite : scan.outward()) channels.overwrites.push_back(std::move(overwrite));
            } else if (op) {
                for (const ChannelWrite& write : op->channelWrites()) recordWrite(write);
            }
        }

        // Each level puts its node's name in front. With Noise in C in D, "Noise.amount" leaves
        // the innermost graph, C hands on "C.Noise.amount", and D at depth 0 lists that and hands
        // on nothing.
        if (depth_ > 0)
            for (const Overwrite& overwrite : channels.overwrites)
                outward_.push_back({overwrite.name, name + "." + overwrite.param, overwrite.node});

        if (op && type != "Compound" && !bypass) {
            const std::vector<ParamSpec> specs = op->allParamSpecs();
            const ParamSet& set = op->params();
            for (const ParamSpec& spec : specs) {
                std::string channel;
                if (spec.channel == ChannelUse::Reads) {
                    // A hidden param may still hold a channel name, but it does not count as a
                    // read.
                    if (!isParamShown(spec, specs, set, 0)) continue;
                    channel = set.getText(spec.name, std::string());
                } else {
                    const auto held = set.values().find(spec.name);
                    // Any other param counts only when its held value is a map reference to an
                    // attribute; index 6 must stay MapRef's place in ParamValue. showWhen is not
                    // asked here.
                    if (held == set.values().end() || held->second.index() != 6) continue;
                    const MapRef& ref = std::get<6>(held->second);
                    if (ref.source != MapRef::Source::Attribute) continue;
                    channel = ref.name;
                }
                if (channel.empty()) continue;
                ChannelRead read;
                read.param = spec.name;
                read.name = channel;
                const auto reached = incoming.find(channel);
                read.reaches = reached != incoming.end();
                if (read.reaches) read.node = reached->second.node;
                // Optional only while the text is still the default: with the default "width",
                // "width" is optional and "girth" in its place is not.
                read.optional = spec.channel == ChannelUse::Reads && spec.channelOptional &&
                                spec.defaultValue.index() == 3 && std::get<3>(spec.defaultValue) == channel;
                channels.reads.push_back(std::move(read));
            }
        }

        // This must come last, as channels is moved away; its overwrites were copied to outward_
        // above.
        if (report_) {
            for (const auto& channel : incoming) channels.incoming.emplace_back(channel.first, channel.second.node);
            (*report_)[name] = std::move(channels);
        }
        return out;
    }

    const std::vector<std::string>& guideMaps_;
    // Keyed by the enclosing Compound's input names.
    std::map<std::string, ChannelMap> inputChannels_;
    int32_t depth_ = 0;
    std::map<std::string, NodeChannels>* report_ = nullptr;
    std::map<std::string, json> nodes_;
    std::map<std::string, std::map<std::string, std::string>> connections_;
    std::string output_;
    // Holds finished answers only. A name leaves inProgress_ before it enters here, so it is never
    // in both.
    std::map<std::string, ChannelMap> memo_;
    std::set<std::string> inProgress_;
    std::vector<Overwrite> outward_;
};

// A node with nothing to tell still gets all four arrays, empty.
json reportJson(const std::map<std::string, NodeChannels>& report) {
    json object = json::object();
    for (const auto& entry : report) {
        const NodeChannels& node = entry.second;
        json incoming = json::array();
        for (const auto& channel : node.incoming)
            incoming.push_back({{"name", channel.first}, {"node", channel.second}});
        json writes = json::array();
        for (const ChannelWrite& write : node.writes)
            writes.push_back({{"extends", write.extends}, {"name", write.name}, {"param", write.param}});
        json overwrites = json::array();
        for (const Overwrite& overwrite : node.overwrites)
            overwrites.push_back({{"name", overwrite.name}, {"node", overwrite.node}, {"param", overwrite.param}});
        json reads = json::array();
        for (const ChannelRead& read : node.reads)
            reads.push_back({{"name", read.name},
                             {"node", read.node},
                             {"optional", read.optional},
                             {"param", read.param},
                             {"reaches", read.reaches}});
        object[entry.first] = {{"incoming", std::move(incoming)},
                               {"overwrites", std::move(overwrites)},
                               {"reads", std::move(reads)},
                               {"writes", std::move(writes)}};
    }
    return object;
}

}  // namespace

// Blank text counts as an empty graph and gives "{}". A field of the wrong type inside the graph
// leaves as the JSON library's own exception, not as a GraphError.
std::string graphChannels(const std::string& graphJson, const std::vector<std::string>& guideMaps) {
    const bool blank = isBlankText(graphJson);
    // Checked on the raw text, so the limit holds before the parser builds anything.
    if (!detail::jsonNestsWithin(graphJson))
        throw GraphError("the graph nests deeper than " + std::to_string(detail::kJsonNestingLimit) + " levels");
    const json graph = quorvane::platform::parseJsonC<json>(blank ? std::string("{}") : graphJson, nullptr, false);
    if (graph.is_discarded() || !graph.is_object()) throw GraphError("the graph is not a JSON object");
    std::map<std::string, NodeChannels> report;
    ChannelScan scan(graph, guideMaps, {}, 0, &report);
    scan.run();
    return reportJson(report).dump();
}

}  // namespace quorvane

#pragma once

// Readers of a graph's JSON that the edits share: links, ports, output
// types, seeds and the small member readers of the compound operations.

#include <quorvane/platform/json.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::detail {

// The graph's "connections" when it is an array, else one shared empty array.
const nlohmann::json& readConnections(const nlohmann::json& graph);
// The graph's "connections", replaced by an empty array first when it is not one.
nlohmann::json& writableConnections(nlohmann::json& graph);

// The "from" of the first link into node.input; empty when none. The link's
// "output" goes to output when one is found.
std::string connectionSource(const nlohmann::json& graph, const std::string& node, const std::string& input,
                             std::string* output = nullptr);
// Every node from which a chain of links leads into node.
std::set<std::string> upstreamNodes(const nlohmann::json& graph, const std::string& node);
// Whether from is among upstreamNodes of node.
bool leadsInto(const nlohmann::json& graph, const std::string& from, const std::string& node);

// The node's "inputs" and "outputs" as its spec gives them (GraphError "no
// node named '<node>'" without one).
nlohmann::json portsOf(const nlohmann::json& graph, const std::string& node);
// With the table given, it is read instead of the shared one.
nlohmann::json portsOfNode(const nlohmann::json& node, const std::map<std::string, nlohmann::json>* table = nullptr);
// GraphError "<node> has no input '<input>'".
nlohmann::json inputPortSpec(const nlohmann::json& graph, const std::string& node, const std::string& input);
// The empty name is the first output; GraphError "<node> has no output
// '<output>' (<outputs>)".
nlohmann::json outputPortSpec(const nlohmann::json& graph, const std::string& node, const std::string& output);
std::vector<std::string> outputNames(const nlohmann::json& graph, const std::string& node);
std::string resolveOutputType(const nlohmann::json& graph, const std::string& node, const std::string& output,
                              std::set<std::string>& visited);

// What a checked connect reads, each node and link looked at once; the
// refusals of the port lookups in the order connect gives them.
struct ConnectFacts {
    nlohmann::json inputPort;
    nlohmann::json outputPort;
    std::string outputType;
    std::vector<std::string> outputNames;
    bool dstFeedsSrc = false;
};
ConnectFacts connectFacts(const nlohmann::json& graph, const std::string& src, const std::string& dst,
                          const std::string& input, const std::string& output);

// connect's refusals of a link whose port types do not fit.
void checkLinkTypes(const ConnectFacts& facts, const std::string& src, const std::string& dst, const std::string& input,
                    const std::string& output);
// The link connect stores: "output" only when it is not the first output.
nlohmann::json linkObject(const ConnectFacts& facts, const std::string& src, const std::string& dst,
                          const std::string& input);

// Links into nodes no link reaches yet (the nodes an expand just placed),
// made in order as connect would make them, with the graph indexed once
// rather than read at each link. add() refuses what connect refuses, except
// a cycle; finish() looks for one in all the links together and, when there
// is none, appends the links left standing to the graph. After a refusal or
// a false finish() nothing has changed: the caller makes the links with
// connect, for its own result and message.
class LinkBatch {
public:
    explicit LinkBatch(const nlohmann::json& graph);
    ~LinkBatch();
    LinkBatch(const LinkBatch&) = delete;
    LinkBatch& operator=(const LinkBatch&) = delete;
    void add(const std::string& src, const std::string& dst, const std::string& input, const std::string& output);
    bool finish(nlohmann::json& graph);

private:
    struct State;
    std::unique_ptr<State> state_;
};

bool portTypeWordsMatch(const std::string& outputType, const std::string& inputType);
// "strands", "guides", "strands or guides", "a number Value", ...
std::string portTypePhrase(const nlohmann::json& port, const std::string& type);

// The param spec of that name in a type spec's "params"; null when none.
const nlohmann::json* paramSpecNamed(const nlohmann::json& typeSpec, const std::string& name);
// (name, seed) of every node of the type whose seed is an integer.
std::vector<std::pair<std::string, int64_t>> seedsOfType(const nlohmann::json& graph, const std::string& type);
// Writes a fresh "seed" into the params of a node about to be added when the
// type's default seed is taken by a node of its type.
void giveFreshSeed(const nlohmann::json& graph, const std::string& type, nlohmann::json& params);

const nlohmann::json& arrayMember(const nlohmann::json& value, const char* key);
std::string stringMember(const nlohmann::json& value, const char* key);
double numberMember(const nlohmann::json& value, const char* key);
std::pair<double, double> nodePosition(const nlohmann::json& node);
std::string joinNames(const std::vector<std::string>& names, const std::string& separator);
// The base, first letter lowered, numbered from 1 while the set has it.
std::string uniqueNameAmong(const std::set<std::string>& names, const std::string& base);
std::string uniqueNameWhere(const std::function<bool(const std::string&)>& taken, const std::string& base);

}  // namespace quorvane::detail

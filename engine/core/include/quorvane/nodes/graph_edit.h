#pragma once

// A graph's JSON edited the way every host's node editor edits it: nothing
// here builds or evaluates a graph; it reads and writes JSON only.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {

// What flattening the plain Compounds of a graph did: for each flattened
// Compound (by its path), the path of the node that now gives its output and
// where each of its exposed params went.
struct CompoundFlattening {
    std::map<std::string, std::string> outputPaths;
    std::map<std::string, std::map<std::string, std::pair<std::string, std::string>>> exposed;

    // (node, param) followed through the exposed params, at most 16 steps.
    std::pair<std::string, std::string> resolveExposedParam(const std::string& node, const std::string& param) const;
};

class GraphEdit {
public:
    // A blank text stands for "{}". Library nodes ("node:<id>") become their
    // Compound or Script form. GraphError "the graph is not a JSON object"
    // for text that is not one JSON object.
    explicit GraphEdit(const std::string& graphJson);
    GraphEdit(const GraphEdit& other);
    GraphEdit(GraphEdit&& other) noexcept;
    GraphEdit& operator=(const GraphEdit& other);
    GraphEdit& operator=(GraphEdit&& other) noexcept;
    ~GraphEdit();

    // Compact, keys sorted, non-ASCII characters as their UTF-8 bytes.
    std::string toJson() const;

    // Every node gets its left-out params and its version (completeNode).
    void completeParams();

    const nlohmann::json& graph() const;

    // Queries by node name. nodeType and setOutputNode throw GraphError "no
    // node named '<name>'" for a name no node has.
    bool hasNode(const std::string& name) const;
    std::string nodeType(const std::string& name) const;
    std::vector<std::string> nodeNames() const;
    // The base with its first letter lowered, numbered from 1 when taken.
    std::string uniqueName(const std::string& base) const;
    std::string outputNode() const;
    void setOutputNode(const std::string& name);
    // Every node's "ui" goes, so the hosts lay the graph out afresh.
    void clearPositions();
    // (old path, new path) of every node that renames, groups and ungroups moved.
    const std::vector<std::pair<std::string, std::string>>& movedNodes() const;

    // The named node's ports and params, compact JSON.
    std::string nodeSpecJson(const std::string& name) const;
    // The channel report of the graph.
    std::string channels(const std::vector<std::string>& guideMaps = {}) const;

    // Every node from which a chain of links leads into the node, ascending.
    std::vector<std::string> upstream(const std::string& name) const;
    // The port type word the output really gives: a Curves output counts as
    // what feeds its first Curves input.
    std::string outputType(const std::string& name, const std::string& output = "") const;

    // Links src's output (empty: its first) to dst's input after checking
    // ports, types, value kinds and cycles; an input keeps one link.
    void connect(const std::string& src, const std::string& dst, const std::string& input,
                 const std::string& output = "");
    // Whether any link into dst's input was removed; never throws for names.
    bool disconnect(const std::string& dst, const std::string& input);
    // connect, then the destination is set to use the new link (a Clump's
    // "centersFrom", a Cards node's "cardsFrom"); true when a param changed.
    bool connectByHand(const std::string& src, const std::string& dst, const std::string& input,
                       const std::string& output = "");
    // Re-makes every link through connect, in order; the first refusal is
    // thrown and the links stay as they were.
    void checkConnections();

    // Adds a node (a made-up unique name when name is empty), its params
    // fitted to the groom size, a fresh seed, placed right of the graph, and
    // completed; returns its name.
    std::string addNode(const std::string& type, const std::string& name = "", const std::string& paramsJson = "",
                        std::optional<double> x = std::nullopt, std::optional<double> y = std::nullopt,
                        std::optional<double> groomSize = std::nullopt);
    // The node goes with its links, and the output when it was the output.
    void removeNode(const std::string& name);
    // Links and the output follow; the move is recorded.
    void renameNode(const std::string& name, const std::string& newName);

    // One message per group of same-type nodes sharing a seed where it shows.
    std::vector<std::string> seedWarnings() const;

    // The node's version as nodeJsonVersion reads it.
    int64_t nodeVersion(const std::string& name) const;
    // Raises an outdated node to its type's newest behaviour; false when it
    // is the newest.
    bool upgradeNode(const std::string& name);

    // Groups the nodes into a Compound and returns its name; all or nothing.
    std::string collapse(const std::vector<std::string>& names, const std::string& compound = "");
    // Replaces a Compound by the nodes it holds; returns their new names.
    std::vector<std::string> expand(const std::string& compound);
    // Ungroups every Compound that needs nothing of its own evaluation,
    // its nodes taking paths under the Compound's name.
    CompoundFlattening flattenCompounds();

    // Takes the library's copy of a library node (or of library node id),
    // exposed values kept where they still are; false when it had it already.
    bool updateLibraryNode(const std::string& name, std::optional<double> groomSize = std::nullopt,
                           const std::string& id = "");

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The name a chain of renames leads to: at most 16 lookups, so a cycle
// stops where it got to; a name that is not a key comes back unchanged.
std::string resolveRenamedNode(const std::map<std::string, std::string>& renames, const std::string& name);

// The params a library node shows on itself: a script's declared params,
// else the definition's "expose".
nlohmann::json exposedParamNames(const nlohmann::json& definition);

// The first node object of that name in the graph's "nodes", or null.
const nlohmann::json* findNode(const nlohmann::json& graph, const std::string& name);
nlohmann::json* findNode(nlohmann::json& graph, const std::string& name);
// findNode, or GraphError "no node named '<name>'".
const nlohmann::json& requireNode(const nlohmann::json& graph, const std::string& name);
// The text between single quotes.
std::string quoted(const std::string& text);

// The graph's "nodes" when it is an array, else one shared empty array.
const nlohmann::json& readNodes(const nlohmann::json& graph);
// The graph's "nodes", replaced by an empty array first when it is not one.
nlohmann::json& writableNodes(nlohmann::json& graph);

// Registered node types by name, each its type description (JSON). Built from
// nodeSpecJson and rebuilt when the number of registered types changes; a
// caller keeps the table it got alive while another thread rebuilds.
using NodeTypeTable = std::map<std::string, nlohmann::json>;
std::shared_ptr<const NodeTypeTable> operatorSpecTable();
// GraphError "unknown operator type '<type>'" for a type the table lacks.
nlohmann::json operatorSpec(const std::string& type);

// Writes every param the node leaves out, with the default of the node's own
// version of its type, and the node's version; descends into Compound
// definitions down to depth 16. A node of an unknown type is left alone.
void completeNode(nlohmann::json& node, int depth);

// The graph read into a GraphEdit, completed and written back.
std::string normalizeGraphJson(const std::string& graphJson);

}  // namespace quorvane

#pragma once

// A graph's JSON edited the way every host's node editor edits it: nothing
// here builds or evaluates a graph; it reads and writes JSON only.

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <memory>
#include <string>

namespace quorvane {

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

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The name a chain of renames leads to: at most 16 lookups, so a cycle
// stops where it got to; a name that is not a key comes back unchanged.
std::string resolveRenamedNode(const std::map<std::string, std::string>& renames, const std::string& name);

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

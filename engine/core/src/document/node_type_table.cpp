#include <quorvane/foundation/built_once.h>
#include <quorvane/nodes/graph_edit.h>

#include <quorvane/foundation/fork_guard.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/graph/node_spec_json.h>
#include <quorvane/graph/operator_registry.h>

#include <quorvane/platform/json.h>

#include <mutex>
#include <quorvane/platform/json_parse.h>

namespace quorvane {

using nlohmann::json;

namespace {

struct TableState {
    std::mutex mutex;
    std::shared_ptr<const NodeTypeTable> table;
    std::size_t typeCount = 0;
};

TableState& tableState() {
    static BuiltOnce<TableState> state;
    return state.getAllocated([] {
        auto* made = new TableState();  // lives until the process ends
        // A forked child keeps the table; the lock is taken by no one who
        // holds another.
        detail::keepAcrossFork(made->mutex);
        return made;
    });
}

}  // namespace

std::shared_ptr<const NodeTypeTable> operatorSpecTable() {
    TableState& state = tableState();
    // The registry (whose first making installs the library resolver under
    // that kept lock) and the table are made with the table's lock not held:
    // a kept lock is taken by no one who holds another, or a fork taking
    // them all could wait on this thread while it waits on the fork.
    const std::size_t count = OperatorRegistry::builtin().typeNames().size();
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (state.table && !state.table->empty() && count == state.typeCount) return state.table;
    }

    auto table = std::make_shared<NodeTypeTable>();
    for (const json& spec : quorvane::platform::parseJsonC<json>(nodeSpecJson())) {
        if (!spec.is_object()) spec.get<json::object_t>();  // the library's type error
        (*table)[spec.at("type").get<std::string>()] = spec;
    }
    // Replaced whole: readers holding the old table keep it alive. Two
    // threads that made one at once made equal tables; the later one stays.
    std::lock_guard<std::mutex> lock(state.mutex);
    state.table = std::move(table);
    state.typeCount = count;
    return state.table;
}

json operatorSpec(const std::string& type) {
    const std::shared_ptr<const NodeTypeTable> table = operatorSpecTable();
    const auto found = table->find(type);
    if (found == table->end()) throw GraphError("unknown operator type '" + type + "'");
    return found->second;
}

}  // namespace quorvane

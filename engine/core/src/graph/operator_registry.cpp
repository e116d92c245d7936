#include <quorvane/graph/operator_registry.h>

namespace quorvane {

void OperatorRegistry::add(const std::string& name, OperatorInfo info, Factory factory) {
    Entry& entry = entries_[name];
    entry.factory = std::move(factory);
    entry.info = std::move(info);
}

std::unique_ptr<Operator> OperatorRegistry::create(const std::string& name) const {
    auto it = entries_.find(name);
    if (it == entries_.end()) throw GraphError("unknown operator type '" + name + "'");
    std::unique_ptr<Operator> op = it->second.factory();
    if (!op) throw GraphError("operator type '" + name + "' made no operator");
    op->applyDefaults();
    return op;
}

bool OperatorRegistry::contains(const std::string& name) const { return entries_.count(name) != 0; }

const OperatorInfo* OperatorRegistry::info(const std::string& name) const {
    auto it = entries_.find(name);
    return it == entries_.end() ? nullptr : &it->second.info;
}

std::vector<std::string> OperatorRegistry::typeNames() const {
    std::vector<std::string> names;
    names.reserve(entries_.size());
    for (const auto& entry : entries_) names.push_back(entry.first);
    return names;
}

OperatorRegistry& OperatorRegistry::builtin() {
    // A throwing construction leaves the static unmade; the next call retries.
    static OperatorRegistry registry = [] {
        OperatorRegistry r;
        registerBuiltinOperators(r);
        return r;
    }();
    return registry;
}

std::string OperatorRegistry::descriptionOf(const std::string& name) {
    const OperatorInfo* found = builtin().info(name);
    return found ? found->description : std::string();
}

}  // namespace quorvane

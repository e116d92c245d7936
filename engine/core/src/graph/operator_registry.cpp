#include <quorvane/graph/operator_registry.h>

#include <atomic>
#include <memory>
#include <mutex>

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
    // Made once, and never destroyed. Its making installs the node library's
    // resolver, so two threads may not both make it (the second would install
    // it over one a caller set meanwhile): the once flag's wait, unlike a
    // static's guard, begins again in a child forked while another thread
    // made it. A throwing making leaves none; the next call retries.
    static std::once_flag once;
    static std::atomic<OperatorRegistry*> registry{nullptr};
    std::call_once(once, [] {
        std::unique_ptr<OperatorRegistry> made(new OperatorRegistry);
        registerBuiltinOperators(*made);
        registry.store(made.release(), std::memory_order_release);
    });
    return *registry.load(std::memory_order_acquire);
}

std::string OperatorRegistry::descriptionOf(const std::string& name) {
    const OperatorInfo* found = builtin().info(name);
    return found ? found->description : std::string();
}

}  // namespace quorvane

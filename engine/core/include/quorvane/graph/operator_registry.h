#pragma once

// Node type names to the factories that make their operators and the texts
// that describe them.

#include <quorvane/graph/operator.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {

struct OperatorInfo {
    std::string category;     // an id of the node catalog's categories
    std::string description;  // one line
    std::string keywords;     // search words separated by spaces
    std::string label;        // empty: derived from the type name
    bool hidden = false;      // left out of the add-node menu
};

class OperatorRegistry {
public:
    using Factory = std::function<std::unique_ptr<Operator>()>;

    // A name already present gets the new factory and info.
    void add(const std::string& name, OperatorInfo info, Factory factory);
    // GraphError "unknown operator type '...'" for a name never added.
    std::unique_ptr<Operator> create(const std::string& name) const;
    bool contains(const std::string& name) const;
    const OperatorInfo* info(const std::string& name) const;
    std::vector<std::string> typeNames() const;

    // The process-wide registry with the built-in types, made on first use.
    static OperatorRegistry& builtin();
    static std::string descriptionOf(const std::string& name);

private:
    struct Entry {
        Factory factory;
        OperatorInfo info;
    };
    std::map<std::string, Entry> entries_;
};

// Registers the built-in node types in their fixed order; run once while the
// built-in registry is made.
void registerBuiltinOperators(OperatorRegistry& registry);

}  // namespace quorvane

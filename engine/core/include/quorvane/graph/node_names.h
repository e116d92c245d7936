#pragma once

// The names a document's nodes carry, with each id's names kept beside them:
// asking a node's name for every node of a large graph is then a lookup
// each, not a search of every name each.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

namespace quorvane {

class NodeNames {
public:
    using Map = std::map<std::string, uint32_t>;
    using const_iterator = Map::const_iterator;
    using value_type = Map::value_type;

    NodeNames() = default;
    NodeNames(std::initializer_list<value_type> entries);
    NodeNames(const NodeNames&) = default;
    NodeNames(NodeNames&&) noexcept = default;
    // The copy is made whole before it replaces these: a failed allocation
    // part way leaves the names as they were, not one side copied.
    NodeNames& operator=(const NodeNames& other);
    NodeNames& operator=(NodeNames&&) noexcept = default;

    const_iterator begin() const { return byName_.begin(); }
    const_iterator end() const { return byName_.end(); }
    const_iterator find(const std::string& name) const { return byName_.find(name); }
    std::size_t count(const std::string& name) const { return byName_.count(name); }
    std::size_t size() const { return byName_.size(); }
    bool empty() const { return byName_.empty(); }
    // std::out_of_range when no node has the name, as the map's own.
    uint32_t at(const std::string& name) const { return byName_.at(name); }
    const Map& byName() const { return byName_; }

    // The name carries the id, whatever it carried before.
    void set(const std::string& name, uint32_t id);
    // As std::map::emplace: false, and nothing changed, when the name is taken.
    bool add(const std::string& name, uint32_t id);
    std::size_t erase(const std::string& name);
    void clear();

    // The first name in name order that carries the id; empty when none.
    std::string firstNameOf(uint32_t id) const;

    bool operator==(const NodeNames& other) const { return byName_ == other.byName_; }
    bool operator!=(const NodeNames& other) const { return !(*this == other); }

private:
    Map byName_;
    std::unordered_map<uint32_t, std::set<std::string>> byId_;
};

}  // namespace quorvane

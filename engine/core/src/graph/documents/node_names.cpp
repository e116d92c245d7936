/*
 * Maps names to ids and keeps the reverse, the set of names of each id, so that firstNameOf need
 * not search all names. Each change has to update both maps, and an id that loses its last name
 * loses its entry too.
 */
#include <quorvane/graph/node_names.h>

namespace quorvane {

NodeNames::NodeNames(std::initializer_list<value_type> entries) {
    // A name repeated in the list keeps its first id, since add refuses a taken name.
    for (const value_type& entry : entries) add(entry.first, entry.second);
}

NodeNames& NodeNames::operator=(const NodeNames& other) {
    if (this == &other) return *this;
    // Copied in full before the swap, so a copy that throws leaves this object as it was.
    NodeNames copy(other);
    byName_.swap(copy.byName_);
    byId_.swap(copy.byId_);
    return *this;
}

void NodeNames::set(const std::string& name, uint32_t id) {
    const auto it = byName_.find(name);
    if (it == byName_.end()) {
        add(name, id);
        return;
    }
    if (it->second == id) return;
    // The new id's entry first: a failed allocation leaves the name where it was.
    byId_[id].insert(name);
    const auto former = byId_.find(it->second);
    former->second.erase(name);
    if (former->second.empty()) byId_.erase(former);
    it->second = id;
}

bool NodeNames::add(const std::string& name, uint32_t id) {
    const auto placed = byName_.emplace(name, id);
    if (!placed.second) return false;
    try {
        byId_[id].insert(name);
    } catch (...) {
        // Takes the name out again, so that the two maps still agree.
        byName_.erase(placed.first);
        throw;
    }
    return true;
}

std::size_t NodeNames::erase(const std::string& name) {
    const auto it = byName_.find(name);
    if (it == byName_.end()) return 0;
    const auto names = byId_.find(it->second);
    names->second.erase(name);
    if (names->second.empty()) byId_.erase(names);
    byName_.erase(it);
    return 1;
}

void NodeNames::clear() {
    byName_.clear();
    byId_.clear();
}

std::string NodeNames::firstNameOf(uint32_t id) const {
    const auto names = byId_.find(id);
    return names == byId_.end() || names->second.empty() ? std::string() : *names->second.begin();
}

}  // namespace quorvane

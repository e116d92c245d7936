#pragma once

// A node's declared params looked up by name. A built-in node has a few
// dozen, walked for less than an index costs to build; a script's or a
// compound's come from its file, as many as it names, as do the values and
// inputs asked for by name, and walking the one for each of the other would
// grow with their product: past a few dozen the lookup goes through an index.

#include <quorvane/platform/keyed_hash.h>
#include <quorvane/graph/operator.h>

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorvane::detail {

class ParamsByName {
public:
    // Which of a name declared twice a lookup finds: the loader keeps the
    // last, a param input binds the first.
    enum class Repeated { First, Last };

    ParamsByName(const std::vector<ParamSpec>& declarations, Repeated repeated)
        : declarations_(declarations), repeated_(repeated) {
        if (declarations.size() <= kMostWalked) return;
        for (const ParamSpec& declared : declarations)
            if (repeated == Repeated::Last)
                index_[declared.name] = &declared;
            else
                index_.emplace(declared.name, &declared);
    }
    // Null for a name the node does not declare.
    const ParamSpec* find(const std::string& name) const {
        if (declarations_.size() > kMostWalked) {
            const auto found = index_.find(name);
            return found == index_.end() ? nullptr : found->second;
        }
        if (repeated_ == Repeated::First) {
            for (const ParamSpec& declared : declarations_)
                if (declared.name == name) return &declared;
            return nullptr;
        }
        for (auto at = declarations_.rbegin(); at != declarations_.rend(); ++at)
            if (at->name == name) return &*at;
        return nullptr;
    }

private:
    static constexpr std::size_t kMostWalked = 64;
    const std::vector<ParamSpec>& declarations_;
    Repeated repeated_;
    std::unordered_map<std::string, const ParamSpec*, platform::KeyedStringHash> index_;
};

}  // namespace quorvane::detail

#include "instance_field_keepers.h"

#include <unordered_map>
#include <utility>

namespace quorvane::py_bind {

namespace {

using Records = std::vector<InstanceSet::Instance>;

struct RetiredRecords {
    Records records;
};

// One keeper per set and record storage. A live keeper is held by objects
// that also hold the set, so its key never names another set.
std::unordered_map<const InstanceSet*, std::weak_ptr<RetiredRecords>>& keepers() {
    static auto* map = new std::unordered_map<const InstanceSet*, std::weak_ptr<RetiredRecords>>();
    return *map;
}

std::shared_ptr<RetiredRecords> liveKeeper(const InstanceSet& set) {
    auto found = keepers().find(&set);
    if (found == keepers().end()) return nullptr;
    std::shared_ptr<RetiredRecords> keeper = found->second.lock();
    if (!keeper) keepers().erase(found);
    return keeper;
}

}  // namespace

std::shared_ptr<const void> instanceFieldKeeper(const InstanceSet& set) {
    std::weak_ptr<RetiredRecords>& slot = keepers()[&set];
    std::shared_ptr<RetiredRecords> keeper = slot.lock();
    if (!keeper) {
        keeper = std::make_shared<RetiredRecords>();
        slot = keeper;
    }
    return keeper;
}

void replaceInstances(InstanceSet& set, Records records) {
    std::shared_ptr<RetiredRecords> keeper = liveKeeper(set);
    if (!keeper) {
        set.instances = std::move(records);
        return;
    }
    // Moving a vector keeps its buffer where it is: the referring objects still point at it.
    keeper->records = std::move(set.instances);
    set.instances = std::move(records);
    keepers().erase(&set);
}

void appendInstances(InstanceSet& set, const InstanceSet& other) {
    std::shared_ptr<RetiredRecords> keeper = liveKeeper(set);
    if (!keeper) {
        set.append(other);
        return;
    }
    // The set goes on with a copy of its records in a buffer of its own, which
    // append may then grow; the old buffer stays with the keeper.
    Records copy = set.instances;
    keeper->records = std::move(set.instances);
    set.instances = std::move(copy);
    keepers().erase(&set);
    set.append(other);
}

}  // namespace quorvane::py_bind

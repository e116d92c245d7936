#include "instance_field_keepers.h"

#include "core/retired_storage.h"

namespace quorvane::py_bind {

namespace {

RetiredStorage<InstanceSet::Instance>& keepers() {
    static auto* storage = new RetiredStorage<InstanceSet::Instance>();
    return *storage;
}

}  // namespace

std::shared_ptr<const void> instanceFieldKeeper(const InstanceSet& set) { return keepers().keeperOf(&set); }

void replaceInstances(InstanceSet& set, std::vector<InstanceSet::Instance> records) {
    keepers().replace(&set, set.instances, std::move(records));
}

void appendInstances(InstanceSet& set, const InstanceSet& other) {
    // The set goes on in a buffer of its own, which append may then grow; the
    // old buffer stays with the keeper. `other` may be `set` itself, which
    // then reads its own copy.
    keepers().detach(&set, set.instances);
    set.append(other);
}

}  // namespace quorvane::py_bind

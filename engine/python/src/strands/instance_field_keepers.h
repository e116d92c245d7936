#pragma once

// Storage for the Python objects that refer into an InstanceSet's records
// (the direction and orient read from an element of InstanceSet.instances).

#include <quorvane/foundation/instance_set.h>

#include <memory>
#include <vector>

namespace quorvane::py_bind {

// A share that an object referring into `set`'s records holds: while one is
// alive, the two calls below retire the records' old storage to it instead
// of freeing it, so that object keeps reading live memory (it no longer
// reaches the set; fresh reads do). GIL held.
std::shared_ptr<const void> instanceFieldKeeper(const InstanceSet& set);

// Replaces every record of `set`.
void replaceInstances(InstanceSet& set, std::vector<InstanceSet::Instance> records);

// InstanceSet::append (`other` may be `set` itself).
void appendInstances(InstanceSet& set, const InstanceSet& other);

}  // namespace quorvane::py_bind

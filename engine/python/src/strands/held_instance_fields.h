#pragma once

// The Python objects that refer into an InstanceSet's records (the direction
// and orient read from an element of InstanceSet.instances), and the two
// changes of a set's records that move them: each such object follows its
// record's position, as the element's plain fields do.

#include <quorvane/foundation/instance_set.h>

#include <pybind11/pybind11.h>

#include <cstddef>
#include <typeinfo>
#include <vector>

namespace quorvane::py_bind {

// The object over the field at byte `offset` of record `index` of `set` (a
// field of bound class `type`), holding `element`, the Python Instance it was
// read through, alive: one object per field while it lives. `index` lies
// inside the set's records. GIL held.
pybind11::object heldSetField(pybind11::handle element, InstanceSet& set, std::size_t index, std::size_t offset,
                              const std::type_info& type);

// Replaces every record of `set`. A held field goes on at its position; one
// past the new last record keeps a copy of the record it showed, and reaches
// the set again once the position is back.
void replaceInstances(InstanceSet& set, std::vector<InstanceSet::Instance> records);

// InstanceSet::append (`other` may be `set` itself); held fields stay at
// their positions, which the append only adds to.
void appendInstances(InstanceSet& set, const InstanceSet& other);

}  // namespace quorvane::py_bind

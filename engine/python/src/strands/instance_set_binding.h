#pragma once

// The Python InstanceOrient, InstanceSet, InstanceSet.Instance and
// InstanceSet.Placed.

#include <quorvane/foundation/instance_set.h>

#include <pybind11/pybind11.h>

#include <cstddef>
#include <memory>

namespace quorvane::py_bind {

// What a Python Instance holds: a record of its own, or the set and the
// position of one of its records (read from InstanceSet.instances). The
// position is looked up on every access, so a list the set reallocated is
// never reached through a stale pointer.
class InstanceRecord {
public:
    InstanceRecord() : own_(std::make_shared<InstanceSet::Instance>()) {}
    InstanceRecord(std::shared_ptr<InstanceSet> set, std::size_t index) : set_(std::move(set)), index_(index) {}

    // Raises IndexError "instance index out of range" past the set's last record.
    InstanceSet::Instance& record() const;
    // The set the record belongs to; null for a record of its own.
    const std::shared_ptr<InstanceSet>& set() const { return set_; }
    // The record's position in the set (0 for a record of its own).
    std::size_t index() const { return index_; }

private:
    std::shared_ptr<InstanceSet::Instance> own_;
    std::shared_ptr<InstanceSet> set_;
    std::size_t index_ = 0;
};

void bindInstanceSet(pybind11::module_& module);
// InstanceSet.resolve, once StrandSet and ScalpMesh are bound (help then
// names their Python classes).
void addInstanceSetResolve(pybind11::module_& module);

}  // namespace quorvane::py_bind

#pragma once

// The Python Part, PartSet, PartLines and PartLines.Side classes and
// auto_parts.

#include "item_views.h"

#include <quorvane/session/parts.h>

#include <pybind11/pybind11.h>

#include <cstddef>
#include <memory>

namespace quorvane::py_bind {

// What a Python Part holds: a part of its own, or a place in a set's list,
// checked on every use (IndexError once the set's parts were replaced or
// one was removed).
class PartRecord {
public:
    PartRecord() : own_(std::make_shared<Part>()) {}
    explicit PartRecord(Part part) : own_(std::make_shared<Part>(std::move(part))) {}
    PartRecord(pybind11::object owner, PartSet& set, std::size_t index);
    // The set's Python object a view reads through (none for a record of its
    // own), shown to the cycle collector.
    const pybind11::object& owner() const { return owner_; }

    Part& part() const;
    // The identity of the part's list of roots.
    ListKey pointsKey() const;

private:
    std::shared_ptr<Part> own_;
    pybind11::object owner_;
    PartSet* set_ = nullptr;
    std::size_t index_ = 0;
    uint64_t generation_ = 0;
};

ListKey partListKey(const PartSet& set);

void bindPartSet(pybind11::module_& module);

}  // namespace quorvane::py_bind

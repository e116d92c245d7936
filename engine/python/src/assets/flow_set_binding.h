#pragma once

// The Python FlowPin, FlowSink, FlowSet and FlowField classes, the sculpts
// text functions and surface_frame.

#include "item_views.h"

#include <quorvane/session/flow.h>

#include <pybind11/pybind11.h>

#include <cstddef>
#include <memory>

namespace quorvane::py_bind {

// What a Python FlowPin or FlowSink holds: a mark of its own, or a place in
// one of a set's lists, checked on every use (IndexError once that list was
// replaced).
template <typename Mark>
class FlowMarkRecord {
public:
    FlowMarkRecord() : own_(std::make_shared<Mark>()) {}
    explicit FlowMarkRecord(Mark mark) : own_(std::make_shared<Mark>(std::move(mark))) {}
    FlowMarkRecord(pybind11::object owner, FlowSet& set, std::size_t index);
    // The set's Python object a view reads through (none for a record of its
    // own), shown to the cycle collector.
    const pybind11::object& owner() const { return owner_; }

    Mark& mark() const;

private:
    std::shared_ptr<Mark> own_;
    pybind11::object owner_;
    FlowSet* set_ = nullptr;
    std::size_t index_ = 0;
    uint64_t generation_ = 0;
};

using FlowPinRecord = FlowMarkRecord<FlowPin>;
using FlowSinkRecord = FlowMarkRecord<FlowSink>;

ListKey pinListKey(const FlowSet& set);
ListKey sinkListKey(const FlowSet& set);

void bindFlowSet(pybind11::module_& module);

}  // namespace quorvane::py_bind

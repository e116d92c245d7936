#pragma once

// Ports named in a call by index or by name.

#include <quorvane/graph/graph.h>

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace quorvane::py_bind {

// None: 0; an int: itself, unchecked; a str or bytes: Graph::outputIndex.
// Any other type (a negative int included) is the cast error.
std::size_t outputArgument(const Graph& graph, uint32_t id, pybind11::handle output);
// An int: the slot, unchecked; a str or bytes: the first input spec of that
// name, else GraphError "node has no input named '<name>'".
std::size_t inputArgument(const Graph& graph, uint32_t id, pybind11::handle input);

// None for "not given", else the object's float conversion (the cast error
// when it has none); a size that is not finite is refused with ValueError
// naming method and argument.
std::optional<double> optionalSize(const char* method, const char* argument, pybind11::handle size);

}  // namespace quorvane::py_bind

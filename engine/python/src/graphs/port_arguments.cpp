/*
 * Turns the loosely typed Python arguments of graph calls into engine values: a port given by
 * index or by name becomes a slot number, and a size that may be None becomes an optional double.
 */
#include "port_arguments.h"

#include "core/finite_numbers.h"

#include <quorvane/graph/graph_error.h>

#include <cmath>
#include <string>

namespace quorvane::py_bind {

namespace py = pybind11;

std::size_t outputArgument(const Graph& graph, uint32_t id, py::handle output) {
    if (output.is_none()) return 0;
    // PyLong_Check accepts bool too, since bool is a subclass of int: True selects slot 1 and
    // False slot 0.
    if (PyLong_Check(output.ptr())) return static_cast<std::size_t>(output.cast<uint64_t>());
    return graph.outputIndex(id, output.cast<std::string>());
}

std::size_t inputArgument(const Graph& graph, uint32_t id, py::handle input) {
    if (PyLong_Check(input.ptr())) return static_cast<std::size_t>(input.cast<uint64_t>());
    const std::string name = input.cast<std::string>();
    const std::vector<PortSpec> specs = graph.inputSpecs(id);
    for (std::size_t slot = 0; slot < specs.size(); ++slot)
        if (specs[slot].name == name) return slot;
    throw GraphError("node has no input named '" + name + "'");
}

std::optional<double> optionalSize(const char* method, const char* argument, py::handle size) {
    if (size.is_none()) return std::nullopt;
    const double value = size.cast<double>();
    requireFinite(method, argument, value);
    return value;
}

}  // namespace quorvane::py_bind

/*
 * Forwards two hash-based engine functions to Python. With uint64_t parameters, pybind11 refuses a
 * negative or wider integer with a TypeError before the engine is called.
 */
#include "core_units.h"

#include <quorvane/foundation/hash.h>

namespace quorvane::py_bind {

namespace py = pybind11;

void bindHashFunctions(py::module_& module) {
    module.def(
        "hash64", [](uint64_t value) { return hash64(value); }, py::arg("value"),
        "64-bit hash of an integer (the core's mixing function).");
    module.def(
        "keep_at_density", [](uint64_t strandId, float density) { return keepAtDensity(strandId, density); },
        py::arg("strand_id"), py::arg("density"), "True if a strand with this ID survives at the given preview density.");
}

}  // namespace quorvane::py_bind

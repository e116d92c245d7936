// The last binding unit of a test build whose output allocations can be
// made to fail: the reference bindings as the module has them, and the
// engine's test hooks that list and fail the places after the graph that
// allocate output (in this build's own copy of the engine).

#include "module_body.h"
#include "tools/reference_unit.h"

#include <quorvane/export/output_allocation.h>

#include <pybind11/stl.h>

#include <optional>
#include <string>

namespace quorvane::py_bind {

void bindReference(pybind11::module_& module) {
    bindReferenceUnits(module);
    module.def(
        "fail_output_allocations_at",
        [](std::optional<std::string> place) { failOutputAllocationsAt(place ? place->c_str() : nullptr); },
        pybind11::arg("place"));
    module.def("reached_output_allocations", &reachedOutputAllocations);
}

}  // namespace quorvane::py_bind

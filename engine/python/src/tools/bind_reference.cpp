/*
 * Passes the module on to bindReferenceUnits, which does the binding.
 */
#include "module_body.h"
#include "reference_unit.h"

namespace quorvane::py_bind {

void bindReference(pybind11::module_& module) { bindReferenceUnits(module); }

}  // namespace quorvane::py_bind

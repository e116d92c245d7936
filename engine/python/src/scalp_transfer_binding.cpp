/*
 * Defines bindScalpTransfer with an empty body, so a call adds nothing.
 */
#include "hierarchy_binding.h"

namespace quorvane::py_bind {

void bindScalpTransfer(pybind11::module_&) {}

}  // namespace quorvane::py_bind

/*
 * Defines bindMarkerEditor with an empty body, so calling it registers nothing.
 */
#include "hierarchy_binding.h"

namespace quorvane::py_bind {

void bindMarkerEditor(pybind11::module_&) {}

}  // namespace quorvane::py_bind

#include "module_body.h"

namespace quorvane::py_bind {

// Registers nothing yet: this area's classes have not been bound.
void bindStrands(pybind11::module_&) {}

}  // namespace quorvane::py_bind

// The last binding unit of a test build that fails the import with a Python
// error left pending.

#include "module_body.h"

namespace quorvane::py_bind {

void bindReference(pybind11::module_& module) {
    // Reading a missing attribute leaves an AttributeError set.
    pybind11::object missing = module.attr("__missing_attribute_of_the_test_build__");
}

}  // namespace quorvane::py_bind

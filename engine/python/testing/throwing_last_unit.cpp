// The last binding unit of a test build that fails the import with a
// standard exception.

#include "module_body.h"

#include <stdexcept>

namespace quorvane::py_bind {

void bindReference(pybind11::module_&) {
    throw std::runtime_error("reference bindings: refused by the test build");
}

}  // namespace quorvane::py_bind

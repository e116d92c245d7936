#include "hierarchy_binding.h"

namespace quorvane::py_bind {

// Plain attributes: the engine reads id 0 as "none" in both id spaces.
void bindHierarchyConstants(pybind11::module_& module) {
    module.attr("NO_GUIDE") = pybind11::int_(0);
    module.attr("NO_GROUP") = pybind11::int_(0);
}

}  // namespace quorvane::py_bind

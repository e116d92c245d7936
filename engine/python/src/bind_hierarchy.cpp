/*
 * Registers the hierarchy bindings on the module by calling each area's bind function in turn.
 */
#include "hierarchy_binding.h"
#include "module_body.h"

namespace quorvane::py_bind {

void bindHierarchy(pybind11::module_& module) {
    bindTubeProfiles(module);
    bindGuideRecords(module);
    bindScalpTransfer(module);
    bindMarkerEditor(module);
    bindHierarchyConstants(module);
}

}  // namespace quorvane::py_bind

/*
 * Registers the guide-related bindings on one module by calling each group's bind function in
 * turn, from tube profiles to correctives.
 */
#include "guide_hierarchy_binding.h"
#include "hierarchy_binding.h"
#include "module_body.h"

namespace quorvane::py_bind {

void bindHierarchy(pybind11::module_& module) {
    bindTubeProfiles(module);
    bindGuideRecords(module);
    bindScalpTransfer(module);
    bindMarkerEditor(module);
    bindHierarchyConstants(module);
    bindGuideHierarchy(module);
    bindBrushes(module);
    bindGuidePlacement(module);
    bindCorrectives(module);
}

}  // namespace quorvane::py_bind

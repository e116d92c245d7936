/*
 * Registers the asset bindings on the module: item views, then part and flow sets.
 */
#include "flow_set_binding.h"
#include "module_body.h"
#include "part_set_binding.h"

namespace quorvane::py_bind {

void bindAssets(pybind11::module_& module) {
    bindItemViews(module);
    bindPartSet(module);
    bindFlowSet(module);
}

}  // namespace quorvane::py_bind

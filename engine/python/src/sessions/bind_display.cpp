/*
 * Runs the display binders in turn, settings and items ahead of the builder.
 */
#include "display_unit.h"
#include "module_body.h"

namespace quorvane::py_bind {

void bindDisplay(pybind11::module_& module) {
    bindDisplaySettings(module);
    bindDisplayItems(module);
    bindDisplayBuilder(module);
    bindDisplayHelpers(module);
}

}  // namespace quorvane::py_bind

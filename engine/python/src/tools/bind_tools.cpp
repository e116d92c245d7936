/*
 * Runs the tool binders on one module; those for the view and stroke host precede the brush tool,
 * whose methods take both.
 */
#include "module_body.h"
#include "tools_unit.h"

namespace quorvane::py_bind {

void bindTools(pybind11::module_& module) {
    bindToolView(module);
    bindStrokeSettings(module);
    bindStrokeEdit(module);
    bindTexturePaint(module);
    bindStrokeHost(module);
    bindBrushTool(module);
    bindToolFunctions(module);
    bindBrushAlphas(module);
}

}  // namespace quorvane::py_bind

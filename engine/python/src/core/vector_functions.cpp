/*
 * Adds to the module two math functions bound straight to the engine's and a listing of the
 * documented expression builtins.
 */
#include "core_units.h"

#include <quorvane/expr/expression_builtins.h>
#include <quorvane/foundation/vec.h>

namespace quorvane::py_bind {

namespace py = pybind11;

void bindVectorFunctions(py::module_& module) {
    // none(false) makes pybind11 refuse None while it matches the arguments, as a TypeError,
    // before the engine function is entered.
    module.def("rotate_axis_angle", &rotateAxisAngle, py::arg("v").none(false), py::arg("axis").none(false),
               py::arg("angle"), "v rotated by angle radians about the unit vector axis (right-handed).");
    module.def("smoothstep", &smoothstep, py::arg("e0"), py::arg("e1"), py::arg("x"), "GLSL smoothstep.");
    module.def(
        "expression_functions",
        [] {
            py::list list;
            // Each call builds new dicts in a new list, so a script may sort or edit the result
            // without changing a later call's answer; the order is that of documentedBuiltins().
            for (const DocumentedBuiltin& builtin : documentedBuiltins()) {
                py::dict entry;
                entry["name"] = py::str(builtin.name);
                entry["arguments"] = py::str(builtin.arguments);
                entry["about"] = py::str(builtin.about);
                entry["min_args"] = builtin.min_args;
                entry["max_args"] = builtin.max_args;
                entry["vector"] = builtin.vector;
                entry["gpu"] = builtin.gpu;
                list.append(entry);
            }
            return list;
        },
        "Every expression builtin written by name, in the editors' order: {name, arguments, about, min_args, "
        "max_args, vector, gpu}.");
}

}  // namespace quorvane::py_bind

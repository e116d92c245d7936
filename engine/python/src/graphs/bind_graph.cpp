#include "graph_units.h"
#include "module_body.h"

#include <quorvane/graph/operator_registry.h>
#include <quorvane/expr/script.h>

#include <cstdint>

namespace quorvane::py_bind {

namespace py = pybind11;

void bindGraph(py::module_& module) {
    bindPortTypes(module);
    bindProcessFunctions(module);
    bindParamSpecs(module);
    bindParamSet(module);
    bindOperators(module);
    bindEvalContext(module);
    bindGraphClass(module);
    bindGraphDocument(module);
    bindGraphEdit(module);
    bindPresetFunctions(module);
    bindNodeLibrary(module);

    module.attr("SCRIPT_STEP_BUDGET") = py::int_(static_cast<uint64_t>(SCRIPT_STEP_BUDGET));
    // A snapshot: types registered later (the Alembic import) are not in it.
    py::dict operators;
    for (const auto& name : OperatorRegistry::builtin().typeNames()) {
        py::str key(name);
        operators[key] = key;
    }
    module.attr("OPERATORS") = operators;
}

}  // namespace quorvane::py_bind

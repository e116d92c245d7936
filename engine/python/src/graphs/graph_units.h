#pragma once

// The pieces of the graph binding unit, registered by bindGraph in this order.

#include <pybind11/pybind11.h>

namespace quorvane::py_bind {

void bindPortTypes(pybind11::module_& module);        // PortType, port_types_match, port_type_name
void bindProcessFunctions(pybind11::module_& module); // verification flag and process caches
void bindParamSpecs(pybind11::module_& module);       // ValueKind and its functions, PortSpec, ParamSpec
void bindParamSet(pybind11::module_& module);
void bindOperators(pybind11::module_& module);        // FieldValue, Operator, OperatorRegistry and functions
void bindEvalContext(pybind11::module_& module);      // ExternalInputs, EvalContext
void bindGraphClass(pybind11::module_& module);
void bindGraphDocument(pybind11::module_& module);    // GraphDocument and the graph JSON functions
void bindGraphEdit(pybind11::module_& module);        // GraphEdit and the graph analysis functions
void bindPresetFunctions(pybind11::module_& module);  // with DEFAULTS_SCALP_SIZE
void bindNodeLibrary(pybind11::module_& module);      // node files and script nodes

}  // namespace quorvane::py_bind

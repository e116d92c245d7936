/*
 * Gives Python the engine's fields, its operators and the registry that creates them. What Python
 * holds as an Operator is an OperatorRef, and its properties and methods call get() at each use: a
 * graph's node is looked up again by id, while an operator made by the registry belongs to the
 * handle itself. Parameters are changed through set_param, which converts and coerces the value,
 * or through the ParamSetRef that params returns.
 */
#include "core/collector_links.h"
#include "graph_units.h"
#include "live_operator.h"
#include "strands/strand_set_binding.h"
#include "core/finite_numbers.h"
#include "core/value_casters.h"

#include <quorvane/graph/field_value.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/strand_root.h>
#include <quorvane/foundation/strand_set.h>

#include <pybind11/stl.h>

#include <memory>
#include <string>

namespace quorvane::py_bind {

namespace py = pybind11;

// bindParamSpecs runs before this in bindGraph's order, so ParamSpec is already known to pybind11
// when the signatures below are written.
void bindOperators(py::module_& module) {
    // Held by shared_ptr, so a field lives as long as either Python or the engine still uses it.
    // No constructor is bound; Python gets fields from functions such as constant_field.
    py::class_<FieldValue, std::shared_ptr<FieldValue>>(module, "FieldValue",
                                                        "A scalar per strand: what a Field port carries.")
        .def(
            "at_root", [](const FieldValue& field, const StrandRoot& root) { return field.atSurfacePoint(root); },
            py::arg("root"), "The value at a scalp root (before strands exist).")
        .def(
            "at",
            [](const FieldValue& field, const StrandSet& strands, uint64_t strand) {
                // The engine's fields read the strand unchecked.
                requireStrandIndex(strands, static_cast<std::size_t>(strand));
                // A negative strand does not get this far: pybind11 cannot convert -1 to uint64_t
                // and raises TypeError before the lambda runs.
                return field.at(strands, static_cast<std::size_t>(strand));
            },
            py::arg("strands"), py::arg("strand"), "The value for strand `strand` of a set.")
        .def("maximum", &FieldValue::upperBound, "The largest value the field can take.")
        .def("validate", &FieldValue::validate, py::arg("strands"),
             "Raises GraphError when the field cannot be read on these strands.");

    module.def(
        "constant_field",
        [](float value) {
            // value is already a float here, so a Python number too large for one, such as 1e39,
            // has become infinity and is refused as well.
            requireFinite("constant_field", "value", value);
            // The cast fits the result to the holder type registered above,
            // shared_ptr<FieldValue>. It shares ownership with the original pointer and copies no
            // field.
            return std::const_pointer_cast<FieldValue>(constantField(value));
        },
        py::arg("value"), "The same value for every strand.");
    // For example, "tint" gives "control:tint". The prefix is added as it is, with no check of the
    // name.
    module.def(
        "control_input_name", [](const std::string& name) { return "control:" + name; }, py::arg("name"),
        "The external input a Control node named `name` reads.");

    // params needs its keep_alive for operators made by the registry: ParamSetRef then stores a
    // plain pointer into the operator, which this handle owns. Without it, the set from
    // create("X").params would dangle as soon as the temporary Operator was collected.
    py::class_<OperatorRef>(module, "Operator", collectorLinks<OperatorRef>(),
                            "A graph node's operator: type, ports, parameter specs and parameters. Obtained from "
                            "Graph.node(id); edit params through set_param (coerces to the declared kind) or .params.")
        .def_property_readonly("type_name", [](const OperatorRef& op) { return op.get().typeName(); })
        .def_property_readonly(
            "inputs", [](const OperatorRef& op) { return op.get().inputs(); }, "The operator's own input ports.")
        .def_property_readonly(
            "output", [](const OperatorRef& op) { return op.get().output(); },
            "The primary output port (the first of outputs).")
        .def_property_readonly(
            "outputs", [](const OperatorRef& op) { return op.get().outputs(); },
            "Every output port, the primary first.")
        .def_property_readonly("param_specs", [](const OperatorRef& op) { return op.get().paramSpecs(); })
        .def_property_readonly(
            "external_inputs", [](const OperatorRef& op) { return op.get().externalInputs(); },
            "Names of external inputs it reads.")
        .def_property_readonly("category", [](const OperatorRef& op) { return op.get().role(); })
        // A property's getter takes keep_alive only when made as a function first.
        .def_property_readonly(
            "params", py::cpp_function([](const OperatorRef& op) { return ParamSetRef(op); }, py::keep_alive<0, 1>()))
        .def("apply_defaults", [](const OperatorRef& op) { op.get().applyDefaults(); })
        .def(
            "set_param",
            [](const OperatorRef& ref, const std::string& name, py::object value) {
                ParamValue read = paramArgument(name, value);
                // No Python code runs between this lookup and the set below, so the reference
                // cannot go stale in between.
                Operator& op = ref.get();
                // Coercion follows the type of the spec's default: with a default of 0.5, a Python
                // 2 is read as int64 2 and stored as 2.0, and with a bool default it is stored as
                // true. A name that matches no spec keeps its value unchanged and is left to set.
                op.params().set(name, coercedParamValue(op, name, std::move(read)));
            },
            py::arg("name"), py::arg("value"),
            "Sets a parameter, coerced to the kind its spec declares (int -> float, number -> constant Ramp).")
        .def(
            "get_param",
            [](const OperatorRef& op, const std::string& name) -> py::object {
                return paramValueToPython(op.get().params().value(name));
            },
            py::arg("name"))
        .def(
            "has_param", [](const OperatorRef& op, const std::string& name) { return op.get().params().has(name); },
            py::arg("name"))
        .def("cache_salt", [](const OperatorRef& op) { return static_cast<uint64_t>(op.get().cacheSalt()); })
        .def("__repr__", [](const OperatorRef& op) { return "<Operator " + op.get().typeName() + ">"; });

    // The registry belongs to the engine, so the nodelete holder keeps Python from destroying it
    // when the last Python reference goes. The reference policy on instance likewise hands out the
    // one object, not a copy.
    py::class_<OperatorRegistry, std::unique_ptr<OperatorRegistry, py::nodelete>>(module, "OperatorRegistry",
                                                                                  "Creates operators by type name.")
        .def_static("instance", &OperatorRegistry::builtin, py::return_value_policy::reference)
        .def("contains", &OperatorRegistry::contains, py::arg("type_name"))
        .def(
            "create",
            [](const OperatorRegistry& registry, const std::string& typeName) {
                auto op = registry.create(typeName);
                op->applyDefaults();
                // Ownership moves into the handle, whose graph pointer stays null. get() therefore
                // returns this operator directly, with no lookup by id and no busy check.
                return OperatorRef(std::move(op));
            },
            py::arg("type_name"),
            "A fresh operator with default params (for inspecting specs; add nodes to a graph by type name).")
        .def("type_names", &OperatorRegistry::typeNames);

    // Same list as OperatorRegistry.instance().type_names(), without fetching the registry first.
    module.def(
        "operator_type_names", [] { return OperatorRegistry::builtin().typeNames(); },
        "Every registered operator type.");
}

}  // namespace quorvane::py_bind

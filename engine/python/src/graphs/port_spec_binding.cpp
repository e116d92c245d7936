/*
 * Describes ports and parameters to Python. Two enumerations, PortType and ValueKind, are
 * registered with helpers that name their members and test whether an output can feed an input.
 * PortSpec can be built and edited from Python, while ParamSpec is read-only and can also be
 * flattened into a dict. The reprs and the dict share the engine's naming functions, so the same
 * names appear in each of them.
 */
#include "core/collector_links.h"
#include "core/held_init.h"
#include "graph_units.h"
#include "core/converters.h"
#include "core/value_casters.h"

#include <quorvane/graph/param.h>

#include <pybind11/stl.h>

#include <string>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

py::object optionalNumber(const std::optional<double>& value) {
    return value ? py::object(py::float_(*value)) : py::object(py::none());
}

std::string portSpecText(const PortSpec& port) {
    // The value kind is added for Value ports only. An optional port named root reads "<PortSpec
    // 'root' T optional>", where T is its type's name, and a required one ends right after the
    // type.
    std::string text = "<PortSpec '" + port.name + "' " + portTypeName(port.type);
    if (port.type == PortType::Value) text += std::string(" ") + valueKindName(port.valueKind);
    return text + (port.optional ? " optional>" : ">");
}

// Builds a fresh dict on each call, so editing the result does not touch the spec. It carries more
// than the class's properties do, such as the limits, the group and the unit condition.
py::dict paramSpecDict(const ParamSpec& spec) {
    py::dict out;
    out["name"] = spec.name;
    // The kind has no field of its own: it is read off the default value, so the two cannot
    // disagree.
    out["kind"] = paramValueKindName(spec.defaultValue);
    out["default"] = paramValueToPython(spec.defaultValue);
    out["description"] = spec.description;
    out["unit"] = spec.unit;
    // An empty parameter name is the mark for "no condition". Python then gets None, so a caller
    // tests unit_when itself before looking up "param" and "in".
    if (spec.unitWhen.param.empty()) {
        out["unit_when"] = py::none();
    } else {
        py::dict when;
        when["param"] = spec.unitWhen.param;
        when["in"] = py::cast(spec.unitWhen.in);
        out["unit_when"] = when;
    }
    out["choices"] = py::cast(spec.choices);
    out["animatable"] = spec.animatable;
    out["group"] = spec.group;
    out["advanced"] = spec.advanced;
    out["world_direction"] = spec.worldDirection;
    out["channel"] = channelUseName(spec.channel);
    // The four limits are independent of each other; one that is not set comes out as None and its
    // key is still there.
    out["min"] = optionalNumber(spec.min);
    out["max"] = optionalNumber(spec.max);
    out["soft_min"] = optionalNumber(spec.softMin);
    out["soft_max"] = optionalNumber(spec.softMax);
    return out;
}

}  // namespace

void bindPortTypes(py::module_& module) {
    py::enum_<PortType>(module, "PortType", collectorLinks<PortType>(), "What a port carries.")
        .value("Strands", PortType::Strands)
        .value("Guides", PortType::Guides)
        .value("Mesh", PortType::Mesh)
        .value("Field", PortType::Field)
        .value("Curve", PortType::Curve)
        .value("Curves", PortType::Curves)
        .value("Value", PortType::Value);
    // nameEnum takes the class from the module by attribute, so it has to follow the enum_
    // statement that puts it there.
    nameEnum<PortType>(module.attr("PortType"));
    module.def("port_types_match", &portTypesMatch, py::arg("out"), py::arg("in"),
               "Whether an output type can feed an input type.");
    module.def("port_type_name", [](PortType type) { return std::string(portTypeName(type)); }, py::arg("type"));
}

void bindParamSpecs(py::module_& module) {
    // Registered ahead of PortSpec, whose value_kind property hands out this enumeration.
    // PortSpec's type property needs PortType in the same way, so reading it from Python works
    // only once bindPortTypes has run too.
    py::enum_<ValueKind>(module, "ValueKind", collectorLinks<ValueKind>(), "What a Value port holds.")
        .value("Any", ValueKind::Any)
        .value("Number", ValueKind::Number)
        .value("Integer", ValueKind::Integer)
        .value("Bool", ValueKind::Bool)
        .value("Vec3", ValueKind::Vec3)
        .value("Choice", ValueKind::Choice)
        .value("Text", ValueKind::Text);
    nameEnum<ValueKind>(module.attr("ValueKind"));
    module.def("value_kinds_match", &valueKindsMatch, py::arg("out"), py::arg("in"),
               "Whether a Value output of one kind can feed a Value input of another.");
    module.def("value_kind_name", [](ValueKind kind) { return std::string(valueKindName(kind)); }, py::arg("kind"));

    py::class_<PortSpec>(module, "PortSpec", "An input or output port: name, type, optional, and a Value port's kind.")
        .def(initHeld<PortSpec>())
        .def_readwrite("name", &PortSpec::name)
        // Enumeration members read as values, not as views of the field.
        .def_property(
            "type", [](const PortSpec& spec) { return spec.type; },
            [](PortSpec& spec, PortType type) { spec.type = type; })
        .def_readwrite("optional", &PortSpec::optional)
        .def_property(
            "value_kind", [](const PortSpec& spec) { return spec.valueKind; },
            [](PortSpec& spec, ValueKind kind) { spec.valueKind = kind; })
        .def("__repr__", &portSpecText);

    // Has no constructor, so Python can only receive a ParamSpec from the engine. The getters
    // return by value: a script that edits the choices it was given changes its own copy.
    py::class_<ParamSpec>(module, "ParamSpec", "A parameter's name, default, description, unit and choices.")
        .def_property_readonly("name", [](const ParamSpec& spec) { return spec.name; })
        .def_property_readonly("default",
                               [](const ParamSpec& spec) -> py::object { return paramValueToPython(spec.defaultValue); })
        .def_property_readonly(
            "kind", [](const ParamSpec& spec) { return std::string(paramValueKindName(spec.defaultValue)); },
            "bool, int, float, string, vec3, ramp or map.")
        .def_property_readonly("description", [](const ParamSpec& spec) { return spec.description; })
        .def_property_readonly("unit", [](const ParamSpec& spec) { return spec.unit; })
        .def_property_readonly("choices", [](const ParamSpec& spec) { return spec.choices; })
        .def("to_dict", &paramSpecDict)
        .def("__repr__", [](const ParamSpec& spec) {
            return "<ParamSpec '" + spec.name + "' " + paramValueKindName(spec.defaultValue) + ">";
        });
}

}  // namespace quorvane::py_bind

/*
 * Exposes MapRef to Python together with the two enumerations it uses. The full constructor and
 * the static factories all go through makeMapRef, so a reference is filled in one place whichever
 * of them a script calls. Small helpers turn the enumerators into the words that source_key,
 * component_name and the repr show, and a field by field comparison backs ==.
 */
#include "collector_links.h"
#include "core_units.h"
#include "converters.h"
#include "float_text.h"
#include "held_init.h"

#include <quorvane/graph/param.h>

#include <string>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

using Source = MapRef::Source;
using Component = MapRef::Component;

// The JSON words; a value outside the enumeration reads as the first row.
const char* sourceKey(Source source) {
    // Texture has no case of its own and takes the default, so an enumerator added later would
    // also read as "texture" until it gets a case here.
    switch (source) {
        case Source::ColorSet: return "colorSet";
        case Source::Attribute: return "attribute";
        case Source::Expression: return "expression";
        case Source::Guide: return "guide";
        default: return "texture";
    }
}

const char* componentName(Component component) {
    // R comes out of the default in the same way. The answers are string literals, so the pointer
    // stays valid after the call.
    switch (component) {
        case Component::G: return "g";
        case Component::B: return "b";
        case Component::A: return "a";
        case Component::Luminance: return "luminance";
        default: return "r";
    }
}

// Equality is exact: the floats compare without a tolerance, and a NaN bound makes a reference
// unequal even to itself. A field added to MapRef has to be compared here too, or == overlooks it.
bool sameMapRef(const MapRef& a, const MapRef& b) {
    if (a.source != b.source || a.name != b.name || a.component != b.component || a.min != b.min ||
        a.max != b.max || a.variables.size() != b.variables.size()) {
        return false;
    }
    // The sizes are known to be equal here, so one index serves both lists. Order counts:
    // variables x, y against y, x already differ at index 0.
    for (std::size_t i = 0; i < a.variables.size(); ++i) {
        if (a.variables[i].name != b.variables[i].name || a.variables[i].value != b.variables[i].value) return false;
    }
    return true;
}

// Leaves variables as a new MapRef has them, and stores min and max as given: a range from 1 to 0
// stays that way round.
MapRef makeMapRef(Source source, std::string name, Component component, float min, float max) {
    MapRef ref;
    ref.source = source;
    ref.name = std::move(name);
    ref.component = component;
    ref.min = min;
    ref.max = max;
    return ref;
}

}  // namespace

void bindMapRef(py::module_& module) {
    // Both enumerations are registered before the class: py::arg converts a default such as
    // Component::R to a Python object while the method is being defined, which fails for a type
    // pybind11 does not know yet.
    py::enum_<Source>(module, "MapSource", collectorLinks<Source>(), "Where a MapRef reads its value.")
        .value("Texture", Source::Texture)
        .value("ColorSet", Source::ColorSet)
        .value("Attribute", Source::Attribute)
        .value("Expression", Source::Expression)
        .value("Guide", Source::Guide);
    nameEnum<Source>(module.attr("MapSource"));
    py::enum_<Component>(module, "MapComponent", collectorLinks<Component>(), "The component of a map a MapRef picks.")
        .value("R", Component::R)
        .value("G", Component::G)
        .value("B", Component::B)
        .value("A", Component::A)
        .value("Luminance", Component::Luminance);
    nameEnum<Component>(module.attr("MapComponent"));

    py::class_<MapRef>(module, "MapRef",
                       "A parameter read from a map instead of a constant: a texture (file path), a scalp color "
                       "set, a strand attribute, an expression or a guide attribute layer, remapped to [min, max].")
        .def(initHeld<MapRef>())
        .def(initHeld(&makeMapRef), py::arg("source"), py::arg("name"), py::arg("component") = Component::R,
             py::arg("min") = 0.0f, py::arg("max") = 1.0f)
        .def_static(
            "texture",
            [](std::string path, Component component, float min, float max) {
                // The path lands in the same name field that holds a set's name or an expression's
                // text for the other sources, so name can only be read together with source.
                // Assigning source later leaves name as it was.
                return makeMapRef(Source::Texture, std::move(path), component, min, max);
            },
            py::arg("path"), py::arg("component") = Component::R, py::arg("min") = 0.0f, py::arg("max") = 1.0f)
        .def_static(
            "color_set",
            [](std::string name, Component component, float min, float max) {
                return makeMapRef(Source::ColorSet, std::move(name), component, min, max);
            },
            py::arg("name"), py::arg("component") = Component::R, py::arg("min") = 0.0f, py::arg("max") = 1.0f)
        .def_static(
            "attribute",
            [](std::string name, float min, float max) {
                // No component is offered for this source, so R is filled in. It still takes part
                // in == and shows in the repr, and a script can assign another afterwards.
                return makeMapRef(Source::Attribute, std::move(name), Component::R, min, max);
            },
            py::arg("name"), py::arg("min") = 0.0f, py::arg("max") = 1.0f)
        .def_static(
            "expression",
            [](std::string text, float min, float max) {
                return makeMapRef(Source::Expression, std::move(text), Component::R, min, max);
            },
            py::arg("text"), py::arg("min") = 0.0f, py::arg("max") = 1.0f)
        .def_static(
            "guide",
            [](std::string name, float min, float max) {
                return makeMapRef(Source::Guide, std::move(name), Component::R, min, max);
            },
            py::arg("name"), py::arg("min") = 0.0f, py::arg("max") = 1.0f)
        // An enumeration member is a value: the fields read as copies, so one
        // kept aside still holds what was read when it is assigned back.
        .def_property(
            "source", [](const MapRef& ref) { return ref.source; },
            [](MapRef& ref, Source source) { ref.source = source; })
        .def_readwrite("name", &MapRef::name)
        .def_property(
            "component", [](const MapRef& ref) { return ref.component; },
            [](MapRef& ref, Component component) { ref.component = component; })
        .def_readwrite("min", &MapRef::min)
        .def_readwrite("max", &MapRef::max)
        .def_property_readonly(
            "source_key", [](const MapRef& ref) { return sourceKey(ref.source); },
            "The JSON key of the source: texture, colorSet, attribute, expression or guide.")
        .def_property_readonly("component_name", [](const MapRef& ref) { return componentName(ref.component); })
        // An operator: another type answers NotImplemented, so == is False.
        .def("__eq__", &sameMapRef, py::is_operator())
        .def("__repr__", [](const MapRef& ref) {
            // Starting from a std::string makes each + a concatenation, which two plain character
            // pointers would not allow. The text is for reading, not for evaluating: a texture
            // prints as texture='a.png', component='r', while the constructor takes source and
            // name. The variables are left out, so two references that print alike can still be
            // unequal.
            return std::string("MapRef(") + sourceKey(ref.source) + "='" + ref.name + "', component='" +
                   componentName(ref.component) + "', min=" + floatText(ref.min) + ", max=" + floatText(ref.max) +
                   ")";
        });
}

}  // namespace quorvane::py_bind

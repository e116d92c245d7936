/*
 * Registers TubeProfile with its constructors, sections, shape name, sampling methods, equality
 * and text form. A profile's shape is either a built-in code or a library shape held in
 * customShape, which comes first in comparisons. The constructor and the shape setter both resolve
 * names through builtinShape, so only built-in names are accepted from Python here.
 */
#include "core/collector_links.h"
#include "core/float_text.h"
#include "core/held_init.h"
#include "hierarchy_binding.h"

#include <quorvane/guides/tube.h>
#include <quorvane/foundation/path_nul.h>

#include <pybind11/stl.h>

#include <string>
#include <vector>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

constexpr const char* kClassDoc =
    "A guide's tube (quorvane/tube): one shape (round, ribbon, teardrop, blade) and sections along it: width "
    "(half-width, scene units), aspect (height over width) and twist (radians), each a list evenly spaced root to "
    "tip, linear between.";

// The index found for the name is cast straight to the enum, so the order of the built-in names
// must match the order of TubeShape's values. An unknown name raises ValueError.
TubeShape builtinShape(const std::string& name) {
    const auto index = builtinTubeShapeIndex(name);
    if (!index) throw py::value_error("unknown tube shape '" + withNulShown(name) + "'");
    return static_cast<TubeShape>(*index);
}

// A library shape only equals a library shape of the same name and content;
// roll is not compared.
bool sameShape(const TubeProfile& a, const TubeProfile& b) {
    // As soon as one side has a library shape, the built-in code is ignored. A library shape
    // against a built-in one is unequal, even where both profiles hold the same code in shape.
    if (a.customShape || b.customShape) {
        return a.customShape && b.customShape && a.customShape->name == b.customShape->name &&
               a.customShape->contentHash == b.customShape->contentHash;
    }
    return a.shape == b.shape;
}

// The lists are compared number by number with no tolerance, and their lengths count too: widths
// [1] and [1, 1] are unequal although both describe a constant width. A NaN in a list makes a
// profile unequal even to itself.
bool equalProfiles(const TubeProfile& a, const TubeProfile& b) {
    return sameShape(a, b) && a.width == b.width && a.aspect == b.aspect && a.twist == b.twist;
}

void appendList(std::string& text, const char* name, const std::vector<float>& values) {
    text += name;
    text += "=[";
    for (size_t i = 0; i < values.size(); ++i) {
        // The separator goes before each value but the first, so an empty list gives name=[] and
        // no comma trails.
        if (i) text += ", ";
        text += floatText(values[i]);
    }
    text += "]";
}

// Neither roll nor a library shape's content appears in the text, so two unequal profiles can
// print alike.
std::string profileRepr(const TubeProfile& profile) {
    std::string text = "TubeProfile(shape='" + tubeShapeName(profile) + "', ";
    appendList(text, "width", profile.width);
    text += ", ";
    appendList(text, "aspect", profile.aspect);
    text += ", ";
    appendList(text, "twist", profile.twist);
    return text + ")";
}

}  // namespace

void bindTubeProfileClass(py::module_& module) {
    // Overloads are tried in order, so TubeProfile() takes the plain constructor although the
    // second could also match with its defaults. The section lists are converted on each read:
    // profile.width.append(x) changes a copy, and a new list has to be assigned to change the
    // profile.
    py::class_<TubeProfile>(module, "TubeProfile", collectorLinks<TubeProfile>(), kClassDoc)
        .def(initHeld<TubeProfile>())
        .def(initHeld([](std::vector<float> width, std::vector<float> aspect, std::vector<float> twist,
                         const std::string& shape) {
                 TubeProfile profile;
                 // An empty list keeps the default sections.
                 if (!width.empty()) profile.width = std::move(width);
                 if (!aspect.empty()) profile.aspect = std::move(aspect);
                 if (!twist.empty()) profile.twist = std::move(twist);
                 // An unknown name throws here, before Python receives any object.
                 profile.shape = builtinShape(shape);
                 return profile;
             }),
             py::arg("width") = std::vector<float>(), py::arg("aspect") = std::vector<float>(),
             py::arg("twist") = std::vector<float>(), py::arg("shape") = std::string("round"))
        .def_readwrite("width", &TubeProfile::width)
        .def_readwrite("aspect", &TubeProfile::aspect)
        .def_readwrite("twist", &TubeProfile::twist)
        .def_property(
            "shape", [](const TubeProfile& profile) { return tubeShapeName(profile); },
            [](TubeProfile& profile, const std::string& name) {
                // The name is resolved first, so an unknown one throws with the profile unchanged.
                // Dropping customShape afterwards is what makes the new code count, since
                // sameShape looks at a library shape before the code.
                profile.shape = builtinShape(name);
                profile.customShape.reset();
            },
            "The shape's name: a built-in's (set one here), or a library shape's (set those with "
            "GuideHierarchy.set_tube_shape_of)")
        .def_property_readonly(
            "roll", [](const TubeProfile& profile) { return profile.roll; },
            "Radians per guide point: the sections turned to lie as the scalp does")
        .def("width_at", &TubeProfile::widthAt, py::arg("t"), "Width at t in [0, 1] along the guide.")
        .def("aspect_at", &TubeProfile::aspectAt, py::arg("t"), "Aspect at t in [0, 1] along the guide.")
        .def("twist_at", &TubeProfile::twistAt, py::arg("t"), "Twist (radians) at t in [0, 1] along the guide.")
        // A plain method: another type raises TypeError rather than falling
        // back to identity; defining it leaves the class unhashable.
        .def("__eq__", [](const TubeProfile& a, const TubeProfile& b) { return equalProfiles(a, b); })
        .def("__repr__", &profileRepr);
}

}  // namespace quorvane::py_bind

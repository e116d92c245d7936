/*
 * Binds the brush settings object and the two enumerations it uses. Most fields are exposed
 * straight from the engine record. The mask is the exception: its map lives in the Python-side
 * object, and the record only points to it. The map, its flag and that pointer have to change
 * together, so setMask ends by refreshing the pointer, as copying a settings object does.
 */
#include "brush_settings_binding.h"
#include "core/collector_links.h"
#include "core/converters.h"

#include "core/held_init.h"
#include "guide_hierarchy_binding.h"

#include <pybind11/stl.h>

#include <map>
#include <set>
#include <string>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

constexpr const char* kSettingsDoc =
    "A brush: a world-space sphere with smooth falloff. mode, radius, strength, the level or group edited, symmetry, "
    "collision and an optional soft-selection mask.";

void bindBrushMode(py::module_& module) {
    py::enum_<BrushMode>(module, "BrushMode", collectorLinks<BrushMode>(), "Grooming brush modes.")
        .value("Comb", BrushMode::Comb)
        .value("Smooth", BrushMode::Smooth)
        .value("Lift", BrushMode::Lift)
        .value("Length", BrushMode::Length)
        .value("ShapeTube", BrushMode::ShapeTube)
        .value("Attribute", BrushMode::Attribute)
        .value("Twist", BrushMode::Twist)
        .value("Curl", BrushMode::Curl)
        .value("Straighten", BrushMode::Straighten)
        .value("Attract", BrushMode::Attract)
        .value("Erase", BrushMode::Erase)
        .value("Cut", BrushMode::Cut)
        .value("Slide", BrushMode::Slide)
        .value("Direction", BrushMode::Direction)
        .value("Noise", BrushMode::Noise);
    // Looks the class up on the module by its Python name, so it must come after the registration
    // above and use the same name.
    nameEnum<BrushMode>(module.attr("BrushMode"));
    module.def(
        "brush_mode_from_string", [](const std::string& name) { return parseBrushMode(name); }, py::arg("name"),
        "Parses a mode name (comb, smooth, lift, ...).");
    module.def("brush_mode_name", &brushModeText, py::arg("mode"));
}

void bindTubeChannel(py::module_& module) {
    // The Python name is TubeChannel, while the C++ type is TubePaintChannel; nameEnum below has
    // to look it up by the Python one.
    py::enum_<TubePaintChannel>(module, "TubeChannel", collectorLinks<TubePaintChannel>(), "What the Shape brush paints on tube sections.")
        .value("Width", TubePaintChannel::Width)
        .value("Flatness", TubePaintChannel::Flatness)
        .value("Twist", TubePaintChannel::Twist);
    nameEnum<TubePaintChannel>(module.attr("TubeChannel"));
}

// Hands out a copy of the map, so changing the returned object does not change the brush. To edit
// a mask, a script reads it, changes it and assigns it back.
py::object maskOf(const PyBrushSettings& self) {
    if (!self.hasMask) return py::none();
    return py::cast(self.maskStore);
}

// None and an empty dict differ. None clears the flag, so the record's mask is null and every
// target guide takes part. An empty dict sets the flag, so the mask points at a map that names no
// guides.
void setMask(PyBrushSettings& self, py::object value) {
    if (value.is_none()) {
        self.hasMask = false;
        self.maskStore.clear();
        // Must follow the change of hasMask, which it reads: with the flag down it sets the
        // record's pointer to null.
        self.pointMask();
        return;
    }
    // Converted whole before anything changes: a bad value keeps the old mask.
    GuideWeights read = value.cast<GuideWeights>();
    // Moving into maskStore replaces the contents but not the member itself, so a pointer to it
    // stays good.
    self.maskStore = std::move(read);
    self.hasMask = true;
    // Needed when there was no mask before: the pointer was null until now and starts to name
    // maskStore here.
    self.pointMask();
}

void bindSettings(py::module_& module) {
    // The engine record is not declared to pybind11 as a base. Its fields can still be bound
    // through BrushSettings member pointers because PyBrushSettings derives from it.
    py::class_<PyBrushSettings>(module, "BrushSettings", kSettingsDoc)
        .def(initHeld<PyBrushSettings>())
        .def(initHeld([](BrushMode mode, float radius, float strength) {
                 // Starts from the engine's defaults and sets just the three fields given, so a
                 // new brush has no mask. The two-argument form BrushSettings(mode, 0.5) leaves
                 // strength at 1.0.
                 PyBrushSettings settings;
                 settings.mode = mode;
                 settings.radius = radius;
                 settings.strength = strength;
                 return settings;
             }),
             py::arg("mode"), py::arg("radius") = 0.25f, py::arg("strength") = 1.0f)
        // Enumeration members read as values, not as views of the field: a
        // mode kept aside and assigned back restores it.
        .def_property(
            "mode", [](const PyBrushSettings& settings) { return settings.mode; },
            [](PyBrushSettings& settings, BrushMode mode) { settings.mode = mode; })
        .def_readwrite("radius", &BrushSettings::radius)
        .def_readwrite("strength", &BrushSettings::strength)
        .def_readwrite("level", &BrushSettings::level)
        .def_readwrite("group", &BrushSettings::group)
        .def_readwrite("propagate", &BrushSettings::propagate)
        .def_readwrite("attribute", &BrushSettings::attribute)
        .def_readwrite("value", &BrushSettings::value)
        .def_readwrite("pointwise", &BrushSettings::pointwise,
                       "Attribute mode: paint a per-point layer along the guides instead of one value per guide.")
        .def_property("mask", &maskOf, &setMask, "Only these guides ({id: weight}), or None for every target guide.")
        .def_readwrite("mirror_axis", &BrushSettings::mirror_axis)
        .def_readwrite("mirror_center", &BrushSettings::mirror_center)
        .def_readwrite("collide", &BrushSettings::collide)
        .def_readwrite("collide_offset", &BrushSettings::collide_offset)
        .def_readwrite("stretch", &BrushSettings::stretch)
        .def_property(
            "tube_channel", [](const PyBrushSettings& settings) { return settings.tube_channel; },
            [](PyBrushSettings& settings, TubePaintChannel channel) { settings.tube_channel = channel; },
            "Shape brush: width, flatness or twist.")
        .def_readwrite("freeze", &BrushSettings::freeze)
        .def_readwrite("hidden_groups", &BrushSettings::hidden_groups);
}

}  // namespace

// The enumerations go first because the settings' constructor and properties use them; pybind11
// can then write their Python names into the signatures.
void bindBrushSettings(py::module_& module) {
    bindBrushMode(module);
    bindTubeChannel(module);
    bindSettings(module);
}

}  // namespace quorvane::py_bind

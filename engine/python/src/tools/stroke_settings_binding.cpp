/*
 * Publishes BrushToolSettings to Python as StrokeSettings, with a keyword constructor, `update`,
 * properties and a repr. The constructor and `update` pass whole keyword sets to
 * applyStrokeKeywords; some properties hand one value to applyStrokeSetting, so the attribute is
 * parsed just as its keyword is, and the others convert the value first and assign the field
 * directly. Each write to an existing object calls requireNotBusyElsewhere right before it
 * assigns, after the last step that may run Python, because a stroke in another thread may have
 * started in between.
 */
#include "core/collector_links.h"
#include "core/busy_guard.h"
#include "core/held_init.h"
#include "tools_unit.h"

#include <quorvane/foundation/built_once.h>

#include <locale>
#include <sstream>
#include <string>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

using SettingsClass = py::class_<BrushToolSettings>;

// Sets the settings through `apply` on a copy, put in place at once: reading
// a value may run Python (a __bool__, a dict written out as JSON), which lets
// another thread's stroke start reading the settings meanwhile. What `apply`
// set before a value it refused stays set, as when it wrote them directly.
template <typename Apply>
void changeSettings(BrushToolSettings& self, Apply&& apply) {
    // Stops before any parsing when the settings are already in use. It cannot stand in for the
    // later checks, since `apply` may let another thread run.
    requireNotBusyElsewhere(&self);
    BrushToolSettings changed = self;
    try {
        apply(changed);
    } catch (...) {
        // With update(radius=0.5, strength="x") the radius is 0.5 afterwards and the error still
        // reaches the caller. If the settings became busy meanwhile, this check throws instead:
        // nothing is written, and its error replaces the first.
        requireNotBusyElsewhere(&self);
        self = std::move(changed);
        throw;
    }
    requireNotBusyElsewhere(&self);
    self = std::move(changed);
}

// A property read by `get` and written as its keyword is.
template <typename Get>
void keywordProperty(SettingsClass& cls, const char* name, Get get, const char* doc = nullptr) {
    const std::string key = name;
    auto set = [key](BrushToolSettings& self, py::object value) {
        changeSettings(self, [&](BrushToolSettings& changed) { applyStrokeSetting(changed, key, value); });
    };
    if (doc)
        cls.def_property(name, get, set, doc);
    else
        cls.def_property(name, get, set);
}

// pybind11 converts the argument to T before the setter's body starts, so no Python runs between
// the check and the assignment. A wrong type is refused there, as a TypeError.
template <typename T>
void memberProperty(SettingsClass& cls, const char* name, T BrushToolSettings::*member) {
    cls.def_property(
        name, [member](const BrushToolSettings& self) { return self.*member; },
        [member](BrushToolSettings& self, T value) {
            requireNotBusyElsewhere(&self);
            self.*member = std::move(value);
        });
}

// A pointer to member cannot reach a field through the nested `brush`, hence this second form of
// memberProperty.
template <typename T>
void brushProperty(SettingsClass& cls, const char* name, T BrushSettings::*member) {
    cls.def_property(
        name, [member](const BrushToolSettings& self) { return self.brush.*member; },
        [member](BrushToolSettings& self, T value) {
            requireNotBusyElsewhere(&self);
            self.brush.*member = std::move(value);
        });
}

// The bool setters take None as False.
void flagProperty(SettingsClass& cls, const char* name, bool BrushToolSettings::*member) {
    // The cast accepts what has a __bool__, so 1 and 0 work, while a str is refused rather than
    // judged by its emptiness.
    cls.def_property(
        name, [member](const BrushToolSettings& self) { return self.*member; },
        [member](BrushToolSettings& self, py::object value) {
            const bool on = value.cast<bool>();  // may run Python: before the check
            requireNotBusyElsewhere(&self);
            self.*member = on;
        });
}

std::string reprOf(const BrushToolSettings& s) {
    std::ostringstream out;
    // Under another global locale the numbers could come out with a decimal comma or digit
    // grouping.
    out.imbue(std::locale::classic());
    out << "StrokeSettings(mode='" << s.brushModeName() << "', radius=" << s.brush.radius
        << ", strength=" << s.brush.strength << ", screen_radius=" << s.screen_radius << ")";
    return out.str();
}

}  // namespace

void bindStrokeSettings(py::module_& module) {
    static BuiltOnce<const std::string> doc;
    // The names come from the setter table itself, so a keyword added there shows up in this text
    // with no edit here.
    const std::string& text = doc.get([] {
        return "A stroke's settings: the tool and brush (mode), radius (world units, scripted) and screen_radius "
               "(pixels, interactive), and what quorvane.brush_tool takes, by the same keyword names. Keywords: " +
               strokeKeywordNames() + ".";
    });
    SettingsClass cls(module, "StrokeSettings", collectorLinks<BrushToolSettings>(), text.c_str());
    // Needs no busy check: the object is new and no other thread can reach it. A refused keyword
    // throws out of the lambda, so no half-set object is returned.
    cls.def(initHeld([](py::kwargs keywords) {
        BrushToolSettings settings;
        applyStrokeKeywords(settings, keywords);
        return settings;
    }));
    cls.def(
        "update",
        [](BrushToolSettings& self, py::kwargs keywords) {
            changeSettings(self, [&](BrushToolSettings& changed) { applyStrokeKeywords(changed, keywords); });
        },
        "Sets the named settings.");
    keywordProperty(
        cls, "mode", [](const BrushToolSettings& s) { return s.brushModeName(); },
        "comb, smooth, lift, length, tube, paint, clump, twist, curl, straighten, attract, erase, cut, slide, place, "
        "draw, part or flow.");
    keywordProperty(cls, "targets", [](const BrushToolSettings& s) { return s.targetsText(); });
    keywordProperty(cls, "radius", [](const BrushToolSettings& s) { return s.brush.radius; });
    keywordProperty(cls, "strength", [](const BrushToolSettings& s) { return s.brush.strength; });
    brushProperty(cls, "level", &BrushSettings::level);
    brushProperty(cls, "group", &BrushSettings::group);
    brushProperty(cls, "attribute", &BrushSettings::attribute);
    keywordProperty(
        cls, "symmetry", [](const BrushToolSettings& s) { return s.symmetryName(); },
        "x, y, z (a world plane at symmetry_center), topology (across the scalp's own surface) or none.");
    keywordProperty(
        cls, "strength_profile", [](const BrushToolSettings& s) { return s.strengthProfileText(); },
        "The shaping brushes' strength root (0) to tip (1): a ramp's JSON (\"\": the same all along).");
    keywordProperty(
        cls, "falloff_profile", [](const BrushToolSettings& s) { return s.falloffProfileText(); },
        "The falloff as a curve, center (0) to edge (1): a ramp's JSON (\"\": the hardness's smooth falloff).");
    // Written out by hand because the flag sits in `place`, which neither flagProperty nor
    // brushProperty reaches.
    cls.def_property(
        "solo_new_guides", [](const BrushToolSettings& s) { return s.place.solo_new_guides; },
        [](BrushToolSettings& s, py::object value) {
            const bool on = value.cast<bool>();  // may run Python: before the check
            requireNotBusyElsewhere(&s);
            s.place.solo_new_guides = on;
        },
        "Place, Draw: the new guides unfrozen and every other frozen, in the stroke's undo step.");
    keywordProperty(cls, "screen_radius", [](const BrushToolSettings& s) { return s.screen_radius; });
    memberProperty(cls, "paint_kind", &BrushToolSettings::paint_kind);
    flagProperty(cls, "mask_by_scalp", &BrushToolSettings::mask_by_scalp);
    flagProperty(cls, "pressure", &BrushToolSettings::pressure);
    flagProperty(cls, "selected_only", &BrushToolSettings::selected_only);
    cls.def("__repr__", &reprOf);
}

}  // namespace quorvane::py_bind

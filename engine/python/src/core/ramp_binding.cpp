#include "collector_links.h"
#include "pickling.h"
#include "core_units.h"
#include "float_text.h"
#include "held_init.h"

#include <quorvane/foundation/ramp.h>

#include <pybind11/stl.h>

#include <string>
#include <utility>
#include <vector>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

using Keys = std::vector<std::pair<float, float>>;

// Floats compared as floats, so a NaN key never matches.
bool sameRamp(const Ramp& a, const Ramp& b) {
    if (a.straight != b.straight || a.keys.size() != b.keys.size()) return false;
    for (std::size_t i = 0; i < a.keys.size(); ++i) {
        if (a.keys[i].first != b.keys[i].first || a.keys[i].second != b.keys[i].second) return false;
    }
    return true;
}

std::string rampText(const Ramp& ramp) {
    std::string text = "Ramp([";
    for (std::size_t i = 0; i < ramp.keys.size(); ++i) {
        if (i > 0) text += ", ";
        text += "(" + floatText(ramp.keys[i].first) + ", " + floatText(ramp.keys[i].second) + ")";
    }
    text += "]";
    if (ramp.straight) text += ", straight=True";
    return text + ")";
}

}  // namespace

void bindRamp(py::module_& module) {
    py::class_<Ramp> cls(module, "Ramp", collectorLinks<Ramp>(),
                     "A curve over [0, 1] as (position, value) keys: monotone cubic between keys, or straight "
                     "segments with straight=True; held constant past the ends.");
    cls.def(initHeld<Ramp>())
        .def(initHeld([](Keys keys, bool straight) {
                 Ramp ramp;
                 ramp.keys = std::move(keys);
                 ramp.straight = straight;
                 ramp.sort();
                 return ramp;
             }),
             py::arg("keys"), py::arg("straight") = false)
        .def_static("constant", &Ramp::constant, py::arg("value"), "A ramp with one key: the same value everywhere.")
        .def_static("linear", &Ramp::linear, py::arg("root"), py::arg("tip"),
                    "A straight line from root (t=0) to tip (t=1).")
        .def_property(
            "keys", [](const Ramp& ramp) { return ramp.keys; },
            [](Ramp& ramp, Keys keys) {
                ramp.keys = std::move(keys);
                ramp.sort();
            },
            "(position, value) pairs, sorted by position.")
        .def_readwrite("straight", &Ramp::straight)
        .def("sort", &Ramp::sort)
        .def("__call__", &Ramp::evaluate, py::arg("t"), "The value at t.")
        // An operator: another type answers NotImplemented, so == falls back to identity.
        .def("__eq__", &sameRamp, py::is_operator())
        .def("__repr__", &rampText);
    pickleInPlace(
        cls, [](const Ramp& ramp) { return py::make_tuple(ramp.keys, ramp.straight); },
        [](const py::tuple& state) {
            // Taken in the given order: unpickling restores exactly what was kept.
            Ramp ramp;
            ramp.keys = state[0].cast<Keys>();
            ramp.straight = state[1].cast<bool>();
            return ramp;
        });
}

}  // namespace quorvane::py_bind

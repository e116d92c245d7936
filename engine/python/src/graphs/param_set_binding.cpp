/*
 * Gives Python a dictionary-like view of an operator's parameters. The bound class wraps a
 * ParamSetRef, and its methods reach the ParamSet itself through get(). Writes run a finite check
 * and then store the value. Reads either convert the stored value with paramValueToPython or use a
 * typed getter that takes a fallback. Iteration, keys and values work on copies, so a script may
 * change the set while it walks the result.
 */
#include "core/collector_links.h"
#include "core/held_init.h"
#include "graph_units.h"
#include "live_operator.h"
#include "core/value_casters.h"

#include <quorvane/foundation/ramp.h>

#include <pybind11/stl.h>

#include <string>
#include <vector>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

// Serves both get and __getitem__, so the two spellings answer alike. It takes no fallback, unlike
// the typed getters.
py::object storedValue(const ParamSetRef& set, const std::string& name) {
    return paramValueToPython(set.get().value(name));
}

// Copies the names out, so the returned list stays valid whatever happens to the set afterwards.
// Both keys and __iter__ rest on this.
std::vector<std::string> storedNames(const ParamSet& set) {
    std::vector<std::string> names;
    names.reserve(set.values().size());
    for (const auto& entry : set.values()) names.push_back(entry.first);
    return names;
}

std::string paramSetText(const ParamSetRef& ref) {
    std::string text = "<ParamSet";
    // Each entry adds a leading space, so an empty set reads "<ParamSet>" and one holding a = 1
    // and b = 2 reads "<ParamSet a=1 b=2>".
    for (const auto& entry : ref.get().values())
        text += " " + entry.first + "=" + py::str(paramValueToPython(entry.second)).cast<std::string>();
    return text + ">";
}

}  // namespace

void bindParamSet(py::module_& module) {
    using Set = ParamSetRef;
    py::class_<Set>(module, "ParamSet", collectorLinks<Set>(),
                    "An operator's parameters by name. Values are bool, int, float, str, Vec3, Ramp or MapRef.")
        .def(initHeld<Set>())
        .def(
            "set",
            [](Set& set, const std::string& name, ParamValue value) {
                // The check comes before the write, so a value it refuses leaves the stored one as
                // it was.
                requireFiniteParam("set", name, value);
                set.get().set(name, std::move(value));
            },
            py::arg("name"), py::arg("value"))
        .def(
            "has", [](const Set& set, const std::string& name) { return set.get().has(name); }, py::arg("name"))
        .def("get", &storedValue, py::arg("name"), "The value (GraphError when unknown).")
        .def(
            "get_bool",
            [](const Set& set, const std::string& name, bool fallback) { return set.get().getBool(name, fallback); },
            py::arg("name"), py::arg("fallback") = false)
        .def(
            "get_int",
            [](const Set& set, const std::string& name, int64_t fallback) { return set.get().getInt(name, fallback); },
            py::arg("name"), py::arg("fallback") = 0)
        .def(
            "get_float",
            [](const Set& set, const std::string& name, double fallback) {
                return set.get().getNumber(name, fallback);
            },
            py::arg("name"), py::arg("fallback") = 0.0)
        .def(
            "get_string",
            [](const Set& set, const std::string& name, const std::string& fallback) {
                return set.get().getText(name, fallback);
            },
            py::arg("name"), py::arg("fallback") = std::string())
        .def(
            "get_vec3",
            [](const Set& set, const std::string& name, const Vec3f& fallback) {
                return set.get().getVec3(name, fallback);
            },
            py::arg("name"), py::arg("fallback") = Vec3f{0.0f, 0.0f, 0.0f})
        .def(
            "get_ramp",
            [](const Set& set, const std::string& name, const Ramp& fallback) {
                // The default fallback, a ramp constant at 1.0, is built once when the class is
                // bound and not on each call.
                return set.get().getRamp(name, fallback);
            },
            py::arg("name"), py::arg("fallback") = Ramp::constant(1.0f),
            "A ramp, or a constant ramp when the param is a number.")
        .def(
            "values",
            [](const Set& set) {
                // The map is copied first, so a change to the set while the Python objects are
                // being built cannot invalidate the loop. The dict is a copy as well: assigning to
                // its keys does not write back to the set.
                const ParamSet::ValueMap values = set.get().values();
                py::dict out;
                for (const auto& entry : values) out[py::str(entry.first)] = paramValueToPython(entry.second);
                return out;
            },
            "Every parameter as a dict.")
        .def("keys", [](const Set& set) { return storedNames(set.get()); })
        .def("hash", [](const Set& set) { return hashParamSet(set.get()); })
        .def("__getitem__", &storedValue)
        .def("__setitem__",
             [](Set& set, const std::string& name, ParamValue value) {
                 // Same order as in set, with this method's own name passed to the check.
                 requireFiniteParam("__setitem__", name, value);
                 set.get().set(name, std::move(value));
             })
        .def("__contains__", [](const Set& set, const std::string& name) { return set.get().has(name); })
        .def("__len__", [](const Set& set) { return set.get().values().size(); })
        .def("__iter__",
             [](const Set& set) {
                 // A snapshot of the names: the set may change while iterating.
                 return py::iter(py::cast(storedNames(set.get())));
             })
        .def("__repr__", &paramSetText);
}

}  // namespace quorvane::py_bind

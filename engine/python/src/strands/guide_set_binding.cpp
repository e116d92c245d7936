#include "guide_set_binding.h"

#include "core/busy_guard.h"
#include "core/converters.h"
#include "core/held_init.h"
#include "core/required_object.h"
#include "core/value_casters.h"

#include <quorvane/guides/guide.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <pybind11/stl.h>

#include <map>
#include <string>
#include <vector>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

Guide& guideAt(GuideSet& set, std::size_t index) {
    if (index >= set.guides.size()) throw py::index_error("guide index out of range");
    return set.guides[index];
}

// A set a session keeps (set_guides, set_guide_poses: the caller's own) is
// read by its evaluations without the lock: meanwhile it may be read from
// any thread, and is changed from none (the evaluating thread's callables
// included).
const GuideSet& readable(const GuideSet& set) {
    requireFreeToRead(&set);
    return set;
}

GuideSet& changeable(GuideSet& set) {
    requireFreeToChange(&set);
    return set;
}

void bindGuide(py::module_& module) {
    py::class_<Guide>(module, "Guide", "A guide curve: ID, root, points (root first) and per-guide attributes.")
        .def(initHeld<Guide>())
        .def(initHeld([](uint64_t id, py::object points, const std::map<std::string, float>& attributes) {
                 Guide guide;
                 guide.points = readPoints(points);
                 guide.id = id;
                 guide.attributes = attributes;
                 return guide;
             }),
             py::arg("id"), py::arg("points"), py::arg("attributes") = py::dict())
        .def_readwrite("id", &Guide::id)
        .def_property("root", memberReference(&Guide::root), requiredMemberSetter(&Guide::root),
                      py::return_value_policy::reference_internal)
        .def_property(
            "points", [](const Guide& self) { return self.points; },
            [](Guide& self, py::object points) { self.points = readPoints(points); })
        .def_readwrite("attributes", &Guide::attributes)
        .def_readwrite("point_attributes", &Guide::pointAttributes,
                       "Per-point layers: {name: one value per point}; Interpolate writes them as point channels.")
        .def("__repr__", [](const Guide& self) {
            return "<Guide id=" + std::to_string(self.id) + " points=" + std::to_string(self.points.size()) + ">";
        });
}

void bindGuideSetClass(py::module_& module) {
    py::class_<GuideSet, std::shared_ptr<GuideSet>> cls(
        module, "GuideSet",
        "A flat set of guide curves (the Guides input of Interpolate and "
        "Clump).");
    cls.def(initHeld<GuideSet>());
    cls.def(initHeld([](const GuideSet* other) { return std::make_shared<GuideSet>(readable(requiredObject(other))); }),
            py::arg("other"));
    cls.def("__len__", [](const GuideSet& self) { return readable(self).guides.size(); })
        .def_property_readonly("size", [](const GuideSet& self) { return readable(self).guides.size(); })
        .def_property_readonly("empty", [](const GuideSet& self) { return readable(self).guides.empty(); })
        .def(
            "add",
            [](GuideSet& self, uint64_t id, py::object points, const std::map<std::string, float>& attributes) {
                std::vector<Vec3f> read = readPoints(points);
                changeable(self).addGuide(id, std::move(read)).attributes = attributes;
                return self.guides.size() - 1;
            },
            py::arg("id"), py::arg("points"), py::arg("attributes") = py::dict(),
            "Appends a guide and returns its index.")
        .def_property_readonly(
            "guides", [](const GuideSet& self) { return readable(self).guides; }, "Every guide, as copies.")
        .def(
            "guide",
            [](GuideSet& self, std::size_t index) {
                requireFreeToRead(&self);
                return guideAt(self, index);
            },
            py::arg("index"), "A copy of guide `index`.")
        .def(
            "set_guide",
            [](GuideSet& self, std::size_t index, const Guide* guide) {
                const Guide& set = requiredObject(guide);
                guideAt(changeable(self), index) = set;
            },
            py::arg("index"), py::arg("guide"))
        .def(
            "set_points",
            [](GuideSet& self, std::size_t index, py::object points) {
                guideAt(changeable(self), index);
                std::vector<Vec3f> read = readPoints(points);
                // Found again: reading the points runs Python, which may
                // have changed the set.
                guideAt(changeable(self), index).points = std::move(read);
            },
            py::arg("index"), py::arg("points"))
        .def(
            "set_attribute",
            [](GuideSet& self, std::size_t index, const std::string& name, float value) {
                guideAt(changeable(self), index).attributes[name] = value;
            },
            py::arg("index"), py::arg("name"), py::arg("value"))
        .def(
            "root_on_mesh",
            [](GuideSet& self, const ScalpMesh* mesh) { rootOnMesh(changeable(self), requiredObject(mesh)); },
            py::arg("mesh"), "Roots every guide on its closest scalp point.")
        .def(
            "orient_and_root",
            [](GuideSet& self, const ScalpMesh* mesh) { orientAndRoot(changeable(self), requiredObject(mesh)); },
            py::arg("mesh"), "Flips tip-first guides, then roots them.")
        .def("content_hash", [](const GuideSet& self) { return guideSetHash(readable(self)); })
        .def("__repr__", [](const GuideSet& self) {
            return "<GuideSet guides=" + std::to_string(readable(self).guides.size()) + ">";
        });
}

}  // namespace

void bindGuideSet(py::module_& module) {
    bindGuide(module);
    bindGuideSetClass(module);
}

}  // namespace quorvane::py_bind

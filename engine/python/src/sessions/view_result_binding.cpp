#include "session_unit.h"
#include "strands/strand_set_binding.h"

#include <quorvane/cards/card_mesh.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <pybind11/stl.h>

#include <memory>
#include <string>
#include <vector>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

constexpr const char* kClassDoc =
    "What GroomSession.view() made: the strands, the guides, parts, flow and cards it used, versions that move only "
    "when something changed, bounds and errors.";

// A copy-on-write copy the Python object owns, or None.
py::object strandsCopy(const std::shared_ptr<const StrandSet>& strands) {
    if (!strands) return py::none();
    return py::cast(strandsForPython(*strands));
}

py::object hierarchyCopy(const std::shared_ptr<const GuideHierarchy>& hierarchy) {
    if (!hierarchy) return py::none();
    return py::cast(std::make_shared<GuideHierarchy>(*hierarchy));
}

// The view's own immutable object, or None (also while its class is not
// registered).
template <typename T>
py::object sharedOrNone(const std::shared_ptr<const T>& value) {
    if (!value) return py::none();
    return py::cast(std::const_pointer_cast<T>(value));
}

py::tuple triple(const Vec3f& v) { return py::make_tuple(v.x, v.y, v.z); }

}  // namespace

void bindViewResult(py::module_& module) {
    py::class_<PyView>(module, "ViewResult", kClassDoc)
        .def_property_readonly(
            "strands", [](const PyView& self) { return strandsCopy(self.strands()); },
            "A StrandSet sharing the view's arrays (positions_view() & co. read them without a copy), or None.")
        .def_property_readonly("viewed_node", [](const PyView& self) { return self.viewedNode; })
        .def_property_readonly("viewed_roots", [](const PyView& self) { return self.viewedRoots; })
        .def_property_readonly(
            "clump_centers",
            [](const PyView& self) {
                py::list centers;
                if (self.clumpCenters)
                    for (const Vec3f& c : *self.clumpCenters)
                        centers.append(py::cast(std::vector<float>{c.x, c.y, c.z}));
                return centers;
            },
            "A viewed Clump's clump centers, each its root on the scalp: [x, y, z] each.")
        .def_property_readonly(
            "scalp", [](const PyView& self) { return sharedOrNone(self.scalp); },
            "The scalp evaluated (with the vertex maps as color sets). Do not mutate it.")
        .def_property_readonly(
            "hierarchy", [](const PyView& self) { return hierarchyCopy(self.hierarchy); },
            "A copy of the active hierarchy (posed, corrected; the preview while set), or None.")
        .def_property_readonly(
            "authored_hierarchy", [](const PyView& self) { return hierarchyCopy(self.authoredHierarchy); },
            "A copy of the stored hierarchy rooted on the scalp, or None.")
        .def_property_readonly(
            "cards", [](const PyView& self) { return sharedOrNone(self.cards); },
            "want_cards: the Cards nodes' cards laid out in one atlas (a CardMesh), or None.")
        .def_property_readonly("card_strands", [](const PyView& self) { return strandsCopy(self.cardStrands); })
        .def_property_readonly("has_parts", [](const PyView& self) { return self.partLines != nullptr; })
        .def_property_readonly("has_flow", [](const PyView& self) { return self.flowField != nullptr; })
        .def_property_readonly(
            "bounds",
            [](const PyView& self) -> py::object {
                if (!self.hasBounds) return py::none();
                return py::make_tuple(triple(self.boundsLow), triple(self.boundsHigh));
            },
            "((x, y, z) low, (x, y, z) high) of the strands and active guides, or None.")
        .def_property_readonly(
            "versions",
            [](const PyView& self) {
                py::dict versions;
                versions["evaluation"] = self.evaluationVersion;
                versions["strands"] = self.strandsVersion;
                versions["hierarchy"] = self.hierarchyVersion;
                versions["cards"] = self.cardsVersion;
                return versions;
            },
            "{evaluation, strands, hierarchy, cards}: each moves only when that changed.")
        .def_property_readonly("errors", [](const PyView& self) { return self.errors; })
        .def_property_readonly(
            "messages",
            [](const PyView& self) {
                py::list messages;
                for (const SessionMessage& m : self.messages) messages.append(py::make_tuple(m.text, m.isError));
                return messages;
            },
            "[(text, is_error)] to say once (the session repeats nothing).");
}

}  // namespace quorvane::py_bind

/*
 * Exposes an editor that keeps two lists of marker points, paired by index, together with the
 * point type and a few functions for picking, mirroring and checking markers. Sides and points
 * arrive as loose Python objects. The marker readers turn them into engine types before the editor
 * is called, so a refused argument leaves both lists and the undo history untouched. The
 * MarkerSide enum and MarkerPoint are registered first, since the editor's methods take and return
 * them.
 */
#include "hierarchy_binding.h"
#include "core/converters.h"
#include "core/finite_numbers.h"
#include "core/held_init.h"
#include "marker_readers.h"

#include <quorvane/scalp/marker_editor.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/scalp/transfer.h>

#include <pybind11/stl.h>

#include <string>
#include <vector>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

using Editor = TransferMarkerEditor;
using Pairs = std::vector<TransferMarker>;

void bindMarkerPoint(py::module_& module) {
    // The defaults for point and root become Python objects during registration, so the classes
    // behind Vec3f and StrandRoot must already be known to Python by then.
    py::class_<MarkerPoint> cls(module, "MarkerPoint",
                                "A clicked marker point: its root on the mesh (face -1: position only), its world "
                                "position, and its symmetry group (nonzero: added with its mirror).");
    // Python's order is point, root, group, while the C++ constructor wants the root first; the
    // lambda swaps them. The group arrives unsigned and is stored bit for bit, so 4294967295
    // becomes -1.
    cls.def(initHeld([](const Vec3f& point, const StrandRoot& root, uint32_t group) {
                return MarkerPoint(root, point, storedGroupId(group));
            }),
            py::arg("point") = Vec3f(), py::arg("root") = StrandRoot(), py::arg("group") = 0u)
        .def_readwrite("root", &MarkerPoint::root)
        .def_readwrite("point", &MarkerPoint::point);
    // Bound apart from the chain above because the field is signed: defGroupId shows it unsigned,
    // in line with the constructor's argument.
    defGroupId(cls, "group", &MarkerPoint::group);
}

// Points are read before the side, as the arguments' own checks come first.
void addListEdits(py::class_<Editor>& cls) {
    // A side may be a MarkerSide or text, so "left", "old" and MarkerSide.OLD all name the same
    // list. An index is a size_t: -1 does not count from the end as in a Python list but is
    // refused with a TypeError.
    cls.def("reset", &Editor::reset, py::arg("pairs"), "Both lists from pairs; no history.")
        .def("set_pairs", &Editor::setPairs, py::arg("pairs"), "Both lists from pairs: one undo step.")
        .def(
            "points", [](const Editor& e, py::object side) { return e.points(readMarkerSide(side)); }, py::arg("side"))
        .def(
            "count", [](const Editor& e, py::object side) { return e.count(readMarkerSide(side)); }, py::arg("side"))
        .def(
            "point",
            [](const Editor& e, py::object side, size_t index) { return e.point(readMarkerSide(side), index); },
            py::arg("side"), py::arg("index"))
        .def(
            "add",
            [](Editor& e, py::object side, py::object point) {
                // Either a MarkerPoint or three numbers will do: (1, 2, 3) becomes a marker point
                // built from the position alone. The result is a copy, so later changes to the
                // Python object do not reach the editor.
                const MarkerPoint read = readMarkerPoint(point);
                return e.add(readMarkerSide(side), read);
            },
            py::arg("side"), py::arg("point"), "A point (MarkerPoint or x, y, z) at the end; returns its index.")
        .def(
            "add_mirrored",
            [](Editor& e, py::object side, py::object point, py::object mirror, float mergeDistance) {
                // The distance is checked before either point is read, so a NaN is reported even
                // if the points are bad as well.
                requireFinite("add_mirrored", "merge_distance", mergeDistance);
                // The mirror and the point are read in statements of their own because C++ does
                // not fix the order in which a call's arguments are evaluated. This way, when
                // several arguments are bad, the mirror is always reported first, then the point,
                // then the side.
                const MarkerPoint readMirror = readMarkerPoint(mirror);
                const MarkerPoint readPoint = readMarkerPoint(point);
                return e.addMirrored(readMarkerSide(side), readPoint, readMirror, mergeDistance);
            },
            py::arg("side"), py::arg("point"), py::arg("mirror"), py::arg("merge_distance") = 0.0f,
            "A point and its mirror, one symmetry group (the mirror skipped within merge_distance).")
        .def(
            "removal_set",
            [](const Editor& e, py::object side, size_t index) { return e.removalSet(readMarkerSide(side), index); },
            py::arg("side"), py::arg("index"))
        .def(
            "remove", [](Editor& e, py::object side, size_t index) { return e.remove(readMarkerSide(side), index); },
            py::arg("side"), py::arg("index"), "Deletes a point, its mirror and their partners; returns the indices.")
        .def(
            "move",
            [](Editor& e, py::object side, size_t index, py::object point, bool newStep) {
                const MarkerPoint read = readMarkerPoint(point);
                // The side is read inside the call, after the point, and the editor's move starts
                // only once both have been accepted.
                e.move(readMarkerSide(side), index, read, newStep);
            },
            py::arg("side"), py::arg("index"), py::arg("point"), py::arg("new_step") = true)
        .def(
            "matched",
            [](const Editor& e, py::object side, size_t index) { return e.matched(readMarkerSide(side), index); },
            py::arg("side"), py::arg("index"));
}

void addHistoryAndQueries(py::class_<Editor>& cls) {
    // Most of these take no side or point to read, so the editor's members are bound directly.
    // can_undo, can_redo, the counts and revision are properties and are read without parentheses,
    // whereas undo, redo, clear and pairs are called. summary goes through a lambda because the
    // C++ function needs a text that Python callers do not pass; it is fixed here.
    cls.def("clear", &Editor::clear)
        .def("undo", &Editor::undo)
        .def("redo", &Editor::redo)
        .def_property_readonly("can_undo", &Editor::canUndo)
        .def_property_readonly("can_redo", &Editor::canRedo)
        .def_property_readonly("pair_count", &Editor::pairCount)
        .def_property_readonly("pending_count", &Editor::pendingCount)
        .def_property_readonly("revision", &Editor::revision)
        .def("pairs", &Editor::pairs, "The complete pairs (TransferMarker), in order.")
        .def(
            "summary", [](const Editor& e) { return e.summary("No markers"); }, "\"6 pairs, 1 unmatched\"");
}

void bindEditor(py::module_& module) {
    py::class_<Editor> cls(module, "TransferMarkerEditor",
                           "Two ordered marker point lists (old/left and new/right), paired by index, with deletes "
                           "that take the partner along, symmetry groups and an undo stack.");
    // The overloads are tried in this order: no argument gives an empty editor, and a list of
    // TransferMarker is converted to a vector that the second constructor reads by reference.
    cls.def(initHeld<Editor>()).def(initHeld<Editor, const Pairs&>(), py::arg("pairs"));
    addListEdits(cls);
    addHistoryAndQueries(cls);
}

void bindMarkerFunctions(py::module_& module) {
    module.def(
        "marker_requirement",
        [](const std::string& method, size_t pairs) { return markerRequirement(parseTransferMethod(method), pairs); },
        py::arg("method"), py::arg("pairs"), "Why the method cannot run with that many pairs, or \"\".");
    module.def("mirror_x", &mirrorX, py::arg("point"), py::arg("plane_x") = 0.0f);
    module.def(
        "pick_marker_point",
        [](const ScalpMesh& mesh, const Vec3f& origin, const Vec3f& direction) -> py::object {
            const auto hit = pickMarkerPoint(mesh, origin, direction);
            if (!hit) return py::none();
            // The cast copies the hit into a new Python object that owns it, as the local one ends
            // with this call.
            return py::cast(*hit);
        },
        py::arg("mesh"), py::arg("origin"), py::arg("direction"), "The ray's hit as a MarkerPoint, or None.");
}

}  // namespace

void bindMarkerEditor(py::module_& module) {
    // The values are not exported to the module, so Python reaches them as MarkerSide.OLD and
    // MarkerSide.NEW only. readMarkerSide falls back on this enum for anything that is not text.
    py::enum_<MarkerSide>(module, "MarkerSide").value("OLD", MarkerSide::OLD).value("NEW", MarkerSide::NEW);
    nameEnum<MarkerSide>(module.attr("MarkerSide"));
    bindMarkerPoint(module);
    bindEditor(module);
    bindMarkerFunctions(module);
}

}  // namespace quorvane::py_bind

/*
 * Lets Python scripts drive a ReferencePhotoEditor, turning loosely typed arguments into the
 * engine's values and the editor's strokes into plain lists and dicts. A landmark call resolves
 * its side first, because the side decides how many numbers a point needs. Stroke paths share one
 * point reader, which the unit's other bindings reach as readPhotoPoints. Arguments are read in
 * full before the editor is called, so one that cannot be read raises and leaves the landmarks,
 * strokes and undo stack as they were.
 */
#include "reference_unit.h"
#include "core/held_init.h"

#include <quorvane/scalp/marker_editor.h>
#include <quorvane/photos/reference_photo_editor.h>
#include <quorvane/foundation/path_nul.h>

#include <pybind11/stl.h>

#include <string>
#include <vector>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

using Editor = ReferencePhotoEditor;

// Takes a side by name or as a MarkerSide value. Names match exactly, case included: "left" is the
// photo, while "Left" or an empty text ends in the value error.
MarkerSide landmarkSide(py::handle side) {
    if (py::isinstance<py::str>(side)) {
        const auto text = side.cast<std::string>();
        if (text == "photo" || text == "left" || text == "image") return MarkerSide::OLD;
        if (text == "mesh" || text == "right") return MarkerSide::NEW;
        throw py::value_error("landmark side '" + withNulShown(text) + "': photo/left or mesh/right");
    }
    // None too fails as the library's cast error naming its type: its own
    // failed reference conversion would leave the call as a try of the next
    // signature, a TypeError.
    if (side.is_none())
        throw py::cast_error("Unable to cast Python instance of type " + py::str(py::type::handle_of(side)).cast<std::string>() +
                             " to C++ type '" + py::type_id<MarkerSide>() + "'");
    return side.cast<MarkerSide>();
}

// Reads a point's numbers without deciding how many there should be; the callers check the size,
// since a photo point needs two and a mesh point three.
std::vector<double> numbersOf(py::handle object) {
    // Text and bytes also pass PySequence_Check, so they are singled out here. Otherwise b"12"
    // would be walked as a sequence and read as the numbers 49 and 50.
    if (py::isinstance<py::str>(object) || py::isinstance<py::bytes>(object) || !PySequence_Check(object.ptr()))
        return object.cast<std::vector<double>>();  // the library's cast error, naming the type
    std::vector<double> out;
    for (py::object item : py::reinterpret_borrow<py::sequence>(object)) out.push_back(item.cast<double>());
    return out;
}

// A MarkerPoint passes through whole, with whatever group it carries, which is why add_landmark
// resets the group afterwards. Anything else is read as numbers and sized by the side.
MarkerPoint landmarkPoint(MarkerSide side, py::handle point) {
    if (py::isinstance<MarkerPoint>(point)) return point.cast<MarkerPoint>();
    const std::vector<double> n = numbersOf(point);
    if (side == MarkerSide::NEW) {
        // Only too few numbers are refused. Further ones are ignored, so (1, 2, 3, 9) reads as (1,
        // 2, 3).
        if (n.size() < 3) throw py::value_error("a mesh landmark is (x, y, z)");
        return MarkerPoint(Vec3f(float(n[0]), float(n[1]), float(n[2])));
    }
    if (n.size() < 2) throw py::value_error("a photo landmark is (u, v)");
    // A photo point is kept in the same three-component type with z at 0: (120.5, 80) becomes
    // (120.5, 80, 0), the form in which points() hands it back.
    return MarkerPoint(Vec3f(float(n[0]), float(n[1]), 0.0f));
}

// The outer object may be any iterable, a generator included, and is walked once; each item has to
// pass numbersOf. An empty iterable gives an empty path, with no minimum length enforced here.
std::vector<Editor::Point> photoPoints(py::handle points) {
    std::vector<Editor::Point> out;
    for (py::handle item : py::iter(points)) {
        const std::vector<double> n = numbersOf(item);
        if (n.size() < 2) throw py::value_error("a photo point is (u, v)");
        out.push_back({float(n[0]), float(n[1])});
    }
    return out;
}

// Works for any container whose items answer [0] and [1], so flow arrows and mask strokes share
// it. Floats widen to Python's doubles, so a stored 0.1 comes back as 0.10000000149011612.
template <typename Points>
py::list pointList(const Points& points) {
    py::list list;
    for (const auto& p : points) list.append(py::make_tuple(double(p[0]), double(p[1])));
    return list;
}

std::string utf8Text(py::handle text) {
    if (py::isinstance<py::bytes>(text)) return text.cast<std::string>();
    return text.cast<std::string>();
}

constexpr const char* kStateDoc =
    "{landmarks: [{image: [u, v] or None, mesh: [x, y, z] or None}], strokes: [{points, directed}], mask_strokes: "
    "[{points, radius, include}]} as JSON text.";

}  // namespace

// Gives the file-local reader a name other bindings can link to, so reference_arrow accepts the
// same points as add_stroke. The return compiles only while Editor::Point is std::array<float, 2>.
std::vector<std::array<float, 2>> readPhotoPoints(py::handle points) { return photoPoints(points); }

// A lambda stands in wherever an argument needs one of the readers above; the other methods are
// bound directly. Only the editor class is registered here, so MarkerSide and MarkerPoint have to
// be known to pybind11 by the time a call converts them.
void bindReferencePhotoEditor(py::module_& module) {
    py::class_<Editor>(module, "ReferencePhotoEditor",
                       "One photo's landmarks (photo/left and mesh/right lists paired by index, as the Transfer "
                       "window's markers), flow arrows and mask touch-ups, with an undo stack.")
        .def(initHeld<Editor>())
        .def(
            "reset_json", [](Editor& e, py::object text) { e.resetJson(utf8Text(text)); }, py::arg("text"),
            "The state from JSON (state_json's form); no history.")
        .def("state_json", &Editor::stateJson, kStateDoc)
        .def(
            "points", [](const Editor& e, py::object side) { return e.points(landmarkSide(side)); }, py::arg("side"),
            "A side's landmark points in order (MarkerPoint; a photo point's point is (u, v, 0)).")
        .def(
            "count", [](const Editor& e, py::object side) { return e.count(landmarkSide(side)); }, py::arg("side"))
        .def(
            "matched", [](const Editor& e, py::object side, uint64_t index) {
                // The index is unsigned, so pybind11 refuses -1 with a TypeError before this body
                // runs; counting from the end as Python lists do is not available.
                return e.matched(landmarkSide(side), index);
            },
            py::arg("side"), py::arg("index"))
        .def_property_readonly("pair_count", &Editor::pairCount)
        .def_property_readonly("pending_count", &Editor::pendingCount)
        .def("summary", &Editor::summary, py::arg("none") = std::string("No landmarks"))
        .def(
            "add_landmark",
            [](Editor& e, py::object side, py::object point) {
                const MarkerSide s = landmarkSide(side);
                MarkerPoint read = landmarkPoint(s, point);
                read.group = 0;  // the engine keeps a point's group; landmarks have none
                return e.addLandmark(s, read);
            },
            py::arg("side"), py::arg("point"),
            "A landmark at the end of a side's list ((u, v) on the photo, (x, y, z) on the mesh); returns its index. "
            "One undo step.")
        .def(
            "remove_landmark",
            [](Editor& e, py::object side, uint64_t index) { return e.removeLandmark(landmarkSide(side), index); },
            py::arg("side"), py::arg("index"), "Deletes a landmark and its partner; returns the indices gone.")
        .def(
            "move_landmark",
            [](Editor& e, py::object side, uint64_t index, py::object point, bool newStep) {
                const MarkerSide s = landmarkSide(side);
                // For a drag, the first move passes new_step True and the later ones False, so a
                // single undo takes back the whole drag.
                e.moveLandmark(s, index, landmarkPoint(s, point), newStep);
            },
            py::arg("side"), py::arg("index"), py::arg("point"), py::arg("new_step") = true,
            "A landmark moved (new_step False: joins the last step, a drag's later moves).")
        .def("clear_landmarks", &Editor::clearLandmarks)
        .def(
            "add_stroke",
            [](Editor& e, py::object points, bool directed) { return e.addStroke(photoPoints(points), directed); },
            py::arg("points"), py::arg("directed") = true, "A flow arrow (photo pixels, root first); its index.")
        .def(
            "erase_strokes",
            [](Editor& e, py::object path, float radius) { return e.eraseStrokes(photoPoints(path), radius); },
            py::arg("path"), py::arg("radius"), "Removes the flow arrows within radius of path; how many went.")
        .def("clear_strokes", &Editor::clearStrokes)
        .def_property_readonly("strokes",
                               [](const Editor& e) {
                                   // Built anew at each read, so editing the returned list or its
                                   // dicts leaves the editor untouched. The keys are those hintsOf
                                   // reads, so the list can serve as a view dict's "hints".
                                   py::list list;
                                   for (const HintStroke& s : e.strokes()) {
                                       py::dict d;
                                       d["points"] = pointList(s.points);
                                       d["directed"] = s.directed;
                                       list.append(d);
                                   }
                                   return list;
                               })
        .def(
            "add_mask_stroke",
            [](Editor& e, py::object points, float radius, bool include) {
                return e.addMaskStroke(photoPoints(points), radius, include);
            },
            py::arg("points"), py::arg("radius"), py::arg("include") = true)
        .def("clear_mask_strokes", &Editor::clearMaskStrokes)
        .def_property_readonly("mask_strokes",
                               [](const Editor& e) {
                                   // Also a fresh copy. Its points, radius and include keys match
                                   // what maskStrokesOf reads, so the list can go straight into a
                                   // view dict as "mask_strokes".
                                   py::list list;
                                   for (const MaskStroke& s : e.maskStrokes()) {
                                       py::dict d;
                                       d["points"] = pointList(s.points);
                                       d["radius"] = s.radius;
                                       d["include"] = s.include;
                                       list.append(d);
                                   }
                                   return list;
                               })
        .def("undo", &Editor::undo)
        .def("redo", &Editor::redo)
        .def_property_readonly("can_undo", &Editor::canUndo)
        .def_property_readonly("can_redo", &Editor::canRedo)
        .def_property_readonly("undo_text", &Editor::undoText)
        .def_property_readonly("redo_text", &Editor::redoText)
        .def_property_readonly("undo_depth", &Editor::undoDepth)
        .def_property_readonly("revision", &Editor::revision);
}

}  // namespace quorvane::py_bind

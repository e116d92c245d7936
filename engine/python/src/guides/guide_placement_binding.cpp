/*
 * Binds the functions that create guides on a scalp and those that pick existing guides by level,
 * lasso, root distance or mirror plane. The placing functions check that the hierarchy is not
 * busy, then that their numbers are finite, and then make a single engine call. The selecting
 * functions only read the hierarchy and refuse while it is held, except the lasso, which holds it
 * itself because it calls back into Python. PlaceSettings is registered first, as the placing
 * functions take it as an argument.
 */
#include "guide_hierarchy_binding.h"

#include "core/busy_guard.h"
#include "core/converters.h"
#include "core/held_init.h"
#include "core/interpreter_unlock.h"
#include "core/value_casters.h"
#include "finite_arguments.h"

#include <quorvane/tools/guide_picking.h>
#include <quorvane/tools/guide_placing.h>
#include <quorvane/tools/guide_selection.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/guides/tube.h>

#include <pybind11/stl.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

// The fields are written straight through with no check on assignment, so a settings object can
// hold a NaN. That is why each function taking one checks it again on every call.
void bindPlaceSettings(py::module_& module) {
    py::class_<PlaceSettings>(module, "PlaceSettings",
                              "How new guides are shaped by place_guide, place_guides and draw_guide.")
        .def(initHeld<PlaceSettings>())
        .def_readwrite("group", &PlaceSettings::group)
        .def_readwrite("length", &PlaceSettings::length)
        .def_readwrite("segments", &PlaceSettings::segments)
        .def_readwrite("tube", &PlaceSettings::tube)
        .def_readwrite("match_neighbors", &PlaceSettings::match_neighbors)
        .def_readwrite("spacing", &PlaceSettings::spacing);
}

// The lasso's projector: project(Vec3) gives (x, y), or None for a point out
// of sight. Called on this thread with the interpreter lock held.
Projector projectorOf(const py::function& project) {
    // The projector refers to the caller's function object and does not own it, so it must not
    // outlive that object. guides_in_lasso keeps to this by using it only within its own call,
    // while its argument is alive.
    return [&project](const Vec3f& point, float pixel[2]) {
        py::object result = callHoldingLock(project, py::make_tuple(point));
        // None means out of sight: the answer is false and pixel is left unwritten, so its
        // contents count only after true.
        if (result.is_none()) return false;
        // A result that is neither None nor a pair of numbers throws here and ends the lasso call;
        // it is not treated as a hidden point.
        const auto xy = result.cast<std::pair<float, float>>();
        pixel[0] = xy.first;
        pixel[1] = xy.second;
        return true;
    };
}

// These functions differ in how their geometry arrives. place_guide and place_straight_guide get a
// SurfacePoint that is already converted, so one busy check covers them. The two path functions
// receive a raw Python object and read it themselves, which can run Python code, so they check
// again afterwards.
void bindPlacing(py::module_& module) {
    module.def(
        "place_guide",
        [](GuideHierarchy& hierarchy, const ScalpMesh& scalp, const PlaceSettings& settings, const SurfacePoint& at) {
            requireNotBusyElsewhere(&hierarchy);
            requireFinite("place_guide", "settings", settings);
            requireFinite("place_guide", "at", at);
            // The engine takes the scalp by pointer here, but the binding takes it by reference:
            // None from Python is refused with a TypeError before this body, so the pointer is not
            // null.
            return placeGuide(hierarchy, &scalp, settings, at);
        },
        py::arg("hierarchy"), py::arg("scalp"), py::arg("settings"), py::arg("at"),
        "Adds a primary guide at a scalp point; returns its ID.");
    module.def(
        "place_guides",
        [](GuideHierarchy& hierarchy, const ScalpMesh& scalp, const PlaceSettings& settings, py::object path) {
            requireNotBusyElsewhere(&hierarchy);
            // Settings are checked before the path is read, so a bad setting is reported without
            // iterating the path.
            requireFinite("place_guides", "settings", settings);
            // The path is copied into C++ points once; changing the Python sequence afterwards has
            // no effect on the placing.
            const std::vector<Vec3f> points = readPoints(path);
            requireFinite("place_guides", "path", points);
            requireNotBusyElsewhere(&hierarchy);  // again, after Python ran
            return placeGuides(hierarchy, scalp, settings, points);
        },
        py::arg("hierarchy"), py::arg("scalp"), py::arg("settings"), py::arg("path"),
        "A guide at each path point at least `spacing` from every root of the group; returns the new IDs.");
    module.def(
        "draw_guide",
        [](GuideHierarchy& hierarchy, const ScalpMesh& scalp, const PlaceSettings& settings, py::object path) {
            requireNotBusyElsewhere(&hierarchy);
            requireFinite("draw_guide", "settings", settings);
            const std::vector<Vec3f> points = readPoints(path);
            requireFinite("draw_guide", "path", points);
            requireNotBusyElsewhere(&hierarchy);  // again, after Python ran
            // The whole path makes one guide and one ID comes back, whereas place_guides treats
            // each path point as a possible guide of its own.
            return drawGuide(hierarchy, scalp, settings, points);
        },
        py::arg("hierarchy"), py::arg("scalp"), py::arg("settings"), py::arg("path"),
        "A primary guide shaped like `path`, rooted near path[0]; returns its ID.");
    // The default tube is turned into a Python object while this function is being registered, not
    // when it is called. TubeProfile must therefore be bound before this runs, or importing the
    // module fails.
    module.def(
        "place_straight_guide",
        [](GuideHierarchy& hierarchy, const ScalpMesh& scalp, const std::string& group, const SurfacePoint& at,
           float length, int32_t segments, const TubeProfile& tube) {
            requireNotBusyElsewhere(&hierarchy);
            // The shape comes as separate arguments here instead of PlaceSettings, so each is
            // checked under its own name. The segment count is an integer and cannot be NaN or
            // infinite.
            requireFinite("place_straight_guide", "at", at);
            requireFinite("place_straight_guide", "length", length);
            requireFinite("place_straight_guide", "tube", tube);
            return placeStraightGuide(hierarchy, &scalp, group, at, length, segments, tube);
        },
        py::arg("hierarchy"), py::arg("scalp"), py::arg("group"), py::arg("at"), py::arg("length"), py::arg("segments"),
        py::arg("tube") = TubeProfile(), "A straight standing guide (no neighbor matching); returns its ID.");
}

// A function of a hierarchy and more, bound so that it first refuses while a
// call holds the hierarchy.
template <typename Result, typename... Args>
auto readerOf(Result (*function)(const GuideHierarchy&, Args...)) {
    // Result and Args are deduced from the function pointer, and the lambda spells them out again
    // because pybind11 reads its parameter types to convert the Python arguments. Only the pointer
    // is captured, so the lambda can outlive readerOf.
    return [function](const GuideHierarchy& hierarchy, Args... args) -> Result {
        requireHierarchyFree(&hierarchy);
        // Forwarding keeps each parameter as the function declares it: references stay references,
        // and values are moved on instead of being copied a second time.
        return function(hierarchy, std::forward<Args>(args)...);
    };
}

void bindSelecting(py::module_& module) {
    module.def(
        "guides_at",
        [](const GuideHierarchy& hierarchy, int32_t level, const std::string& group,
           const std::set<std::string>& hiddenGroups) {
            // The arguments, hidden group names included, are already C++ values here, so no
            // Python code runs between this check and the search.
            requireHierarchyFree(&hierarchy);
            return guidesAt(hierarchy, level, group, hiddenGroups);
        },
        py::arg("hierarchy"), py::arg("level"), py::arg("group") = std::string(),
        py::arg("hidden_groups") = std::set<std::string>(),
        "Guides of a level (-1: every level) or of a group, less those of hidden groups.");
    module.def(
        "guides_in_lasso",
        [](const GuideHierarchy& hierarchy, const std::vector<uint64_t>& candidates, const py::function& project,
           const std::vector<std::pair<float, float>>& polygon,
           bool rootsOnly) {
            // The projector runs Python between the guides' points, which the
            // lasso keeps pointers to: the hierarchy is held meanwhile.
            HierarchyBusyScope busy(&hierarchy);
            // The hold ends when this scope is left, whether by the return or by an exception from
            // the Python projector, so a failing project function does not leave the hierarchy
            // held.
            return guidesInLasso(hierarchy, candidates, projectorOf(project), polygon, rootsOnly);
        },
        py::arg("hierarchy"), py::arg("candidates"), py::arg("project"), py::arg("polygon"),
        py::arg("roots_only") = true,
        "Candidates inside a view-space polygon; project(Vec3) returns (x, y) or None when behind the camera.");
    // readerOf adds the busy check that the engine function lacks; binding the function directly
    // would compile just as well but would read the hierarchy during another call.
    module.def("soft_selection", readerOf(&softSelection), py::arg("hierarchy"), py::arg("selected"), py::arg("radius"),
               "{id: weight}: selected guides 1, others falling off with root distance to 0 at radius.");
    // Here Args are the four parameters after the hierarchy: selected, axis, center and tolerance.
    // With the hierarchy that makes five, and the py::arg names must match them in number and
    // order.
    module.def("mirror_selection", readerOf(&mirrorSelection), py::arg("hierarchy"), py::arg("selected"), py::arg("axis"),
               py::arg("center"), py::arg("tolerance"), "The guides mirroring the selected ones across a plane.");
}

}  // namespace

// The settings class goes first so that the signatures pybind11 writes into the docstrings of the
// placing functions show its Python name.
void bindGuidePlacement(py::module_& module) {
    bindPlaceSettings(module);
    bindPlacing(module);
    bindSelecting(module);
}

}  // namespace quorvane::py_bind

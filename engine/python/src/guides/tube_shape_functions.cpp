/*
 * Registers the tube shape functions, after having the TubeProfile class registered. Outlines and
 * control points cross the border as lists of float pairs: toPoints turns them into engine vectors
 * on the way in, and toList turns them back on the way out. Built-in shapes are looked up by name
 * through builtinIndex, and custom ones leave as plain dicts made by tubeShapeDict.
 */
#include "hierarchy_binding.h"

#include <quorvane/guides/tube.h>
#include <quorvane/guides/tube_shape.h>
#include <quorvane/foundation/path_nul.h>

#include <pybind11/stl.h>

#include <string>
#include <utility>
#include <vector>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

// (u, v) points: any 2-item sequences in, 2-tuples out.
using UvList = std::vector<std::pair<float, float>>;

// Order and count are kept and nothing is checked: [(0, 1), (1, 0)] becomes two vectors in that
// order, and an empty list stays empty.
std::vector<Vec2f> toPoints(const UvList& list) {
    std::vector<Vec2f> points;
    points.reserve(list.size());
    for (const auto& uv : list) points.emplace_back(uv.first, uv.second);
    return points;
}

UvList toList(const std::vector<Vec2f>& points) {
    UvList list;
    list.reserve(points.size());
    for (const Vec2f& p : points) list.emplace_back(p.x, p.y);
    return list;
}

// Returns the plain index, which is what the built-in outline and control point functions take. A
// missing name becomes a ValueError here, so the callers can use the result unchecked.
int builtinIndex(const std::string& name) {
    const auto index = builtinTubeShapeIndex(name);
    if (!index) throw py::value_error("unknown tube shape '" + withNulShown(name) + "'");
    return *index;
}

}  // namespace

// Everything is copied into Python objects, so the dict stays valid after the shape is gone and
// editing it does not reach the shape.
py::dict tubeShapeDict(const CustomTubeShape& shape) {
    py::dict dict;
    dict["name"] = shape.name;
    dict["points"] = py::cast(toList(shape.points));
    dict["smooth"] = shape.smooth;
    dict["outline"] = py::cast(toList(shape.shapeOutline.outline));
    dict["corners"] = py::cast(shape.shapeOutline.corners);
    return dict;
}

void bindTubeProfiles(py::module_& module) {
    bindTubeProfileClass(module);
    module.def(
        "tube_shapes", [] { return tubeShapeNames(); }, "The tube shapes' names.");
    // The outline is copied to a list, so a caller can change it without touching the built-in
    // shape.
    module.def(
        "tube_outline",
        [](const std::string& shape) { return toList(builtinTubeOutline(builtinIndex(shape)).outline); },
        py::arg("shape"), "A tube shape's outline: (u, v) points counter-clockwise, in the -1..1 domain.");
    module.def(
        "tube_shape_curve",
        [](const UvList& points, bool smooth) { return toList(tubeShapeCurve(toPoints(points), smooth)); },
        py::arg("points"), py::arg("smooth") = true,
        "The closed curve through a custom shape's control points, as sampled (not checked or fitted): what an "
        "editor draws while points move.");
    module.def(
        "make_tube_shape",
        [](const std::string& name, const UvList& points, bool smooth) {
            // The new shape is needed only until this statement ends, because the dict holds
            // copies.
            return tubeShapeDict(*makeCustomTubeShape(name, toPoints(points), smooth));
        },
        py::arg("name"), py::arg("points"), py::arg("smooth") = true,
        "A custom tube shape checked and fitted (tube: makeCustomTubeShape) as a dict: name, points (fitted into the "
        "-1..1 square, counter-clockwise), smooth, outline and corners. ValueError, saying what to fix, for a bad name "
        "or outline (too few points, crossing itself, not round its center).");
    module.def(
        "builtin_tube_shape_points",
        [](const std::string& shape) {
            // The pair becomes a Python tuple: the list of points, then the flag.
            auto [points, smooth] = builtinTubeShapePoints(builtinIndex(shape));
            return std::make_pair(toList(points), smooth);
        },
        py::arg("shape"),
        "Control points drawing a built-in shape closely, and whether they are smooth: (points, smooth).");
}

}  // namespace quorvane::py_bind

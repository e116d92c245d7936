#pragma once

// The readers every binding unit converts Python input with: points, floats,
// triangles, float pairs and quads, and JSON between Python data and text.

#include <quorvane/foundation/vec.h>

#include <pybind11/pybind11.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvane::py_bind {

using Triangle = std::array<int32_t, 3>;

// A float buffer of 3n values (shaped (n, 3) when two-dimensional) or a
// sequence of Vec3-likes. False when neither form fits (None included); the
// buffer's size errors are ValueErrors.
bool tryReadPoints(pybind11::handle object, std::vector<Vec3f>& points);
std::vector<Vec3f> readPoints(pybind11::handle object);
pybind11::list pointsToList(const std::vector<Vec3f>& points);

std::vector<float> readFloats(pybind11::handle object);
// Flat values (from a buffer or a flat sequence) or a sequence of 3-item
// sequences; no index is checked against a mesh.
std::vector<Triangle> readTriangles(pybind11::handle object);

// n-float tuples (n = 2 or 4) from a numeric buffer or a sequence of n-item
// sequences; false when the value is neither.
template <std::size_t N>
bool tryReadFloatTuples(pybind11::handle object, std::vector<std::array<float, N>>& out);
std::vector<std::array<float, 2>> readFloatPairs(pybind11::handle object);
std::vector<std::array<float, 4>> readFloatQuads(pybind11::handle object);

pybind11::object jsonToPython(const std::string& text);
std::string jsonDumps(pybind11::handle value);
// None gives "", a str its own text (not validated), anything else its dumps.
std::string jsonTextFromPython(pybind11::handle value);

// Gives an enum class's `name` property the enum itself as its self type,
// so help() shows a Python type there.
template <typename Enum>
void nameEnum(pybind11::handle cls) {
    namespace py = pybind11;
    py::cpp_function getter([](Enum value) { return py::detail::enum_name(py::cast(value)); }, py::is_method(cls));
    py::setattr(cls, "name", py::module_::import("builtins").attr("property")(getter));
}

}  // namespace quorvane::py_bind

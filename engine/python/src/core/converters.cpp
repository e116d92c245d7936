/*
 * Turns Python arguments into the engine's vectors and moves JSON between Python data and text.
 * The points, floats, triangles and tuples readers each try the object as a numeric buffer first,
 * and go through it item by item as a sequence only when that answers false. The work sits in the
 * Once functions, which the public readers run inside sayingWhatRanOut with a text built
 * beforehand. Functions named try answer false for an unfitting form, which the read functions for
 * points, pairs and quads turn into a TypeError.
 */
#include "converters.h"

#include "buffer_reading.h"
#include "vec3_reading.h"

#include <quorvane/foundation/out_of_memory_error.h>

#include <cmath>
#include <string>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

// A str and a bytes object pass PySequence_Check too, so both are ruled out by type; otherwise
// "123" would count as a sequence of three items.
bool isSequence(py::handle object) {
    PyObject* raw = object.ptr();
    return PySequence_Check(raw) && !PyUnicode_Check(raw) && !PyBytes_Check(raw);
}

py::object itemAt(py::handle sequence, Py_ssize_t i) {
    // PySequence_GetItem gives a new reference, so it is stolen rather than borrowed; a borrow
    // would leak one count per item. Null means a Python error is set, which the throw carries on.
    py::object item = py::reinterpret_steal<py::object>(PySequence_GetItem(sequence.ptr(), i));
    if (!item) throw py::error_already_set();
    return item;
}

Py_ssize_t lengthOf(py::handle sequence) {
    const Py_ssize_t length = PySequence_Size(sequence.ptr());
    if (length < 0) throw py::error_already_set();
    return length;
}

// Python's float conversion of an object, or -1 with the error cleared.
bool tryFloat(py::handle item, double& value) {
    value = PyFloat_AsDouble(item.ptr());
    // -1 is also a valid number, so only a pending Python error tells failure apart from an item
    // that is -1. The error is cleared because the caller goes on with false, and must not leave
    // it set.
    if (value == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    return true;
}

// A flat index outside the 32-bit range, with a fraction, or NaN names no
// vertex: it is refused rather than truncated.
int32_t triangleIndex(double value) {
    // Both bounds are exclusive and one step outside the range, so -2147483648 and 2147483647
    // pass. The range test is negated as a whole: NaN fails both comparisons and is refused.
    // -2147483648.5 is inside the bounds but falls to the trunc test.
    if (!(value > -2147483649.0 && value < 2147483648.0) || value != std::trunc(value)) {
        throw py::value_error("triangle index is not a 32-bit integer");
    }
    return static_cast<int32_t>(value);
}

// What a reading says where memory runs out in it, whatever was checked
// before: how many items of the argument it was taking. Made before the
// reading, while memory is there.
std::string readingText(py::handle object, const char* items) {
    return "read " + std::to_string(py::len_hint(object)) + " items as " + items;
}

bool tryReadPointsOnce(py::handle object, std::vector<Vec3f>& points) {
    std::vector<double> values;
    std::vector<uint64_t> shape;
    if (tryReadNumericBuffer(object, values, &shape)) {
        if (values.size() % 3 != 0) throw py::value_error("point buffer length is not a multiple of 3");
        // The count alone is not enough: a (3, 2) buffer has 6 values and would pass as two points
        // that straddle its rows. A one-dimensional buffer of 6 is taken as two points.
        if (shape.size() == 2 && shape[1] != 3) throw py::value_error("point buffer must be shaped (n, 3)");
        points.resize(values.size() / 3);
        for (std::size_t i = 0; i < points.size(); ++i) {
            points[i] = Vec3f(static_cast<float>(values[3 * i]), static_cast<float>(values[3 * i + 1]),
                              static_cast<float>(values[3 * i + 2]));
        }
        return true;
    }
    if (!isSequence(object)) return false;
    const Py_ssize_t length = lengthOf(object);
    // Whatever the caller had in the vector is dropped here, and an item that is no point ends the
    // loop with the earlier ones already stored. The contents count only when the answer is true.
    points.clear();
    points.reserve(static_cast<std::size_t>(length));
    for (Py_ssize_t i = 0; i < length; ++i) {
        Vec3f point;
        if (!tryReadVec3(itemAt(object, i), point)) return false;
        points.push_back(point);
    }
    return true;
}

}  // namespace

bool tryReadPoints(py::handle object, std::vector<Vec3f>& points) {
    if (object.is_none()) return false;
    return sayingWhatRanOut(readingText(object, "points"), [&] { return tryReadPointsOnce(object, points); });
}

std::vector<Vec3f> readPoints(py::handle object) {
    std::vector<Vec3f> points;
    if (!tryReadPoints(object, points)) {
        throw py::type_error("expected a sequence of points (Vec3 or 3 numbers) or a float buffer shaped (n, 3)");
    }
    return points;
}

py::list pointsToList(const std::vector<Vec3f>& points) {
    py::list list;
    // Casting a const reference copies the point, so the list's items stay valid after the vector
    // is gone.
    for (const Vec3f& point : points) list.append(py::cast(point));
    return list;
}

namespace {

std::vector<float> readFloatsOnce(py::handle object) {
    std::vector<double> values;
    if (!tryReadNumericBuffer(object, values)) {
        if (!isSequence(object)) throw py::type_error("expected a sequence of numbers or a numeric buffer");
        const Py_ssize_t length = lengthOf(object);
        values.reserve(static_cast<std::size_t>(length));
        // An item that does not convert throws out of this loop, unlike in the tuple reader, where
        // tryFloat makes the answer false.
        for (Py_ssize_t i = 0; i < length; ++i) values.push_back(itemAt(object, i).cast<double>());
    }
    return std::vector<float>(values.begin(), values.end());
}

std::vector<Triangle> readTrianglesOnce(py::handle object) {
    std::vector<double> flat;
    const bool buffer = tryReadNumericBuffer(object, flat);
    std::vector<Triangle> triangles;
    if (!buffer) {
        if (!isSequence(object)) {
            throw py::type_error(
                "expected triangle indices: a flat sequence or buffer of ints, or a sequence of 3-tuples");
        }
        const Py_ssize_t length = lengthOf(object);
        // Returned before the form is chosen, since asking an empty sequence for item 0 would
        // raise an IndexError.
        if (length == 0) return triangles;
        // The first item decides the form for the whole sequence. After a nested first item, a
        // bare number further on fails at its length; after a number, a nested item fails to
        // convert to double.
        if (isSequence(itemAt(object, 0))) {
            triangles.reserve(static_cast<std::size_t>(length));
            for (Py_ssize_t i = 0; i < length; ++i) {
                py::object item = itemAt(object, i);
                if (py::len(item) != 3) throw py::value_error("each triangle needs 3 indices");
                // The integer cast refuses Python floats, so (0, 1, 2.0) raises here, while the
                // flat form goes through double and takes 2.0 as index 2.
                triangles.push_back({itemAt(item, 0).cast<int32_t>(), itemAt(item, 1).cast<int32_t>(),
                                     itemAt(item, 2).cast<int32_t>()});
            }
            return triangles;
        }
        flat.reserve(static_cast<std::size_t>(length));
        for (Py_ssize_t i = 0; i < length; ++i) flat.push_back(itemAt(object, i).cast<double>());
    }
    // The loop below reads three values per step, so a count such as 7 has to be refused before
    // it. A double holds every 32-bit integer exactly, so no index changes on its way through
    // flat.
    if (flat.size() % 3 != 0) throw py::value_error("triangle index count is not a multiple of 3");
    triangles.reserve(flat.size() / 3);
    for (std::size_t i = 0; i < flat.size(); i += 3) {
        triangles.push_back({triangleIndex(flat[i]), triangleIndex(flat[i + 1]), triangleIndex(flat[i + 2])});
    }
    return triangles;
}

}  // namespace

std::vector<float> readFloats(py::handle object) {
    return sayingWhatRanOut(readingText(object, "numbers"), [&] { return readFloatsOnce(object); });
}

std::vector<Triangle> readTriangles(py::handle object) {
    return sayingWhatRanOut(readingText(object, "triangle indices"), [&] { return readTrianglesOnce(object); });
}

namespace {

template <std::size_t N>
bool tryReadFloatTuplesOnce(py::handle object, std::vector<std::array<float, N>>& out) {
    std::vector<double> values;
    std::vector<uint64_t> shape;
    if (tryReadNumericBuffer(object, values, &shape)) {
        if (values.size() % N != 0) {
            throw py::value_error("buffer length is not a multiple of " + std::to_string(N));
        }
        // As with points, the width is checked besides the count: for N = 2 a (2, 3) buffer has 6
        // values, and would otherwise become three pairs, the second one made from two rows.
        if (shape.size() == 2 && shape[1] != N) {
            throw py::value_error("buffer must be shaped (n, " + std::to_string(N) + ")");
        }
        out.resize(values.size() / N);
        for (std::size_t i = 0; i < out.size(); ++i) {
            // Values lie tuple after tuple: for N = 2, values[3] is out[1][1].
            for (std::size_t j = 0; j < N; ++j) out[i][j] = static_cast<float>(values[i * N + j]);
        }
        return true;
    }
    if (!isSequence(object)) return false;
    out.clear();
    const Py_ssize_t length = lengthOf(object);
    for (Py_ssize_t i = 0; i < length; ++i) {
        py::object item = itemAt(object, i);
        // A sequence item of the wrong length answers false, which readFloatPairs and
        // readFloatQuads raise as a TypeError; a buffer of the wrong width is a ValueError
        // instead.
        if (!isSequence(item) || lengthOf(item) != static_cast<Py_ssize_t>(N)) return false;
        std::array<float, N> tuple{};
        for (std::size_t j = 0; j < N; ++j) {
            double value;
            if (!tryFloat(itemAt(item, static_cast<Py_ssize_t>(j)), value)) return false;
            tuple[j] = static_cast<float>(value);
        }
        out.push_back(tuple);
    }
    return true;
}

}  // namespace

template <std::size_t N>
bool tryReadFloatTuples(py::handle object, std::vector<std::array<float, N>>& out) {
    return sayingWhatRanOut(readingText(object, N == 2 ? "pairs" : "tuples"),
                            [&] { return tryReadFloatTuplesOnce<N>(object, out); });
}

// The template's body is visible only in this source, so other units can link just the sizes
// instantiated here. A new N needs its own line.
template bool tryReadFloatTuples<2>(py::handle, std::vector<std::array<float, 2>>&);
template bool tryReadFloatTuples<4>(py::handle, std::vector<std::array<float, 4>>&);

std::vector<std::array<float, 2>> readFloatPairs(py::handle object) {
    std::vector<std::array<float, 2>> pairs;
    if (!tryReadFloatTuples<2>(object, pairs)) throw py::type_error("expected a sequence of 2-tuples or a float buffer");
    return pairs;
}

std::vector<std::array<float, 4>> readFloatQuads(py::handle object) {
    std::vector<std::array<float, 4>> quads;
    if (!tryReadFloatTuples<4>(object, quads)) throw py::type_error("expected a sequence of 4-tuples or a float buffer");
    return quads;
}

py::object jsonToPython(const std::string& text) {
    return py::module_::import("json").attr("loads")(py::str(text));
}

std::string jsonDumps(py::handle value) {
    return py::module_::import("json").attr("dumps")(value).cast<std::string>();
}

std::string jsonTextFromPython(py::handle value) {
    // None and str are handled before dumps, which would write None as null and put a second pair
    // of quotes around text that is JSON already.
    if (value.is_none()) return {};
    if (PyUnicode_Check(value.ptr())) return value.cast<std::string>();
    return jsonDumps(value);
}

}  // namespace quorvane::py_bind

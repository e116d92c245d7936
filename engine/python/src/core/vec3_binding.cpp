/*
 * Makes Vec3f usable from Python as Vec3: a three-item sequence with arithmetic, comparison,
 * hashing and pickling. Vector operands come in as plain objects and go through tryReadVec3, so a
 * tuple serves as an operand too; arithmetic turns a failed read into TypeError, while equality
 * turns it into unequal. Iteration, hashing, to_tuple and pickling share one x, y, z tuple, so its
 * order ties them together.
 */
#include "collector_links.h"
#include "pickling.h"
#include "core_units.h"
#include "float_text.h"
#include "held_init.h"
#include "vec3_reading.h"

#include <quorvane/foundation/vec.h>

#include <cstdint>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

// -3..-1 count from the end; anything else outside 0..2 is refused.
float& component(Vec3f& v, int64_t index) {
    // The range check comes before the shift, so after adding 3 the index is surely 0, 1 or 2: -1
    // becomes 2 and picks z, -3 becomes 0 and picks x. Returning a reference is what lets
    // __setitem__ write into the vector.
    if (index < -3 || index > 2) throw py::index_error("Vec3 index out of range");
    if (index < 0) index += 3;
    return index == 0 ? v.x : (index == 1 ? v.y : v.z);
}

// An error raised by the sequence itself passes through unchanged; only a plain false becomes this
// TypeError.
Vec3f requireVec3(py::handle other) {
    Vec3f value;
    if (!tryReadVec3(other, value)) throw py::type_error("Vec3 expected");
    return value;
}

// An operand that does not read as a vector compares unequal rather than raising TypeError. Items
// are rounded to 32 bits first, so Vec3(0.1, 0, 0) == (0.1, 0, 0) holds.
bool equalsObject(const Vec3f& v, py::handle other) {
    Vec3f value;
    return tryReadVec3(other, value) && v == value;
}

py::tuple asTuple(const Vec3f& v) { return py::make_tuple(v.x, v.y, v.z); }

}  // namespace

void bindVec3(py::module_& module) {
    // Special methods are plain methods, so an unconvertible operand raises
    // TypeError instead of handing the operation to the other operand.
    py::class_<Vec3f> cls(module, "Vec3", collectorLinks<Vec3f>(), "A 3-component float vector. Any function taking a Vec3 also accepts a 3-tuple.");
    cls.def(initHeld<Vec3f>())
        .def(initHeld<Vec3f, float, float, float>(), py::arg("x"), py::arg("y"), py::arg("z"))
        .def(initHeld([](const py::sequence& xyz) {
                 // py::sequence also lets in strings and sequences of other lengths; the read
                 // refuses them, so Vec3((1, 2)) ends in this TypeError.
                 Vec3f value;
                 if (!tryReadVec3(xyz, value)) throw py::type_error("Vec3 needs 3 numbers");
                 return value;
             }),
             py::arg("xyz"))
        .def_readwrite("x", &Vec3f::x)
        .def_readwrite("y", &Vec3f::y)
        .def_readwrite("z", &Vec3f::z)
        .def("__len__", [](const Vec3f&) { return 3; })
        .def("__getitem__", [](Vec3f& v, int64_t index) { return component(v, index); })
        .def("__setitem__", [](Vec3f& v, int64_t index, float value) { component(v, index) = value; })
        .def("__iter__", [](const Vec3f& v) { return py::iter(asTuple(v)); })
        .def("__eq__", [](const Vec3f& v, py::object other) { return equalsObject(v, other); })
        .def("__ne__", [](const Vec3f& v, py::object other) { return !equalsObject(v, other); })
        .def("__hash__", [](const Vec3f& v) { return py::hash(asTuple(v)); })
        .def("__add__", [](const Vec3f& v, py::object other) { return v + requireVec3(other); })
        .def("__sub__", [](const Vec3f& v, py::object other) { return v - requireVec3(other); })
        .def("__mul__", [](const Vec3f& v, float s) { return v * s; })
        .def("__rmul__", [](const Vec3f& v, float s) { return s * v; })
        .def("__truediv__", [](const Vec3f& v, float s) { return v / s; })
        .def("__neg__", [](const Vec3f& v) { return -v; })
        .def("dot", [](const Vec3f& v, py::object other) { return dot(v, requireVec3(other)); }, py::arg("other"))
        .def("cross", [](const Vec3f& v, py::object other) { return cross(v, requireVec3(other)); },
             py::arg("other"))
        .def("length", &Vec3f::length)
        .def("normalized", &Vec3f::normalized)
        .def("to_tuple", &asTuple, "The vector as an (x, y, z) tuple.")
        .def("__repr__",
             [](const Vec3f& v) {
                 return "Vec3(" + floatText(v.x) + ", " + floatText(v.y) + ", " + floatText(v.z) + ")";
             });
    // Takes the items in the order asTuple put them. Widening a float to a Python float and
    // narrowing it again loses nothing, so finite components come back exactly.
    pickleInPlace(cls, &asTuple, [](const py::tuple& state) {
        return Vec3f(state[0].cast<float>(), state[1].cast<float>(), state[2].cast<float>());
    });
    // A sequence stands for a Vec3 wherever one is taken; one that does not
    // convert simply matches no signature.
    py::implicitly_convertible<py::sequence, Vec3f>();
}

}  // namespace quorvane::py_bind

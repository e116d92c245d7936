#include "collector_links.h"
#include "pickling.h"
#include "core_units.h"
#include "float_text.h"
#include "held_init.h"

#include <quorvane/foundation/strand_root.h>

#include <pybind11/operators.h>

#include <string>

namespace quorvane::py_bind {

namespace py = pybind11;

void bindStrandRoot(py::module_& module) {
    py::class_<StrandRoot> cls(module, "StrandRoot", collectorLinks<StrandRoot>(),
                           "Where a strand is rooted on the scalp: triangle index plus barycentric (u, v); face < 0 "
                           "means not rooted.");
    cls.def(initHeld<StrandRoot>())
        .def(initHeld([](int32_t face, float u, float v) { return StrandRoot{face, u, v}; }), py::arg("face"),
             py::arg("u") = 0.0f, py::arg("v") = 0.0f)
        .def_readwrite("face", &StrandRoot::face)
        .def_readwrite("u", &StrandRoot::u)
        .def_readwrite("v", &StrandRoot::v)
        .def_property_readonly("rooted", [](const StrandRoot& root) { return root.face >= 0; })
        // An operator: another type answers NotImplemented, so == falls back to identity.
        .def(py::self == py::self)
        .def("__repr__",
             [](const StrandRoot& root) {
                 return "StrandRoot(face=" + std::to_string(root.face) + ", u=" + floatText(root.u) +
                        ", v=" + floatText(root.v) + ")";
             });
    pickleInPlace(
        cls, [](const StrandRoot& root) { return py::make_tuple(root.face, root.u, root.v); },
        [](const py::tuple& state) {
            return StrandRoot{state[0].cast<int32_t>(), state[1].cast<float>(), state[2].cast<float>()};
        });
}

}  // namespace quorvane::py_bind

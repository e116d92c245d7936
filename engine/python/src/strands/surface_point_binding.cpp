#include "scalp_mesh_binding.h"

#include "core/collector_links.h"
#include "core/held_init.h"
#include "core/required_object.h"

#include <locale>
#include <sstream>

namespace quorvane::py_bind {

namespace py = pybind11;

void bindSurfacePoint(py::module_& module) {
    py::class_<SurfacePoint>(module, "SurfacePoint", collectorLinks<SurfacePoint>(),
                             "A point on the scalp: root (face, u, v), position and smooth normal.")
        .def(initHeld([] {
            SurfacePoint point;
            point.root.face = -1;
            return point;
        }))
        .def_property("root", memberReference(&SurfacePoint::root), requiredMemberSetter(&SurfacePoint::root),
                      py::return_value_policy::reference_internal)
        .def_property("position", memberReference(&SurfacePoint::position),
                      requiredMemberSetter(&SurfacePoint::position), py::return_value_policy::reference_internal)
        .def_property("normal", memberReference(&SurfacePoint::normal), requiredMemberSetter(&SurfacePoint::normal),
                      py::return_value_policy::reference_internal)
        .def_property_readonly("valid", [](const SurfacePoint& point) { return point.root.face >= 0; })
        .def("__repr__", [](const SurfacePoint& point) {
            std::ostringstream text;
            text.imbue(std::locale::classic());
            text << "SurfacePoint(face=" << point.root.face << ", position=(" << point.position.x << ", "
                 << point.position.y << ", " << point.position.z << "))";
            return text.str();
        });
}

}  // namespace quorvane::py_bind

#include "alembic_unit.h"
#include "core/converters.h"
#include "core/finite_numbers.h"
#include "core/held_init.h"
#include "core/interpreter_unlock.h"

#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/alembic_io/alembic_mesh.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

void bindCurvesFrame(py::module_& module) {
    py::class_<AlembicCurvesFrame, std::shared_ptr<AlembicCurvesFrame>>(
        module, "AlembicCurvesFrame", "One sample of an Alembic curves object: time and strands.")
        .def_property_readonly("seconds", [](const AlembicCurvesFrame& self) { return self.seconds; })
        // The frame's own set: the holder shares the frame, which lives as
        // long as the strand object does.
        .def_property_readonly("strands", [](const std::shared_ptr<AlembicCurvesFrame>& self) {
            return std::shared_ptr<StrandSet>(self, &self->strands);
        });
}

void bindCurveFunctions(py::module_& module) {
    module.def(
        "read_alembic_curves",
        [](const std::string& path, const std::string& name) {
            std::vector<AlembicCurvesFrame> frames;
            {
                InterpreterUnlock released;
                frames = readAlembicCurves(path, name);
            }
            py::list list;
            for (AlembicCurvesFrame& frame : frames)
                list.append(py::cast(std::make_shared<AlembicCurvesFrame>(std::move(frame))));
            return list;
        },
        py::arg("path"), py::arg("name") = std::string(),
        "Every sample of the curves object `name`Shape (or the first curves object). Raises AlembicError.");
    module.def(
        "read_alembic_curves_at",
        [](const std::string& path, double seconds, const std::string& objectName) {
            requireFinite("read_alembic_curves_at", "seconds", seconds);
            auto strands = std::make_shared<StrandSet>();
            {
                InterpreterUnlock released;
                *strands = readAlembicCurvesAt(path, seconds, objectName);
            }
            return strands;
        },
        py::arg("path"), py::arg("seconds") = 0.0, py::arg("object_name") = std::string(),
        "All curves in the archive at one time, world space, as guides. Raises AlembicError.");
}

void bindMeshReader(py::module_& module) {
    py::class_<AlembicMeshReader>(module, "AlembicMeshReader",
                                  "An animated polygon mesh's world-space points from an Alembic cache.")
        .def(initHeld<AlembicMeshReader, const std::string&, const std::string&>(), py::arg("path"),
             py::arg("object_name") = std::string())
        .def_property_readonly("mesh_name", &AlembicMeshReader::meshName)
        .def(
            "points_at",
            [](const AlembicMeshReader& self, double seconds) {
                requireFinite("points_at", "seconds", seconds);
                std::vector<Vec3f> points;
                {
                    InterpreterUnlock released;
                    points = self.pointsAt(seconds);
                }
                return pointsToList(points);
            },
            py::arg("seconds"), "Vertex positions at a time (linear between samples).");
}

}  // namespace

void bindAlembicReaders(py::module_& module) {
    bindCurvesFrame(module);
    bindCurveFunctions(module);
    bindMeshReader(module);
}

}  // namespace quorvane::py_bind

#include "alembic_unit.h"
#include "alembic_writer_holder.h"
#include "core/busy_guard.h"
#include "core/held_init.h"
#include "core/interpreter_unlock.h"
#include "strands/scalp_mesh_binding.h"

#include <quorvane/alembic_io/alembic_mesh.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <memory>
#include <string>

namespace quorvane::py_bind {

namespace py = pybind11;

void bindAlembicMeshWriter(py::module_& module) {
    using PyMeshWriter = PyAlembicWriter<AlembicMeshWriter>;
    py::class_<PyMeshWriter> cls(
        module, "AlembicMeshWriter",
        "Writes an animated polygon mesh (a scalp cache a groom file references): the first "
        "frame's faces and UVs, each frame's points. Use as a context manager or call close().");
    cls.def(initHeld([](const std::string& path, const std::string& name, double start, double secondsPerFrame) {
                requireFrameTimes("AlembicMeshWriter", start, secondsPerFrame);
                return openAlembicWriter<AlembicMeshWriter>("AlembicMeshWriter", path, [&] {
                    return std::make_unique<AlembicMeshWriter>(path, name, start, secondsPerFrame);
                });
            }),
            py::arg("path"), py::arg("name"), py::arg("start_seconds") = 0.0,
            py::arg("seconds_per_frame") = 1.0 / 24.0);
    cls.def(
        "write_frame",
        [](PyMeshWriter& self, const ScalpMesh& mesh) {
            const std::shared_ptr<const ScalpMesh> held = scalpForCall(&mesh);
            BusyScope busy(&self, kWriterNoun);
            InterpreterUnlock released;
            droppingOnShortage(self, frameWriteText(static_cast<double>(self.writer().frameCount() + 1), self.path()),
                               [&] { self.writer().writeFrame(*held); });
        },
        py::arg("mesh").none(false), "Appends a frame (the first frame's point count; raises AlembicError otherwise).");
    addWriterLifecycle<PyMeshWriter>(cls);
}

}  // namespace quorvane::py_bind

/*
 * Gives Python two Alembic writers, one for plain animated curves and one for Unreal grooms. Each
 * constructor checks its numbers first and only then opens the archive through openAlembicWriter.
 * Each write_frame takes hold of its strands and scalp and marks the writer busy while it still
 * has the interpreter lock, then writes without the lock. addWriterLifecycle gives both classes
 * their shared methods.
 */
#include "alembic_unit.h"
#include "alembic_writer_holder.h"
#include "core/busy_guard.h"
#include "core/held_init.h"
#include "core/interpreter_unlock.h"
#include "strands/scalp_mesh_binding.h"
#include "strands/strand_set_binding.h"

#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/scales/scales.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/alembic_io/unreal_groom.h>

#include <memory>
#include <string>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

using PyCurvesWriter = PyAlembicWriter<AlembicCurvesWriter>;
using PyUnrealWriter = PyAlembicWriter<UnrealGroomWriter>;

// Default spacing for both writers: 24 steps of it make one second.
constexpr double kFrameSeconds = 1.0 / 24.0;

constexpr const char* kCurvesDoc =
    "Writes strands as animated Alembic curves: per-point width, per-curve strandId. Frames are uniformly spaced; "
    "use as a context manager or call close().";
constexpr const char* kUnrealDoc =
    "Writes a groom in Unreal Engine's Alembic groom conventions: strands, optional guides, groom_id, groom_width and "
    "groom_root_uv (with scalp UVs). The points and widths go in Unreal's space (Z up, left-handed, centimeters) from "
    "the groom's: `up_axis` \"Y\" (x, y, z) -> (x, z, y), \"Z\" -> (x, -y, z), times `centimeters_per_unit`, so the "
    "importer's default conversion lines it up with an FBX of the same scene.";

void bindCurvesWriter(py::module_& module) {
    py::class_<PyCurvesWriter> cls(module, "AlembicCurvesWriter", kCurvesDoc);
    cls.def(initHeld([](const std::string& path, const std::string& name, double start, double secondsPerFrame) {
                // Comes before openAlembicWriter, so refused times never get as far as the target
                // path.
                requireFrameTimes("AlembicCurvesWriter", start, secondsPerFrame);
                return openAlembicWriter<AlembicCurvesWriter>("AlembicCurvesWriter", path, [&] {
                    return std::make_unique<AlembicCurvesWriter>(path, name, start, secondsPerFrame);
                });
            }),
            py::arg("path"), py::arg("name"), py::arg("start_seconds") = 0.0,
            py::arg("seconds_per_frame") = kFrameSeconds);
    cls.def(
        "write_frame",
        [](PyCurvesWriter& self, const StrandSet& strands, const ScalpMesh* scalp, const ScaleMesh* scales) {
            // The holds are declared first, so they go last: on return or on an error the
            // interpreter lock comes back, then the busy mark is lifted, and only then are the
            // strands and scalp let go.
            const std::shared_ptr<const StrandSet> held = strandsForCall(strands);
            const std::shared_ptr<const ScalpMesh> heldScalp = scalpForCall(scalp);
            // Has to come before the unlock: once the lock is gone another Python thread may call
            // into this same writer, and the mark is what tells it that a frame is under way.
            BusyScope busy(&self, kWriterNoun);
            InterpreterUnlock released;
            // Frames are counted from 1 here: the writer spaces them itself.
            droppingOnShortage(self, frameWriteText(static_cast<double>(self.writer().frameCount() + 1), self.path()),
                               [&] { self.writer().writeFrame(*held, heldScalp.get(), scales); });
        },
        py::arg("strands").none(false), py::arg("scalp") = nullptr, py::arg("scales") = nullptr,
        "Appends a frame; the scalp supplies root UVs when it has them.");
    addWriterLifecycle<PyCurvesWriter>(cls);
}

void bindUnrealWriter(py::module_& module) {
    py::class_<PyUnrealWriter> cls(module, "UnrealGroomWriter", kUnrealDoc);
    cls.def(initHeld([](const std::string& path, const std::string& name, const std::string& groupName, double start,
                        double secondsPerFrame, const std::string& upAxis, double centimetersPerUnit) {
                // Checked before the archive exists: a refused space must not
                // publish an empty archive over the target.
                requireFrameTimes("UnrealGroomWriter", start, secondsPerFrame);
                // A static check, so it can run with no writer made yet; setSpace below takes the
                // same two values.
                UnrealGroomWriter::checkSpace(upAxis, centimetersPerUnit);
                return openAlembicWriter<UnrealGroomWriter>("UnrealGroomWriter", path, [&] {
                    auto writer = std::make_unique<UnrealGroomWriter>(path, name, groupName, start, secondsPerFrame);
                    // Set before the writer is handed out, so the first frame already goes out in
                    // this space. With "Z" and 100 centimeters per unit, a point (1, 2, 3) is
                    // written as (100, -200, 300).
                    writer->setSpace(upAxis, centimetersPerUnit);
                    return writer;
                });
            }),
            py::arg("path"), py::arg("name"), py::arg("group_name"), py::arg("start_seconds") = 0.0,
            py::arg("seconds_per_frame") = kFrameSeconds, py::arg("up_axis") = std::string("Y"),
            py::arg("centimeters_per_unit") = 1.0);
    cls.def(
        "write_frame",
        [](PyUnrealWriter& self, const StrandSet& strands, const StrandSet* guides, const ScalpMesh* scalp) {
            const std::shared_ptr<const StrandSet> held = strandsForCall(strands);
            // Guides are held as the strands are, because writeFrame reads them after the lock is
            // gone; the plain pointers from get() stay good as long as these holds do.
            const std::shared_ptr<const StrandSet> heldGuides = strandsForCall(guides);
            const std::shared_ptr<const ScalpMesh> heldScalp = scalpForCall(scalp);
            BusyScope busy(&self, kWriterNoun);
            InterpreterUnlock released;
            // The count is read before the write, so the text names the frame being attempted:
            // with three frames written it says 4, also when that write fails.
            droppingOnShortage(self, frameWriteText(static_cast<double>(self.writer().frameCount() + 1), self.path()),
                               [&] { self.writer().writeFrame(*held, heldGuides.get(), heldScalp.get()); });
        },
        py::arg("strands").none(false), py::arg("guides") = nullptr, py::arg("scalp") = nullptr);
    addWriterLifecycle<PyUnrealWriter>(cls);
}

}  // namespace

void bindAlembicWriters(py::module_& module) {
    bindCurvesWriter(module);
    bindUnrealWriter(module);
}

}  // namespace quorvane::py_bind

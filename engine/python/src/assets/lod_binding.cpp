/*
 * Lets Python choose which strands to keep for a camera and build the reduced strand set from that
 * choice. A script fills a LodCamera and a LodSettings, plan_lod turns them into a LodPlan, and
 * apply_lod makes a new set from the strands and the plan. Both calls first take copies or shared
 * holds of their arguments under the interpreter lock, then compute without it. The helpers at the
 * top read and show the camera matrix and refuse input that is not numeric or has the wrong count.
 */
#include "asset_units.h"
#include "core/finite_numbers.h"
#include "core/held_init.h"
#include "core/interpreter_unlock.h"
#include "core/required_object.h"
#include "strands/scalp_mesh_binding.h"
#include "strands/strand_set_binding.h"

#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/display/strand_lod.h>
#include <quorvane/foundation/strand_set.h>

#include <pybind11/stl.h>

#include <memory>
#include <string>
#include <vector>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

// pybind11 turns this exception into a Python RuntimeError. The text has the form of the library's
// own message for a failed cast.
[[noreturn]] void castError(py::handle object) {
    throw std::runtime_error("Unable to cast Python instance of type " +
                             py::str(py::type::handle_of(object)).cast<std::string>() +
                             " to C++ type '?' (#define PYBIND11_DETAILED_ERROR_MESSAGES or compile in debug mode "
                             "for details)");
}

// Takes floats, ints and other objects that Python's number protocol accepts, such as those with
// __float__, and narrows the result to float.
float numberOf(py::handle item) {
    if (PyFloat_Check(item.ptr()) || PyLong_Check(item.ptr()) || PyNumber_Check(item.ptr())) {
        const double value = PyFloat_AsDouble(item.ptr());
        // PyFloat_AsDouble returns -1.0 on failure, but -1.0 is also a valid matrix entry, so only
        // a pending Python error tells the two apart. That error is cleared before the C++
        // exception takes its place.
        if (value == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            castError(item);
        }
        return static_cast<float>(value);
    }
    castError(item);
}

// Strings and bytes satisfy Python's sequence check, so they are ruled out by name.
bool isSequence(py::handle object) {
    return PySequence_Check(object.ptr()) && !py::isinstance<py::str>(object) && !py::isinstance<py::bytes>(object);
}

void appendNumbers(py::handle sequence, std::vector<float>& out) {
    if (!isSequence(sequence)) castError(sequence);
    for (py::object item : py::reinterpret_borrow<py::sequence>(sequence)) out.push_back(numberOf(item));
}

// Four rows (of any lengths) or one flat sequence; exactly 16 numbers in all.
void setMatrix(LodCamera& camera, py::object value) {
    std::vector<float> flat;
    // The tests run from left to right, so the length is asked only of a sequence and the first
    // item only when there are four. Sixteen plain numbers have length 16 and take the flat path;
    // four plain numbers take it too, as their first item is no sequence, and then fail the count
    // of 16.
    const bool rows = isSequence(value) && py::len(value) == 4 && isSequence(value[py::int_(0)]);
    if (rows) {
        for (py::object row : py::reinterpret_borrow<py::sequence>(value)) appendNumbers(row, flat);
    } else {
        appendNumbers(value, flat);
    }
    if (flat.size() != 16) throw py::value_error("matrix needs 16 values");
    // Checked after the narrowing to float, so the test sees the very values that will be stored.
    requireFinite("LodCamera", "matrix", flat);
    // The camera is written only after every check has passed, so a refused matrix leaves the old
    // one whole. The count of 16 checked above also bounds this copy.
    std::copy(flat.begin(), flat.end(), camera.matrix.begin());
}

py::list matrixRows(const LodCamera& camera) {
    py::list rows;
    for (int r = 0; r < 4; ++r) {
        py::list row;
        // Entries are stored row by row: row 3, column 1 is index 3 * 4 + 1 = 13, the y of the
        // position. The lists are new on each read, so changing one does not change the camera.
        for (int c = 0; c < 4; ++c) row.append(camera.matrix[static_cast<std::size_t>(r * 4 + c)]);
        rows.append(row);
    }
    return rows;
}

}  // namespace

void bindLod(py::module_& module) {
    py::class_<LodCamera> camera(module, "LodCamera",
                                 "The camera in groom space: a row-vector 4x4 matrix (rows x, y, z axes, position) "
                                 "and half-FOV tangents.");
    camera.def(initHeld<LodCamera>())
        .def_property("matrix", &matrixRows, &setMatrix, "4 rows of 4 (or 16 flat values).");
    finiteMember(camera, "tan_half_fov_x", &LodCamera::tan_half_fov_x);
    finiteMember(camera, "tan_half_fov_y", &LodCamera::tan_half_fov_y);

    // The pass clamps these; a NaN would pass the clamps.
    py::class_<LodSettings> settings(module, "LodSettings", "Distance thinning and frustum culling settings.");
    settings.def(initHeld<LodSettings>()).def_readwrite("distance", &LodSettings::distance);
    finiteMember(settings, "near_distance", &LodSettings::near_distance);
    finiteMember(settings, "far_distance", &LodSettings::far_distance);
    finiteMember(settings, "min_density", &LodSettings::min_density);
    finiteMember(settings, "width_compensation", &LodSettings::width_compensation);
    settings.def_readwrite("frustum", &LodSettings::frustum);
    finiteMember(settings, "margin", &LodSettings::margin);
    settings.def_readwrite("backface", &LodSettings::backface);
    finiteMember(settings, "backface_angle", &LodSettings::backface_angle);

    py::class_<LodPlan>(module, "LodPlan", "Which strands a LOD pass keeps and how their widths scale.")
        .def(initHeld<LodPlan>())
        .def_readwrite("kept", &LodPlan::kept)
        .def_readwrite("width_scale", &LodPlan::width_scale)
        .def_readwrite("culled", &LodPlan::culled)
        .def_readwrite("thinned", &LodPlan::thinned)
        .def_readwrite("backfacing", &LodPlan::backfacing);

    module.def(
        "plan_lod",
        [](const StrandSet* strands, const LodCamera* givenCamera, const LodSettings* givenSettings,
           const ScalpMesh* scalp) {
            // The arguments are copied for the unlocked call: another thread
            // may edit them meanwhile.
            const std::shared_ptr<const StrandSet> held = strandsForCall(requiredObject(strands));
            const LodCamera camera = requiredObject(givenCamera);
            const LodSettings settings = requiredObject(givenSettings);
            const std::shared_ptr<const ScalpMesh> heldScalp = scalpForCall(scalp);
            // Declared last and so destroyed first: the lock is back before the held strands and
            // scalp are let go and before pybind11 turns the plan into a Python object.
            InterpreterUnlock unlocked;
            return planLod(*held, camera, settings, heldScalp.get());
        },
        py::arg("strands"), py::arg("camera"), py::arg("settings"), py::arg("scalp") = py::none(),
        "Decides which strands to keep for a camera (backface culling reads the root normals off `scalp`).");
    // A plan that does not fit the strands is the engine's ValueError.
    module.def(
        "apply_lod",
        [](const StrandSet* strands, const LodPlan* givenPlan) {
            const std::shared_ptr<const StrandSet> held = strandsForCall(requiredObject(strands));
            // Copied for the same reason as in plan_lod, since a script may change the plan's
            // fields while the lock is free.
            const LodPlan plan = requiredObject(givenPlan);
            std::shared_ptr<StrandSet> result;
            {
                // The inner block limits the unlocked time to the computation. The result is
                // declared outside it, so the new set outlives the block and is returned with the
                // lock held again.
                InterpreterUnlock unlocked;
                result = std::make_shared<StrandSet>(applyLod(*held, plan));
            }
            return result;
        },
        py::arg("strands"), py::arg("plan"),
        "The kept strands, widths scaled (the plan may come from another motion key of the same strands).");
}

}  // namespace quorvane::py_bind

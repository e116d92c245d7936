#include "core_units.h"

#include <quorvane/graph/graph_error.h>
#include <quorvane/groom/groom_file.h>
#include <quorvane/image/texture.h>
#include <quorvane/usd/usd_curves_writer.h>
#include <quorvane/vrscene/vrscene_writer.h>

namespace quorvane::py_bind {

namespace py = pybind11;

void bindErrorClasses(py::module_& module) {
    // Each class is made once per process (pybind11 keeps it) and named after
    // the module; the translator raises it with the engine's message.
    py::register_exception<GraphError>(module, "GraphError", PyExc_RuntimeError);
    py::register_exception<GroomFileError>(module, "GroomFileError", PyExc_RuntimeError);
    py::register_exception<TextureError>(module, "TextureError", PyExc_RuntimeError);
    py::register_exception<UsdError>(module, "UsdError", PyExc_RuntimeError);
    py::register_exception<VrsceneError>(module, "VrsceneError", PyExc_RuntimeError);
}

}  // namespace quorvane::py_bind

// A module only the tests import: it throws each engine error class from
// C++, so the tests see what quorvane_core's translation makes of them, and
// it answers the interpreter version rule for any two texts.

#include "interpreter_version.h"

#include <quorvane/graph_error.h>
#include <quorvane/groom_file.h>
#include <quorvane/schema.h>
#include <quorvane/texture.h>
#include <quorvane/usd_curves_writer.h>
#include <quorvane/vrscene_writer.h>

#include <pybind11/pybind11.h>

#include <stdexcept>
#include <string>

namespace py = pybind11;

PYBIND11_MODULE(quorvane_core_probe, module) {
    module.def("throw_error", [](const std::string& kind, const std::string& message) {
        if (kind == "GraphError") throw quorvane::GraphError(message);
        if (kind == "GroomFileError") throw quorvane::GroomFileError(message);
        if (kind == "TextureError") throw quorvane::TextureError(message);
        if (kind == "UsdError") throw quorvane::UsdError(message);
        if (kind == "VrsceneError") throw quorvane::VrsceneError(message);
        if (kind == "SchemaError") throw quorvane::SchemaError(message);
        if (kind == "invalid_argument") throw std::invalid_argument(message);
        if (kind == "domain_error") throw std::domain_error(message);
        if (kind == "length_error") throw std::length_error(message);
        if (kind == "out_of_range") throw std::out_of_range(message);
        if (kind == "runtime_error") throw std::runtime_error(message);
        throw std::logic_error("probe: no error kind '" + kind + "'");
    });
    module.def("interpreter_fits_build", [](const std::string& build, const std::string& runtime) {
        return quorvane::py_bind::interpreterFitsBuild(build, runtime);
    });
}

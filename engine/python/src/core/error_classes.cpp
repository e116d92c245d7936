#include "core_units.h"
#include "module_body.h"
#include "core/memory_short_writes.h"

#include <quorvane/foundation/held_folder.h>
#include <quorvane/foundation/memory_reserve.h>
#include <quorvane/foundation/path_nul.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/groom/groom_file.h>
#include <quorvane/image/texture.h>
#include <quorvane/usd/usd_curves_writer.h>
#include <quorvane/vrscene/vrscene_writer.h>

#include <cstring>
#include <exception>
#include <new>
#include <string_view>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

thread_local bool tChoosingClass = false;

}  // namespace

void bindReadableMessages() {
    // Python raises a message that is not UTF-8 with no text at all (its
    // decoder fails inside PyErr_SetString), so a file's reader that quotes
    // the byte it stopped at would say nothing. The other translators choose
    // the class as for any message; the text is then set again with the
    // bytes that are not UTF-8 escaped.
    py::register_exception_translator([](std::exception_ptr p) {
        if (!p) return;
        // Tried first for every error raised to Python: the room a shortage
        // on the way took is taken back for the next call whatever class the
        // shortage is raised as (a reader names its file in its own error),
        // and the shortage is counted for the writers (writer_shortage.h).
        holdMemoryReserve();
        try {
            std::rethrow_exception(p);
        } catch (const std::exception& e) {
            if (dynamic_cast<const std::bad_alloc*>(&e)) noteShortageRaised();
            // A file read through a groom's held folder is named as the
            // groom names it, whichever class carries it. Asked without
            // allocating first: every error passes here, a shortage's too,
            // and one that quotes no anchor goes on with its own words.
            const bool anchored = holdsAnchor(e.what());
            if (tChoosingClass || (!anchored && wellFormedUtf8(std::string_view(e.what())))) throw;
            std::string message;
            try {
                message = anchored ? anchorsShown(e.what()) : std::string(e.what());
            } catch (const std::bad_alloc&) {
                std::rethrow_exception(p);
            }
            tChoosingClass = true;
            bool chosen = false;
            try {
                chosen = py::detail::apply_exception_translators(
                    py::detail::get_internals().registered_exception_translators);
            } catch (...) {
            }
            tChoosingClass = false;
            PyObject* type = nullptr;
            PyObject* value = nullptr;
            PyObject* trace = nullptr;
            PyErr_Fetch(&type, &value, &trace);
            Py_XDECREF(value);
            if (!chosen || !type) {
                Py_XDECREF(type);
                type = PyExc_RuntimeError;
                Py_INCREF(type);
            }
            PyObject* text =
                PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "backslashreplace");
            if (text) {
                PyErr_SetObject(type, text);
                Py_DECREF(text);
            }  // else the decoder's own error stands: MemoryError
            Py_DECREF(type);
            Py_XDECREF(trace);
        }
    });
}

void bindErrorClasses(py::module_& module) {
    // A shortage the engine did not name (in the binding library's own
    // conversions, say) would raise its C++ class name as the text.
    py::register_exception_translator([](std::exception_ptr p) {
        if (!p) return;
        try {
            std::rethrow_exception(p);
        } catch (const std::bad_alloc& e) {
            const char* what = e.what();
            if (std::strcmp(what, "std::bad_alloc") != 0 && std::strcmp(what, "std::bad_array_new_length") != 0) throw;
            PyErr_SetString(PyExc_MemoryError, "out of memory");
        }
    });
    // Each class is made once per process (pybind11 keeps it) and named after
    // the module; the translator raises it with the engine's message.
    py::register_exception<GraphError>(module, "GraphError", PyExc_RuntimeError);
    py::register_exception<GroomFileError>(module, "GroomFileError", PyExc_RuntimeError);
    py::register_exception<TextureError>(module, "TextureError", PyExc_RuntimeError);
    py::register_exception<UsdError>(module, "UsdError", PyExc_RuntimeError);
    py::register_exception<VrsceneError>(module, "VrsceneError", PyExc_RuntimeError);
}

}  // namespace quorvane::py_bind

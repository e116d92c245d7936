#pragma once

// A Python writer object over one engine Alembic writer: closed at most once,
// and when collected unclosed, closed with the failure (if any) reported to
// sys.unraisablehook instead of dropped.

#include "core/busy_guard.h"

#include <pybind11/pybind11.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace quorvane::py_bind {

// The module's AlembicError class (after bindAlembicError).
pybind11::handle alembicErrorClass();

// Sets a pending AlembicError (or RuntimeError) and hands it to the hook;
// a Python error already pending survives.
void reportUnraisableClose(const char* what, const std::string& message);

template <typename Writer>
class PyAlembicWriter {
public:
    PyAlembicWriter(std::unique_ptr<Writer> writer, const char* className)
        : writer_(std::move(writer)), className_(className) {}
    PyAlembicWriter(const PyAlembicWriter&) = delete;
    PyAlembicWriter& operator=(const PyAlembicWriter&) = delete;
    ~PyAlembicWriter() {
        if (!open_) return;
        open_ = false;
        try {
            writer_->close();
        } catch (const std::exception& e) {
            reportUnraisableClose(className_, e.what());
        }
    }

    Writer& writer() { return *writer_; }
    // The engine writer's own close does nothing once closed; the flag only
    // tells the collection whether a close is still owed.
    void close() {
        open_ = false;
        writer_->close();
    }

private:
    std::unique_ptr<Writer> writer_;
    const char* className_;
    bool open_ = true;
};

// close, __enter__, __exit__ and frame_count for a writer class.
template <typename Holder, typename Class>
void addWriterLifecycle(Class& cls) {
    namespace py = pybind11;
    // A writer is busy while it writes or closes without the interpreter
    // lock: another thread's call on it meanwhile is refused.
    cls.def_property_readonly("frame_count",
                              [](Holder& self) {
                                  requireNotBusyElsewhere(&self, kWriterNoun);
                                  return self.writer().frameCount();
                              })
        .def("close",
             [](Holder& self) {
                 BusyScope busy(&self, kWriterNoun);
                 py::gil_scoped_release released;
                 self.close();
             })
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](Holder& self, py::object, py::object, py::object) {
            BusyScope busy(&self, kWriterNoun);
            self.close();
        });
}

}  // namespace quorvane::py_bind

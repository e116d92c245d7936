#pragma once

// A Python writer object over one engine Alembic writer: closed at most once,
// and when collected unclosed, finished with the failure (if any) reported to
// sys.unraisablehook instead of dropped. Only the process that opened it
// uses it: in a forked child it does nothing to the files.

#include "core/busy_guard.h"
#include "core/finite_numbers.h"
#include "core/interpreter_unlock.h"
#include "core/unlocked_waits.h"
#include "core/opening_process.h"
#include "core/writer_shortage.h"

#include <quorvane/alembic/error.h>

#include <pybind11/pybind11.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace quorvane::py_bind {

// A writer's time sampling, checked before its archive exists: a NaN start or
// step would be the archive's sample times.
inline void requireFrameTimes(const char* writer, double start, double secondsPerFrame) {
    requireFinite(writer, "start_seconds", start);
    requireFinite(writer, "seconds_per_frame", secondsPerFrame);
}

// The module's AlembicError class (after bindAlembicError).
pybind11::handle alembicErrorClass();

// Sets a pending AlembicError (or RuntimeError) and hands it to the hook;
// a Python error already pending survives.
void reportUnraisableClose(const char* what, const std::string& message);

template <typename Writer>
class PyAlembicWriter {
public:
    PyAlembicWriter(std::unique_ptr<Writer> writer, const char* className, std::string path)
        : writer_(std::move(writer)), className_(className), path_(std::move(path)) {}
    PyAlembicWriter(const PyAlembicWriter&) = delete;
    PyAlembicWriter& operator=(const PyAlembicWriter&) = delete;
    ~PyAlembicWriter() {
        if (!opener_.isThisOne()) {
            // The engine writer would remove or finish the parent's archive:
            // left as it is, its memory goes with the child.
            (void)writer_.release();
            return;
        }
        if (!open_) return;
        if (collection_.keepsOldTarget(writer_->frameCount())) {
            dropFile();
            return;
        }
        open_ = false;
        // The close may wait its turn at the target, for a writer another
        // Python thread is finishing.
        bool failed = false;
        std::string message;
        {
            LockReleasedIfHeld unlocked;
            try {
                writer_->close();
            } catch (const std::exception& e) {
                failed = true;
                try {
                    message = e.what();
                } catch (...) {
                    // Out of memory for the message: the hook still hears of the failure.
                }
            }
        }
        if (!failed) return;
        try {
            reportUnraisableClose(className_, message);
        } catch (...) {
            PyErr_Clear();  // a destructor raises nothing
        }
    }

    // The engine writer, for the process that opened it only.
    Writer& writer() {
        opener_.require<AlembicError>(path_);
        return *writer_;
    }
    const std::string& path() const { return path_; }
    bool openedHere() const { return opener_.isThisOne(); }
    // The engine writer's own close does nothing once closed; the flag only
    // tells the collection whether a close is still owed.
    void close() {
        Writer& engine = writer();
        open_ = false;
        engine.close();
    }
    // Drops the file being written; the writer refuses what follows.
    void abandon() {
        Writer& engine = writer();
        open_ = false;
        engine.abandon();
    }
    void enterBlock() noexcept { collection_.enterBlock(); }
    void leaveBlock() noexcept { collection_.leaveBlock(); }
    // The collection's drop where memory ran out (WriterCollection).
    void dropFile() noexcept {
        open_ = false;
        try {
            writer_->abandon();
        } catch (...) {
            // Dropping the temporary file is all abandon does.
        }
    }

private:
    std::unique_ptr<Writer> writer_;
    const char* className_;
    std::string path_;
    bool open_ = true;
    WriterCollection collection_;
    OpeningProcess opener_;
};

// A Python writer over a new engine writer `make` constructs. The engine
// writer waits, within its bound, for a writer of the same path another
// thread holds, and that may be a Python thread that needs the interpreter
// lock to close it: `make` runs unlocked, on arguments of its own.
template <typename Writer, typename Make>
std::unique_ptr<PyAlembicWriter<Writer>> openAlembicWriter(const char* className, const std::string& path,
                                                           Make&& make) {
    // Nothing is written before the writer exists: a shortage may open it again.
    std::unique_ptr<Writer> writer =
        writingWithinMemory(path, WriteRetry::once, [&] { return withoutInterpreterLock(make); });
    return std::make_unique<PyAlembicWriter<Writer>>(std::move(writer), className, path);
}

// close, __enter__, __exit__ and frame_count for a writer class.
template <typename Holder, typename Class>
void addWriterLifecycle(Class& cls) {
    namespace py = pybind11;
    // A writer is busy while it writes or closes without the interpreter
    // lock: another thread's call on it meanwhile is refused. A close that
    // fails leaves the archive unfinished, which removes its temporary file.
    cls.def_property_readonly("frame_count",
                              [](Holder& self) {
                                  requireNotBusyElsewhere(&self, kWriterNoun);
                                  return self.writer().frameCount();
                              })
        .def("close",
             [](Holder& self) {
                 BusyScope busy(&self, kWriterNoun);
                 InterpreterUnlock released;
                 closingWithinMemory(self.path(), [&] { self.close(); });
             })
        .def("__enter__",
             [](py::object self) {
                 self.cast<Holder&>().enterBlock();
                 return self;
             })
        // A block that raised before any frame was written leaves the old
        // target as it was: an archive without frames would replace it.
        // Frames already written are finished and published, unlocked as
        // close() does: the move may wait for its turn at the target.
        // A forked child leaving the block (by sys.exit, say) leaves the
        // parent's archive to the parent.
        .def("__exit__", [](Holder& self, py::object type, py::object, py::object) {
            if (!self.openedHere()) return;
            // The block counts as open until its archive is finished or
            // dropped: an exit that fails before (out of memory) leaves the
            // archive to be dropped with the writer, as the error says.
            BusyScope busy(&self, kWriterNoun);
            if (!type.is_none() && self.writer().frameCount() == 0) {
                self.abandon();
                return;
            }
            InterpreterUnlock released;
            closingWithinMemory(self.path(), [&] {
                self.leaveBlock();
                self.close();
            });
        });
}

}  // namespace quorvane::py_bind

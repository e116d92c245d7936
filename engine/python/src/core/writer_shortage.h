#pragma once

// What a Python writer's step does when memory runs out past the graph: the
// file it was writing is dropped, so the last one at its path stays, and
// MemoryError says what ran out (pybind11 raises it with the text).

#include "core/memory_short_writes.h"
#include "core/raised_past.h"

#include <quorvane/foundation/out_of_memory_error.h>

#include <cstdint>
#include <exception>
#include <locale>
#include <sstream>
#include <string>

namespace quorvane::py_bind {

// "write frame <frame> to '<path>'" and "write '<path>'": made before the
// step, while memory is there.
inline std::string frameWriteText(double frame, const std::string& path) {
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << "write frame " << frame << " to '" << path << "'";
    return text.str();
}
inline std::string fileWriteText(const std::string& path) { return "write '" + path + "'"; }

// Runs a step of `writer` (abandon() drops what it wrote); a shortage in it
// drops the file and is refused as every write's is. The step is not run
// again: part of it may be in the file already.
template <class Writer, class Step>
void droppingOnShortage(Writer& writer, const std::string& what, Step&& step) {
    writingWithinMemory(writer.path(), WriteRetry::never, [&] {
        try {
            sayingWhatRanOut(what, step);
        } catch (const OutOfMemoryError&) {
            try {
                writer.abandon();
            } catch (...) {
                // Dropping the temporary file is all abandon does; the shortage is the error.
            }
            throw;
        }
    });
}

// A writer's close, which finishes its file: refused as every write is, and
// not run again, as the writer may be half closed.
template <class Close>
void closingWithinMemory(const std::string& path, Close&& close) {
    writingWithinMemory(path, WriteRetry::never, [&] { sayingWhatRanOut(fileWriteText(path), close); });
}

// What a Python writer's collection goes by. Unclosed, it is finished as
// close() would, frames or none, entered or not (an ExitStack dropped
// unclosed, __enter__ called by hand, a cycle, the interpreter's end: the
// frames the script wrote are its work). A writer without frames that a
// Python error left (raised past it as it went, or held by a frame of the
// error's traceback: the function that made it raised before any frame, a
// generator holding it was closed) wrote nothing: its empty file would only
// take the place of the old target, which stays, as it does for a with-block
// that raised before any frame. One that merely goes while another error's
// traceback is freed is finished. Where memory ran
// out before anything finished it, as the error said, the old target stays
// too: for a writer whose making ran out (pybind11 never came to hold it,
// and it goes while that shortage unwinds), for a with-block whose exit
// never began with a shortage raised since the making (the exit's own call
// ran out before it could close), and for one whose __enter__ never ran with
// a shortage raised since the making (the with statement ran out calling it,
// and nothing was written).
class WriterCollection {
public:
    // Between a with-block's __enter__ and the start of its __exit__.
    void enterBlock() noexcept {
        inBlock_ = true;
        entered_ = true;
    }
    void leaveBlock() noexcept { inBlock_ = false; }

    // In the writer's destructor.
    bool keepsOldTarget(uint64_t framesWritten) const noexcept {
        if (std::uncaught_exceptions() > exceptionsAtMaking_) return true;
        if (framesWritten == 0 && endingWhileRaised()) return true;
        if (inBlock_) return shortagesRaised() != shortagesAtMaking_;
        return !entered_ && framesWritten == 0 && shortagesRaised() != shortagesAtMaking_;
    }

private:
    bool inBlock_ = false;
    bool entered_ = false;
    int exceptionsAtMaking_ = std::uncaught_exceptions();
    uint64_t shortagesAtMaking_ = shortagesRaised();
};

}  // namespace quorvane::py_bind

#pragma once

// What a Python writer's step does when memory runs out past the graph: the
// file it was writing is dropped, so the last one at its path stays, and
// MemoryError says what ran out (pybind11 raises it with the text).

#include <quorvane/graph/out_of_memory_error.h>

#include <sstream>
#include <string>

namespace quorvane::py_bind {

// "write frame <frame> to '<path>'" and "write '<path>'": made before the
// step, while memory is there.
inline std::string frameWriteText(double frame, const std::string& path) {
    std::ostringstream text;
    text << "write frame " << frame << " to '" << path << "'";
    return text.str();
}
inline std::string fileWriteText(const std::string& path) { return "write '" + path + "'"; }

// Runs a step of `writer` (abandon() drops what it wrote); a shortage in it
// drops the file and goes on as OutOfMemoryError.
template <class Writer, class Step>
void droppingOnShortage(Writer& writer, const std::string& what, Step&& step) {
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
}

}  // namespace quorvane::py_bind

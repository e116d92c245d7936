#pragma once

#include <string_view>

namespace quorvane::detail {

// One line of the process's log on stderr, written only when it can go at
// once: a reader that closed its end (EPIPE, no SIGPIPE for the process) or
// one that stopped reading a full pipe never stops or ends the process, and
// the line is dropped instead. A line longer than the pipe's atomic size is
// cut to it, so that lines written by several threads never interleave.
void writeDiagnosticLine(std::string_view line);

}  // namespace quorvane::detail

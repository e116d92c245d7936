#include "commands.h"
#include "descriptor_streams.h"

#include <quorvane/foundation/ending_signals.h>
#include <quorvane/foundation/memory_reserve.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/standard_streams.h>

#include <cerrno>
#include <csignal>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Before a command could say it (the thread's data, the arguments' copy, the
// output's stream): fixed words, nothing allocated.
void sayOutOfMemory() {
    static const char kOutOfMemory[] = "error: cannot start quorvane-cli: out of memory\n";
    if (::write(STDERR_FILENO, kOutOfMemory, sizeof kOutOfMemory - 1) < 0) {
        // The status says it.
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything opens a file: a stream the caller closed must not
    // hand its number to one of ours.
    quorvane::fillClosedStandardStreams();
    // The main thread's note for the ends of its thread_local objects is
    // made now, while the memory is there (made as the program loads, and
    // here once more should it not have been): made at the first such
    // object, in the middle of a command, a shortage there ends the process.
    if (!quorvane::tryEnterEngineThread()) {
        sayOutOfMemory();
        return 1;
    }
    // A file-size limit and a reader that went away are failed writes the
    // program reports (the temporary goes, the old file stays, the MCP
    // server keeps its grooms), not reasons to end the process.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    // A host ending the program (an MCP client's close, a reload, Ctrl-C)
    // takes the writes in flight with it.
    quorvane::removeWritesInFlightOnEndingSignals();
    // Running out of memory fails a command or a server's call, never the
    // process in a destructor that allocates.
    quorvane::holdMemoryReserve();
    try {
        std::vector<std::string> args;
        for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
        // Every byte of a command's output reaches the caller, or the command
        // says why not; a stdout the caller closed takes nothing, as a closed
        // descriptor would.
        quorvane::cli::DescriptorOutput output(STDOUT_FILENO,
                                               quorvane::standardStreamWasClosed(STDOUT_FILENO) ? EBADF : 0);
        std::ostream out(&output);
        return quorvane::cli::runCli(args, out, std::cerr);
    } catch (const std::bad_alloc&) {
        sayOutOfMemory();
        return 1;
    }
}

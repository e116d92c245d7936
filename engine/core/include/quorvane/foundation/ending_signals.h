#pragma once

// A program ended by its host (an MCP client's close, a host's reload, a
// terminal's Ctrl-C or hang-up) would otherwise leave its temporaries and
// side files in flight, gigabytes for a long export, at names only a later
// writer of the same target would ever remove.

namespace quorvane {

// From now on SIGTERM, SIGINT and SIGHUP first remove every file this
// process's writers still have in flight at its name (made by
// createExclusiveFile, and only while that name is still that file), then
// end the process as the signal's default does, so its parent sees the
// signal's status. A signal ignored now (as nohup leaves SIGHUP) stays
// ignored. For a program's main, once.
void removeWritesInFlightOnEndingSignals();

// Removes now, as an ending signal does, every file this process's writers
// still have in flight at its name, and from now on each one made: for the
// process's end, past which no writer of its finishes what it began (one a
// daemon thread still held open when a script ended). Async-signal-safe.
void removeWritesInFlightAtEnd() noexcept;

}  // namespace quorvane

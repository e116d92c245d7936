#pragma once

// A module loaded by dlopen (the Python module, a renderer's procedural, the
// Maya plug-in) has its thread_local data made for each thread at that
// thread's first touch of it, by the C library's loader, which ends the
// process ("cannot allocate memory for thread-local data: ABORT") when there
// is no room: nothing any caller can catch. So every thread that does the
// engine's work has that data made as it starts, before it takes any work,
// where a shortage is still the thread's to answer: it then takes none.

namespace quorvane::detail {

// Makes the calling thread's thread-local data of every loaded module that
// has not made it yet (the engine's module, and the C++ runtime's where it
// is loaded beside it), once a trial allocation of its size finds room (the
// memory reserve given up for it when none did). True when the data is
// there; false, with none of it touched, when even then there is no room.
// After the first success a test of one word. Allocates only the data and
// the trial.
bool readyThreadLocalData() noexcept;

}  // namespace quorvane::detail

#pragma once

// The fault handler's stack on every thread that evaluates. An alternate
// signal stack belongs to one thread, so the one set at install serves only
// Maya's main thread: a stack overflow on a worker of a thread pool or on
// one of the plug-in's own threads would leave the handler nowhere to run.
// Three ways hand the stacks out, all in normal context, where allocating
// is fine:
// - the engine's thread-entry hook, on the engine's own threads, in its
//   loops' chunks and in a loop run inline on the calling thread;
// - enterFromHost, on a thread Maya hands the plug-in (a compute, the
//   viewport's update, a command, a tool's event);
// - a scheduler observer on every oneTBB arena that a thread entered the
//   plug-in from (and on the installing thread's own), so that each worker
//   of that arena gets one as it joins, even one that runs none of the
//   plug-in's code. oneTBB has no observer of every arena: it watches one
//   arena at a time.
// A stack stays with its thread; when the thread ends it is taken off the
// thread, then freed.

#include <cstddef>

namespace quorvane::maya {

// The size of a thread's fault-handler stack.
constexpr std::size_t crashThreadStackBytes = 64 * 1024;

// Gives the calling thread an alternate signal stack unless it has one
// (Maya's, a sanitizer's, or one given before). Never call in a signal
// handler: it allocates.
void giveThreadCrashStack();
// Whether the calling thread has an alternate signal stack.
bool threadHasCrashStack();

// The first call of every entry point where Maya hands the plug-in a
// thread: while the crash log is installed, the thread gets its stack and
// the oneTBB arena it runs in (if any) is observed, once. Does nothing
// otherwise, and never throws.
void enterFromHost() noexcept;

// Starts and stops handing stacks out; called by the hooks' install and
// removal.
void startGivingThreadCrashStacks();
void stopGivingThreadCrashStacks();

// For the tests: how many arenas are observed now (one that ended is not),
// and whether the one the calling thread runs in is.
std::size_t observedArenaCount();
bool currentArenaObserved();

}  // namespace quorvane::maya

#pragma once

// The fault handler's stack on every thread that evaluates. An alternate
// signal stack belongs to one thread, so the one set at install serves only
// Maya's main thread: a stack overflow on a worker of the thread pool or on
// one of the plug-in's own threads would leave the handler nowhere to run.
// The pool's workers get theirs from a scheduler observer as they join it,
// every other thread that does the engine's work through the engine's
// thread-entry hook; both run in normal context, where allocating is fine.
// A stack stays with its thread and is freed when the thread ends.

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

// Starts and stops handing stacks to the thread pool's workers and to the
// engine's threads; called by the hooks' install and removal.
void startGivingThreadCrashStacks();
void stopGivingThreadCrashStacks();

}  // namespace quorvane::maya

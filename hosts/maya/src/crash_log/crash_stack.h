#pragma once

// The stack of a report: return addresses from the C library's backtrace,
// each named by its module and, for the system's own modules, its function
// (the dynamic loader's dladdr, the name as the symbol table holds it).
// Everything lands in fixed storage, since it runs while the process is
// going down.

#include "crash_texts.h"

#include <cstdint>

namespace quorvane::maya {

// The most frames a report shows.
constexpr unsigned maxCrashFrames = 96;

// Frames and the modules and names they point into, filled in place.
struct CrashStack {
    CrashFrame frames[maxCrashFrames];
    CrashModule modules[maxCrashFrames];
    char symbols[maxCrashFrames][512];
    unsigned count = 0;
};

// Loads what backtrace needs (the unwinder library) before any fault, so
// that the first capture does not have to.
void prepareCrashStack();

// The current thread's stack, leaving out the caller's `skip` innermost
// frames (the reporting code's own).
void captureCurrentStack(CrashStack& stack, unsigned skip);

// The stack of a fault at `faultAddress` seen from its signal handler: the
// faulting instruction first (named at its own address), then its callers.
void captureFaultStack(CrashStack& stack, uintptr_t faultAddress);

// The module holding an address, from the dynamic loader; false for none.
bool crashModuleOf(uintptr_t address, CrashModule& module);

}  // namespace quorvane::maya

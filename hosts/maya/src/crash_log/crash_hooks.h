#pragma once

// The ways a Linux process goes down, hooked while the plug-in is loaded:
// the SIGABRT handler, the terminate handler and, in the place of Windows'
// unhandled-exception filter, one handler of the fault signals (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL) on an alternate stack, so that a stack overflow
// can still be reported. Each writes the report, then hands on to the
// handler it replaced; removing puts back every replaced handler that is
// still the reporter's.

#include "crash_texts.h"

#include <csignal>

namespace quorvane::maya {

// Called by installCrashReporter before it arms: keeps the current
// handlers and puts the reporter's in their place. Each of the SIGABRT, the
// terminate and the fault handler is installed only when it is not in place
// already (see removeCrashHooks).
void installCrashHooks();
// Called by removeCrashReporter: the SIGABRT handler, the terminate handler
// and each fault signal's go back to the ones replaced while they are still
// the reporter's. One that another library replaced since keeps that
// handler, which may chain into the reporter's, and the plug-in's module
// then stays loaded.
void removeCrashHooks();
// Whether the fault handler is in place.
bool crashFaultHookInstalled();
// Whether the calling thread is inside the handler that the fault with the
// provisional log was handed on to: that handler has neither returned nor
// jumped out of the fault, so an exit now (the handler ending the process)
// is the process going down of the fault. A handler on the thread's own
// stack rather than on the alternate one cannot be told from code run after
// a jump out of it at a deeper call, and counts as inside. Safe in a signal
// handler.
bool faultHandOnUnderWay();
// Whether the SIGABRT and the terminate handler are in place.
bool crashAbortHookInstalled();
bool crashTerminateHookInstalled();

// A fault signal as the exception description names it: SIGSEGV an access
// violation (with the access and the data address on x86-64), SIGBUS an
// in-page error, SIGILL an illegal instruction, SIGFPE an integer division
// by zero or another exception; at the faulting instruction's address.
ExceptionRecord faultRecord(int signal, const siginfo_t& info, const void* context);

}  // namespace quorvane::maya

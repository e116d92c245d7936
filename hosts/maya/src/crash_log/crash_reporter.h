#pragma once

// The crash reporter: while the plug-in is loaded, one plain-text log in the
// temporary folder when Maya goes down, with the versions of the plug-in, of
// Maya and of MtoA and the stack of the failing thread. At most one log is
// written per process. On Linux the log comes from the SIGABRT and terminate
// handlers and from the fault signals' handler (crash_hooks.h).

#include "crash_texts.h"

#include <cstdint>

namespace quorvane::maya {

constexpr const char* pluginVersionText = "0.35.2";
constexpr int builtForMayaApi = 20270000;

// Load: reads the host and MtoA versions, follows MtoA loading later and
// arms the reporter; the first load also has the process's normal end
// remove a provisional log (releaseReportForHandOn). Installing again does
// nothing.
void installCrashReporter();
// Unload: disarms and removes the plug-in-load callback. Does nothing when
// not installed.
void removeCrashReporter();
// Re-reads the MtoA version when MtoA is loaded; else keeps the old one.
void refreshMtoaVersion();

// Writes the log with the given frames when armed and no log has been
// written by this process yet. A thread that finds another's log under way
// waits for it (a second at most), so that the process does not end before
// the log is complete. The writers allocate nothing and take no lock: they
// run in a process whose heap may be corrupt.
void writeCrashReport(const char* title, const char* detail, const CrashFrame* frames = nullptr,
                      unsigned frameCount = 0);
// The log of an unhandled exception: its description, then the faulting
// thread's frames from the fault (the first at its own address).
void writeExceptionReport(const ExceptionRecord* record, const CrashModule* faultModule,
                          const CrashFrame* frames = nullptr, unsigned frameCount = 0);
// The log of abort or std::terminate with the calling thread's stack, from
// the caller (the handler) outward.
void writeCrashReportHere(const char* title, const char* detail);
// The log of a fault signal: its description and the faulting thread's
// stack from the fault at `faultAddress`. True when this call wrote the
// process's log.
bool writeFaultReport(const ExceptionRecord& record, uintptr_t faultAddress);
// Called by the thread that wrote the log of a fault, before it hands the
// fault on to a handler that may return control (recover by siglongjmp, or
// mend the fault and return): the log becomes provisional and the latch is
// free again. The next log of the process takes the provisional one's place,
// so a crash after a recovered fault still gets its own; a process that goes
// down in that handler keeps the provisional log, one that goes on and then
// ends normally or unloads the plug-in loses it.
void releaseReportForHandOn();
// Whether a provisional log is waiting to be replaced.
bool crashReportProvisional();
// Called on a fault inside the handler this thread handed its fault on to:
// that handler is going down, not recovering, so this thread's provisional
// log becomes the process's one log again. False when this thread holds no
// provisional log.
bool keepProvisionalReport();
// Makes the file (crash_log_file.h) and writes its header; the open file,
// or -1 when it cannot be made.
int openCrashLog(const char* title, const char* detail);

// The latch, for the load and unload checks.
bool crashReporterInstalled();
bool crashReporterArmed();
const char* crashHostVersion();
const char* crashMtoaVersion();

}  // namespace quorvane::maya

#include "crash_reporter.h"

#include "crash_hooks.h"
#include "crash_log_file.h"
#include "crash_stack.h"

#include <maya/MGlobal.h>
#include <maya/MMessage.h>
#include <maya/MSceneMessage.h>
#include <maya/MString.h>
#include <maya/MStringArray.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <sys/syscall.h>
#include <unistd.h>

namespace quorvane::maya {

namespace {

// Set on Maya's main thread at install; the report reads them at the fault,
// so they are gathered into fixed buffers beforehand.
bool installed = false;
std::atomic<int> armed{0};
// The latch: 0 free, 1 taken by the process's log, `latchClearing` while a
// provisional log is removed (a log claimed meanwhile waits for it).
std::atomic<int> reportWritten{0};
constexpr int latchClearing = 2;
// The thread that took the latch, and whether its log is complete: another
// thread that goes down meanwhile waits for it, since handing on at once
// would end the process while the log is still being written.
std::atomic<long> reportWriter{0};
std::atomic<int> reportFinished{0};
// How long that thread waits at most, in steps of a millisecond.
constexpr int reportWaitSteps = 1000;
// Set while the log written last is provisional (releaseReportForHandOn):
// the next log removes it before it is made.
std::atomic<int> provisional{0};
// The thread that handed that fault on.
std::atomic<long> provisionalThread{0};
// The process whose log it is: a child forked since has the mark too, but
// the log is its parent's, which may still go down of that fault.
std::atomic<long> provisionalProcess{0};

// Lets go of the provisional mark; the log itself is removed only by the
// process that wrote it.
void dropProvisionalMark() {
    if (provisional.exchange(0) != 0 && provisionalProcess.load() == static_cast<long>(::getpid()))
        ::unlink(lastCrashLogPath());
}
char hostVersion[96] = "Maya ?";
char mtoaVersion[64] = "";
MCallbackId pluginLoadCallback = 0;
bool hasPluginLoadCallback = false;
// Registered at the first install, for the rest of the process (or, when
// the plug-in's module is unloaded, until then: the C library runs a
// module's exit functions as it unloads it).
bool exitHookRegistered = false;

void copyText(char* target, size_t size, const char* text) { std::snprintf(target, size, "%s", text); }

void pluginLoaded(const MStringArray& strings, void*) {
    if (strings.length() >= 2 && strings[1] == "mtoa") refreshMtoaVersion();
}

unsigned long currentThreadId() { return static_cast<unsigned long>(::syscall(SYS_gettid)); }

void writeFrames(int file, const CrashFrame* frames, unsigned count) {
    char line[1024];
    for (unsigned i = 0; i < count; ++i) {
        formatFrameLine(i, frames[i], line, sizeof line);
        writeCrashText(file, line);
    }
}

// Whether this thread writes the process's one log. A thread that finds the
// latch taken by another waits, bounded, for that log to be complete; the
// writer itself, going down again inside its report, does not wait.
// The latch may come free again meanwhile (a provisional log), and is then
// taken.
bool claimReport() {
    const long self = static_cast<long>(currentThreadId());
    const timespec step{0, 1000000};
    for (int k = 0;; ++k) {
        int none = 0;
        if (reportWritten.compare_exchange_strong(none, 1)) {
            reportFinished.store(0);
            reportWriter.store(self);
            // A fault handed on and recovered from: its log was no going down.
            dropProvisionalMark();
            return true;
        }
        if (k >= reportWaitSteps) return false;
        // A provisional log being removed frees the latch at once.
        if (none != latchClearing && (reportWriter.load() == self || reportFinished.load() != 0)) return false;
        nanosleep(&step, nullptr);
    }
}

void finishReport(int file) {
    if (file >= 0) ::close(file);
    reportFinished.store(1);
}

// Removes the provisional log, if any, holding the latch meanwhile: a log
// made at the same time would otherwise be removed in its place, as its
// path is the one the provisional log's was. A log under way, or written,
// is left. Allocates nothing and takes no lock.
void dropProvisionalReport() {
    int none = 0;
    if (!reportWritten.compare_exchange_strong(none, latchClearing)) return;
    dropProvisionalMark();
    provisionalThread.store(0);
    reportWritten.store(0);
}

// At the process's normal end (exit, or the return from main) without an
// unload, as a batch or mayapy session may end: a provisional log is of a
// fault the process went on past. An exit inside the handler the fault was
// handed on to is the process going down of it, and keeps the log. May run
// inside a signal handler (a handler that calls exit), and beside a fault
// of another thread.
void dropProvisionalReportAtExit() {
    if (faultHandOnUnderWay()) return;
    dropProvisionalReport();
}

// The stack of the one report a process writes: too large for the stack a
// fault's handler runs on, and written by one thread only.
CrashStack reportStack;

// Opens the log of an exception and writes its header; -1 when the log
// cannot be made.
int openExceptionLog(const ExceptionRecord* record, const CrashModule* faultModule) {
    char description[1024];
    describeException(record, faultModule, description, sizeof description);
    return openCrashLog("unhandled exception", description);
}

void writeFaultFrames(int file, const CrashFrame* frames, unsigned frameCount) {
    if (frameCount == 0) return;
    writeCrashText(file, "stack of the faulting thread, from the fault:\n");
    writeFrames(file, frames, frameCount);
}

}  // namespace

void refreshMtoaVersion() {
    int loaded = 0;
    if (!MGlobal::executeCommand("pluginInfo -query -loaded mtoa", loaded) || loaded == 0) return;
    MString version;
    if (!MGlobal::executeCommand("pluginInfo -query -version mtoa", version)) return;
    copyText(mtoaVersion, sizeof mtoaVersion, version.asChar());
}

void installCrashReporter() {
    if (installed) return;
    installed = true;
    MString about;
    if (MGlobal::executeCommand("about -installedVersion", about) && about.length() > 0)
        copyText(hostVersion, sizeof hostVersion, about.asChar());
    else
        copyText(hostVersion, sizeof hostVersion, (MString("Maya ") + MGlobal::mayaVersion()).asChar());
    refreshMtoaVersion();
    prepareCrashLogFile();
    prepareCrashStack();
    MStatus status;
    pluginLoadCallback =
        MSceneMessage::addStringArrayCallback(MSceneMessage::kAfterPluginLoad, pluginLoaded, nullptr, &status);
    hasPluginLoadCallback = static_cast<bool>(status);
    if (!hasPluginLoadCallback) pluginLoadCallback = 0;
    installCrashHooks();
    if (!exitHookRegistered) exitHookRegistered = std::atexit(dropProvisionalReportAtExit) == 0;
    armed.store(1);
}

void removeCrashReporter() {
    if (!installed) return;
    installed = false;
    armed.store(0);
    if (hasPluginLoadCallback) MMessage::removeCallback(pluginLoadCallback);
    hasPluginLoadCallback = false;
    pluginLoadCallback = 0;
    removeCrashHooks();
    // The process got past the fault it handed on: that log was no going down.
    dropProvisionalReport();
}

bool crashReporterInstalled() { return installed; }
bool crashReporterArmed() { return armed.load() != 0; }
const char* crashHostVersion() { return hostVersion; }
const char* crashMtoaVersion() { return mtoaVersion; }

int openCrashLog(const char* title, const char* detail) {
    const int file = createCrashLogFile();
    if (file < 0) return -1;
    writeCrashText(file, "Maya is going down: ");
    writeCrashText(file, title);
    writeCrashText(file, "\n");
    if (detail && detail[0]) {
        writeCrashText(file, detail);
        writeCrashText(file, "\n");
    }
    char line[256];
    std::snprintf(line, sizeof line, "Quorvane %s (built for Maya API %d), running in ", pluginVersionText,
                  builtForMayaApi);
    writeCrashText(file, line);
    writeCrashText(file, hostVersion);
    writeCrashText(file, "\n");
    if (mtoaVersion[0]) {
        writeCrashText(file, "MtoA ");
        writeCrashText(file, mtoaVersion);
        writeCrashText(file, "\n");
    }
    std::snprintf(line, sizeof line, "thread %lu\n\n", currentThreadId());
    writeCrashText(file, line);
    return file;
}

void writeCrashReport(const char* title, const char* detail, const CrashFrame* frames, unsigned frameCount) {
    if (armed.load() == 0 || !claimReport()) return;
    const int file = openCrashLog(title, detail);
    if (file >= 0) writeFrames(file, frames, frameCount);
    finishReport(file);
}

void writeExceptionReport(const ExceptionRecord* record, const CrashModule* faultModule, const CrashFrame* frames,
                          unsigned frameCount) {
    if (!claimReport()) return;
    const int file = openExceptionLog(record, faultModule);
    if (file >= 0) writeFaultFrames(file, frames, frameCount);
    finishReport(file);
}

// The header is written straight to the file before each walk, which may
// fault in turn.
void writeCrashReportHere(const char* title, const char* detail) {
    if (armed.load() == 0 || !claimReport()) return;
    const int file = openCrashLog(title, detail);
    if (file >= 0) {
        captureCurrentStack(reportStack, 1);
        writeFrames(file, reportStack.frames, reportStack.count);
    }
    finishReport(file);
}

bool writeFaultReport(const ExceptionRecord& record, uintptr_t faultAddress) {
    if (!claimReport()) return false;
    CrashModule faultModule;
    const bool inModule = crashModuleOf(record.address, faultModule);
    const int file = openExceptionLog(&record, inModule ? &faultModule : nullptr);
    if (file >= 0) {
        captureFaultStack(reportStack, faultAddress);
        writeFaultFrames(file, reportStack.frames, reportStack.count);
    }
    finishReport(file);
    return true;
}

void releaseReportForHandOn() {
    const long self = static_cast<long>(currentThreadId());
    if (reportWritten.load() == 0 || reportWriter.load() != self) return;
    provisionalThread.store(self);
    provisionalProcess.store(static_cast<long>(::getpid()));
    provisional.store(lastCrashLogPath()[0] != '\0' ? 1 : 0);
    reportWriter.store(0);
    reportWritten.store(0);
}

bool crashReportProvisional() { return provisional.load() != 0; }

bool keepProvisionalReport() {
    const long self = static_cast<long>(currentThreadId());
    if (provisionalThread.load() != self) return false;
    // Taken back only while no other log has claimed the latch since.
    int none = 0;
    if (!reportWritten.compare_exchange_strong(none, 1)) return false;
    if (provisional.exchange(0) == 0) {
        reportWritten.store(0);
        return false;
    }
    reportWriter.store(self);
    reportFinished.store(1);
    return true;
}

}  // namespace quorvane::maya

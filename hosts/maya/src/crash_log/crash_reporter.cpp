#include "crash_reporter.h"

#include "crash_hooks.h"
#include "crash_stack.h"

#include <maya/MGlobal.h>
#include <maya/MMessage.h>
#include <maya/MSceneMessage.h>
#include <maya/MString.h>
#include <maya/MStringArray.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

#include <sys/syscall.h>
#include <unistd.h>

namespace quorvane::maya {

namespace {

// Set on Maya's main thread at install; the report reads them at the fault,
// so they are gathered into fixed buffers beforehand.
bool installed = false;
std::atomic<int> armed{0};
std::atomic<int> reportWritten{0};
char hostVersion[96] = "Maya ?";
char mtoaVersion[64] = "";
MCallbackId pluginLoadCallback = 0;
bool hasPluginLoadCallback = false;

void copyText(char* target, size_t size, const char* text) { std::snprintf(target, size, "%s", text); }

void pluginLoaded(const MStringArray& strings, void*) {
    if (strings.length() >= 2 && strings[1] == "mtoa") refreshMtoaVersion();
}

unsigned long currentThreadId() { return static_cast<unsigned long>(::syscall(SYS_gettid)); }

void writeFrames(FILE* file, const CrashFrame* frames, unsigned count) {
    char line[1024];
    for (unsigned i = 0; i < count; ++i) {
        formatFrameLine(i, frames[i], line, sizeof line);
        std::fputs(line, file);
    }
}

// The stack of the one report a process writes: too large for the stack a
// fault's handler runs on, and written by one thread only.
CrashStack reportStack;

// Opens the log of an exception and writes its header; null when the log
// cannot be made.
FILE* openExceptionLog(const ExceptionRecord* record, const CrashModule* faultModule) {
    char description[1024];
    describeException(record, faultModule, description, sizeof description);
    return openCrashLog("unhandled exception", description);
}

void writeFaultFrames(FILE* file, const CrashFrame* frames, unsigned frameCount) {
    if (frameCount == 0) return;
    std::fputs("stack of the faulting thread, from the fault:\n", file);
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
    prepareCrashStack();
    MStatus status;
    pluginLoadCallback =
        MSceneMessage::addStringArrayCallback(MSceneMessage::kAfterPluginLoad, pluginLoaded, nullptr, &status);
    hasPluginLoadCallback = static_cast<bool>(status);
    if (!hasPluginLoadCallback) pluginLoadCallback = 0;
    installCrashHooks();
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
}

bool crashReporterInstalled() { return installed; }
bool crashReporterArmed() { return armed.load() != 0; }
const char* crashHostVersion() { return hostVersion; }
const char* crashMtoaVersion() { return mtoaVersion; }

FILE* openCrashLog(const char* title, const char* detail) {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (error) return nullptr;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char path[324];
    const int written =
        std::snprintf(path, sizeof path, "%s/QuorvaneCrash_%04d%02d%02d_%02d%02d%02d.log", folder.c_str(),
                      local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    if (written < 0 || static_cast<size_t>(written) >= sizeof path) return nullptr;
    FILE* file = std::fopen(path, "w");
    if (!file) return nullptr;
    std::fprintf(file, "Maya is going down: %s\n", title);
    if (detail && detail[0]) std::fprintf(file, "%s\n", detail);
    std::fprintf(file, "Quorvane %s (built for Maya API %d), running in %s\n", pluginVersionText, builtForMayaApi,
                 hostVersion);
    if (mtoaVersion[0]) std::fprintf(file, "MtoA %s\n", mtoaVersion);
    std::fprintf(file, "thread %lu\n\n", currentThreadId());
    return file;
}

void writeCrashReport(const char* title, const char* detail, const CrashFrame* frames, unsigned frameCount) {
    if (armed.load() == 0 || reportWritten.exchange(1) != 0) return;
    FILE* file = openCrashLog(title, detail);
    if (!file) return;
    writeFrames(file, frames, frameCount);
    std::fclose(file);
}

void writeExceptionReport(const ExceptionRecord* record, const CrashModule* faultModule, const CrashFrame* frames,
                          unsigned frameCount) {
    if (reportWritten.exchange(1) != 0) return;
    FILE* file = openExceptionLog(record, faultModule);
    if (!file) return;
    writeFaultFrames(file, frames, frameCount);
    std::fclose(file);
}

void writeCrashReportHere(const char* title, const char* detail) {
    if (armed.load() == 0 || reportWritten.exchange(1) != 0) return;
    FILE* file = openCrashLog(title, detail);
    if (!file) return;
    // The header is on disk before the walk, which may fault in turn.
    std::fflush(file);
    captureCurrentStack(reportStack, 1);
    writeFrames(file, reportStack.frames, reportStack.count);
    std::fclose(file);
}

void writeFaultReport(const ExceptionRecord& record, uintptr_t faultAddress) {
    if (reportWritten.exchange(1) != 0) return;
    CrashModule faultModule;
    const bool inModule = crashModuleOf(record.address, faultModule);
    FILE* file = openExceptionLog(&record, inModule ? &faultModule : nullptr);
    if (!file) return;
    // The header is on disk before the walk, which may fault in turn.
    std::fflush(file);
    captureFaultStack(reportStack, faultAddress);
    writeFaultFrames(file, reportStack.frames, reportStack.count);
    std::fclose(file);
}

}  // namespace quorvane::maya

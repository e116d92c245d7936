#pragma once

// The few calls the host plug-ins make of the operating system: finding the
// module that holds this code, loading a library from that module's folder,
// one-time initialisation, wide paths and the plug-in's one clock. One form
// per system; on Windows these are GetModuleHandleExW/GetModuleFileNameW,
// LoadLibraryExW, InitOnce and UTF-8 to UTF-16.

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

namespace quorvane {
namespace platform {

// The full path of the executable or shared library that holds this code;
// empty when the system cannot tell.
std::string thisModulePath();

// The folder of a path: up to and including its last '/' or '\\'; empty
// when it has neither.
std::string folderOf(const std::string& path);

struct LoadedLibrary {
    void* handle = nullptr;  // owned by the process for its life
    std::string error;       // why it failed; empty on success
    explicit operator bool() const { return handle != nullptr; }
};

// A library already in the process by that name, or the one in this
// module's folder, loaded with its symbols global so that later lookups
// resolve to it.
LoadedLibrary loadLibraryBeside(const std::string& name);

using OnceFlag = std::once_flag;

// Runs the function once per flag, whichever thread comes first; the others
// wait until it has finished.
template <class Function>
void callOnce(OnceFlag& flag, Function&& function) {
    std::call_once(flag, std::forward<Function>(function));
}

// Paths as the system's calls take them: UTF-8 here, unchanged.
using NativeString = std::string;
inline const NativeString& widen(const std::string& utf8) { return utf8; }

using SteadyTime = std::chrono::steady_clock::time_point;

// The plug-in's one clock: the steady clock, or the one a test sets.
SteadyTime steadyNow();
// A test's clock; an empty function gives the steady clock back.
void setSteadyNowForTests(std::function<SteadyTime()> clock);

}  // namespace platform
}  // namespace quorvane

// The Linux forms: dladdr, dlopen with RTLD_NOLOAD then RTLD_NOW|RTLD_GLOBAL.

#include <quorvane/platform/dynlib.h>

#include <dlfcn.h>

#include <atomic>
#include <memory>

namespace quorvane {
namespace platform {

namespace {
// A symbol of this module, for dladdr to place.
void anchor() {}

// Guards the pointer `testClock`, not the clock it points to: a test's clock is run after the lock
// is released.
std::mutex clockMutex;
std::shared_ptr<std::function<SteadyTime()>> testClock;
}  // namespace

std::string thisModulePath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&anchor), &info) == 0 || !info.dli_fname) return std::string();
    return info.dli_fname;
}

// The separator stays on the result, so a file name can be appended as it is; a path without one
// gives an empty folder.
std::string folderOf(const std::string& path) {
    const size_t at = path.find_last_of("/\\");
    return at == std::string::npos ? std::string() : path.substr(0, at + 1);
}

LoadedLibrary loadLibraryBeside(const std::string& name) {
    LoadedLibrary result;
    if (name.empty() || name.find_first_of("/\\") != std::string::npos) {
        result.error = "'" + name + "' is not a library name";
        return result;
    }
    // Already in the process: that one is used, as the loader would.
    result.handle = dlopen(name.c_str(), RTLD_NOW | RTLD_GLOBAL | RTLD_NOLOAD);
    if (result.handle) return result;
    // If the module's path is not known the folder is empty, and dlopen then gets the bare name
    // and searches the system's places.
    const std::string path = folderOf(thisModulePath()) + name;
    result.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!result.handle) {
        // dlerror clears its message when read, so it is read once and kept.
        const char* why = dlerror();
        result.error = "cannot load " + path + ": " + (why ? why : "unknown error");
    }
    return result;
}

SteadyTime steadyNow() {
    std::shared_ptr<std::function<SteadyTime()>> clock;
    {
        std::lock_guard<std::mutex> lock(clockMutex);
        // The copy shares ownership, so a clock replaced by another thread lives until this call
        // is done with it.
        clock = testClock;
    }
    return clock ? (*clock)() : std::chrono::steady_clock::now();
}

void setSteadyNowForTests(std::function<SteadyTime()> clock) {
    std::lock_guard<std::mutex> lock(clockMutex);
    // An empty function becomes a null pointer, which puts the real clock back.
    testClock = clock ? std::make_shared<std::function<SteadyTime()>>(std::move(clock)) : nullptr;
}

}  // namespace platform
}  // namespace quorvane

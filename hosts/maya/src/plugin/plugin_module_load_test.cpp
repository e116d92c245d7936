// The plug-in library as Maya meets it: loaded with dlopen into a process
// that did not link it, its entry points found by name, and its load and
// unload run. The library carries its own copy of the Maya stand-in, so the
// test reads the loaded library's registrations through that copy.

#include <maya/MObject.h>
#include <maya/MStatus.h>
#include <mayastandin/scene.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace quorvane::maya {
namespace {

using LoadedEntryPoint = MStatus (*)(MObject);
using LoadedPluginObject = MObject (*)(const std::string&);
using LoadedNameTest = bool (*)(const std::string&);
using LoadedFlag = bool (*)();
using LoadedAction = void (*)();

// The loaded library's own stand-in and reporter functions, by their
// linkage names.
constexpr const char* pluginObjectSymbol =
    "_ZN11mayastandin12pluginObjectERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE";
constexpr const char* commandExistsSymbol =
    "_ZN11mayastandin13commandExistsERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE";
constexpr const char* resetSymbol = "_ZN11mayastandin5resetEv";
constexpr const char* reporterArmedSymbol = "_ZN8quorvane4maya18crashReporterArmedEv";

// What a child process that runs `body` writes to its pipe; a child that
// dies or hangs (an alarm after 60 seconds) says so instead.
std::string answerOfLoadingChild(const std::function<std::string()>& body) {
    int ends[2];
    if (::pipe(ends) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child < 0) return "no child";
    if (child == 0) {
        ::close(ends[0]);
        ::alarm(60);
        const std::string text = body();
        const bool whole = ::write(ends[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        std::_Exit(whole ? 0 : 2);
    }
    ::close(ends[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    ::close(ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFSIGNALED(status)) text += "[died of signal " + std::to_string(WTERMSIG(status)) + "]";
    return text;
}

template <typename Function>
Function loadedEntry(void* library, const char* name, std::string& missing) {
    void* found = dlsym(library, name);
    if (!found) missing += std::string(" ") + name;
    return reinterpret_cast<Function>(found);
}

TEST(PluginModuleLoad, MayasDlopenLoadsTheLibraryAndRunsItsLoadAndUnload) {
    const std::string answer = answerOfLoadingChild([] {
        // A crash log of the load, if any, lands beside the test.
        ::setenv("TMPDIR", QUORVANE_TEST_OUTPUT_DIR, 1);
        void* library = dlopen(QUORVANE_PLUGIN_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (!library) return std::string("dlopen: ") + dlerror();
        std::string missing;
        const auto initialize = loadedEntry<LoadedEntryPoint>(library, "initializePlugin", missing);
        const auto uninitialize = loadedEntry<LoadedEntryPoint>(library, "uninitializePlugin", missing);
        const auto startSession = loadedEntry<LoadedAction>(library, resetSymbol, missing);
        const auto pluginObject = loadedEntry<LoadedPluginObject>(library, pluginObjectSymbol, missing);
        const auto commandExists = loadedEntry<LoadedNameTest>(library, commandExistsSymbol, missing);
        const auto reporterArmed = loadedEntry<LoadedFlag>(library, reporterArmedSymbol, missing);
        if (!missing.empty()) return "missing:" + missing;
        std::string out;
        // The loaded stand-in's session with its built-in node types, as
        // Maya has it before it loads a plug-in.
        startSession();
        const MObject plugin = pluginObject("Quorvane");
        out += initialize(plugin) ? "loaded" : "load failed";
        out += commandExists("quorvaneVersion") ? ", commands" : ", no commands";
        out += reporterArmed() ? ", armed" : ", not armed";
        // This program's own stand-in never saw the library's registrations.
        out += mayastandin::commandExists("quorvaneVersion") ? ", leaked" : "";
        out += uninitialize(plugin) ? "; unloaded" : "; unload failed";
        out += commandExists("quorvaneVersion") ? ", commands" : ", no commands";
        out += reporterArmed() ? ", armed" : ", not armed";
        return out;
    });
    EXPECT_EQ(answer, "loaded, commands, armed; unloaded, no commands, not armed");
}

}  // namespace
}  // namespace quorvane::maya

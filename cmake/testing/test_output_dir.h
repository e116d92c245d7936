#pragma once

// Where a test program writes its scratch files: a folder of this process's
// own, <QUORVANE_TEST_OUTPUT_DIR>/<program>.<process id>, when the caller
// sets the run's folder (made if missing, kept afterwards), else a fresh
// folder under the temporary folder, removed when the program ends. Never
// the build tree: a built tree is tested again, or by two runs at once,
// without changing it; and two runs of one program on one run's folder each
// write, list and remove only their own files. The folder chosen is handed on
// in the environment, so programs the test starts (itself again, the console
// program) write beside it instead of in a folder of their own.
//
// The test programs see it as the macro QUORVANE_TEST_OUTPUT_DIR (a C
// string), through the build's forced include of this header.

#include <cerrno>  // program_invocation_short_name
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

namespace quorvane_testing {

inline std::string programName() {
#if defined(__APPLE__)
    return ::getprogname();
#else
    return program_invocation_short_name;
#endif
}

inline const char* outputDir() {
    static const std::string* const dir = [] {
        std::error_code ignored;
        const char* given = std::getenv("QUORVANE_TEST_OUTPUT_DIR");
        if (given && *given) {
            // A process this one's test started finds the folder handed on,
            // marked as a process's own: it writes there too.
            const char* handed = std::getenv("QUORVANE_TEST_OWN_OUTPUT_DIR");
            if (handed && std::string(handed) == given) return new std::string(given);
            // A folder of an earlier run whose process had this id goes.
            auto* own = new std::string(
                (std::filesystem::path(given) / (programName() + "." +
                                                 std::to_string(::getpid())))
                    .string());
            std::filesystem::remove_all(*own, ignored);
            std::filesystem::create_directories(*own, ignored);
            ::setenv("QUORVANE_TEST_OUTPUT_DIR", own->c_str(), 1);
            ::setenv("QUORVANE_TEST_OWN_OUTPUT_DIR", own->c_str(), 1);
            return own;
        }
        std::filesystem::path base = std::filesystem::temp_directory_path(ignored);
        if (base.empty()) base = "/tmp";
        auto* made = new std::string((base / "quorvane-test-XXXXXX").string());
        if (::mkdtemp(made->data()) == nullptr) std::abort();
        ::setenv("QUORVANE_TEST_OUTPUT_DIR", made->c_str(), 1);
        ::setenv("QUORVANE_TEST_OWN_OUTPUT_DIR", made->c_str(), 1);
        static const pid_t owner = ::getpid();
        static const std::string* removed = made;
        // Only by the process that made it: a forked child's exit leaves it.
        std::atexit([] {
            if (::getpid() != owner) return;
            std::error_code error;
            std::filesystem::remove_all(*removed, error);
        });
        return made;
    }();
    return dir->c_str();
}

// A folder under this process's own, for a test that lists or counts what
// is in it. <output dir>/<name>.<process id>; the caller makes and empties
// it.
inline std::string ownFolder(const std::string& name) {
    return (std::filesystem::path(outputDir()) / (name + "." + std::to_string(::getpid()))).string();
}

// Chosen when the program starts, before any test runs: a child the test
// starts (a death test re-running this program) then finds it in the
// environment and writes beside it, instead of making a folder of its own
// that its quick exit would leave behind.
inline const char* const outputDirAtStart = outputDir();

}  // namespace quorvane_testing

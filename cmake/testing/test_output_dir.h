#pragma once

// Where a test program writes its scratch files: QUORVANE_TEST_OUTPUT_DIR
// when the caller sets it (made if missing, kept afterwards), else a fresh
// folder of its own under the temporary folder, removed when the program
// ends. Never the build tree: a built tree is tested again, or by two runs at
// once, without changing it. The folder chosen is handed on in the
// environment, so programs the test starts (itself again, the console
// program) write beside it.
//
// The test programs see it as the macro QUORVANE_TEST_OUTPUT_DIR (a C
// string), through the build's forced include of this header.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

namespace quorvane_testing {

inline const char* outputDir() {
    static const std::string* const dir = [] {
        std::error_code ignored;
        const char* given = std::getenv("QUORVANE_TEST_OUTPUT_DIR");
        if (given && *given) {
            std::filesystem::create_directories(given, ignored);
            return new std::string(given);
        }
        std::filesystem::path base = std::filesystem::temp_directory_path(ignored);
        if (base.empty()) base = "/tmp";
        auto* made = new std::string((base / "quorvane-test-XXXXXX").string());
        if (::mkdtemp(made->data()) == nullptr) std::abort();
        ::setenv("QUORVANE_TEST_OUTPUT_DIR", made->c_str(), 1);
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

// A folder of this process's own under the run's folder, for a test that
// lists or counts what is in it: two runs sharing QUORVANE_TEST_OUTPUT_DIR
// each see only their own files. <output dir>/<name>.<process id>; the
// caller makes and empties it.
inline std::string ownFolder(const std::string& name) {
    return (std::filesystem::path(outputDir()) / (name + "." + std::to_string(::getpid()))).string();
}

// Chosen when the program starts, before any test runs: a child the test
// starts (a death test re-running this program) then finds it in the
// environment and writes beside it, instead of making a folder of its own
// that its quick exit would leave behind.
inline const char* const outputDirAtStart = outputDir();

}  // namespace quorvane_testing

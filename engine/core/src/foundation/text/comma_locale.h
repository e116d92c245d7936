#pragma once

// A locale whose decimal point is a comma, for tests of text numbers: the
// one a Qt tool or a script's setlocale would put in force. Machines often
// have none installed, so it is compiled from the system's locale sources
// into the scratch folder once per test program; a test sets it only in a
// child process (enterCommaLocale), never in the test runner.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <locale>
#include <string>

#include <clocale>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvane::testing {

constexpr const char* kCommaLocale = "de_DE.UTF-8";

// The folder holding the compiled locale (for LOCPATH), or "" when it could
// not be made; the reason in `why`.
inline std::string commaLocaleFolder(std::string* why = nullptr) {
    static const std::string folder = [] {
        const std::filesystem::path root = std::filesystem::path(QUORVANE_TEST_OUTPUT_DIR) / "locales";
        const std::filesystem::path made = root / kCommaLocale;
        std::error_code ignored;
        if (std::filesystem::exists(made / "LC_NUMERIC", ignored)) return root.string();
        std::filesystem::create_directories(root, ignored);
        // Made under a name of this process's and then moved: test programs
        // running side by side never see one half made.
        const std::filesystem::path making = root / ("making." + std::to_string(::getpid()));
        std::filesystem::remove_all(making, ignored);
        std::filesystem::create_directories(making, ignored);
        const pid_t child = ::fork();
        if (child == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            const std::string target = (making / kCommaLocale).string();
            // Warnings about the sources' characters end it with status 1
            // after the locale is written: the file decides.
            ::execlp("localedef", "localedef", "-i", "de_DE", "-f", "UTF-8", target.c_str(),
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        if (child > 0) ::waitpid(child, &status, 0);
        if (std::filesystem::exists(making / kCommaLocale / "LC_NUMERIC", ignored))
            std::filesystem::rename(making / kCommaLocale, made, ignored);
        std::filesystem::remove_all(making, ignored);
        return std::filesystem::exists(made / "LC_NUMERIC", ignored) ? root.string() : std::string();
    }();
    if (folder.empty() && why)
        *why = "no comma-decimal locale: localedef (Debian's locales package) could not compile de_DE";
    return folder;
}

// In a child process: puts the comma locale in force for C and C++ alike
// (the C++ global locale sets the C one too). "" when it is in force, else
// why not.
inline std::string enterCommaLocale() {
    std::string why;
    const std::string folder = commaLocaleFolder(&why);
    if (folder.empty()) return why;
    ::setenv("LOCPATH", folder.c_str(), 1);
    try {
        std::locale::global(std::locale(kCommaLocale));
    } catch (const std::exception& e) {
        return std::string("the comma locale cannot be set: ") + e.what();
    }
    const std::lconv* conventions = std::localeconv();
    if (!conventions || std::string(conventions->decimal_point) != ",")
        return "the comma locale is set but its decimal point is not a comma";
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", 0.5);
    if (std::string(text) != "0,5") return std::string("printf still writes ") + text;
    return "";
}

}  // namespace quorvane::testing

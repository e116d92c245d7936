#pragma once

// Locales whose decimal point is not '.', for tests of text numbers: a
// comma (the one a Qt tool or a script's setlocale would put in force) and
// a point of two bytes (ps_AF's U+066B, which the JSON library's lexer cuts
// to its first byte). Machines often have neither installed, so each is
// compiled from the system's locale sources into the scratch folder once per
// test program; a test sets one only in a child process (enterCommaLocale,
// enterTestLocale), never in the test runner.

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

struct TestLocale {
    const char* name;    // as setlocale takes it
    const char* source;  // the system's locale source it is compiled from
    const char* point;   // its decimal point, in UTF-8
};

constexpr TestLocale kComma{"de_DE.UTF-8", "de_DE", ","};
constexpr TestLocale kTwoBytePoint{"ps_AF.UTF-8", "ps_AF", "\xD9\xAB"};
constexpr const char* kCommaLocale = kComma.name;

// The folder holding the compiled locale (for LOCPATH), or "" when it could
// not be made; the reason in `why`.
inline std::string testLocaleFolder(const TestLocale& locale, std::string* why = nullptr) {
    const std::filesystem::path root = std::filesystem::path(QUORVANE_TEST_OUTPUT_DIR) / "locales";
    const std::filesystem::path made = root / locale.name;
    std::error_code ignored;
    if (!std::filesystem::exists(made / "LC_NUMERIC", ignored)) {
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
            const std::string target = (making / locale.name).string();
            // Warnings about the sources' characters end it with status 1
            // after the locale is written: the file decides.
            ::execlp("localedef", "localedef", "-i", locale.source, "-f", "UTF-8", target.c_str(),
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        if (child > 0) ::waitpid(child, &status, 0);
        if (std::filesystem::exists(making / locale.name / "LC_NUMERIC", ignored))
            std::filesystem::rename(making / locale.name, made, ignored);
        std::filesystem::remove_all(making, ignored);
    }
    if (std::filesystem::exists(made / "LC_NUMERIC", ignored)) return root.string();
    if (why)
        *why = std::string("no ") + locale.name + " locale: localedef (Debian's locales package) could not compile " +
               locale.source;
    return std::string();
}

inline std::string commaLocaleFolder(std::string* why = nullptr) { return testLocaleFolder(kComma, why); }

// In a child process: puts the locale in force for C and C++ alike (the C++
// global locale sets the C one too). "" when it is in force, else why not.
inline std::string enterTestLocale(const TestLocale& locale) {
    std::string why;
    const std::string folder = testLocaleFolder(locale, &why);
    if (folder.empty()) return why;
    ::setenv("LOCPATH", folder.c_str(), 1);
    try {
        std::locale::global(std::locale(locale.name));
    } catch (const std::exception& e) {
        return std::string("the ") + locale.name + " locale cannot be set: " + e.what();
    }
    const std::lconv* conventions = std::localeconv();
    if (!conventions || std::string(conventions->decimal_point) != locale.point)
        return std::string("the ") + locale.name + " locale is set but its decimal point is another";
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", 0.5);
    if (std::string(text) != std::string("0") + locale.point + "5") return std::string("printf still writes ") + text;
    return "";
}

inline std::string enterCommaLocale() { return enterTestLocale(kComma); }

}  // namespace quorvane::testing

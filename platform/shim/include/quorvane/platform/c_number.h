#pragma once

// Numbers as a file or a renderer's argument text writes them, whatever
// locale the host process has chosen: a host that called setlocale for its
// users' language would otherwise read "12.5" as 12 under a decimal comma,
// and write 12.5 as "12,5".

#include <cstddef>
#include <string>

namespace quorvane {
namespace platform {

// strtof and strtod in the C locale: the same sign, exponent, hex, inf and
// nan forms and leading blanks, with '.' as the decimal point.
float strtofC(const char* text, char** end);
double strtodC(const char* text, char** end);

#if defined(__GNUC__)
#define QUORVANE_PRINTF_FORMAT(formatIndex, firstIndex) __attribute__((format(printf, formatIndex, firstIndex)))
#else
#define QUORVANE_PRINTF_FORMAT(formatIndex, firstIndex)
#endif

// snprintf in the C locale: '.' as the decimal point of every %f, %g, %e
// and %a, whatever the calling thread's locale; the thread's own locale is
// back in place when it returns.
QUORVANE_PRINTF_FORMAT(3, 4) int snprintfC(char* buffer, std::size_t size, const char* format, ...);

// The same into a string of the length needed.
QUORVANE_PRINTF_FORMAT(1, 2) std::string formatC(const char* format, ...);

// The C locale in force on the calling thread while it lives, the thread's
// own back when it ends: for a library that reads numbers by the thread's
// locale, as the JSON library does (it swaps '.' for the first byte of the
// locale's decimal point, so a point of two bytes cuts every fraction).
class CLocaleOnThisThread {
public:
    CLocaleOnThisThread();
    ~CLocaleOnThisThread();
    CLocaleOnThisThread(const CLocaleOnThisThread&) = delete;
    CLocaleOnThisThread& operator=(const CLocaleOnThisThread&) = delete;

private:
    void* previous_ = nullptr;  // the thread's own locale (a locale_t), or null when none was swapped
    int mode_ = 0;              // Windows: the thread's locale mode before
};

}  // namespace platform
}  // namespace quorvane

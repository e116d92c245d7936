// strtof_l and strtod_l with a C locale made once, and printf with that
// locale in force on the calling thread only (uselocale; _vsnprintf_l and
// _create_locale on Windows): the process's own locale is left alone.

#include <quorvane/platform/c_number.h>

#include <atomic>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#ifndef _WIN32
#include <locale.h>
#endif

namespace quorvane {
namespace platform {

namespace {

#ifdef _WIN32
_locale_t cLocale() {
    static const _locale_t c = _create_locale(LC_ALL, "C");
    return c;
}

int formatInto(char* buffer, std::size_t size, const char* format, va_list args) {
    if (size == 0) return _vscprintf_l(format, cLocale(), args);
    const int written = _vsnprintf_l(buffer, size, format, cLocale(), args);
    if (written < 0 || static_cast<std::size_t>(written) >= size) buffer[size - 1] = '\0';
    return written;
}
#else
// Made on first use without a static's guard, which a child forked while
// another thread made the locale would wait on for ever: a locale another
// thread published first is the one kept.
locale_t cLocale() {
    static std::atomic<locale_t> c{static_cast<locale_t>(0)};
    const locale_t published = c.load(std::memory_order_acquire);
    if (published != static_cast<locale_t>(0)) return published;
    const locale_t made = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    if (made == static_cast<locale_t>(0)) return made;
    locale_t expected = static_cast<locale_t>(0);
    if (c.compare_exchange_strong(expected, made, std::memory_order_acq_rel, std::memory_order_acquire)) return made;
    freelocale(made);
    return expected;
}

int formatInto(char* buffer, std::size_t size, const char* format, va_list args) {
    const CLocaleOnThisThread inC;
    return std::vsnprintf(buffer, size, format, args);
}
#endif

}  // namespace

#ifdef _WIN32
// Windows keeps a locale per thread only when asked; the C numeric locale
// is then set for this thread alone and the process's put back after.
CLocaleOnThisThread::CLocaleOnThisThread() : mode_(_configthreadlocale(_ENABLE_PER_THREAD_LOCALE)) {
    const char* current = std::setlocale(LC_NUMERIC, nullptr);
    if (current) previous_ = _strdup(current);
    std::setlocale(LC_NUMERIC, "C");
}

CLocaleOnThisThread::~CLocaleOnThisThread() {
    if (previous_) {
        std::setlocale(LC_NUMERIC, static_cast<const char*>(previous_));
        std::free(previous_);
    }
    if (mode_ == _DISABLE_PER_THREAD_LOCALE) _configthreadlocale(_DISABLE_PER_THREAD_LOCALE);
}
#else
CLocaleOnThisThread::CLocaleOnThisThread()
    : previous_(cLocale() ? static_cast<void*>(uselocale(cLocale())) : nullptr) {}

CLocaleOnThisThread::~CLocaleOnThisThread() {
    if (previous_) uselocale(static_cast<locale_t>(previous_));
}
#endif

#ifdef _WIN32
float strtofC(const char* text, char** end) { return _strtof_l(text, end, cLocale()); }
double strtodC(const char* text, char** end) { return _strtod_l(text, end, cLocale()); }
#else
float strtofC(const char* text, char** end) { return strtof_l(text, end, cLocale()); }
double strtodC(const char* text, char** end) { return strtod_l(text, end, cLocale()); }
#endif

int snprintfC(char* buffer, std::size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int written = formatInto(buffer, size, format, args);
    va_end(args);
    return written;
}

std::string formatC(const char* format, ...) {
    char small[128];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int needed = formatInto(small, sizeof small, format, args);
    va_end(args);
    std::string text;
    if (needed < 0) {
        va_end(again);
        return text;
    }
    if (static_cast<std::size_t>(needed) < sizeof small) {
        text.assign(small, static_cast<std::size_t>(needed));
    } else {
        text.resize(static_cast<std::size_t>(needed) + 1);
        formatInto(&text[0], text.size(), format, again);
        text.resize(static_cast<std::size_t>(needed));
    }
    va_end(again);
    return text;
}

}  // namespace platform
}  // namespace quorvane

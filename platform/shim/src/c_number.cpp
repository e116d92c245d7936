// strtof_l with a C locale made once (_strtof_l and _create_locale on
// Windows): the process's own locale is left alone.

#include <quorvane/platform/c_number.h>

#include <clocale>
#include <cstdlib>

#ifndef _WIN32
#include <locale.h>
#endif

namespace quorvane {
namespace platform {

#ifdef _WIN32
float strtofC(const char* text, char** end) {
    static const _locale_t c = _create_locale(LC_ALL, "C");
    return _strtof_l(text, end, c);
}
#else
float strtofC(const char* text, char** end) {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return strtof_l(text, end, c);
}
#endif

}  // namespace platform
}  // namespace quorvane

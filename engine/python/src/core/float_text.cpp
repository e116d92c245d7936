/*
 * Formats a float in the classic locale, so the decimal mark is always a dot.
 */
#include "float_text.h"

#include <locale>
#include <sstream>

namespace quorvane::py_bind {

std::string floatText(float value) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << value;
    return out.str();
}

}  // namespace quorvane::py_bind

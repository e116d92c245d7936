#include "cli_options.h"

#include <quorvane/platform/c_number.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace quorvane::cli {

namespace {

// strtol/strtof/strtod with the conversion's name for the messages.
template <typename T, typename Convert>
T convert(const std::string& text, const char* name, Convert fn) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const auto value = fn(begin, &end);
    if (end == begin) throw std::invalid_argument(std::string("invalid ") + name + " argument");
    if (errno == ERANGE) throw std::out_of_range(std::string(name) + " argument out of range");
    return static_cast<T>(value);
}

// Where a decimal number (optional white space and sign, digits with an
// optional fraction, an optional exponent) starting at text ends; text itself
// when there is none. Hexadecimal, "inf" and "nan" are no frame numbers.
const char* decimalEnd(const char* text) {
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
    if (*p == '+' || *p == '-') ++p;
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    const char* digits = p;
    while (isDigit(*p)) ++p;
    bool any = p != digits;
    if (*p == '.') {
        const char* fraction = ++p;
        while (isDigit(*p)) ++p;
        any = any || p != fraction;
    }
    if (!any) return text;
    if (*p == 'e' || *p == 'E') {
        const char* e = p + 1;
        if (*e == '+' || *e == '-') ++e;
        if (isDigit(*e)) {
            while (isDigit(*e)) ++e;
            p = e;
        }
    }
    return p;
}

// One frame number read as strtod reads it, refused unless it is decimal.
bool readFrameNumber(const char* begin, double* value, char** end) {
    *value = quorvane::platform::strtodC(begin, end);
    return *end != begin && *end == decimalEnd(begin) && std::isfinite(*value);
}

}  // namespace

int32_t toInt(const std::string& text) {
    const long value = convert<long>(text, "stoi", [](const char* s, char** e) { return std::strtol(s, e, 10); });
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        throw std::out_of_range("stoi argument out of range");
    return static_cast<int32_t>(value);
}

float toFloat(const std::string& text) {
    return convert<float>(text, "stof", [](const char* s, char** e) { return quorvane::platform::strtofC(s, e); });
}

double toDouble(const std::string& text) {
    return convert<double>(text, "stod", [](const char* s, char** e) { return quorvane::platform::strtodC(s, e); });
}

double toFrame(const std::string& text, const std::string& option) {
    const double frame = toDouble(text);
    if (!std::isfinite(frame)) throw std::invalid_argument(option + " must be a finite number");
    return frame;
}

bool parseFrameRange(const std::string& text, double* first, double* last) {
    const char* begin = text.c_str();
    const char* stop = begin + text.size();
    char* end = nullptr;
    double a = 0.0;
    if (!readFrameNumber(begin, &a, &end)) return false;
    if (end == stop) {
        *first = a;
        *last = a;
        return true;
    }
    if (*end != '-') return false;
    const char* second = end + 1;
    // The second number follows the dash at once: no white space in between.
    if (second == stop || *second == ' ' || *second == '\t' || *second == '\n' || *second == '\r' || *second == '\f' ||
        *second == '\v')
        return false;
    char* end2 = nullptr;
    double b = 0.0;
    if (!readFrameNumber(second, &b, &end2) || end2 != stop) return false;
    *first = a;
    *last = b;
    return true;
}

}  // namespace quorvane::cli

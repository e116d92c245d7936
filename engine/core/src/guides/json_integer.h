#pragma once

// Integer fields and guide id keys of stored JSON, shared by the hierarchy,
// corrective and sculpt readers.

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <limits>
#include <string>

namespace quorvane::detail {

// True when the fraction-dropped number x fits T. The upper bound 2^digits
// is exact as a double, unlike T's maximum for 64-bit types.
template <class T>
bool fitsInteger(double x) {
    const double low = static_cast<double>(std::numeric_limits<T>::min());
    const double high = std::ldexp(1.0, std::numeric_limits<T>::digits);
    return x >= low && x < high;
}

// An integer field. Integers and booleans convert as the JSON library
// converts them. A fractional number drops its fraction and must fit T: the
// library would convert it by a plain cast, undefined outside T's range, so
// such a value gets the library's own out-of-range error instead and readers
// report it like any other bad field.
template <class T>
T jsonInteger(const nlohmann::json& value, const char* key) {
    if (value.is_number_float()) {
        const double x = std::trunc(value.get<double>());
        if (!fitsInteger<T>(x))
            throw nlohmann::json::out_of_range::create(406, std::string("the number in '") + key + "' is out of range",
                                                       &value);
        return static_cast<T>(x);
    }
    return value.get<T>();
}

// A guide id key as stoull reads it (leading space and a sign accepted,
// trailing characters ignored), with the messages stored data has always
// reported on every platform.
inline uint64_t guideIdFromKey(const std::string& key) {
    const char* begin = key.c_str();
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(begin, &end, 10);
    if (end == begin) throw std::invalid_argument("invalid stoull argument");
    if (errno == ERANGE) throw std::out_of_range("stoull argument out of range");
    return static_cast<uint64_t>(value);
}

}  // namespace quorvane::detail

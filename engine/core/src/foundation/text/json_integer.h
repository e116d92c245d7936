#pragma once

// Integer fields and guide id keys of stored JSON, shared by every reader
// that keeps a JSON number as an integer (the readers of ordered JSON too).
//
// The JSON library converts a number to an integer type by a plain cast: an
// integer past the type's range wraps (4294967303 becomes 7 as a 32-bit
// integer) and a fractional one outside it is undefined. Every integer here
// is judged at its full value first.

#include <quorvane/platform/json.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <stdexcept>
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

// The number as T when its whole value fits T (a fractional number drops its
// fraction first; a boolean is 0 or 1), nothing when it does not. Any other
// JSON type is the library's own type error.
template <class T, class Json>
std::optional<T> jsonIntegerWithin(const Json& value) {
    static_assert(std::numeric_limits<T>::is_integer, "integers only");
    using Limits = std::numeric_limits<T>;
    if (value.is_number_unsigned()) {
        const uint64_t x = value.template get<uint64_t>();
        if (x > static_cast<uint64_t>(Limits::max())) return std::nullopt;
        return static_cast<T>(x);
    }
    if (value.is_number_integer()) {
        // Parsed text keeps non-negative integers unsigned; a value built in
        // code may hold one signed.
        const int64_t x = value.template get<int64_t>();
        if (x < 0 ? !Limits::is_signed || x < static_cast<int64_t>(Limits::min())
                  : static_cast<uint64_t>(x) > static_cast<uint64_t>(Limits::max()))
            return std::nullopt;
        return static_cast<T>(x);
    }
    if (value.is_number_float()) {
        const double x = std::trunc(value.template get<double>());
        if (!fitsInteger<T>(x)) return std::nullopt;
        return static_cast<T>(x);
    }
    return value.template get<T>();
}

// The library's own out-of-range error naming the field, so readers that
// report the library's errors report it like any other bad field.
[[noreturn]] inline void refuseIntegerOutOfRange(const nlohmann::json& value, const char* key) {
    throw nlohmann::json::out_of_range::create(406, std::string("the number in '") + key + "' is out of range",
                                               &value);
}

// An integer field: its whole value, refused when it does not fit T.
template <class T>
T jsonInteger(const nlohmann::json& value, const char* key) {
    const std::optional<T> x = jsonIntegerWithin<T>(value);
    if (!x) refuseIntegerOutOfRange(value, key);
    return *x;
}

// A 32-bit group id. Group ids are written unsigned and held signed, so both
// spellings of one id read as that id: -5 and 4294967291 are the same group.
// A number that neither spelling can hold is refused.
inline int32_t jsonGroupId(const nlohmann::json& value, const char* key) {
    if (const std::optional<int32_t> held = jsonIntegerWithin<int32_t>(value)) return *held;
    if (const std::optional<uint32_t> written = jsonIntegerWithin<uint32_t>(value))
        return static_cast<int32_t>(*written);
    refuseIntegerOutOfRange(value, key);
}

// An integer a reader only compares (a version, a count it limits): its whole
// value, beyond 64 bits held at the nearest end, which leaves every
// comparison with a smaller number as the whole value would. A huge version
// is newer, never a wrapped old one.
template <class Json>
int64_t jsonComparedInteger(const Json& value) {
    using Limits = std::numeric_limits<int64_t>;
    if (value.is_number_unsigned()) {
        const uint64_t x = value.template get<uint64_t>();
        return x > static_cast<uint64_t>(Limits::max()) ? Limits::max() : static_cast<int64_t>(x);
    }
    if (value.is_number_float()) {
        const double x = std::trunc(value.template get<double>());
        if (!(x < 9223372036854775808.0)) return Limits::max();
        if (!(x >= -9223372036854775808.0)) return Limits::min();
        return static_cast<int64_t>(x);
    }
    return value.template get<int64_t>();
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

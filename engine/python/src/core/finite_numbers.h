#pragma once

// The module's one check of numbers that come from Python: a NaN or an
// infinity passes std::clamp and std::max, is written to JSON as null, and
// made an integer it is undefined behaviour. Each refusal is a ValueError
// naming the method (or class) and the argument; the checks run before
// anything is stored, so a refused call or assignment changes nothing.

#include <pybind11/pybind11.h>

#include "foundation/float_range.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace quorvane::py_bind {

[[noreturn]] inline void refuseNotFinite(const char* method, const char* argument) {
    throw pybind11::value_error(std::string(method) + ": '" + argument + "' has a value that is not a finite number");
}

inline void requireFinite(const char* method, const char* argument, double value) {
    if (!std::isfinite(value)) refuseNotFinite(method, argument);
}

template <std::size_t N>
void requireFinite(const char* method, const char* argument, const std::array<float, N>& values) {
    for (float value : values) requireFinite(method, argument, value);
}

inline void requireFinite(const char* method, const char* argument, const std::vector<float>& values) {
    for (float value : values) requireFinite(method, argument, value);
}

// A double made an integer, truncated: finite and inside int64_t. 2^63 itself
// is a double but no int64_t.
inline int64_t int64Of(const char* method, const char* argument, double value) {
    requireFinite(method, argument, value);
    const double whole = std::trunc(value);
    if (!(whole >= -9223372036854775808.0 && whole < 9223372036854775808.0))
        throw pybind11::value_error(std::string(method) + ": '" + argument +
                                    "' is outside the range of a 64-bit integer");
    return static_cast<int64_t>(whole);
}

// A double made a float: finite and inside float's range (1e39 would be an
// infinity, by an undefined conversion).
inline float floatOf(const char* method, const char* argument, double value) {
    requireFinite(method, argument, value);
    // A number that rounds to the largest float, as its shortest text does, is taken.
    const std::optional<float> f = detail::floatInRange(value);
    if (!f)
        throw pybind11::value_error(std::string(method) + ": '" + argument +
                                    "' is outside the range of a 32-bit float");
    return *f;
}

// A read-write property of a plain member; a float or double member refuses a
// value that is not finite, once made the member's type (1e39 is a float
// infinity).
template <typename Class, typename Owner, typename T, typename... Extra>
void finiteMember(Class& cls, const char* name, T Owner::*member, const Extra&... extra) {
    // The bound class, which may derive from the member's owner.
    using Self = typename Class::type;
    if constexpr (std::is_floating_point_v<T>) {
        const std::string className = pybind11::str(cls.attr("__name__"));
        cls.def_property(
            name, [member](const Self& self) { return self.*member; },
            [member, className, name](Self& self, T value) {
                requireFinite(className.c_str(), name, value);
                self.*member = value;
            },
            extra...);
    } else if constexpr (std::is_enum_v<T>) {
        // An enumeration member is a value: read as a copy, so one kept aside
        // still holds what was read when it is assigned back.
        cls.def_property(
            name, [member](const Self& self) { return self.*member; },
            [member](Self& self, T value) { self.*member = value; }, extra...);
    } else {
        cls.def_readwrite(name, member, extra...);
    }
}

}  // namespace quorvane::py_bind

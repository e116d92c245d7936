#pragma once

// Number forms of the groom file: the writer's compact float arrays and the
// reader's checked numbers, integers and k-tuples.

#include <quorvane/groom/groom_file.h>

#include <quorvane/platform/json.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::detail {

// The shortest decimal that reads back as the same 32-bit float ("-0.0" for
// negative zero), in plain or exponent notation, whichever is shorter.
void appendGroomFloat(std::string& out, float value);

// "[v,v,...]"; a value that is not finite is refused with its flat index.
std::string groomFloatArray(const float* values, std::size_t count, std::string_view name);

// The JSON library's own type error for a value of the wrong type.
[[noreturn]] void throwTypeError(const nlohmann::json& value, const char* expected);

// A number member: the library's type error for any other type.
double groomNumber(const nlohmann::json& value);

// A number member kept as a float, refused beyond float's range: converted,
// it would be an infinity the writer refuses, so the file would never save.
float groomFloat(const nlohmann::json& value, std::string_view member);

// An integer member, refused when it does not fit T instead of wrapping.
// Booleans and fractional numbers convert as the JSON library converts them.
template <class T>
T groomInteger(const nlohmann::json& value, std::string_view member) {
    static_assert(std::numeric_limits<T>::is_integer, "integers only");
    const auto refuse = [&]() -> T {
        throw GroomFileError("groom file: '" + std::string(member) + "' holds a number out of range (" + value.dump() +
                             ")");
    };
    if (value.is_number_unsigned()) {
        const uint64_t x = value.get<uint64_t>();
        if (x > static_cast<uint64_t>(std::numeric_limits<T>::max())) return refuse();
        return static_cast<T>(x);
    }
    if (value.is_number_integer()) {
        const int64_t x = value.get<int64_t>();
        if (std::numeric_limits<T>::is_signed) {
            if (x < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
                x > static_cast<int64_t>(std::numeric_limits<T>::max()))
                return refuse();
        } else if (x < 0 || static_cast<uint64_t>(x) > static_cast<uint64_t>(std::numeric_limits<T>::max())) {
            return refuse();
        }
        return static_cast<T>(x);
    }
    if (value.is_number_float()) {
        const double x = std::trunc(value.get<double>());
        // 2^digits is exact as a double, unlike T's maximum for 64 bits.
        const double high = std::ldexp(1.0, std::numeric_limits<T>::digits);
        const double low = static_cast<double>(std::numeric_limits<T>::min());
        if (!(x >= low && x < high)) return refuse();
        return static_cast<T>(x);
    }
    if (value.is_boolean()) return static_cast<T>(value.get<bool>());
    throwTypeError(value, "number");
}

// An array of k-tuples as flat floats: the length a multiple of k, numbers
// (null reads as 0) and nothing else.
std::vector<float> groomFloatTuples(const nlohmann::json& value, std::size_t k, std::string_view name);

// A JSON object, or the library's type error.
const nlohmann::json::object_t& groomObject(const nlohmann::json& value);

// A reading folder named from the working folder, made absolute (lexically
// normal, no trailing separator); an empty or absolute one as it is. The
// references joined to it keep naming the same files when the groom is
// written back or the working folder changes.
std::string absoluteReadingFolder(const std::string& folder);

// readGroomFile of the file `opened` names, its messages naming it `path`
// (the text the caller was given for the same file).
GroomFile readGroomFileThrough(const std::string& opened, const std::string& path);

// The Simulate nodes' bakes of a "simCaches" object, files as stored paths
// under the folder (made absolute).
std::map<std::string, SimCacheRef> readSimCacheRefs(const nlohmann::json& bakes, const std::string& folder);

}  // namespace quorvane::detail

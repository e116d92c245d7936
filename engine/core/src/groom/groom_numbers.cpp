/*
 * Writes floats as JSON text and checks the numbers read back from a document. Arrays are written
 * through appendGroomFloat, and tuples are read through groomFloat, so single values and lists
 * follow the same rules. Bad lengths, values out of range and non-finite values raise
 * GroomFileError with the member's name.
 */
#include "groom_numbers.h"

#include "foundation/text/json_float.h"

#include <charconv>
#include <cstring>
#include <optional>
#include <system_error>

namespace quorvane::detail {

namespace {

// Unlike ==, this tells 0.0 from -0.0.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

void appendGroomFloat(std::string& out, float value) {
    if (value == 0.0f && std::signbit(value)) {
        // Written as "-0" the value would be read as an integer zero and lose its sign.
        out += "-0.0";
        return;
    }
    // to_chars without a format gives the shortest text that reads back as
    // the value, plain or exponent ("e+07", "e-05"), plain on a tie.
    char buffer[64];
    std::to_chars_result written = std::to_chars(buffer, buffer + sizeof buffer, value);
    // Readers take the text as a 64-bit number first; where rounding that to
    // 32 bits would not give the value back, the double's own text is used.
    double back = 0.0;
    std::from_chars(buffer, written.ptr, back);
    if (!sameBits(static_cast<float>(back), value))
        written = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value));
    out.append(buffer, written.ptr);
}

std::string groomFloatArray(const float* values, std::size_t count, std::string_view name) {
    std::string text;
    // Ten characters per value is an estimate: "1," takes two and "3.4028235e+38," fourteen. The
    // string grows when it falls short.
    text.reserve(count * 10 + 2);
    text += '[';
    for (std::size_t i = 0; i < count; ++i) {
        // Checked before appending, as to_chars would write "inf" or "nan", which JSON does not
        // allow.
        if (!std::isfinite(values[i]))
            throw GroomFileError("groom file: '" + std::string(name) + "' holds a non-finite value at index " +
                                 std::to_string(i));
        if (i) text += ',';
        appendGroomFloat(text, values[i]);
    }
    text += ']';
    return text;
}

void throwTypeError(const nlohmann::json& value, const char* expected) {
    throw nlohmann::json::type_error::create(
        302, std::string("type must be ") + expected + ", but is " + value.type_name(), &value);
}

double groomNumber(const nlohmann::json& value) {
    if (!value.is_number()) throwTypeError(value, "number");
    return value.get<double>();
}

float groomFloat(const nlohmann::json& value, std::string_view member) {
    // Booleans stop here; the library's own conversion to float would turn true into 1.
    if (!value.is_number()) throwTypeError(value, "number");
    const std::optional<float> x = jsonFloat(value);
    if (!x)
        throw GroomFileError("groom file: '" + std::string(member) + "' holds a number out of range (" + value.dump() +
                             ")");
    return *x;
}

const nlohmann::json::object_t& groomObject(const nlohmann::json& value) {
    if (!value.is_object()) throwTypeError(value, "object");
    // The reference points into the value, so it holds only while that value lives and stays an
    // object.
    return value.get_ref<const nlohmann::json::object_t&>();
}

std::vector<float> groomFloatTuples(const nlohmann::json& value, std::size_t k, std::string_view name) {
    // An empty object has size 0 and would pass the length test alone, hence the array test. k
    // must not be 0. An empty array gives an empty vector.
    if (!value.is_array() || value.size() % k != 0)
        throw GroomFileError("groom file: '" + std::string(name) + "' must be an array of " + std::to_string(k) +
                             "-tuples");
    std::vector<float> floats;
    floats.reserve(value.size());
    for (const nlohmann::json& element : value) {
        if (element.is_number())
            floats.push_back(groomFloat(element, name));
        else if (element.is_null())
            floats.push_back(0.0f);
        else
            throw GroomFileError("groom file: '" + std::string(name) + "' must hold numbers");
    }
    return floats;
}

}  // namespace quorvane::detail

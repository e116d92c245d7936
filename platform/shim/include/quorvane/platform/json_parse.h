#pragma once

// Every JSON text the engine, the console and the hosts read is parsed
// through here. The JSON library reads a number by swapping its '.' for the
// first byte of the thread's decimal point and calling strtod: a host or a
// script that put a locale with a point of two bytes in force (ps_AF's
// U+066B) would have every fraction cut at the point. The parse runs with
// the C locale on the calling thread alone; the process's is left as the
// host set it.

#include <quorvane/platform/c_number.h>

#include <quorvane/platform/json.h>
#include <quorvane/platform/ordered_json_build.h>

#include <cstddef>
#include <type_traits>
#include <utility>

namespace quorvane::platform {

namespace detail {

// Whether the type's objects keep their members in order, finding a key by
// comparing it with each: its texts are built by the ordered builder.
template <class Json>
constexpr bool keepsMemberOrder = std::is_same<Json, nlohmann::ordered_json>::value;

// Json::parse's own steps: the value built by the library's DOM builder (or,
// for ordered objects, one that builds the same value in linear time), a
// strict read of the whole input, and a discarded value for a text that
// does not parse when exceptions are not asked for.
template <class Json, class Parse>
Json parseInPlace(bool allowExceptions, Parse parse) {
    Json result;
    bool parsed = false;
    if constexpr (keepsMemberOrder<Json>) {
        OrderedDomBuilder<Json> builder(result, allowExceptions);
        parsed = parse(&builder);
    } else {
        nlohmann::detail::json_sax_dom_parser<Json> builder(result, allowExceptions);
        parsed = parse(&builder);
    }
    if (!parsed) result = Json(Json::value_t::discarded);
    return result;
}

}  // namespace detail

// Json::parse(args...) in the C locale: the same arguments, results and
// exceptions (nlohmann::json by default, nlohmann::ordered_json when asked).
// No caller passes a callback: the forms taken are the input, or the
// iterators, then a null callback, whether to throw and whether to skip
// comments.
template <class Json = nlohmann::json, class Input>
Json parseJsonC(Input&& input, std::nullptr_t = nullptr, bool allowExceptions = true, bool ignoreComments = false) {
    const CLocaleOnThisThread inC;
    return detail::parseInPlace<Json>(allowExceptions, [&](auto* builder) {
        return Json::sax_parse(std::forward<Input>(input), builder, Json::input_format_t::json, true, ignoreComments);
    });
}

template <class Json = nlohmann::json, class Iterator>
Json parseJsonC(Iterator first, Iterator last, std::nullptr_t, bool allowExceptions = true,
                bool ignoreComments = false) {
    const CLocaleOnThisThread inC;
    return detail::parseInPlace<Json>(allowExceptions, [&](auto* builder) {
        return Json::sax_parse(first, last, builder, Json::input_format_t::json, true, ignoreComments);
    });
}

// Json::sax_parse(args...) in the C locale, likewise.
template <class Json = nlohmann::json, class... Args>
bool saxParseJsonC(Args&&... args) {
    const CLocaleOnThisThread inC;
    return Json::sax_parse(std::forward<Args>(args)...);
}

}  // namespace quorvane::platform

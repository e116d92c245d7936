#pragma once

// Every JSON text the engine, the console and the hosts read is parsed
// through here. The JSON library reads a number by swapping its '.' for the
// first byte of the thread's decimal point and calling strtod: a host or a
// script that put a locale with a point of two bytes in force (ps_AF's
// U+066B) would have every fraction cut at the point. The parse runs with
// the C locale on the calling thread alone; the process's is left as the
// host set it.

#include <quorvane/platform/c_number.h>

#include <nlohmann/json.hpp>

#include <utility>

namespace quorvane::platform {

// Json::parse(args...) in the C locale: the same arguments, results and
// exceptions (nlohmann::json by default, nlohmann::ordered_json when asked).
template <class Json = nlohmann::json, class... Args>
Json parseJsonC(Args&&... args) {
    const CLocaleOnThisThread inC;
    return Json::parse(std::forward<Args>(args)...);
}

// Json::sax_parse(args...) in the C locale, likewise.
template <class Json = nlohmann::json, class... Args>
bool saxParseJsonC(Args&&... args) {
    const CLocaleOnThisThread inC;
    return Json::sax_parse(std::forward<Args>(args)...);
}

}  // namespace quorvane::platform

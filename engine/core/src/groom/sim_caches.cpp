/*
 * Turns the simCaches text of a groom into bake references keyed by node name, and back. Reading
 * checks for blank text, nesting depth, JSON syntax and an object at the top before the entries
 * are read, and reports failures as GroomFileError with messages that start with "simCaches: ".
 */
#include <quorvane/groom/groom_file.h>
#include <quorvane/foundation/hex_key.h>
#include <quorvane/groom/sim_caches_text.h>

#include "groom_numbers.h"

#include <quorvane/platform/json.h>

#include "foundation/text/json_nesting.h"
#include <quorvane/platform/json_parse.h>

#include <string_view>

namespace quorvane {

std::map<std::string, SimCacheRef> readSimCaches(const std::string& text, const std::string& base) {
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) return {};
    // Depth is judged on the raw text, so text that is too deep never reaches the parser.
    if (!detail::jsonNestsWithin(text))
        throw GroomFileError("simCaches: the text nests deeper than " + std::to_string(detail::kJsonNestingLimit) +
                             " levels");
    nlohmann::json bakes;
    try {
        bakes = quorvane::platform::parseJsonC<nlohmann::json>(text);
    } catch (const std::exception& error) {
        throw GroomFileError(std::string("simCaches: ") + error.what());
    }
    if (!bakes.is_object()) throw GroomFileError("simCaches: not an object of Simulate nodes' bakes");
    try {
        return detail::readSimCacheRefs(bakes, base);
    } catch (const std::exception& error) {
        throw GroomFileError(std::string("simCaches: ") + error.what());
    }
}

std::string simCachesToJson(const std::map<std::string, SimCacheRef>& caches) {
    // Starting from an object makes an empty map come out as {} where a default json value would
    // give null.
    nlohmann::json bakes = nlohmann::json::object();
    for (const auto& [name, bake] : caches)
        bakes[name] = {{"file", bake.file}, {"object", bake.object}, {"stamp", hexKey(bake.stamp)}};
    return bakes.dump();
}

}  // namespace quorvane

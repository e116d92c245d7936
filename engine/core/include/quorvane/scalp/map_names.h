#pragma once

#include <string>
#include <string_view>

namespace quorvane {

// A painted map's name (and an extra scalp's): not empty, not starting with a
// digit, only ASCII letters, digits and '_'.
bool isValidMapName(std::string_view name);

// Empty for a valid name, else the sentence that states the rule.
std::string mapNameError(std::string_view name);

// A valid name made from any text: other bytes become '_', a leading digit
// gets '_' before it, and the empty text gives "map".
std::string sanitizeMapName(std::string_view name);

}  // namespace quorvane

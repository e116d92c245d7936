#pragma once

#include <string_view>

namespace quorvane {

// A painted map's name (and an extra scalp's): not empty, not starting with a
// digit, only ASCII letters, digits and '_'.
bool isValidMapName(std::string_view name);

}  // namespace quorvane

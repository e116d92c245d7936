#pragma once

// What the groom data readers share: the nesting guard and field readers.

#include <quorvane/platform/json.h>

#include <quorvane/foundation/white_space.h>

#include "foundation/text/json_float.h"
#include "foundation/text/json_nesting.h"
#include "foundation/text/json_integer.h"

#include <cstdint>
#include <string>

namespace quorvane::detail {

// The message a reader gives, after its prefix, for a text nesting past the limit.
inline std::string nestingMessage() {
    return "the text nests deeper than " + std::to_string(kJsonNestingLimit) + " levels";
}

// A member of an object, or the fallback when it is absent; read in place,
// so large arrays are not copied. A value that is not an object gets the
// library's own type error, as value() gives it.
inline const nlohmann::json& memberOr(const nlohmann::json& object, const char* key, const nlohmann::json& fallback) {
    if (!object.is_object()) (void)object.value(key, fallback);
    const auto it = object.find(key);
    return it == object.end() ? fallback : *it;
}

// 32-bit floats enter JSON widened to double, so they read back exactly.
inline nlohmann::json jsonFloat(float f) { return nlohmann::json(static_cast<double>(f)); }

}  // namespace quorvane::detail

#pragma once

// Constant names and texts that stored files and hosts rely on, and the
// per-thread lists that guard against groom files referencing themselves.
// The constants are constant-initialised, so they are ready before any
// static constructor of the process runs.

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// A node type "node:<id>" names the library node definition with that id.
inline constexpr std::string_view libraryNodeTypePrefix = "node:";

// The groom file writer first writes each float array as the text
// prefix + index + "@" and splices the array text in after the dump.
inline constexpr std::string_view floatArrayPlaceholderPrefix = "@quorvane.floats:";
inline constexpr std::string_view quotedFloatArrayPlaceholderPrefix = "\"@quorvane.floats:";

// Each input of a compound reaches its inner graph as the external input
// "__input:" + the input's name; a repeating compound's pass index as
// "__input:iteration".
inline constexpr std::string_view compoundInputPrefix = "__input:";
inline constexpr std::string_view repeatIterationName = "iteration";

// The settings every brush starts from before adding its own. The first
// list serves comb, smooth, straighten, lift, twist, curl, attract,
// direction, noise and shape; the second slide, cut, length, erase, paint
// and freeze.
inline constexpr std::array<std::string_view, 10> brushSettingNames = {
    "radius",   "strength",     "falloff",  "falloffProfile", "strengthProfile",
    "symmetry", "selectedOnly", "pressure", "collide",        "frontFacingOnly",
};
inline constexpr std::array<std::string_view, 9> brushSettingNamesWithoutStrengthProfile = {
    "radius",       "strength", "falloff", "falloffProfile",  "symmetry",
    "selectedOnly", "pressure", "collide", "frontFacingOnly",
};

// Groom file paths of the Reference evaluations running on this thread,
// outermost first; empty on a new thread.
std::vector<std::string>& referenceChain();

// Groom file paths being loaded for references on this thread; a file
// already listed references itself.
std::vector<std::string>& groomsBeingLoaded();

}  // namespace quorvane

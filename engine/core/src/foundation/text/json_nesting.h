#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvane::detail {

// Deepest nesting a stored JSON text (graph, groom file, atlas) may have. Readers and writers of JSON
// values recurse, so a hostile text must be refused before it is walked.
constexpr std::size_t kJsonNestingLimit = 512;

// True when no array or object in the text nests deeper than the limit.
// Brackets inside strings do not count; the text need not be valid JSON.
bool jsonNestsWithin(std::string_view text, std::size_t limit = kJsonNestingLimit);

}  // namespace quorvane::detail

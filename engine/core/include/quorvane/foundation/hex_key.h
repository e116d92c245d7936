#pragma once

// The text form of 64-bit stamps that files store (settings stamps, scalp
// topology fingerprints): exactly 16 lower-case hexadecimal digits.

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane {

// 16 lower-case hexadecimal digits, most significant first, zero-padded.
std::string hexKey(uint64_t value);

// The value of 1 to 16 hexadecimal digits of either case. An empty text, a
// longer one or any other character gives 0, which callers read as "no
// stamp".
uint64_t parseHexKey(std::string_view text);

}  // namespace quorvane

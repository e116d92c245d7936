/*
 * Writes a 64-bit key as fixed-width hexadecimal text and reads it back; malformed text reads as
 * 0, which a caller cannot tell from a key of 0.
 */
#include <quorvane/foundation/hex_key.h>

namespace quorvane {

std::string hexKey(uint64_t value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(16, '0');
    // Filled from the right, lowest four bits first: 255 puts "ff" in the last two places and
    // leaves zeros before them.
    for (int i = 15; i >= 0; --i, value >>= 4) text[static_cast<std::size_t>(i)] = kDigits[value & 0xf];
    return text;
}

uint64_t parseHexKey(std::string_view text) {
    // Sixteen digits fill all 64 bits, so the shift below never pushes one out.
    if (text.empty() || text.size() > 16) return 0;
    uint64_t value = 0;
    for (const char c : text) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return 0;
        value = (value << 4) | digit;
    }
    return value;
}

}  // namespace quorvane

#pragma once
// The text of one V-Ray list parameter: little-endian 32-bit elements as
// hexadecimal, or deflated and in base64 behind a "ZIPC" header. Large lists
// are formatted in independent chunks on the worker threads, each straight
// into its place in the one output string, so the text never depends on the
// thread count.

#include <cstdint>
#include <string>
#include <vector>

namespace quorvane::vrscene {

// "List<type>Hex(\"<payload>\")", in place of what `out` held (its room is
// reused, so a buffer recycled from the last frame takes no new pages).
void listText(const char* type, const std::vector<uint8_t>& bytes, bool compress, std::string& out);

}  // namespace quorvane::vrscene

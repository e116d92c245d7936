#pragma once

// Texts handed to Ri must outlive every call that may keep them, so each
// distinct text is stored once for the process.

#include <string_view>

namespace quorvane::renderman {

// A zero-terminated copy of the text, the same pointer for the same text,
// valid until the process ends. Safe from any thread.
const char* internToken(std::string_view text);

}  // namespace quorvane::renderman

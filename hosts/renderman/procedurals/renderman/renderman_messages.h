#pragma once

// Where the procedural's messages go: the renderer's message interface.

class RixMessages;

#if defined(__GNUC__)
#define QUORVANE_PRINTF_LIKE __attribute__((format(printf, 1, 2)))
#else
#define QUORVANE_PRINTF_LIKE
#endif

namespace quorvane::renderman {

// Fetched once per process; null when the renderer gives no context, and
// then every message is dropped.
RixMessages* renderManMessages();

// A printf-style warning through renderManMessages, for the platform
// shim's routines that take a warning function.
void renderManWarning(const char* format, ...) QUORVANE_PRINTF_LIKE;

}  // namespace quorvane::renderman

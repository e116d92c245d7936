#pragma once

// Where the procedural's messages go: the renderer's message interface.

#include <string>
#include <vector>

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
// shim's routines that take a warning function, and for the readers of a
// procedural's settings.
void renderManWarning(const char* format, ...) QUORVANE_PRINTF_LIKE;

// While one lives, renderManWarning on its thread holds the warnings instead
// of showing them: a subdivision reads the settings its Bound read and
// warned about already. `show` passes the held ones on; the rest are dropped.
class HeldWarnings {
public:
    HeldWarnings();
    ~HeldWarnings();
    HeldWarnings(const HeldWarnings&) = delete;
    HeldWarnings& operator=(const HeldWarnings&) = delete;

    void show();

private:
    friend void renderManWarning(const char* format, ...);

    std::vector<std::string> texts_;
    HeldWarnings* outer_;
};

}  // namespace quorvane::renderman

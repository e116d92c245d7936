// A test library: loads libraries from its own folder through the shim.

#include <quorvane/platform/dynlib.h>

#include <cstring>

extern "C" __attribute__((visibility("default"))) int qvLoadBeside(const char* name, char* error, int size) {
    const auto loaded = quorvane::platform::loadLibraryBeside(name);
    if (size > 0) {
        std::strncpy(error, loaded.error.c_str(), static_cast<size_t>(size) - 1);
        error[size - 1] = '\0';
    }
    return loaded ? 1 : 0;
}

extern "C" __attribute__((visibility("default"))) const char* qvModulePath() {
    static const std::string path = quorvane::platform::thisModulePath();
    return path.c_str();
}

#include <quorvane/platform/tbb_beside.h>

#include <cstdarg>
#include <cstdio>

namespace {
int warnings = 0;
char lastWarning[512];

void recordWarning(const char* format, ...) {
    ++warnings;
    va_list args;
    va_start(args, format);
    std::vsnprintf(lastWarning, sizeof lastWarning, format, args);
    va_end(args);
}
}  // namespace

// The number of warnings loadTbbBeside gave for the name; the last one's text.
extern "C" __attribute__((visibility("default"))) int qvLoadTbbBeside(const char* name, const char** warning) {
    warnings = 0;
    lastWarning[0] = '\0';
    quorvane::platform::loadTbbBeside(&recordWarning, name);
    *warning = lastWarning;
    return warnings;
}

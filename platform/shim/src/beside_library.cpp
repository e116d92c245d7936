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

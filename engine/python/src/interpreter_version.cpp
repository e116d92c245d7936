/*
 * Matches a build's version against the front of an interpreter's version text.
 */
#include "interpreter_version.h"

namespace quorvane::py_bind {

bool interpreterFitsBuild(std::string_view build, std::string_view runtime) {
    // A runtime text shorter than the build's fails here too, as substr stops at its end.
    if (runtime.substr(0, build.size()) != build) return false;
    if (runtime.size() == build.size()) return true;
    const char next = runtime[build.size()];
    return next < '0' || next > '9';
}

}  // namespace quorvane::py_bind

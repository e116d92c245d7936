/*
 * Attempts one library load and reports failure only through the caller's warning callback,
 * returning nothing.
 */
#include <quorvane/platform/tbb_beside.h>

#include <quorvane/platform/dynlib.h>

namespace quorvane {
namespace platform {

void loadTbbBeside(WarningFunction warn, const char* name) {
    if (name == nullptr) name = kTbbLibraryName;
    if (loadLibraryBeside(name)) return;
    // With a null warn, a failed load passes silently.
    if (warn != nullptr) warn("[quorvane] cannot load %s beside the procedural; put it on PATH", name);
}

}  // namespace platform
}  // namespace quorvane

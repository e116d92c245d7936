#pragma once

// oneTBB from the renderer plug-in's own folder: a renderer loads a plug-in
// from its plug-in path, which the system's library search does not look in,
// so the copy of tbb shipped beside the plug-in is loaded by hand before the
// engine's first parallel call. Both renderer procedurals run this.

namespace quorvane {
namespace platform {

// The renderer's printf-style warning (AiMsgWarning and the like).
using WarningFunction = void (*)(const char* format, ...);

// The tbb the engine links against on this system.
inline constexpr const char* kTbbLibraryName = "libtbb.so.12";

// Nothing when a library of that name is already in the process; otherwise
// the one beside the module that holds this code. When that fails `warn`
// gets one warning naming the library and the caller goes on: the system's
// own search then has its turn.
void loadTbbBeside(WarningFunction warn, const char* name = kTbbLibraryName);

}  // namespace platform
}  // namespace quorvane

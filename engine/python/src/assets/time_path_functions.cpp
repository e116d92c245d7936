/*
 * Gives Python the engine's conversions between frames and seconds and its path helpers. The
 * bindings forward to library functions and add no rules of their own, so a change of behaviour
 * belongs in the library.
 */
#include "asset_units.h"

#include <quorvane/graph/frame_time.h>
#include <quorvane/foundation/paths.h>

#include <pybind11/stl.h>

#include <string>
#include <vector>

namespace quorvane::py_bind {

namespace py = pybind11;

void bindTimePathFunctions(py::module_& module) {
    module.def("frame_to_seconds", &frameToSeconds, py::arg("frame"), py::arg("fps"),
               "Frame `frame` at `fps` in seconds, by the rule every host keeps: frame / fps, an NTSC rate (23.976, "
               "29.97) exact.");
    module.def("seconds_to_frame", &secondsToFrame, py::arg("seconds"), py::arg("fps"), "frame_to_seconds' inverse.");
    // The lambda fixes the Python signature at one string, whatever the C++ declaration looks
    // like.
    module.def(
        "expand_environment", [](const std::string& path) { return expandEnvironment(path); }, py::arg("path"),
        "$VAR, ${VAR} and %VAR% replaced from the environment.");
    module.def(
        "is_absolute_path", [](const std::string& path) { return isAbsolutePath(path); }, py::arg("path"));
    module.def(
        "resolve_path", [](const std::string& path) { return resolvePath(path); }, py::arg("path"),
        "Variables expanded; a relative path through the current resolver.");
    // `beside` is off unless asked for, so by default a path outside all the folders is stored
    // absolute rather than with "..".
    module.def(
        "portable_path",
        [](const std::string& path, const std::vector<std::string>& folders, bool beside) {
            return portablePath(path, folders, beside);
        },
        py::arg("path"), py::arg("folders"), py::arg("beside") = false,
        "A path as every host stores it: relative to the first folder holding it, else (beside) to the first with "
        "\"..\" on the same drive, else absolute; variables and relative paths kept. Forward slashes.");
    // Shorthand for portable_path with a single folder and `beside` on: (p, f) here equals
    // portable_path(p, [f], True).
    module.def(
        "path_from_groom_folder",
        [](const std::string& path, const std::string& folder) {
            return portablePath(path, std::vector<std::string>{folder}, true);
        },
        py::arg("path"), py::arg("folder"),
        "A path stored relative to a groom file's folder: \"..\" beside it allowed.");
}

}  // namespace quorvane::py_bind

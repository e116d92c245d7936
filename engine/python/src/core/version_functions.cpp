/*
 * Exposes version parsing and comparison to Python; parsing reports unusable text as None and
 * otherwise returns the parts as two tuples of strings.
 */
#include "core_units.h"

#include <quorvane/foundation/version.h>

#include <string>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

// Parts stay text, so no number is narrowed to an integer type here. The tuple is sized up front
// and its slots start empty, so the loop must fill every one before Python sees it.
py::tuple textTuple(const std::vector<std::string>& texts) {
    py::tuple tuple(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) tuple[i] = py::str(texts[i]);
    return tuple;
}

}  // namespace

void bindVersionFunctions(py::module_& module) {
    // std::string arguments take str as UTF-8 and bytes or bytearray as they are.
    module.def(
        "parse_version",
        [](const std::string& text) -> py::object {
            // Both tuples are returned even without a pre-release part: "1.2.0" gives (("1", "2"),
            // ()), its trailing zero dropped.
            const auto version = parseVersion(text);
            if (!version) return py::none();
            return py::make_tuple(textTuple(version->numbers), textTuple(version->preRelease));
        },
        py::arg("text"),
        "A semantic version's parts ((numbers...), (pre-release identifiers...)) as strings, None when text is not "
        "one (\"1.2.0\", \"v1.3.0-beta.2\", \"1.2.0+build.5\"; trailing zero numbers dropped).");
    module.def(
        "compare_versions", [](const std::string& a, const std::string& b) { return compareVersions(a, b); },
        py::arg("a"), py::arg("b"),
        "-1, 0 or 1 as version a is older than, the same as or newer than b (semantic versions: a pre-release "
        "before its release, beta.2 before beta.10); ValueError when either is not a version.");
}

}  // namespace quorvane::py_bind

#include "tools_unit.h"
#include "core/unlocked_waits.h"

#include <quorvane/foundation/out_of_memory_error.h>
#include <quorvane/foundation/path_nul.h>
#include <quorvane/image/brush_alpha.h>

#include <pybind11/stl.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

// The library's failures are the caller's input: ValueError, same text.
template <typename F>
auto asValueError(F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const py::error_already_set&) {
        throw;
    } catch (const std::exception& e) {
        throw py::value_error(e.what());
    }
}

}  // namespace

void bindBrushAlphas(py::module_& module) {
    // Folders as list_brush_alphas shows its paths: a search path may name
    // one in bytes that are not UTF-8, which no Python text holds.
    module.def(
        "brush_alpha_user_dir", [] { return shownName(brushAlphaUserDir()); },
               "The user's alpha folder (QUORVANE_USER_ALPHAS, else Documents/Quorvane/alphas).");
    module.def("set_shipped_brush_alpha_dir", &setShippedBrushAlphaDir, py::arg("dir"),
               "The folder of alphas shipped with this host.");
    module.def("shipped_brush_alpha_dir", [] { return shownName(shippedBrushAlphaDir()); });
    module.def(
        "brush_alpha_dirs", [] { return shownNames(brushAlphaDirs()); },
               "Where alphas are found: QUORVANE_ALPHA_PATH's folders, the user's, the shipped.");
    module.def(
        "list_brush_alphas",
        [] {
            py::list list;
            for (const BrushAlphaEntry& entry : listBrushAlphas()) {
                py::dict item;
                item["name"] = entry.name;
                item["path"] = entry.path;
                item["shipped"] = entry.shipped;
                list.append(item);
            }
            return list;
        },
        "Every alpha in the library: [{name, path, shipped}], the user's first, each part by name.");
    module.def(
        "add_brush_alpha",
        [](const std::string& file) {
            // The copy may wait for another writer of its file.
            return withoutInterpreterLock([&] { return asValueError([&] { return addBrushAlpha(file); }); });
        },
        py::arg("file"), "Copies an image into the user's alpha folder; returns its path there (ValueError: why not).");
    module.def(
        "brush_alpha_thumbnail",
        [](const std::string& path, int size) {
            // The alphas are made under the library's lock, which a stroke's
            // thread holds while it makes one: the thumbnail waits unlocked.
            const std::vector<uint8_t> bytes = withoutInterpreterLock([&] {
                const auto alpha = asValueError([&] { return loadBrushAlpha(path); });
                return sayingWhatRanOut(
                    "make a thumbnail of " + std::to_string(size) + " x " + std::to_string(size) + " pixels",
                    [&] { return alpha->thumbnail(size); });
            });
            return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        },
        py::arg("path"), py::arg("size") = 64,
        "An alpha as a size x size gray thumbnail (bytes, rows top-down; white: full weight). ValueError: "
        "unreadable.");
}

}  // namespace quorvane::py_bind

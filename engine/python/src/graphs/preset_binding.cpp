/*
 * Binds the preset functions, which mostly take JSON text and return JSON text, so no graph object
 * crosses into Python. The functions that fit a preset or the default graph to a scalp pass their
 * size through optionalSize, which yields an empty optional for None and refuses numbers that are
 * not finite. The rest answer questions about preset names, categories, fields and the user's
 * folder.
 */
#include "graph_units.h"
#include "port_arguments.h"

#include <quorvane/foundation/path_nul.h>
#include <quorvane/nodes/graph_edit.h>
#include <quorvane/presets/preset_apply.h>
#include <quorvane/presets/preset_fit.h>
#include <quorvane/presets/preset_insert.h>
#include <quorvane/presets/preset_library.h>

#include <pybind11/stl.h>

#include <string>

namespace quorvane::py_bind {

namespace py = pybind11;

void bindPresetFunctions(py::module_& module) {
    // The size is taken as a plain object so that None can reach optionalSize. It has no default,
    // here or in the other functions that take one: a caller who wants no scaling must pass None
    // outright.
    module.def(
        "fit_preset_json",
        [](const std::string& presetJson, py::object size) {
            // optionalSize runs while the arguments are evaluated, so a bad size is reported
            // before any JSON is read.
            return fitPresetJson(presetJson, optionalSize("fit_preset_json", "size", size));
        },
        py::arg("preset_json"), py::arg("size"),
        "The preset's JSON with its sizes scaled from the scalp size it records to `size` (None: unchanged); the "
        "\"size\" key dropped either way.");
    module.attr("DEFAULTS_SCALP_SIZE") = py::float_(kDefaultsScalpSize);
    module.def(
        "default_graph_json_for",
        [](py::object size) { return defaultGraphJsonFor(optionalSize("default_graph_json_for", "size", size)); },
        py::arg("size"),
        "The default graph with its nodes' defaults fitted from the 20-unit head they are authored at to a scalp of "
        "`size` (None: as it is): what a new groom on a scalp stores.");
    module.def(
        "preset_graph_json",
        [](const std::string& presetJson, py::object size) {
            return presetGraphJson(presetJson, optionalSize("preset_graph_json", "size", size));
        },
        py::arg("preset_json"), py::arg("size"),
        "The graph a groom stores from a preset: fitted, the preset's own fields dropped, its backdrops kept.");
    module.def(
        "insert_preset_json",
        [](const std::string& graphJson, const std::string& presetJson, py::object size, const std::string& after,
           const std::string& name) {
            // The size is checked ahead of the graph, so when both are bad the caller hears about
            // the size.
            const auto fitted = optionalSize("insert_preset_json", "size", size);
            // The insertion reads the graph as it reads a preset and would
            // call a broken graph a broken preset: the graph editor's reading
            // names it, as a GraphError.
            GraphEdit{graphJson};
            // insertPresetJson fills this in as it returns the graph. The call stands as its own
            // statement because the order in which make_tuple's arguments are evaluated is not
            // fixed, and the name could otherwise be read before it is written.
            std::string compound;
            std::string graph = insertPresetJson(graphJson, presetJson, fitted, after, name, compound);
            return py::make_tuple(graph, compound);
        },
        py::arg("graph_json"), py::arg("preset_json"), py::arg("size"), py::arg("after") = "", py::arg("name") = "",
        "The graph with the preset's look inserted as one Compound after node `after` (\"\": before the Output), "
        "fitted to `size`: (the graph's JSON, the Compound's name). Raises RuntimeError when it cannot be inserted.");
    module.def("preset_node_name", &presetNodeName, py::arg("name"),
               "The Compound name a preset's name gives: cards_mid -> cardsMid.");
    module.def(
        "preset_fields", [] { return presetFields(); },
        "A preset's own fields: size, about, requires, backdrops, controls, exposed.");
    module.def(
        "preset_categories", [] { return presetCategories(); }, "The Presets menu's categories, in order.");
    module.def("preset_title", &presetTitle, py::arg("name"),
               "A preset's title when its file gives none: its name in words.");
    module.def(
        "preset_user_dir", [] { return shownName(presetUserDir()); },
               "The user's preset folder (QUORVANE_USER_PRESETS, else Maya's user folder).");
}

}  // namespace quorvane::py_bind

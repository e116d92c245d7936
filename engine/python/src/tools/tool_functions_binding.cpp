/*
 * Adds the module-level tool functions: lists describing the palette, lookups of the map behind a
 * node's param, picking guides in a view, and strokes run from a script. The lists are built
 * afresh on each call, so Python may edit them without touching the engine's catalogs. Functions
 * that use a session, a hierarchy or a caller's settings first check that these are free. Both
 * stroke functions end in strokeOn, which marks the session and host busy and then releases the
 * interpreter lock for the stroke itself.
 */
#include "core/busy_guard.h"
#include "core/converters.h"
#include "core/interpreter_unlock.h"
#include "guides/finite_arguments.h"
#include "sessions/session_busy.h"
#include "tools_unit.h"

#include <quorvane/tools/brush_tool.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/tools/guide_picking.h>
#include <quorvane/tools/paint_targets.h>
#include <quorvane/session/scalp_maps.h>
#include <quorvane/tools/scalp_visibility.h>
#include <quorvane/tools/scripted_stroke.h>
#include <quorvane/tools/session_stroke_host.h>
#include <quorvane/tools/tool_palette.h>
#include <quorvane/tools/tool_view.h>

#include <pybind11/stl.h>

#include <string>
#include <vector>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

py::list catalog() {
    py::list list;
    for (const ToolInfo& tool : toolCatalog()) {
        py::dict entry;
        entry["id"] = tool.id;
        entry["label"] = tool.label;
        entry["category"] = toolCategoryName(tool.category);
        entry["order"] = tool.order;
        entry["icon"] = tool.icon;
        entry["default_strength"] = static_cast<double>(tool.defaultStrength);
        entry["signed"] = tool.isSigned;
        entry["hint"] = tool.hint;
        entry["settings"] = py::cast(tool.settings);
        list.append(entry);
    }
    return list;
}

// Building a py::str from a null pointer would fail, so null becomes None. Both branches are
// wrapped as py::object because ?: needs a common type.
py::object textOrNone(const char* text) { return text ? py::object(py::str(text)) : py::object(py::none()); }

// The settings are a copy: the caller's (a tool's own among them) may be
// edited in another thread while the stroke runs unlocked.
std::size_t strokeOn(SessionStrokeHost& host, BrushToolSettings settings, const std::vector<Vec3f>& points,
                     const char* name) {
    // The order of these locals matters. The busy marks and paint holds are taken while the
    // interpreter lock is still held, so no other Python thread can slip in between. Destruction
    // runs backwards: the lock is taken again first, and only then are the holds and marks given
    // up, also when the stroke throws.
    SessionBusy busy(host.session(), name);
    BusyScope hostBusy(&host, kStrokeHostNoun);
    CallHolds paints(name);
    holdTexturePaints(paints, host);
    // From here other Python threads run, so nothing until the return may touch a Python object.
    // The result is a plain count, turned into a Python int only after the lock is back.
    InterpreterUnlock released;
    return scriptedStroke(host, settings, points);
}

void bindPalette(py::module_& module) {
    module.def("brush_catalog", &catalog,
               "Every tool of the palette in order: {id, label, category, order, icon, default_strength, signed, hint, "
               "settings}.");
    module.def(
        "brush_categories",
        [] {
            py::list list;
            for (ToolCategory category : toolCategories()) list.append(toolCategoryName(category));
            return list;
        },
        "The palette's sections in order: Create, Shape, Trim, Paint, Guides.");
    // Despite its name it returns no values a brush uses, only the cards describing the settings;
    // the values live in StrokeSettings.
    module.def(
        "brush_settings",
        [] {
            py::list list;
            for (const SettingInfo& card : settingCatalog()) {
                py::dict entry;
                entry["id"] = card.id;
                entry["label"] = card.label;
                entry["hint"] = card.hint;
                list.append(entry);
            }
            return list;
        },
        "The settings the tools' cards show: {id, label, hint} (falloff: 0 hard, 1 soft).");
    module.def(
        "paintable_settings",
        [] {
            py::list list;
            for (const PaintableSetting& setting : paintableSettings()) {
                py::dict entry;
                // These texts may be null in the engine's list. Each key is present all the same,
                // with None as its value, so a script can read all five without testing for them.
                entry["id"] = textOrNone(setting.id);
                entry["label"] = textOrNone(setting.label);
                entry["type"] = textOrNone(setting.type);
                entry["param"] = textOrNone(setting.param);
                entry["hint"] = textOrNone(setting.hint);
                list.append(entry);
            }
            return list;
        },
        "The settings + New Map > for a setting offers, in order: {id, label, type, param, hint} (the node type and "
        "its mappable param; every host's short list, Other being every mappable param of the graph).");
}

void bindMapTargets(py::module_& module) {
    module.def("first_node_of_type", &firstNodeOfType, py::arg("graph_json"), py::arg("type"),
               "The name of the graph's first node of type `type`, \"\" when it has none.");
    module.def(
        "param_map",
        [](const std::string& graph, const std::string& mapsJson, const std::string& node, const std::string& param,
           const GuideHierarchy* guides) {
            // `guides` is optional: pybind11 passes None as a null pointer. There is then no
            // hierarchy to check, and paramMap is given the null.
            if (guides != nullptr) requireHierarchyFree(guides);
            const ScalpMaps maps = parseScalpMaps(mapsJson);
            const ParamMapTarget target = paramMap(graph, maps, guides, node, param);
            py::dict result;
            result["map"] = target.map;
            result["kind"] = target.kind;
            return result;
        },
        py::arg("graph_json"), py::arg("scalp_maps_json"), py::arg("node"), py::arg("param"),
        py::arg("guides") = nullptr,
        "The map node.param reads: {map, kind}, map \"\" when it reads none. Raises RuntimeError for no such node, or "
        "a param read from what no brush paints (an expression, a channel, an image that is no map of the groom).");
    module.def(
        "paint_param_map",
        [](SessionStrokeHost& host, BrushToolSettings& settings, const std::string& node, const std::string& param) {
            // Both objects may be written: the session gains a map and an undo step, and the
            // settings are switched to painting it. Both checks come before the call, so a busy
            // one stops it with neither changed.
            requireSessionChangeable(host.session());
            requireNotBusyElsewhere(&settings);  // a tool's own, while it strokes in another thread
            // Works on the caller's own settings, since changing them is part of the result.
            // strokeOn can't do that because it releases the interpreter lock; this binding keeps
            // it.
            const NewParamMap made = paintParamMap(host, settings, node, param);
            py::dict result;
            result["node"] = made.node;
            result["map"] = made.map;
            result["kind"] = made.kind;
            // A graph text comes back only when a map had to be made and linked, so an empty one
            // means that the param already read a map. The text itself is not returned.
            result["made"] = !made.graph.empty();
            return result;
        },
        py::arg("host").none(false), py::arg("settings").none(false), py::arg("node"), py::arg("param"),
        "+ New Map > for a setting: the map node.param reads, or a white vertex map made and linked to it (one undo "
        "step on host), and settings set to Paint on it (value 1; Ctrl paints toward 0). {node, map, kind, made}.");
}

void bindPicking(py::module_& module) {
    module.def(
        "pick_guides",
        [](const GuideHierarchy& hierarchy, const std::vector<uint64_t>& candidates, const ToolView& view,
           py::object lasso, bool rootsOnly, float clickPixels) {
            // The lasso is read first: its own items are Python, which may let
            // another thread's call on the hierarchy start meanwhile.
            const auto points = readScreenPoints(lasso, "pick_guides", "lasso");
            requireHierarchyFree(&hierarchy);
            requireFinite("pick_guides", "click_pixels", clickPixels);
            // Without a valid projection no guide point can be put in pixels, so this is an error
            // rather than an empty pick, which would look like a click that missed.
            if (!view.projection.valid) throw py::value_error("the view has no matrix");
            return pickGuides(hierarchy, candidates, pixelProjector(view.projection), points, rootsOnly, clickPixels,
                              &view.projection);
        },
        py::arg("hierarchy").none(false), py::arg("candidates"), py::arg("view").none(false), py::arg("lasso"),
        py::arg("roots_only") = false, py::arg("click_pixels") = 12.0f,
        "The selection tool's pick in a view: the candidates with a point inside the lasso ((x, y) pixels; the roots "
        "only with roots_only), or for one point (a click) the guide with a point nearest it within click_pixels.");
    module.def(
        "combine_selection",
        [](const std::vector<uint64_t>& selected, const std::vector<uint64_t>& picked, const std::string& mode) {
            // Works on id lists alone and reads no hierarchy, so it needs no busy check. The new
            // selection is returned; the caller's lists stay as they were.
            return combineSelection(selected, picked, parseSelectionMode(mode));
        },
        py::arg("selected"), py::arg("picked"), py::arg("mode") = std::string("replace"),
        "The selection after a pick: replace, add, toggle or deselect.");
}

void bindScriptedStrokes(py::module_& module) {
    module.def(
        "scripted_stroke",
        [](SessionStrokeHost& host, const BrushToolSettings& settings, const std::vector<Vec3f>& points) {
            requireFinite("scripted_stroke", "points", points);
            // The settings are copied by this call, with the interpreter lock still held, so an
            // edit made in Python during the stroke affects only later ones.
            return strokeOn(host, settings, points, "scripted_stroke");
        },
        py::arg("host").none(false), py::arg("settings").none(false), py::arg("points"),
        "A stroke along world points (brush spheres of settings.radius), committed to the host. Returns the vertices "
        "or texels a map stroke changed.");
    module.def(
        "brush_stroke",
        [](SessionStrokeHost& host, const std::string& mode, const std::vector<Vec3f>& points, py::kwargs keywords) {
            requireFinite("brush_stroke", "points", points);
            // The defaults are written as keywords and parsed like the caller's own, so they go
            // through the same checks. Their types must suit the setters: `level` and `segments`
            // are ints because the int32_t cast refuses a float.
            py::dict values;
            values["mode"] = mode;
            values["radius"] = 0.25;
            values["strength"] = 1.0;
            values["level"] = 0;
            values["propagate"] = false;
            values["length"] = 0.5;
            values["segments"] = 12;
            values["tube_radius"] = static_cast<double>(0.1f);
            values["selected_only"] = false;
            // None becomes an empty text on its way to parseSymmetry.
            values["symmetry"] = py::none();
            values["symmetry_center"] = 0.0;
            values["value"] = 1.0;
            values["match_neighbors"] = true;
            values["collide"] = true;
            values["part_name"] = "part";
            values["stretch"] = false;
            values["targets"] = "guides";
            values["hardness"] = 0.0;
            values["smooth_strength"] = 1.0;
            values["paint_channels"] = "rgba";
            // The caller's values replace the defaults. Replacing keeps a key's place in the dict,
            // and new keys go to the end, so `tube_radius` is applied before a caller's `tube`
            // whatever the order in the call.
            for (auto item : keywords) values[item.first] = item.second;
            BrushToolSettings settings;
            // kwargs is a plain dict underneath, so the borrow converts nothing. An unknown
            // keyword or refused value throws here, before strokeOn has marked or changed anything
            // on the host.
            applyStrokeKeywords(settings, py::reinterpret_borrow<py::kwargs>(values));
            return strokeOn(host, settings, points, "brush_stroke");
        },
        py::arg("host").none(false), py::arg("mode"), py::arg("points"),
        "quorvane.brush_stroke on a session: the same modes, keyword arguments and defaults, the same result.");
}

}  // namespace

// The four calls only add functions and don't depend on one another. The classes in their
// signatures are best registered earlier, as pybind11 otherwise writes C++ type names into the
// generated help.
void bindToolFunctions(py::module_& module) {
    bindPalette(module);
    bindMapTargets(module);
    bindPicking(module);
    bindScriptedStrokes(module);
}

}  // namespace quorvane::py_bind

#include "core/converters.h"
#include "core/held_init.h"
#include "strands/strand_set_binding.h"
#include "core/busy_guard.h"
#include "core/interpreter_unlock.h"
#include "eval_context_binding.h"
#include "graph_units.h"
#include "live_operator.h"
#include "port_arguments.h"

#include <quorvane/graph/graph_document.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/graph/graph_json.h>
#include <quorvane/graph/node_catalog.h>
#include <quorvane/graph/node_spec_json.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/presets/shortcuts.h>
#include <quorvane/foundation/strand_set.h>

#include <pybind11/stl.h>

#include <memory>
#include <string>
#include <utility>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

void requireNewName(const GraphDocument& document, const std::string& name) {
    if (document.names.count(name)) throw GraphError("a node named '" + name + "' already exists");
}

// The structure edits are refused while another thread evaluates the
// document's graph, as the graph's own edits are.
uint32_t addNamedNode(GraphDocument& document, const std::string& name, const std::string& typeName) {
    requireNotBusyElsewhere(&document.graph);
    requireNewName(document, name);
    const uint32_t id = document.graph.addNode(typeName);
    // A node without a name is one the saved JSON leaves out: one that cannot
    // be named goes again.
    try {
        document.names.set(name, id);
        document.graph.setLabel(id, name);
    } catch (...) {
        document.names.erase(name);
        document.graph.removeNode(id);
        throw;
    }
    return id;
}

void removeNamedNode(GraphDocument& document, const std::string& name) {
    requireNotBusyElsewhere(&document.graph);
    const uint32_t id = document.nodeId(name);
    document.graph.removeNode(id);
    document.names.erase(name);
    if (document.output == id) document.output = 0;
}

void renameNode(GraphDocument& document, const std::string& oldName, const std::string& newName) {
    requireNotBusyElsewhere(&document.graph);
    requireNewName(document, newName);
    const uint32_t id = document.nodeId(oldName);
    // The new name holds before the old one goes, so a failure on the way
    // leaves the node its old name, never none.
    document.names.set(newName, id);
    try {
        document.graph.setLabel(id, newName);
    } catch (...) {
        document.names.erase(newName);
        throw;
    }
    document.names.erase(oldName);
}

py::object evaluateDocument(GraphDocument& document, const PyEvalContext* ctx) {
    const uint32_t output = document.outputNode();
    const HeldContext held(ctx, "GraphDocument.evaluate");
    std::shared_ptr<const StrandSet> strands;
    {
        BusyScope busy(&document.graph);
        InterpreterUnlock release;
        strands = document.graph.evaluateStrands(output, held.context());
    }
    if (!strands) return py::none();
    return py::cast(strandsForPython(*strands));
}

py::tuple strandResolution(const GraphDocument& document, const std::string& name, bool viewport) {
    const uint32_t id = document.nodeId(name);
    const auto resolutions = document.graph.strandResolutions(viewport);
    const auto found = resolutions.find(id);
    const Graph::Resolution resolution = found == resolutions.end() ? Graph::Resolution{} : found->second;
    py::object resample = py::none();
    if (resolution.resample != 0) resample = py::str(document.nodeName(resolution.resample));
    return py::make_tuple(resolution.segments, resample);
}

py::list nodeTimes(const GraphDocument& document) {
    // An evaluation on another thread writes them meanwhile.
    requireNotBusyElsewhere(&document.graph);
    py::list out;
    for (const auto& entry : document.graph.lastEvaluationTimes())
        out.append(py::make_tuple(document.nodeName(entry.first), entry.second));
    return out;
}

int32_t shortcutHosts(const std::string& host) {
    if (host == "maya") return kShortcutMaya;
    if (host == "app") return kShortcutApp;
    if (host == "blender") return kShortcutBlender;
    return kShortcutMaya | kShortcutApp | kShortcutBlender;
}

}  // namespace

void bindGraphDocument(py::module_& module) {
    using Document = GraphDocument;
    py::class_<Document> cls(module, "GraphDocument",
                             "A graph plus the node names of its JSON form and its output node. Load with "
                             "load_graph_json; add and connect nodes by name; evaluate() runs the output node.");
    cls.def(initHeld([] { return std::make_unique<Document>(loadGraphJson(std::string())); }), "The default graph.");
    cls.def_property_readonly(
           "graph", [](Document& document) -> Graph& { return document.graph; },
           py::return_value_policy::reference_internal)
        .def_property_readonly(
            "nodes_by_name", [](const Document& document) { return document.names.byName(); }, "{name: node id}.")
        .def_property_readonly("names",
                               [](const Document& document) {
                                   std::vector<std::string> names;
                                   for (const auto& entry : document.names) names.push_back(entry.first);
                                   return names;
                               })
        .def_readwrite("output", &Document::output, "The node whose result is the groom (ID).")
        .def(
            "set_output", [](Document& document, const std::string& name) { document.output = document.nodeId(name); },
            py::arg("name"))
        .def("node", &Document::nodeId, py::arg("name"), "Node ID by name (GraphError if missing).")
        .def("name_of", &Document::nodeName, py::arg("id"))
        .def(
            "has", [](const Document& document, const std::string& name) { return document.names.count(name) != 0; },
            py::arg("name"))
        .def(
            "op",
            [](Document& document, const std::string& name) {
                return OperatorRef(document.graph, document.nodeId(name));
            },
            py::arg("name"), py::keep_alive<0, 1>(), "The operator of the node named `name`.")
        .def("add_node", &addNamedNode, py::arg("name"), py::arg("type_name"), "Adds a named node; returns its ID.")
        .def("remove_node", &removeNamedNode, py::arg("name"))
        .def("rename_node", &renameNode, py::arg("old"), py::arg("new"))
        .def(
            "connect",
            [](Document& document, const std::string& src, const std::string& dst, py::object input,
               py::object output) {
                requireNotBusyElsewhere(&document.graph);
                const uint32_t from = document.nodeId(src);
                const uint32_t to = document.nodeId(dst);
                const std::size_t out = outputArgument(document.graph, from, output);
                const std::size_t slot = inputArgument(document.graph, to, input);
                document.graph.connect(from, to, slot, out);
            },
            py::arg("src"), py::arg("dst"), py::arg("input"), py::arg("output") = py::none(),
            "Connects two named nodes; `input` is a port name or slot index, `output` src's output (name or index; "
            "None: the first).")
        .def(
            "disconnect",
            [](Document& document, const std::string& dst, py::object input) {
                requireNotBusyElsewhere(&document.graph);
                const uint32_t to = document.nodeId(dst);
                document.graph.disconnect(to, inputArgument(document.graph, to, input));
            },
            py::arg("dst"), py::arg("input"))
        .def("evaluate", &evaluateDocument, py::arg("ctx") = py::none(), "Evaluates the output node as strands.")
        .def("strand_resolution", &strandResolution, py::arg("name"), py::arg("viewport") = true,
             "(segments, resample name or None): the most segments any Resample downstream of the node asks for (0 "
             "and None: none; a Scatter there grows 8).")
        .def(
            "strand_resolution_note",
            [](const Document& document, const std::string& name, bool viewport) {
                return strandResolutionNotes(document.graph, document.nodeId(name), viewport);
            },
            py::arg("name"), py::arg("viewport") = true,
            "A Scatter's or Resample's strand resolution in plain words (which Resample sets it); '' for other "
            "nodes.")
        .def("to_json", [](const Document& document) { return writeGraphJson(document); })
        .def("node_times", &nodeTimes, "[(node name, milliseconds)] of the last run of each node.")
        .def("__repr__", [](const Document& document) {
            return "<GraphDocument nodes=" + std::to_string(document.names.size()) + ">";
        });

    module.def(
        "load_graph_json",
        [](py::object text) { return std::make_unique<Document>(loadGraphJson(jsonTextFromPython(text))); },
        py::arg("text"),
        "Parses a graph from JSON text (or a dict). Empty text or '{}' gives the default graph. Raises GraphError.");
    module.def(
        "save_graph_json", [](const Document& document) { return writeGraphJson(document); }, py::arg("document"));
    module.def(
        "default_graph_json", [] { return defaultGraphJson(); },
        "Scalp -> Scatter -> Interpolate (with Guides) -> Length -> Width -> Resample -> Output, as JSON.");
    module.def(
        "default_graph", [] { return jsonToPython(defaultGraphJson()); },
        "The default graph parsed into Python objects.");
    module.def(
        "operator_specs_json", [] { return nodeSpecJson(); },
        "Every registered operator (ports, params) as JSON text.");
    module.def(
        "operator_specs", [] { return jsonToPython(nodeSpecJson()); },
        "Every registered operator (ports, params) as a list of dicts.");
    module.def(
        "node_categories",
        [] {
            py::list out;
            for (const NodeCategory& category : nodeCategories()) {
                py::dict row;
                row["id"] = category.id;
                row["title"] = category.title;
                out.append(row);
            }
            return out;
        },
        "The add-node menu's categories in order: [{id, title}] (node_catalog; each spec's category is an id).");
    module.def(
        "shortcuts",
        [](const std::string& host) {
            py::list out;
            for (const Shortcut& shortcut : shortcutsFor(shortcutHosts(host))) {
                py::dict row;
                row["id"] = shortcut.id;
                row["context"] = shortcut.context;
                row["keys"] = shortcut.keys;
                row["action"] = shortcut.action;
                row["hotkey_set"] = shortcut.hotkeySet;
                out.append(row);
            }
            return out;
        },
        py::arg("host") = "maya",
        "Every host's shortcuts in one table (shortcuts): [{id, context, keys, action, hotkey_set}] for host 'maya', "
        "'app' or 'blender' ('' : all). hotkey_set: Maya binds it with the Quorvane hotkey set.");
}

}  // namespace quorvane::py_bind

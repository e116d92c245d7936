/*
 * Makes the engine's graph editor usable from Python as a GraphEdit object: it is built from a
 * graph's JSON text, changed through its methods and read back with to_json. Most methods are
 * member functions bound directly; the three lambdas in the class exist because an argument or a
 * result must be converted between Python and C++ first. Three module functions beside the class
 * take JSON text as their argument, so they need no GraphEdit and leave an existing one unchanged.
 */
#include "core/converters.h"
#include "core/finite_numbers.h"
#include "core/held_init.h"
#include "graph_units.h"
#include "port_arguments.h"

#include <quorvane/graph/channel_report.h>
#include <quorvane/nodes/graph_edit.h>
#include <quorvane/nodes/node_spec_from_json.h>

#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvane::py_bind {

namespace py = pybind11;

// Runs once per module, since pybind11 refuses to register the same C++ type twice. The class and
// the three functions below do not use each other, so their order here is free.
void bindGraphEdit(py::module_& module) {
    using Edit = GraphEdit;
    using Names = std::vector<std::string>;
    // The py::arg names are matched to the C++ parameters by position, not by name. In connect,
    // src, dst, input and output must therefore stand in the order of the C++ signature; two names
    // swapped here would still compile and would link the wrong way round. The optional and vector
    // arguments are converted by pybind11/stl.h, which copies them: a list passed as names or
    // guide_maps is not tied to the Python list after the call.
    py::class_<Edit>(module, "GraphEdit",
                     "A graph's JSON edited as every host's node editor edits it: nodes added with their names, seeds "
                     "and positions, removed, connected with the type and cycle checks.")
        .def(initHeld<Edit, const std::string&>(), py::arg("graph_json"))
        .def("to_json", &Edit::toJson)
        .def("has_node", &Edit::hasNode, py::arg("name"))
        .def("node_type", &Edit::nodeType, py::arg("name"))
        .def("node_names", &Edit::nodeNames)
        .def("unique_name", &Edit::uniqueName, py::arg("base"))
        .def(
            "add_node",
            [](Edit& edit, const std::string& type, const std::string& name, const std::string& paramsJson,
               std::optional<double> x, std::optional<double> y, py::object groomSize) {
                // None arrives as an empty optional and skips the check, so x=3.0 with y=None
                // tests the 3.0 alone. NaN and infinity are refused because JSON has no number for
                // them.
                if (x) requireFinite("add_node", "x", *x);
                // Tested separately from x. Both tests come before addNode, so a refused position
                // leaves the graph as it was, with no node half added.
                if (y) requireFinite("add_node", "y", *y);
                // A groom size that is no number fits nothing (the engine's rule), so
                // only the position must be finite here.
                const std::optional<double> size =
                    groomSize.is_none() ? std::nullopt : std::optional<double>(groomSize.cast<double>());
                // By now groom_size is either empty (None) or a double: 20 becomes 20.0. A value
                // that cannot be cast has already thrown above, before the edit was touched. One
                // coordinate may be given without the other; both optionals are passed on as they
                // came.
                return edit.addNode(type, name, paramsJson, x, y, size);
            },
            py::arg("type"), py::arg("name") = "", py::arg("params_json") = "", py::arg("x") = py::none(),
            py::arg("y") = py::none(), py::arg("groom_size") = py::none(),
            "Returns the node's name (`name`, else the type's made unique). `groom_size`: the scalp's size; the "
            "defaults that measure something are fitted to it (presets' reference size 20).")
        .def("remove_node", &Edit::removeNode, py::arg("name"))
        .def("rename_node", &Edit::renameNode, py::arg("name"), py::arg("new_name"),
             "Renames a node; its connections and the graph's output follow.")
        .def("output_node", &Edit::outputNode)
        .def("set_output_node", &Edit::setOutputNode, py::arg("name"))
        .def("clear_positions", &Edit::clearPositions, "Drops every node's position, for a layout afresh.")
        .def("connect", &Edit::connect, py::arg("src"), py::arg("dst"), py::arg("input"), py::arg("output") = "")
        .def("connect_by_hand", &Edit::connectByHand, py::arg("src"), py::arg("dst"), py::arg("input"),
             py::arg("output") = "",
             "A link the user drew: connect, then the node set to use it (a Clump of centersFrom pick fed centers: "
             "inputPoints). True when a param changed.")
        .def("disconnect", &Edit::disconnect, py::arg("dst"), py::arg("input"))
        .def("check_connections", &Edit::checkConnections)
        .def("node_spec_json", &Edit::nodeSpecJson, py::arg("name"))
        .def("output_type", &Edit::outputType, py::arg("name"), py::arg("output") = "")
        .def("upstream", &Edit::upstream, py::arg("name"))
        .def("seed_warnings", &Edit::seedWarnings)
        .def(
            "channels", [](const Edit& edit, const Names& guideMaps) { return jsonToPython(edit.channels(guideMaps)); },
            py::arg("guide_maps") = Names(), "The strand channels (attributes) per node: graph_channels.")
        .def("complete_params", &Edit::completeParams,
             "Writes every param each node leaves out (its spec default) and each node's version.")
        .def("node_version", &Edit::nodeVersion, py::arg("name"))
        .def("upgrade_node", &Edit::upgradeNode, py::arg("name"),
             "Raises an outdated node to its operator's newest behaviour; False when it is the newest.")
        .def(
            "update_library_node",
            [](Edit& edit, const std::string& name, py::object groomSize, const std::string& id) {
                // Converted before the edit is called, so a value that is refused changes nothing
                // in the graph. The method and argument names are handed over along with the
                // value.
                const std::optional<double> size = optionalSize("update_library_node", "groom_size", groomSize);
                return edit.updateLibraryNode(name, size, id);
            },
            py::arg("name"), py::arg("groom_size") = py::none(), py::arg("id") = "",
            "Takes the library's copy of a library node (or of library node `id`: a compound just saved as it); "
            "exposed values kept where they still are. False when it had it already. GraphError for a node that is "
            "not one or an id the library lacks.")
        .def("collapse", &Edit::collapse, py::arg("names"), py::arg("compound") = "",
             "Group: the nodes replaced by one Compound node holding them (every field kept), its inputs one per "
             "outside source; returns its name. GraphError (the graph unchanged) when it cannot.")
        .def("expand", &Edit::expand, py::arg("compound"),
             "Ungroup: a Compound node replaced by the nodes it holds (exposed values applied, every field kept); "
             "returns their names. GraphError (the graph unchanged) when it cannot.")
        .def("moved_nodes", &Edit::movedNodes, py::return_value_policy::copy,
             "The node paths this edit's renames, groups and ungroups moved, in order: [(old, new)] ('sculpt1' -> "
             "'compound1/sculpt1' for Group). What is kept by node path outside the graph follows them.");

    // The counterpart of GraphEdit.channels for a graph held only as text. The empty default of
    // guide_maps is turned into a Python object once, at registration, and each call converts it
    // into a new vector, so calls cannot affect each other through it.
    module.def(
        "graph_channels",
        [](const std::string& graphJson, const Names& guideMaps) {
            // The report is turned into Python objects here, so callers index it directly and do
            // not parse text.
            return jsonToPython(graphChannels(graphJson, guideMaps));
        },
        py::arg("graph_json"), py::arg("guide_maps") = Names(),
        "The strand channels (attributes) per node of a graph's JSON, without evaluating it: {node: {'incoming': "
        "[{'name', 'node'}] (reaching it, each with the node that wrote it last), 'writes': [{'name', 'param', "
        "'extends'}], 'overwrites': [{'name', 'param', 'node'}] (a name an upstream node wrote), 'reads': [{'param', "
        "'name', 'reaches', 'node'}]}}. guide_maps: the maps painted on the guides (Interpolate turns them into "
        "channels).");
    // The Python name differs from the C++ one: normalizeGraphJson is what runs.
    // GraphEdit.complete_params is the form for a graph already being edited.
    module.def("complete_graph_json", &normalizeGraphJson, py::arg("graph_json"),
               "The graph with every param and node version written (what saved grooms hold).");
    // Shares its name with GraphEdit.node_spec_json but takes the node's own JSON, where the
    // method takes the name of a node in the edited graph.
    module.def("node_spec_json", &nodeSpecJsonFromNode, py::arg("node_json"),
               "A node's ports and params (operator_specs' form) from its own JSON: a Compound's from its definition, "
               "an Input's from its type, the exposed params' ports.");
}

}  // namespace quorvane::py_bind

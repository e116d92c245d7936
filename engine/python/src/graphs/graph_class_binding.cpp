#include "core/collector_links.h"
#include "core/busy_guard.h"
#include "core/held_init.h"
#include "core/interpreter_unlock.h"
#include "strands/strand_set_binding.h"
#include "eval_context_binding.h"
#include "graph_units.h"
#include "live_operator.h"
#include "port_arguments.h"
#include "core/value_casters.h"

#include <quorvane/ops/deform_operators.h>
#include <quorvane/graph/graph.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/graph/node_value.h>
#include <quorvane/session/part_lines.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <pybind11/stl.h>

#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

py::object optionalId(bool found, uint64_t value) {
    return found ? py::object(py::int_(value)) : py::object(py::none());
}

template <typename T>
std::shared_ptr<const T> heldAs(const NodeValue& value) {
    const auto* held = std::get_if<std::shared_ptr<const T>>(&value);
    return held ? *held : nullptr;
}

std::shared_ptr<const PartLines> partLinesOf(Graph& graph, uint32_t id, const EvalContext& context) {
    const Operator& op = graph.operatorOf(id);
    if (op.typeName() != "Part") throw GraphError("part_lines: not a Part node");
    uint32_t source = 0;
    uint64_t output = 0;
    if (!graph.inputSource(id, 0, &source, &output)) return nullptr;
    BusyScope busy(&graph);
    InterpreterUnlock release;
    auto strands = heldAs<StrandSet>(graph.evaluateOutput(source, static_cast<std::size_t>(output), context));
    const ExternalInputs::Entry* scalpEntry = context.external("scalp");
    auto scalp = scalpEntry ? heldAs<ScalpMesh>(scalpEntry->value) : nullptr;
    if (!strands || !scalp) return nullptr;
    const ExternalInputs::Entry* partsEntry = context.external("parts");
    auto drawn = partsEntry ? heldAs<PartLines>(partsEntry->value) : nullptr;
    return partLinesFor(op.params(), *strands, *scalp, drawn);
}

py::object strandsToPython(const std::shared_ptr<const StrandSet>& strands) {
    if (!strands) return py::none();
    return py::cast(strandsForPython(*strands));
}

}  // namespace

void bindGraphClass(py::module_& module) {
    py::class_<Graph>(module, "Graph", collectorLinks<Graph>(),
                      "A DAG of operators with pull-based, cached evaluation: only nodes whose inputs or params "
                      "changed re-run. Nodes are added by operator type name and referenced by integer ID.")
        .def(initHeld<Graph>())
        .def(
            "add_node",
            [](Graph& graph, const std::string& typeName) {
                requireNotBusyElsewhere(&graph);
                return graph.addNode(typeName);
            },
            py::arg("type_name"), "Adds an operator by type name (GraphError when unknown); returns its ID.")
        .def("remove_node", refusedWhileBusy(&Graph::removeNode), py::arg("id"))
        .def("has_node", &Graph::hasNode, py::arg("id"))
        .def("node_ids", &Graph::nodeIds)
        .def(
            "node",
            [](Graph& graph, uint32_t id) {
                requireNotBusyElsewhere(&graph);
                return OperatorRef(graph, id);
            },
            py::arg("id"), py::keep_alive<0, 1>(), "The node's operator.")
        .def(
            "connect",
            [](Graph& graph, uint32_t src, uint32_t dst, py::object input, py::object output) {
                requireNotBusyElsewhere(&graph);
                const std::size_t out = outputArgument(graph, src, output);
                const std::size_t slot = inputArgument(graph, dst, input);
                graph.connect(src, dst, slot, out);
            },
            py::arg("src"), py::arg("dst"), py::arg("input"), py::arg("output") = py::none(),
            "Connects src's output (an index or name; None: the first) to dst's input (a slot index or port name). "
            "GraphError on a mismatch, an unknown port or a cycle.")
        .def(
            "disconnect",
            [](Graph& graph, uint32_t dst, py::object input) {
                requireNotBusyElsewhere(&graph);
                graph.disconnect(dst, inputArgument(graph, dst, input));
            },
            py::arg("dst"), py::arg("input"))
        .def(
            "input_source",
            [](const Graph& graph, uint32_t dst, py::object input) {
                uint32_t source = 0;
                const bool found = graph.inputSource(dst, inputArgument(graph, dst, input), &source);
                return optionalId(found, source);
            },
            py::arg("dst"), py::arg("input"), "The node feeding an input, or None.")
        .def(
            "input_output",
            [](const Graph& graph, uint32_t dst, py::object input) {
                uint64_t output = 0;
                const bool found = graph.inputSource(dst, inputArgument(graph, dst, input), nullptr, &output);
                return optionalId(found, output);
            },
            py::arg("dst"), py::arg("input"), "Which output of its source feeds an input (an index), or None.")
        .def(
            "output_specs", [](const Graph& graph, uint32_t id) { return graph.operatorOf(id).outputs(); },
            py::arg("id"), "The node's output ports, the primary first.")
        .def(
            "output_index",
            [](const Graph& graph, uint32_t id, const std::string& name) {
                return static_cast<uint64_t>(graph.outputIndex(id, name));
            },
            py::arg("id"), py::arg("name"))
        .def("set_param_inputs", refusedWhileBusy(&Graph::setParamInputs), py::arg("id"), py::arg("params"),
             "Exposes params as input slots after the operator's own (Field, Curve or Value ports).")
        .def(
            "param_inputs", [](const Graph& graph, uint32_t id) { return graph.paramInputs(id); }, py::arg("id"))
        .def("param_driven", &Graph::paramDriven, py::arg("id"), py::arg("param"),
             "Whether a Value input is plugged into the param.")
        .def("input_specs", &Graph::inputSpecs, py::arg("id"),
             "The operator's inputs followed by one port per exposed param.")
        .def("set_bypass", refusedWhileBusy(&Graph::setBypass), py::arg("id"), py::arg("bypass"))
        .def("bypassed", &Graph::bypassed, py::arg("id"))
        .def(
            "set_evaluation",
            [](Graph& graph, uint32_t id, const std::string& mode) {
                requireNotBusyElsewhere(&graph);
                const Evaluation evaluation = evaluationFromName(mode);
                graph.setEvaluationMode(id, evaluation);
            },
            py::arg("id"), py::arg("mode"), "When the node runs: 'always', 'viewportOnly' or 'renderOnly'.")
        .def(
            "evaluation",
            [](const Graph& graph, uint32_t id) { return std::string(evaluationName(graph.evaluationMode(id))); },
            py::arg("id"))
        .def("set_label", refusedWhileBusy(&Graph::setLabel), py::arg("id"), py::arg("label"))
        .def(
            "label", [](const Graph& graph, uint32_t id) { return graph.label(id); }, py::arg("id"))
        // What the last run left (its times, its cached results, its counts)
        // is what an evaluation on another thread writes meanwhile: refused
        // then, as its changes are.
        .def(
            "last_evaluation_times",
            [](const Graph& graph) {
                requireNotBusyElsewhere(&graph);
                return graph.lastEvaluationTimes();
            },
            "{node id: milliseconds} of the last run of each node.")
        .def(
            "output_type",
            [](const Graph& graph, uint32_t id, uint64_t output) {
                return graph.outputType(id, static_cast<std::size_t>(output));
            },
            py::arg("id"), py::arg("output") = 0)
        .def(
            "cached_channels",
            [](const Graph& graph, uint32_t id) -> py::object {
                requireNotBusyElsewhere(&graph);
                std::vector<std::string> names;
                if (!graph.hasNode(id) || !graph.cachedChannels(id, names)) return py::none();
                return py::cast(names);
            },
            py::arg("id"), "Strand channel names in a node's cached result, or None without one.")
        .def(
            "evaluate",
            [](Graph& graph, uint32_t id, const PyEvalContext* ctx) {
                requireNotBusyElsewhere(&graph);
                const HeldContext held(ctx, "Graph.evaluate");
                NodeValue value;
                {
                    BusyScope busy(&graph);
                    InterpreterUnlock release;
                    value = graph.evaluate(id, held.context());
                }
                return nodeValueToPython(value);
            },
            py::arg("id"), py::arg("ctx") = py::none(),
            "Evaluates a node; returns its value (StrandSet, GuideSet, ScalpMesh, FieldValue, Ramp... or None).")
        .def(
            "evaluate_output",
            [](Graph& graph, uint32_t id, py::object output, const PyEvalContext* ctx) {
                requireNotBusyElsewhere(&graph);
                const std::size_t index = outputArgument(graph, id, output);
                const HeldContext held(ctx, "Graph.evaluate_output");
                NodeValue value;
                {
                    BusyScope busy(&graph);
                    InterpreterUnlock release;
                    value = graph.evaluateOutput(id, index, held.context());
                }
                return nodeValueToPython(value);
            },
            py::arg("id"), py::arg("output"), py::arg("ctx") = py::none(),
            "Evaluates one output of a node (an index or name); the node runs once for all its outputs.")
        .def(
            "part_lines",
            [](Graph& graph, uint32_t id, const PyEvalContext* ctx) -> py::object {
                requireNotBusyElsewhere(&graph);
                const HeldContext held(ctx, "Graph.part_lines");
                auto lines = partLinesOf(graph, id, held.context());
                if (!lines) return py::none();
                return nodeValueToPython(NodeValue(lines));
            },
            py::arg("id"), py::arg("ctx") = py::none(),
            "The parts a Part node opens (PartLines, None without any): with partsFrom auto the ones found in the "
            "strands it takes, else the groom's painted ones. For drawing a selected Part's parts.")
        .def(
            "evaluate_strands",
            [](Graph& graph, uint32_t id, const PyEvalContext* ctx) {
                requireNotBusyElsewhere(&graph);
                const HeldContext held(ctx, "Graph.evaluate_strands");
                std::shared_ptr<const StrandSet> strands;
                {
                    BusyScope busy(&graph);
                    InterpreterUnlock release;
                    strands = graph.evaluateStrands(id, held.context());
                }
                return strandsToPython(strands);
            },
            py::arg("id"), py::arg("ctx") = py::none(), "Evaluates a node as strands (a copy-on-write copy), or None.")
        .def("clear_cache", refusedWhileBusy(&Graph::clearCache))
        .def(
            "adopt_cache",
            [](Graph& graph, Graph& previous) {
                requireNotBusyElsewhere(&graph);
                requireNotBusyElsewhere(&previous);  // its cache is taken
                graph.adoptCache(previous);
            },
            py::arg("previous"), "Takes another graph's cached results for the next evaluation.")
        .def("set_cache_intermediates", refusedWhileBusy(&Graph::setCacheIntermediates), py::arg("enabled"))
        .def_property("cache_limit", &Graph::cacheLimit, refusedWhileBusy(&Graph::setCacheLimit),
                      "Bytes the cached results may hold (0: no limit); past it results go after each evaluation.")
        .def_property_readonly("cached_bytes", refusedWhileBusy(&Graph::cachedBytes),
                               "Bytes the cached strands hold (each array once).")
        .def_property_readonly("cache_evictions", refusedWhileBusy(&Graph::cacheEvictions),
                               "Results the cache limit let go so far.")
        .def_property_readonly("evaluation_count", refusedWhileBusy(&Graph::evaluationCount),
                               "Operator evaluations so far (cache effectiveness).")
        .def("__len__", [](const Graph& graph) { return graph.nodeIds().size(); })
        .def("__repr__",
             [](const Graph& graph) { return "<Graph nodes=" + std::to_string(graph.nodeIds().size()) + ">"; });
}

}  // namespace quorvane::py_bind

/*
 * Adds the methods that evaluate a session, and those that report on it, to its Python class. An
 * evaluating method checks its numbers, marks the session busy, releases the interpreter lock
 * while the engine runs and builds Python objects after the lock is back. The reporting methods
 * keep the lock and first check that the session may be read, as another thread's evaluation may
 * be running. Strands and the hierarchy reach Python as objects apart from the session's own.
 */
#include "core/busy_guard.h"
#include "strands/strand_set_binding.h"
#include "core/converters.h"
#include "core/finite_numbers.h"
#include "core/interpreter_unlock.h"
#include "python_callback.h"
#include "session_unit.h"
#include "session_busy.h"
#include "core/value_casters.h"

#include <quorvane/session/groom_stats.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/session/hair_look.h>
#include <quorvane/foundation/strand_set.h>

#include <pybind11/stl.h>

#include <memory>
#include <string>
#include <utility>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

std::unique_ptr<PyView> viewOf(GroomSession& self, const ViewRequest& request) {
    // The record exists before the run starts, and the run fills just its ViewResult part;
    // whatever PyView adds keeps its initial state.
    auto record = std::make_unique<PyView>();
    raisingPast([&] {
        // The order of these two matters. Locals are destroyed in reverse, so the interpreter lock
        // is taken back first and the busy mark is cleared under it. Swapped, the mark would
        // change while other Python threads run. An exception unwinds the same way, so raisingPast
        // meets it with the lock held.
        SessionBusy busy(self, "GroomSession.view");
        InterpreterUnlock released;
        static_cast<ViewResult&>(*record) = self.view(request);
    });
    return record;
}

// The caller must hold the interpreter lock. No strands become None; otherwise Python gets what
// strandsForPython makes of them, not the session's const set.
py::object strandsObject(std::shared_ptr<const StrandSet> strands) {
    if (!strands) return py::none();
    return py::cast(strandsForPython(*strands));
}

template <typename T>
py::list pairList(const std::vector<std::pair<std::string, T>>& entries) {
    // A list of tuples keeps the engine's order and any repeated name, which a dict would lose.
    py::list list;
    for (const auto& entry : entries) list.append(py::make_tuple(entry.first, entry.second));
    return list;
}

}  // namespace

void addSessionEvaluation(GroomSessionClass& cls) {
    cls.def(
           "view",
           [](GroomSession& self, float density, double time, double pointBudget, const std::string& viewNode,
              float sculptDensity, bool buildCards, bool wantCards, float cardDensity) {
               // The point budget keeps the session's rule: anything not
               // positive and finite is no budget.
               requireFinite("view", "density", density);
               requireFinite("view", "time", time);
               requireFinite("view", "sculpt_density", sculptDensity);
               requireFinite("view", "card_density", cardDensity);
               // Filled after the checks, so a refused number raises without marking the session
               // busy.
               ViewRequest request;
               request.density = density;
               request.sculptDensity = sculptDensity;
               request.pointBudget = pointBudget;
               request.viewNode = viewNode;
               request.time = time;
               request.buildCards = buildCards;
               request.wantCards = wantCards;
               request.cardDensity = cardDensity;
               return viewOf(self, request);
           },
           py::arg("density") = 1.0f, py::arg("time") = 0.0, py::arg("point_budget") = 0.0,
           py::arg("view_node") = std::string(), py::arg("sculpt_density") = 1.0f, py::arg("build_cards") = false,
           py::arg("want_cards") = false, py::arg("card_density") = 1.0f,
           "Evaluates and returns a ViewResult. Never raises for the graph: failures are in errors.")
        .def(
            "evaluate",
            [](GroomSession& self, float density, double seconds, bool buildCards) {
                requireFinite("evaluate", "density", density);
                requireFinite("evaluate", "seconds", seconds);
                // The shared pointer leaves the lambda before the busy mark ends, and it keeps the
                // result alive even if another call starts on the session afterwards.
                std::shared_ptr<const StrandSet> strands = raisingPast([&] {
                    SessionBusy busy(self, "GroomSession.evaluate");
                    InterpreterUnlock released;
                    return self.evaluate(density, seconds, buildCards);
                });
                // Makes Python objects, so it stands outside the block that runs without the lock.
                return strandsObject(std::move(strands));
            },
            py::arg("density") = 1.0f, py::arg("seconds") = 0.0, py::arg("build_cards") = false,
            "The strands at a density and time (a copy-on-write copy). Raises GraphError when the graph fails.")
        .def(
            "evaluate_node",
            [](GroomSession& self, const std::string& name, float density, double seconds) {
                requireFinite("evaluate_node", "density", density);
                requireFinite("evaluate_node", "seconds", seconds);
                // Declared outside the block so that it outlives the busy mark and the unlock, and
                // is converted once both have ended.
                NodeValue value;
                {
                    SessionBusy busy(self, "GroomSession.evaluate_node");
                    InterpreterUnlock released;
                    // The name can be read without the lock because it is a C++ string that
                    // pybind11 converted from the Python one.
                    value = self.evaluateNode(name, density, seconds);
                }
                return nodeValueToPython(value);
            },
            py::arg("name"), py::arg("density") = 1.0f, py::arg("seconds") = 0.0,
            "One node by name ('' the output) with the last view's inputs, in a scratch copy of the graph.")
        .def(
            "hierarchy",
            [](GroomSession& self) -> py::object {
                // Same pattern as evaluate_node: the pointer is fetched unlocked, while the test
                // and the copy run with the lock back.
                std::shared_ptr<const GuideHierarchy> active;
                {
                    SessionBusy busy(self, "GroomSession.hierarchy");
                    InterpreterUnlock released;
                    active = self.hierarchy();
                }
                if (!active) return py::none();
                // The copy belongs to the caller. Edits to it reach the session once it is passed
                // to set_hierarchy.
                return py::cast(std::make_shared<GuideHierarchy>(*active));
            },
            "A copy of the hierarchy on the current scalp with poses and correctives applied, or None.")
        .def(
            "stats",
            [](const GroomSession& self) {
                // A method without a busy mark still needs this check, because an evaluation
                // releases the interpreter lock and lets other threads get here while it writes.
                requireReadable(&self);
                return jsonToPython(self.stats().toJson());
            },
            "What the last view did, as quorvaneGraphStats reports it (dict).")
        .def(
            "scalp_history_frames",
            [](const GroomSession& self, const std::string& viewNode) {
                requireReadable(&self);
                return self.scalpHistoryFrames(viewNode);
            },
            py::arg("view_node") = std::string(),
            "Earlier scalp frames the graph reads (Jiggle): hand them over with a host's scalp history.")
        .def_property_readonly("has_cards_node",
                               [](const GroomSession& self) {
                                   requireReadable(&self);
                                   return self.hasCardsNode();
                               })
        .def("hair_look",
             [](const GroomSession& self) {
                 requireReadable(&self);
                 // Copied once, so the entries below come from one look. The dict is new at each
                 // call and not linked to the session.
                 const HairLook look = self.hairLook();
                 py::dict result;
                 result["specular"] = look.specular;
                 result["roughness"] = look.roughness;
                 result["tilt"] = look.tilt;
                 result["node"] = look.node;
                 return result;
             })
        .def(
            "node_times",
            [](const GroomSession& self) {
                requireReadable(&self);
                return pairList(self.nodeTimes());
            },
            "[(node name, milliseconds)] of the last run of each node.")
        .def(
            "node_notes",
            [](const GroomSession& self) {
                requireReadable(&self);
                return pairList(self.nodeNotes());
            },
            "[(node name, note)] from the last evaluation.");
}

}  // namespace quorvane::py_bind

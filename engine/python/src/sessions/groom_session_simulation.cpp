#include "core/busy_guard.h"
#include "core/collector_links.h"
#include "kept_feed.h"
#include "core/interpreter_unlock.h"
#include "python_callback.h"
#include "session_busy.h"
#include "session_unit.h"

#include <quorvane/guides/guide.h>
#include <quorvane/foundation/hex_key.h>
#include <quorvane/motion/sim_settings.h>
#include <quorvane/session/simulation_status.h>

#include <pybind11/stl.h>

#include <functional>
#include <memory>
#include <string>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

// The feed the session keeps: a callable object rather than a closure, so
// that the collector can be shown the Python callable inside it.
struct FeedCall {
    SharedCallable callable;

    bool operator()(double seconds) const {
        InterpreterLockForCallable lock;
        return callCallback(callable, py::make_tuple(seconds));
    }
};

std::function<bool(double)> feedOf(py::object feed) {
    if (feed.is_none()) return {};
    return FeedCall{shareCallable(std::move(feed))};
}

std::function<bool(int32_t, int32_t)> progressOf(py::object progress, const GroomSession& session) {
    // Without a progress callable the run still stops once the feed raised
    // a KeyboardInterrupt or SystemExit, and once the interpreter ends (a
    // daemon thread's run, which the process's exit waits for).
    if (progress.is_none())
        return [](int32_t, int32_t) { return !RaisedPastCall::stopping() && !interpreterEnding(); };
    SharedCallable callable = shareCallable(std::move(progress));
    return [callable, &session](int32_t done, int32_t count) {
        InterpreterLockForCallable lock;
        // It runs between two frames: it may read and change the session,
        // not evaluate it. The run goes on over the session it leaves.
        const ProgressCallableScope reporting(session);
        return callCallback(callable, py::make_tuple(done, count));
    };
}

py::dict simulateTo(GroomSession& self, int32_t frame, py::object progress) {
    const std::function<bool(int32_t, int32_t)> callback = progressOf(std::move(progress), self);
    SimulateResult result;
    // A KeyboardInterrupt or SystemExit in the feed or progress callable
    // stops the run and is raised again here.
    RaisedPastCall raisedPast;
    {
        SessionBusy busy(self, "GroomSession.simulate_to");
        InterpreterUnlock released;
        result = self.simulateTo(frame, callback);
    }
    raisedPast.raiseIfAny();
    py::dict answer;
    answer["frames"] = result.frames;
    answer["cancelled"] = result.cancelled;
    answer["milliseconds"] = result.milliseconds;
    answer["errors"] = result.errors;
    return answer;
}

py::dict statusDict(const SimulationStatus& status) {
    py::dict entry;
    entry["node"] = status.node;
    entry["start_frame"] = status.startFrame;
    py::list ranges;
    for (const auto& range : status.ranges) ranges.append(py::make_tuple(range.first, range.second));
    entry["ranges"] = ranges;
    entry["frames"] = status.frames;
    entry["live"] = status.live;
    entry["baked"] = status.baked;
    entry["bake_stale"] = status.bakeStale;
    entry["baked_first"] = status.bakedFirst;
    entry["baked_last"] = status.bakedLast;
    entry["baked_file"] = status.bakedFile;
    entry["step_ms"] = status.stepMilliseconds;
    entry["bytes"] = status.bytes;
    entry["stamp"] = hexKey(status.stamp);
    return entry;
}

}  // namespace

void addSessionSimulation(GroomSessionClass& cls) {
    cls.def_property(
           "frames_per_second",
           [](const GroomSession& self) {
               requireSessionReadable(self);
               return self.framesPerSecond();
           },
           [](GroomSession& self, double rate) {
               requireSessionChangeable(self);
               self.setFramesPerSecond(rate);
           },
           "The rate Simulate nodes step at: frame f is at frame_to_seconds(f, fps) (24 by default; an NTSC rate made "
           "exact).")
        .def(
            "set_simulation_feed",
            [](GroomSession& self, py::object feed) {
                // Not from the feed: the run calls the one it holds.
                requireSessionChangeable(self);
                self.simulationFeed = feedOf(std::move(feed));
            },
            py::arg("feed").none(true),
            "feed(seconds) sets the moving inputs (scalp points, guide poses, colliders) at another time through the "
            "set_* methods, as before a view: Simulate nodes step over frames with it. It returns False when it "
            "cannot give that time now (having set nothing). None: frames on the way are stepped toward the inputs "
            "as they are.")
        .def(
            "simulate_nodes",
            [](const GroomSession& self) {
                requireSessionReadable(self);
                return self.simulateNodes();
            },
            "The Simulate nodes making the output, upstream first.")
        .def("simulate_to", &simulateTo, py::arg("frame"), py::arg("progress").none(true) = py::none(),
             "Simulate Range: every Simulate node stepped on to `frame` from its last frame (the feed giving the "
             "frames on the way). progress(done, count) returning False stops. {frames, cancelled, milliseconds, "
             "errors}.")
        .def(
            "invalidate_simulation",
            [](GroomSession& self, const std::string& node) {
                requireSessionChangeable(self);
                self.invalidateSimulation(node);
            },
            py::arg("node") = std::string(), "Drops a Simulate node's frames ('': every node's); a bake stays.")
        .def(
            "simulation_status",
            [](const GroomSession& self) {
                requireSessionReadable(self);
                py::list list;
                for (const SimulationStatus& status : self.simulationStatus()) list.append(statusDict(status));
                return list;
            },
            "Each Simulate node: start_frame, ranges [(first, last)] cached, frames, live, baked, bake_stale, "
            "baked_first, baked_last, baked_file, step_ms, bytes, stamp.")
        .def(
            "simulated_frame",
            [](const GroomSession& self, const std::string& node, int32_t frame) -> py::object {
                requireSessionReadable(self);
                std::shared_ptr<const GuideSet> guides = self.simulatedFrame(node, frame);
                if (!guides) return py::none();
                return py::cast(std::make_shared<GuideSet>(*guides));
            },
            py::arg("node"), py::arg("frame"),
            "A copy of a node's simulated guides at a frame, or None when not cached.")
        .def(
            "simulation_stamp",
            [](const GroomSession& self, const std::string& node) {
                requireSessionReadable(self);
                return hexKey(self.simulationStamp(node));
            },
            py::arg("node"), "The settings stamp a bake of the node records now (16 hex digits).")
        .def(
            "clear_baked_simulation",
            [](GroomSession& self, const std::string& node) {
                requireSessionChangeable(self);
                self.setBakedSimulation(node, nullptr);
            },
            py::arg("node"))
        .def_property_readonly(
            "evaluation_count",
            [](const GroomSession& self) {
                requireSessionReadable(self);
                return self.evaluationCount();
            },
            "Operator evaluations of the current graph since it was set.")
        .def_property_readonly(
            "rest_evaluations",
            [](const GroomSession& self) {
                requireSessionReadable(self);
                return self.restEvaluations();
            },
            "How many times the rest pose was evaluated (Instance nodes pinned or fitted to rest lengths).");
}

int visitKeptFeed(GroomSession& session, visitproc visit, void* arg) {
    const FeedCall* feed = session.simulationFeed.target<FeedCall>();
    if (!feed || !feed->callable || feed->callable.use_count() != 1) return 0;
    return visitHeldObject(*feed->callable, visit, arg);
}

void clearKeptFeed(GroomSession& session) {
    // Moved out first: the release may run Python, which then finds no feed.
    std::function<bool(double)> dropped = std::move(session.simulationFeed);
    session.simulationFeed = {};
}

void bindSimulatePresets(py::module_& module) {
    module.attr("Groom") = module.attr("GroomSession");
    module.def(
        "simulate_presets",
        [] {
            py::list list;
            for (const SimPreset& preset : simulatePresets()) {
                py::dict entry;
                entry["name"] = preset.name;
                entry["title"] = preset.title;
                entry["description"] = preset.description;
                list.append(entry);
            }
            return list;
        },
        "The Simulate node's presets: [{name, title, description}] (default, fur).");
    module.def(
        "simulate_preset_params", [](const std::string& name) { return simulatePreset(name); }, py::arg("name"),
        "The params a Simulate preset sets, as a node's params JSON (text); ValueError for another name.");
}

}  // namespace quorvane::py_bind

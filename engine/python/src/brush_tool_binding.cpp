/*
 * Lets Python drive the brush with mouse events, one at a time or as a whole stroke. The methods
 * that carry a stroke mark the host's session busy and then release the interpreter lock, so other
 * Python threads can run meanwhile. Picking and hovering only check that the session is not busy
 * elsewhere and keep the lock. The tool object carries the stroke from press to release, so one
 * gesture has to stay on one tool.
 */
#include "busy_guard.h"
#include "converters.h"
#include "tools_unit.h"

#include <quorvane/brush_tool.h>
#include <quorvane/groom_session.h>
#include <quorvane/session_stroke_host.h>
#include <quorvane/tool_view.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

// Packs the two modifier keys into the tool's bit flags; with neither held the result is 0.
int flagsOf(bool ctrl, bool shift) { return (ctrl ? BrushTool::kCtrl : 0) | (shift ? BrushTool::kShift : 0); }

constexpr const char* kToolDoc =
    "The interactive brush, Place, Draw, Part and Flow tools driven by mouse events in a ToolView's pixels: press, "
    "drag, release (or stroke() for a whole one). Ctrl: the opposite action (the brushes that work both ways, "
    "painting, Part, Flow); Shift while painting: a drag smooths (a guide brush's Shift selects guides: the host's, "
    "shiftSelects). One edit per stroke.";

}  // namespace

// Takes any iterable of pairs, a generator included, and copies it into plain floats that can be
// used without the interpreter lock. An empty iterable gives an empty vector.
std::vector<std::pair<float, float>> readScreenPoints(py::handle points) {
    std::vector<std::pair<float, float>> out;
    for (py::handle item : py::iter(points)) {
        // A longer item is refused, not cut short: (1, 2, 3) raises ValueError.
        if (py::len(item) != 2) throw py::value_error("screen points are (x, y) pairs");
        // The borrow does not check the type. An item with a length but no indexing, such as a set
        // of two, fails with a Python error at `pair[0]`.
        const py::sequence pair = py::reinterpret_borrow<py::sequence>(item);
        out.emplace_back(pair[0].cast<float>(), pair[1].cast<float>());
    }
    return out;
}

void bindBrushTool(py::module_& module) {
    py::class_<BrushTool>(module, "BrushTool", kToolDoc)
        .def(py::init([](py::kwargs keywords) {
            auto tool = std::make_unique<BrushTool>();
            applyStrokeKeywords(tool->settings, keywords);
            return tool;
        }))
        .def_property(
            "settings", [](BrushTool& self) -> BrushToolSettings& { return self.settings; },
            [](BrushTool& self, const BrushToolSettings& settings) { self.settings = settings; },
            py::return_value_policy::reference_internal)
        .def(
            "press",
            [](BrushTool& self, SessionStrokeHost& host, const ToolView& view, float x, float y, float pressure,
               bool ctrl, bool shift) {
                // The order of these two matters: the busy mark is set while the interpreter lock
                // is held, and since locals are destroyed in reverse, the lock is taken back
                // before the mark is cleared. drag, release and stroke do the same.
                BusyScope busy(&host.session());
                py::gil_scoped_release released;
                self.press(host, view, x, y, pressure, flagsOf(ctrl, shift));
            },
            py::arg("host").none(false), py::arg("view").none(false), py::arg("x"), py::arg("y"),
            py::arg("pressure") = 1.0f, py::arg("ctrl") = false, py::arg("shift") = false)
        .def(
            "drag",
            [](BrushTool& self, SessionStrokeHost& host, const ToolView& view, float x, float y, float pressure) {
                BusyScope busy(&host.session());
                py::gil_scoped_release released;
                self.drag(host, view, x, y, pressure);
            },
            py::arg("host").none(false), py::arg("view").none(false), py::arg("x"), py::arg("y"),
            py::arg("pressure") = 1.0f)
        .def(
            "release",
            [](BrushTool& self, SessionStrokeHost& host, const ToolView& view) {
                // Lives outside the block so that the outcome survives it; the busy mark and the
                // unlock have both ended before the text is made.
                bool finished = false;
                {
                    BusyScope busy(&host.session());
                    py::gil_scoped_release released;
                    finished = self.release(host, view);
                }
                return std::string(finished ? "stroke" : "none");
            },
            py::arg("host").none(false), py::arg("view").none(false), "'stroke' or 'none'.")
        .def(
            "stroke",
            [](BrushTool& self, SessionStrokeHost& host, const ToolView& view, py::object points, float pressure,
               bool ctrl, bool shift) {
                // Reading the points runs Python code, so it has to come before the unlock. A
                // malformed point also raises here, before the session is marked busy or the
                // stroke begun.
                const auto pairs = readScreenPoints(points);
                BusyScope busy(&host.session());
                py::gil_scoped_release released;
                return self.stroke(host, view, pairs, pressure, flagsOf(ctrl, shift), {});
            },
            py::arg("host").none(false), py::arg("view").none(false), py::arg("points"), py::arg("pressure") = 1.0f,
            py::arg("ctrl") = false, py::arg("shift") = false,
            "A whole stroke from (x, y) pixels; True when it changed something.")
        .def(
            "pick_level",
            [](BrushTool& self, SessionStrokeHost& host, const ToolView& view, float x, float y) {
                // A check instead of a BusyScope: this binding keeps the interpreter lock for the
                // whole call.
                requireNotBusyElsewhere(&host.session());
                return self.pickLevel(host, view, x, y);
            },
            py::arg("host").none(false), py::arg("view").none(false), py::arg("x"), py::arg("y"),
            "The level of the guide under (x, y) becomes the brush's (and its group); -2 when none is there.")
        .def(
            "affected_lines",
            [](BrushTool& self, SessionStrokeHost& host, const ToolView& view, float x, float y) {
                // The lock is kept here as well, because the result is built as Python lists while
                // the lines are walked.
                requireNotBusyElsewhere(&host.session());
                py::list lines;
                for (const auto& line : self.affectedLines(host, view, x, y)) lines.append(pointsToList(line));
                return lines;
            },
            py::arg("host").none(false), py::arg("view").none(false), py::arg("x"), py::arg("y"),
            "What hovering at (x, y) lights up: the guides the brush would touch, as drawn.")
        .def_property_readonly("stroking", &BrushTool::stroking)
        .def_property_readonly("changed", &BrushTool::changed)
        .def_property_readonly("drawn_path", [](const BrushTool& self) { return pointsToList(self.drawnPath()); })
        .def_property_readonly("mode_name", &BrushTool::modeName);
}

}  // namespace quorvane::py_bind

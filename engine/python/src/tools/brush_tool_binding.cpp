#include "core/busy_guard.h"
#include "core/collector_links.h"
#include "core/converters.h"
#include "core/finite_numbers.h"
#include "core/held_init.h"
#include "core/interpreter_unlock.h"
#include "open_strokes.h"
#include "sessions/session_busy.h"
#include "tools_unit.h"

#include <quorvane/tools/brush_tool.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/tools/session_stroke_host.h>
#include <quorvane/tools/tool_view.h>
#include <quorvane/foundation/built_once.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

// The Python tool: the engine tool and the host its open stroke began on
// (null without one), kept alive until the stroke ends there; that host's
// session counts the stroke as open meanwhile.
struct PyBrushTool : BrushTool {
    py::object strokeHost;
    const GroomSession* strokeSession = nullptr;

    PyBrushTool() = default;
    PyBrushTool(const PyBrushTool&) = delete;
    PyBrushTool& operator=(const PyBrushTool&) = delete;
    ~PyBrushTool() { noteStrokeClosed(strokeSession); }

    // The host of the open stroke; none when no stroke is open.
    void holdStrokeHost(py::object host) {
        const GroomSession* session = host ? &host.cast<SessionStrokeHost&>().session() : nullptr;
        noteStrokeOpened(session);
        noteStrokeClosed(strokeSession);
        strokeSession = session;
        strokeHost = std::move(host);
    }
};

// The open stroke's host, which the tool reads until the stroke ends.
int visitStrokeHost(PyBrushTool& tool, visitproc visit, void* arg) {
    return visitHeldObject(tool.strokeHost, visit, arg);
}

// Pressure 0 to 1 scales the brush; a value that is not finite is refused.
float checkedPressure(const char* method, float pressure) {
    requireFinite(method, "pressure", pressure);
    return pressure;
}

// The tool busy, and its settings, an object of their own to Python
// (tool.settings): the same address when they are the tool's first member.
struct ToolBusy {
    explicit ToolBusy(PyBrushTool& tool) : toolScope(&tool) {
        if (static_cast<const void*>(&tool.settings) != static_cast<const void*>(&tool))
            settingsScope.emplace(&tool.settings);
    }
    BusyScope toolScope;
    std::optional<BusyScope> settingsScope;
};

// Runs a tool call on host without the interpreter lock, the tool and the
// host's session busy meanwhile. A stroke the call began (`begins`: a press
// or a whole stroke; any call that finds none open) is on host, which the
// tool then holds until the stroke ends. The calls take the view by value:
// the caller's may change in another thread meanwhile.
template <typename Call>
auto onHost(PyBrushTool& tool, SessionStrokeHost& host, bool begins, const char* name, Call call) {
    ToolBusy toolBusy(tool);
    SessionBusy sessionBusy(host.session(), name);
    BusyScope hostBusy(&host, kStrokeHostNoun);
    // An open stroke continues or ends on its own host, which is then busy
    // too, and so is its session.
    std::unique_ptr<SessionBusy> strokeSessionBusy;
    std::optional<BusyScope> strokeHostBusy;
    CallHolds paints(name);
    holdTexturePaints(paints, host);
    if (tool.strokeHost) {
        SessionStrokeHost& open = tool.strokeHost.cast<SessionStrokeHost&>();
        if (&open.session() != &host.session()) strokeSessionBusy = std::make_unique<SessionBusy>(open.session(), name);
        if (&open != &host) strokeHostBusy.emplace(&open, kStrokeHostNoun);
        holdTexturePaints(paints, open);
    }
    // What the call's end holds or notes is had before the call: that end
    // runs as the call's error unwinds too, where nothing may allocate.
    const StrokeNoteRoom noteRoom(&host.session());
    struct KeepHost {
        PyBrushTool& tool;
        py::object began;  // the host, when a stroke the call began is on it
        ~KeepHost() {
            if (!tool.stroking())
                tool.holdStrokeHost(py::object());
            else if (began)
                tool.holdStrokeHost(std::move(began));
        }
    } keep{tool, begins || !tool.stroking() ? py::cast(&host, py::return_value_policy::reference) : py::object()};
    InterpreterUnlock released;
    return call();
}

int flagsOf(bool ctrl, bool shift) { return (ctrl ? BrushTool::kCtrl : 0) | (shift ? BrushTool::kShift : 0); }

constexpr const char* kToolDoc =
    "The interactive brush, Place, Draw, Part and Flow tools driven by mouse events in a ToolView's pixels: press, "
    "drag, release (or stroke() for a whole one). Ctrl: the opposite action (the brushes that work both ways, "
    "painting, Part, Flow); Shift while painting: a drag smooths (a guide brush's Shift selects guides: the host's, "
    "shiftSelects). One edit per stroke.";

// A pixel position: picking and the stroke's samples make it whole pixels.
void requireScreenPoint(const char* method, float x, float y) {
    requireFinite(method, "x", x);
    requireFinite(method, "y", y);
}

}  // namespace

std::vector<std::pair<float, float>> readScreenPoints(py::handle points, const char* method, const char* argument) {
    std::vector<std::pair<float, float>> out;
    for (py::handle item : py::iter(points)) {
        if (py::len(item) != 2) throw py::value_error("screen points are (x, y) pairs");
        const py::sequence pair = py::reinterpret_borrow<py::sequence>(item);
        const float x = pair[0].cast<float>(), y = pair[1].cast<float>();
        requireFinite(method, argument, x);
        requireFinite(method, argument, y);
        out.emplace_back(x, y);
    }
    return out;
}

void bindBrushTool(py::module_& module) {
    static BuiltOnce<const std::string> doc;
    const std::string& text =
        doc.get([] { return std::string(kToolDoc) + " Keywords (as StrokeSettings): " + strokeKeywordNames() + "."; });
    py::class_<PyBrushTool> cls(module, "BrushTool", text.c_str(), collectorLinks<PyBrushTool, &visitStrokeHost>());
    cls.def(initHeld([](py::kwargs keywords) {
        auto tool = std::make_unique<PyBrushTool>();
        applyStrokeKeywords(tool->settings, keywords);
        return tool;
    }));
    cls.def_property(
           "settings",
           [](PyBrushTool& self) -> BrushToolSettings& {
               requireNotBusyElsewhere(&self);
               return self.settings;
           },
           [](PyBrushTool& self, const BrushToolSettings& settings) {
               requireNotBusyElsewhere(&self);
               self.settings = settings;
           },
           py::return_value_policy::reference_internal)
        .def(
            "press",
            [](PyBrushTool& self, SessionStrokeHost& host, ToolView view, float x, float y, float pressure, bool ctrl,
               bool shift) {
                checkedPressure("press", pressure);
                requireScreenPoint("press", x, y);
                onHost(self, host, true, "BrushTool.press",
                       [&] { self.press(host, view, x, y, pressure, flagsOf(ctrl, shift)); });
            },
            py::arg("host").none(false), py::arg("view").none(false), py::arg("x"), py::arg("y"),
            py::arg("pressure") = 1.0f, py::arg("ctrl") = false, py::arg("shift") = false)
        .def(
            "drag",
            [](PyBrushTool& self, SessionStrokeHost& host, ToolView view, float x, float y, float pressure) {
                checkedPressure("drag", pressure);
                requireScreenPoint("drag", x, y);
                onHost(self, host, false, "BrushTool.drag", [&] { self.drag(host, view, x, y, pressure); });
            },
            py::arg("host").none(false), py::arg("view").none(false), py::arg("x"), py::arg("y"),
            py::arg("pressure") = 1.0f)
        .def(
            "release",
            [](PyBrushTool& self, SessionStrokeHost& host, ToolView view) {
                const bool finished =
                    onHost(self, host, false, "BrushTool.release", [&] { return self.release(host, view); });
                return std::string(finished ? "stroke" : "none");
            },
            py::arg("host").none(false), py::arg("view").none(false), "'stroke' or 'none'.")
        .def(
            "stroke",
            [](PyBrushTool& self, SessionStrokeHost& host, ToolView view, py::object points, float pressure, bool ctrl,
               bool shift) {
                checkedPressure("stroke", pressure);
                const auto pairs = readScreenPoints(points, "stroke", "points");
                return onHost(self, host, true, "BrushTool.stroke",
                              [&] { return self.stroke(host, view, pairs, pressure, flagsOf(ctrl, shift), {}); });
            },
            py::arg("host").none(false), py::arg("view").none(false), py::arg("points"), py::arg("pressure") = 1.0f,
            py::arg("ctrl") = false, py::arg("shift") = false,
            "A whole stroke from (x, y) pixels; True when it changed something.")
        .def(
            "pick_level",
            [](PyBrushTool& self, SessionStrokeHost& host, const ToolView& view, float x, float y) {
                requireScreenPoint("pick_level", x, y);
                ToolBusy busy(self);
                // The host brings the session's hierarchy up to date.
                requireSessionNotEvaluating(host.session());
                return self.pickLevel(host, view, x, y);
            },
            py::arg("host").none(false), py::arg("view").none(false), py::arg("x"), py::arg("y"),
            "The level of the guide under (x, y) becomes the brush's (and its group); -2 when none is there.")
        .def(
            "affected_lines",
            [](PyBrushTool& self, SessionStrokeHost& host, const ToolView& view, float x, float y) {
                requireScreenPoint("affected_lines", x, y);
                ToolBusy busy(self);
                // The host brings the session's hierarchy up to date.
                requireSessionNotEvaluating(host.session());
                py::list lines;
                for (const auto& line : self.affectedLines(host, view, x, y)) lines.append(pointsToList(line));
                return lines;
            },
            py::arg("host").none(false), py::arg("view").none(false), py::arg("x"), py::arg("y"),
            "What hovering at (x, y) lights up: the guides the brush would touch, as drawn.")
        .def_property_readonly("stroking", [](const PyBrushTool& self) { return self.stroking(); })
        .def_property_readonly("changed", [](const PyBrushTool& self) { return self.changed(); })
        .def_property_readonly("drawn_path",
                               [](const PyBrushTool& self) {
                                   requireNotBusyElsewhere(&self);
                                   return pointsToList(self.drawnPath());
                               })
        .def_property_readonly("mode_name", [](const PyBrushTool& self) {
            requireNotBusyElsewhere(&self);
            return self.modeName();
        });
}

}  // namespace quorvane::py_bind

#include "core/busy_guard.h"
#include "core/collector_links.h"
#include "core/held_init.h"
#include "sessions/session_busy.h"
#include "tools_unit.h"

#include <quorvane/session/groom_session.h>
#include <quorvane/tools/session_stroke_host.h>
#include <quorvane/paint/texture_paint.h>

#include <pybind11/stl.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

// Undo and redo set the session's data: not while a call evaluates it.
SessionStrokeHost& idle(SessionStrokeHost& host) {
    requireSessionChangeable(host.session());
    return host;
}

// A stroke reads the host's state and adds its edit and notes without the
// interpreter lock: no other thread sets or reads them meanwhile.
template <typename Host>
Host& notStroking(Host& host) {
    requireNotBusyElsewhere(&host, kStrokeHostNoun);
    return host;
}

// The host Python makes: its session's Python object held where the
// collector sees it. It comes first of the bases, so it ends after the
// engine host, which reads the session until its own end.
struct HeldSession {
    py::object sessionObject;
};

struct PyStrokeHost : HeldSession, SessionStrokeHost {
    PyStrokeHost(py::object held, GroomSession& session) : HeldSession{std::move(held)}, SessionStrokeHost(session) {}
};

int visitHeldSession(SessionStrokeHost& host, visitproc visit, void* arg) {
    const auto* made = dynamic_cast<const PyStrokeHost*>(&host);
    return made ? visitHeldObject(made->sessionObject, visit, arg) : 0;
}

}  // namespace

void holdTexturePaints(CallHolds& holds, const SessionStrokeHost& host) {
    for (const auto& entry : host.texturePaints()) holds.add(entry.second, kTexturePaintNoun, true);
}

void bindStrokeHost(py::module_& module) {
    py::class_<SessionStrokeHost> cls(
        module, "StrokeHost",
        "Strokes on a GroomSession: inputs read from it, live previews through its preview "
        "setters, each stroke's edit applied to it and kept for undo() and redo().",
        collectorLinks<SessionStrokeHost, &visitHeldSession>());
    // The session stays alive while the host lives.
    cls.def(initHeld([](py::object session) -> std::unique_ptr<SessionStrokeHost> {
                // Another object is an argument of the wrong type, a TypeError
                // as a typed argument's, not the cast error of a value.
                GroomSession* found = nullptr;
                try {
                    found = &session.cast<GroomSession&>();
                } catch (const py::cast_error&) {
                    throw py::type_error("StrokeHost(): session must be a GroomSession, not " +
                                         py::str(py::type::handle_of(session)).cast<std::string>());
                }
                GroomSession& engine = *found;
                return std::make_unique<PyStrokeHost>(std::move(session), engine);
            }),
            py::arg("session").none(false));
    cls.def(
           "set_selection",
           [](SessionStrokeHost& self, std::vector<uint64_t> guides, float softRadius) {
               notStroking(self).setSelection(std::move(guides), softRadius);
           },
           py::arg("guides"), py::arg("soft_radius") = 0.0f,
           "The selected guides selected_only strokes brush (soft selection within soft_radius).")
        .def(
            "set_hidden_groups",
            [](SessionStrokeHost& self, std::set<std::string> groups) {
                notStroking(self).setHiddenGroups(std::move(groups));
            },
            py::arg("groups"))
        .def(
            "set_guide_smoothing",
            [](SessionStrokeHost& self, int32_t smoothing) { notStroking(self).setGuideSmoothing(smoothing); },
            py::arg("smoothing"))
        .def(
            "set_shot_sculpt",
            [](SessionStrokeHost& self, bool on, double seconds, int32_t frame, std::string layer) {
                notStroking(self).setShotSculpt(on, seconds, frame, std::move(layer));
            },
            py::arg("on"), py::arg("seconds") = 0.0, py::arg("frame") = 0, py::arg("layer") = std::string(),
            "Strokes reshape the groom as shown and record a corrective at this time.")
        .def(
            "set_corrective_weights",
            [](SessionStrokeHost& self, std::map<int32_t, float> weights) {
                notStroking(self).setCorrectiveWeights(std::move(weights));
            },
            py::arg("weights"))
        .def(
            "set_texture_paint",
            [](SessionStrokeHost& self, const std::string& name, std::shared_ptr<TexturePaint> paint) {
                notStroking(self).setTexturePaint(name, std::move(paint));
            },
            py::arg("name"), py::arg("paint").none(true),
            "The paint of texture map `name` (strokes on that map paint it; None forgets it).")
        .def(
            "undo", [](SessionStrokeHost& self) { return notStroking(idle(self)).undo(); },
            "Takes back the last stroke; False when there is none.")
        .def("redo", [](SessionStrokeHost& self) { return notStroking(idle(self)).redo(); })
        .def_property_readonly(
            "edits", [](const SessionStrokeHost& self) { return notStroking(self).edits(); },
            "The strokes done (StrokeEdit), oldest first.")
        .def_property_readonly("warnings", [](const SessionStrokeHost& self) { return notStroking(self).warnings(); })
        .def("clear_warnings", [](SessionStrokeHost& self) { notStroking(self).clearWarnings(); });
}

}  // namespace quorvane::py_bind

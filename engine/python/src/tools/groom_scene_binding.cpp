/*
 * Lets Python open a groom from a path or a GroomFile and ask for its scalp or strands at a time.
 * Making a scene notes its file with the session's busy mark, and deleting it takes that note back
 * first. Calls that work on the scene check their numbers, mark the session busy and drop the
 * interpreter lock, and Python objects are built only once the lock is back. The session's feed
 * may hold Python objects, so the garbage collector is shown them through the scene.
 */
#include "alembic_unit.h"
#include "core/held_init.h"
#include "strands/strand_set_binding.h"
#include "core/busy_guard.h"
#include "core/collector_links.h"
#include "core/finite_numbers.h"
#include "core/interpreter_unlock.h"
#include "sessions/kept_feed.h"
#include "sessions/session_busy.h"

#include <quorvane/groom/groom_file.h>
#include <quorvane/groom/groom_scene.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

// Keeps the vector's order and repeated names, which a dict would merge.
template <typename T>
py::list pairList(const std::vector<std::pair<std::string, T>>& entries) {
    py::list list;
    for (const auto& entry : entries) list.append(py::make_tuple(entry.first, entry.second));
    return list;
}

// The scene reads its public file (the scalp, the other scalps, the rate)
// while it works without the lock, and so does its session's feed in any
// call on the session (scene.session.simulate_to): the session's busy mark
// takes the file and its data with it while the scene lives, so that their
// setters are refused meanwhile and the meshes and guide sets the file
// shares with its callers are held.

// Forgets the scene's file before the scene goes.
struct SceneDeleter {
    // The note is taken back while the session still exists, since the delete may end it. A null
    // scene, or one without a session, has nothing to take back.
    void operator()(GroomScene* scene) const {
        if (scene && scene->session) SessionBusy::forgetSceneFile(*scene->session);
        delete scene;
    }
};
using SceneHolder = std::unique_ptr<GroomScene, SceneDeleter>;

// Expects a scene that has its session. The holder owns the scene before the file is noted, so if
// noting throws, SceneDeleter still frees it. The release() is needed because the two pointer
// types have different deleters.
SceneHolder noted(std::unique_ptr<GroomScene> made) {
    SceneHolder scene(made.release());
    SessionBusy::noteSceneFile(*scene->session, scene->file);
    return scene;
}

// The feed set through scene.session lives in the scene's session.
int visitSceneFeed(GroomScene& scene, visitproc visit, void* arg) {
    // A feed that refers back to the scene makes a cycle that reference counts alone can't free,
    // so the collector has to see it. Returning 0 lets its traversal go on.
    return scene.session ? visitKeptFeed(*scene.session, visit, arg) : 0;
}

// Breaks such a cycle by dropping the feed; the scene and its session stay.
void clearSceneFeed(GroomScene& scene) {
    if (scene.session) clearKeptFeed(*scene.session);
}

constexpr const char* kNodeNotesDoc =
    "[(node, note)] from the last evaluation: what nodes have to say that is not an error (a Jiggle without an "
    "animated scalp cache passes its strands through).";

}  // namespace

void bindGroomScene(py::module_& module) {
    py::class_<GroomScene, SceneHolder> cls(
        module, "GroomScene",
        "A groom file ready to evaluate at any time: its scalp and guide caches are opened once "
        "and the graph cache carries across frames.",
        collectorLinks<GroomScene, &visitSceneFeed, &clearSceneFeed>());
    cls.def(initHeld([](const std::string& path) { return noted(std::make_unique<GroomScene>(path)); }),
            py::arg("groom_path"), "Raises GroomFileError, AlembicError or GraphError.");
    cls.def(initHeld([](const GroomFile& file) {
                requireReadable(&file);
                // The scene works on its own copy of the file, so fields the caller later sets on
                // the original don't reach it. The copy reads the original, hence the readable
                // check first.
                return noted(std::make_unique<GroomScene>(GroomFile(file)));
            }),
            py::arg("file"));
    // Python gets the scene's own file, not a copy, and reference_internal keeps the scene alive
    // as long as that object is in use.
    cls.def_property_readonly(
           "file", [](GroomScene& self) -> GroomFile& { return self.file; },
           py::return_value_policy::reference_internal)
        .def_property_readonly("frames_per_second", [](const GroomScene& self) { return self.file.framesPerSecond; })
        .def(
            "scalp_at",
            [](GroomScene& self, double seconds) {
                requireFinite("scalp_at", "seconds", seconds);
                // Declared outside the block so that it outlives it: at the inner brace the lock
                // is taken back and the busy mark lifted, before anything is handed to Python.
                std::shared_ptr<const ScalpMesh> scalp;
                {
                    SessionBusy busy(*self.session, "GroomScene.scalp_at");
                    InterpreterUnlock released;
                    scalp = self.scalpAt(seconds);
                }
                // Only the const is cast away; Python shares the very mesh that scalpAt returned.
                return std::const_pointer_cast<ScalpMesh>(scalp);
            },
            py::arg("seconds"),
            "The scalp at a time (from the cache when there is one), joined with the groom's other scalps (what "
            "strands' roots index).")
        .def(
            "evaluate",
            [](GroomScene& self, double seconds, float density) -> py::object {
                requireFinite("evaluate", "seconds", seconds);
                requireFinite("evaluate", "density", density);
                std::shared_ptr<const StrandSet> strands;
                {
                    SessionBusy busy(*self.session, "GroomScene.evaluate");
                    InterpreterUnlock released;
                    strands = self.strandsAt(seconds, density);
                }
                // No strands is a valid answer and becomes None, tested before the dereference
                // below. The lambda names py::object as its return type so that both returns fit.
                if (!strands) return py::none();
                return py::cast(strandsForPython(*strands));
            },
            py::arg("seconds") = 0.0, py::arg("density") = 1.0f, "Strands at a time in seconds.")
        .def_property_readonly(
            "session", [](GroomScene& self) -> GroomSession& { return *self.session; },
            py::return_value_policy::reference_internal,
            "The session the groom evaluates in (simulate_to, simulation_status...).")
        .def(
            "set_time",
            [](GroomScene& self, double seconds) {
                requireFinite("set_time", "seconds", seconds);
                // No inner block is needed as there is no result to convert: `released` is
                // destroyed before `busy`, so the lock is back when the mark goes.
                SessionBusy busy(*self.session, "GroomScene.set_time");
                InterpreterUnlock released;
                self.setTime(seconds);
            },
            py::arg("seconds"), "The time's inputs (cached scalp, guide poses) into the session without evaluating.")
        .def("node_times",
             [](const GroomScene& self) {
                 // The interpreter lock is kept throughout, because pairList builds Python
                 // objects; the session only has to be readable and isn't marked busy.
                 requireSessionReadable(*self.session);
                 return pairList(self.session->nodeTimes());
             })
        .def(
            "node_notes",
            [](const GroomScene& self) {
                requireSessionReadable(*self.session);
                return pairList(self.session->nodeNotes());
            },
            kNodeNotesDoc);
}

}  // namespace quorvane::py_bind

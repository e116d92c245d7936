/*
 * Creates the session's Python class and adds the ways to construct a session, hand it inputs and
 * read its settings. Setters pass a gate before they touch the session: movable for the scalp,
 * meshes, guides and controls, changeable for the others, while plain reads pass readable. Inputs
 * whose conversion may run Python code are converted between two passes of the gate, because
 * another thread's call can start in that time. The class must be made by bindGroomSessionClass
 * before addSessionInputs fills it.
 */
#include "core/busy_guard.h"
#include "core/collector_links.h"
#include "core/held_init.h"
#include "kept_feed.h"
#include "session_busy.h"
#include "core/converters.h"
#include "core/finite_numbers.h"
#include "core/unlocked_waits.h"
#include "tools/open_strokes.h"
#include "strands/scalp_mesh_binding.h"
#include "session_unit.h"
#include "core/value_casters.h"

#include <quorvane/groom/groom_file.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/guides/guide.h>
#include <quorvane/foundation/paths.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/session/scale_source.h>
#include <quorvane/session/sculpt.h>

#include <pybind11/functional.h>
#include <pybind11/stl.h>

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

constexpr const char* kClassDoc =
    "A groom kept evaluated: hand it inputs through set_* (each does nothing for the same input), then view() or "
    "evaluate(). The graph cache, rooted guides, bound parts and flow, the rest pose and the cards carry over, so only "
    "what changed re-evaluates. Groom is the same class.";

// Never from another thread while the session evaluates without the lock;
// from its feed (the evaluating thread) a read and a moving input pass,
// other changes are refused (session_busy.h).
GroomSession& changeable(GroomSession& self) {
    // Raises when a change is refused, else hands the session back, so the check and the call fit
    // in one expression. In changeable(self).setX(f(y)) the gate runs before f, since C++17
    // evaluates the object before the arguments.
    requireSessionChangeable(self);
    return self;
}

GroomSession& movable(GroomSession& self) {
    // The milder gate, for inputs that a feed may move while it is being called by a run of this
    // session. Use it for such inputs alone; a setter that alters the graph or the stored data
    // belongs behind changeable.
    requireMovingInputsSettable(self);
    return self;
}

// A template so that constness is kept: a getter on a const session gets a const reference back,
// while the scalp getters pass a mutable one.
template <typename Session>
Session& readable(Session& self) {
    requireSessionReadable(self);
    return self;
}

// The feed may hand the session a guide set of its own: the rest of the
// run reads it, so it is held as the first one is.
void setGuides(GroomSession& self, std::shared_ptr<GuideSet> guides, bool poses) {
    // Both set_guides and set_guide_poses come through here, so the two follow the same rules for
    // gating and holding.
    movable(self);
    // Must come before the moves below, which leave the pointer empty. The argument may be null,
    // as both methods accept None.
    SessionBusy::holdHandedIn(self, guides, kGuideSetNoun);
    if (poses)
        self.setGuidePoses(std::move(guides));
    else
        self.setGuides(std::move(guides));
}

std::unique_ptr<GroomSession> sessionOfFile(const std::string& path) {
    // A bare name's images are the working folder's as the session opens.
    const GroomFile file = openGroomFile(path);
    // The data is copied, not moved, because file is const and is still read by the lines below.
    auto session = std::make_unique<GroomSession>(GroomData(file.data));
    // Installed before anyone can evaluate the session, so its first run already resolves relative
    // paths as the file does. A later set_search_paths replaces this resolver.
    session->setPathResolver(groomReadResolver(file));
    session->setInputNote(kHeldFolderNote, file.heldFolderNote);
    // A rate of 0 or less counts as not stored and leaves the session at its own default; 24 sets
    // 24.
    if (file.framesPerSecond > 0.0) session->setFramesPerSecond(file.framesPerSecond);
    // The constructors below hand their sessions out through the same call, so a new way to make a
    // session should end with it too.
    return SessionBusy::parkedBetweenCalls(std::move(session));
}

// The keys are the same for any node; guides or scalp are None when the node has none. The caller
// does the gating, as this evaluates.
py::dict sculptInputDict(GroomSession& self, const std::string& node) {
    SculptInput input = self.sculptInput(node);
    py::dict result;
    // Copied, as the scalp is below, so a script can edit what it gets without altering the
    // objects the engine holds.
    result["guides"] = input.guides ? py::cast(std::make_shared<GuideSet>(*input.guides)) : py::none();
    result["scalp"] = input.scalp ? py::cast(std::make_shared<ScalpMesh>(*input.scalp)) : py::none();
    result["strength"] = input.strength;
    return result;
}

void addConstructionAndTexts(GroomSessionClass& cls) {
    // This and the next definition are overloads of one constructor: GroomSession() takes this
    // one, GroomSession(data) the other.
    cls.def(initHeld([] { return SessionBusy::parkedBetweenCalls(std::make_unique<GroomSession>()); }),
            "The default graph and no inputs.");
    cls.def(initHeld([](const GroomData& data) {
                requireReadable(&data);  // another session's, which its evaluations set
                // The session gets its own copy of the data. The argument may be the live data of
                // another session, since the data property returns a reference, and the two
                // sessions must not share it.
                return SessionBusy::parkedBetweenCalls(std::make_unique<GroomSession>(GroomData(data)));
            }),
            py::arg("data"), "Raises GraphError for a bad graph, RuntimeError for bad hierarchy data.");
    cls.def_static("from_groom_file", &sessionOfFile, py::arg("path"),
                   "A session of a .groom file's data at the file's frame rate, relative paths resolving as the "
                   "file's (its folder, then its search paths). Its caches (scalp, guides, simulation bakes) are not "
                   "opened: GroomScene does that. Raises GroomFileError, GraphError.")
        .def(
            "set_graph_json",
            [](GroomSession& self, py::object graph) {
                // Refuses early, before the cost of writing out a large dict.
                changeable(self);
                // Checked again after: a dict is written out by Python code,
                // which lets another thread's call start meanwhile.
                std::string text = jsonTextFromPython(graph);
                // This is the check that protects the change: no Python code runs between it and
                // the setter. Without it, a call begun during the conversion would have its graph
                // replaced while it evaluates.
                changeable(self).setGraphJson(std::move(text));
            },
            py::arg("graph"), "The graph (str or dict). Raises GraphError, keeping the old graph.")
        .def(
            "set_hierarchy_json",
            [](GroomSession& self, const std::string& json) {
                // Calls that replace the stored hierarchy ask for two things, in this order: that
                // the session may be changed, and that no stroke is open on it. The other setters
                // here ask for the first alone.
                requireNoOpenStroke(changeable(self));
                self.setHierarchyJson(json);
            },
            py::arg("json"), "Guides as stored (GuideHierarchy.to_json()).")
        .def(
            "set_hierarchy",
            [](GroomSession& self, const GuideHierarchy* hierarchy) {
                requireNoOpenStroke(changeable(self));
                // The check precedes the copy below, which reads the whole hierarchy. None skips
                // it, as there is nothing to read.
                if (hierarchy != nullptr) requireHierarchyFree(hierarchy);
                // None hands over a null pointer. Otherwise the session gets a const copy, so
                // later edits to the Python object have no effect until it is set again.
                self.setHierarchy(hierarchy ? std::make_shared<const GuideHierarchy>(*hierarchy) : nullptr);
            },
            py::arg("hierarchy").none(true), "Guides as stored (a copy is taken; set it again after editing).")
        .def(
            "set_parts_json", [](GroomSession& self, const std::string& json) { changeable(self).setPartsJson(json); },
            py::arg("json"))
        .def(
            "set_flow_json", [](GroomSession& self, const std::string& json) { changeable(self).setFlowJson(json); },
            py::arg("json"))
        .def(
            "set_correctives_json",
            [](GroomSession& self, const std::string& json) { changeable(self).setCorrectivesJson(json); },
            py::arg("json"))
        .def(
            "set_sculpts_json",
            [](GroomSession& self, const std::string& json) { changeable(self).setSculptsJson(json); }, py::arg("json"),
            "The Sculpt nodes' edits ({node: {'guides': {id: [t, ax, ay, scale, ...]}}}; '' none).")
        .def_property(
            "sculpt_target", [](const GroomSession& self) { return readable(self).sculptTarget(); },
            [](GroomSession& self, const std::string& node) { changeable(self).setSculptTarget(node); },
            "The Sculpt node brushes shape ('' none): the view's hierarchy is its output meanwhile.")
        .def(
            "sculpt_input",
            [](GroomSession& self, const std::string& node) {
                // It evaluates the node's inputs in a copy of the graph.
                requireSessionNotEvaluating(self);
                // The gate above is stricter than readable, because a read made from inside a
                // running evaluation would here start another one.
                return sculptInputDict(self, node);
            },
            py::arg("node"), "What Sculpt node `node` is fed: {'guides', 'scalp', 'strength'}. Raises RuntimeError.")
        .def(
            "set_corrective_weights",
            [](GroomSession& self, std::map<int32_t, float> weights) {
                // One check is enough: pybind11 turned the dict into a C++ map before this body
                // began, so no Python code runs after the gate. The JSON setters that take a plain
                // string rely on the same thing.
                changeable(self).setCorrectiveWeights(std::move(weights));
            },
            py::arg("weights"), "{slot: weight}: layers with a slot take these instead of their envelope.")
        .def("clear_corrective_weights", [](GroomSession& self) { changeable(self).clearCorrectiveWeights(); })
        .def_property_readonly(
            "input_errors",
            [](const GroomSession& self) {
                requireSessionReadable(self);
                return self.inputErrors();
            },
            "Stored inputs that did not parse: '<label>: <why>'.")
        .def_property_readonly("graph_error", [](const GroomSession& self) {
            requireSessionReadable(self);
            return self.graphError();
        });
}

// Builds a mesh apart from any session, so a buffer that cannot be read raises before the
// session's scalp is touched. Reading may run Python code, which is why set_scalp_mesh gates again
// afterwards.
std::shared_ptr<ScalpMesh> scalpOfBuffers(py::handle points, py::handle triangles, py::handle uvs,
                                          py::object restPoints) {
    std::vector<ScalpMesh::Triangle> faces = readTriangles(triangles);
    std::vector<Vec3f> corners = readPoints(points);
    auto mesh = std::make_shared<ScalpMesh>(std::move(corners), std::move(faces));
    if (!uvs.is_none()) {
        std::vector<ScalpMesh::Uv> cornerUvs;
        // The pairs go by triangle corner, not by point: 2 triangles take 6 pairs even when they
        // share an edge. That lets one point carry different UVs on either side of a seam.
        for (const auto& pair : readFloatPairs(uvs)) cornerUvs.push_back(ScalpMesh::Uv{pair[0], pair[1]});
        mesh->setCornerUvs(std::move(cornerUvs));
    }
    // Left unset for None, so the mesh then has no rest pose from this call. The rest points are
    // read by the same reader as the points, in the same order.
    if (!restPoints.is_none()) mesh->setRestPoints(readPoints(restPoints));
    return mesh;
}

void addScalpMembers(GroomSessionClass& cls) {
    // None is allowed and reaches scalpForCall as a null pointer. The gate comes first, so a
    // refused call does no work on the mesh.
    cls.def(
           "set_scalp", [](GroomSession& self, const ScalpMesh* scalp) { movable(self).setScalp(scalpForCall(scalp)); },
           py::arg("scalp").none(true),
           "The scalp (world space; may carry a rest pose and color sets). The session keeps a copy.")
        .def(
            "set_scalp_fingerprint",
            [](GroomSession& self, uint64_t fingerprint) { changeable(self).setScalpFingerprint(fingerprint); },
            py::arg("fingerprint"),
            "The topology the groom was made on (ScalpMesh.topology_fingerprint(); 0: not known): while the scalp "
            "set has another, evaluations say so in their errors.")
        .def(
            "set_scalp_mesh",
            [](GroomSession& self, py::object points, py::object triangles, py::object uvs, py::object restPoints) {
                // The early check spares reading large buffers for a session that would refuse
                // them anyway.
                movable(self);
                // Complete before the second gate, so an error in any of the four buffers leaves
                // the present scalp in place.
                std::shared_ptr<ScalpMesh> scalp = scalpOfBuffers(points, triangles, uvs, restPoints);
                // Again: reading the buffers runs Python (a sequence's own
                // items), which may have let another thread's call start.
                movable(self).setScalp(std::move(scalp));
            },
            py::arg("points"), py::arg("triangles"), py::arg("uvs") = py::none(), py::arg("rest_points") = py::none(),
            "The scalp from buffers (numpy arrays, array.array, memoryviews or sequences): points (n, 3) float, "
            "triangles (m, 3) int, optional corner UVs (3m, 2) and rest points (n, 3).")
        .def(
            "update_scalp_points",
            [](GroomSession& self, py::object points, py::object restPoints) {
                // Two passes of the gate as in set_scalp_mesh, with the reading of both point
                // lists in between.
                movable(self);
                std::vector<Vec3f> moved = readPoints(points);
                // Without rest points the optional stays empty and the call below passes null,
                // which says to keep the rest pose; an empty list is a different thing and is
                // passed as such. The pointer leads into this local, which outlives the call. The
                // type is spelled out because both branches must agree on one.
                const std::optional<std::vector<Vec3f>> rest =
                    restPoints.is_none() ? std::nullopt : std::optional<std::vector<Vec3f>>(readPoints(restPoints));
                // Again: reading the points runs Python (a sequence's own
                // items), which may have let another thread's call start.
                movable(self).updateScalpPoints(std::move(moved), rest ? &*rest : nullptr);
            },
            py::arg("points"), py::arg("rest_points") = py::none(),
            "The scalp's points at another time, on the same topology (its UVs and colors kept, its closest-point "
            "tree refitted); rest_points replace the rest pose. Raises ValueError for another count.")
        .def_property_readonly(
            "scalp", [](GroomSession& self) { return std::const_pointer_cast<ScalpMesh>(readable(self).scalp()); },
            "The scalp as evaluated (with the vertex maps, refined by scalp_subdivision). Do not mutate it.")
        .def_property_readonly(
            "cage_scalp",
            [](GroomSession& self) { return std::const_pointer_cast<ScalpMesh>(readable(self).cageScalp()); },
            "The scalp with its vertex maps before it is refined (what vertex maps are painted on).")
        .def_property_readonly(
            "scalp_subdivision", [](const GroomSession& self) { return readable(self).scalpSubdivision(); },
            "Catmull-Clark levels the scalp is refined by (the Scalp node's subdivision, match render).")
        .def_property_readonly(
            "scalp_subdivisions", [](const GroomSession& self) { return readable(self).scalpSubdivisions(); },
            "Each scalp's own levels by name ('scalp' the groom's own): several scalps refine each at its own.")
        .def(
            "set_scalp_maps_json",
            [](GroomSession& self, py::object maps) {
                // The maps may come as a dict, so this follows the same steps as set_graph_json:
                // check, write out the text, check again.
                changeable(self);
                std::string text = jsonTextFromPython(maps);
                // The text is finished before this line, and moving it into the setter runs no
                // Python code.
                changeable(self).setScalpMapsJson(std::move(text));
            },
            py::arg("maps"), "Painted maps (str or dict; scalp_maps): vertex maps laid on the scalp, the map catalog.")
        .def_property_readonly(
            "scalp_maps_json", [](const GroomSession& self) { return readable(self).scalpMapsText(); },
            "The painted maps text as last set (empty when none was set).")
        .def_property_readonly("scalp_maps_error",
                               [](const GroomSession& self) { return readable(self).scalpMapsError(); });
}

void addSourceMembers(GroomSessionClass& cls) {
    cls.def(
           "set_guides",
           [](GroomSession& self, std::shared_ptr<GuideSet> guides) { setGuides(self, std::move(guides), false); },
           py::arg("guides").none(true))
        .def(
            "set_guide_poses",
            [](GroomSession& self, std::shared_ptr<GuideSet> poses) { setGuides(self, std::move(poses), true); },
            py::arg("poses").none(true))
        .def(
            "set_controls",
            [](GroomSession& self, std::map<std::string, float> controls) {
                // The whole dict is checked before anything is set. With {"a": 0.5, "b": nan} the
                // call raises, names b, and a is not applied either. It needs nothing from the
                // session, so it can stand before the gate.
                for (const auto& entry : controls) requireFinite("set_controls", entry.first.c_str(), entry.second);
                movable(self).setControls(std::move(controls));
            },
            py::arg("controls"))
        .def(
            "set_mesh",
            [](GroomSession& self, const std::string& name, const ScalpMesh* mesh) {
                // None arrives as a null pointer and removes the mesh of that name. Meshes move
                // during playback as the scalp does, hence the movable gate.
                movable(self).setMesh(name, scalpForCall(mesh));
            },
            py::arg("name"), py::arg("mesh").none(true),
            "A mesh for the ColliderMesh node of that name (None removes it).")
        .def(
            "set_search_paths",
            [](GroomSession& self, std::vector<std::string> directories) {
                // Stands before the branch, so clearing the resolver is gated just as setting one
                // is.
                changeable(self);
                // An empty list hands in an empty function, which takes any resolver away, the one
                // from_groom_file installed included. Otherwise the new resolver owns the list,
                // which is moved into it.
                if (directories.empty())
                    self.setPathResolver(GroomSession::PathFunction());
                else
                    self.setPathResolver(searchPathResolver(std::move(directories)));
            },
            py::arg("directories"), "Where relative file paths (maps, caches) resolve, in order.")
        .def(
            "set_card_maps", [](GroomSession& self, const std::string& text) { changeable(self).setCardMaps(text); },
            py::arg("card_maps"), "The last bake ('Atlas=<path>;Strands=<stamp>;...').")
        .def(
            "set_cache_intermediates",
            [](GroomSession& self, bool enabled) { changeable(self).setCacheIntermediates(enabled); },
            py::arg("enabled"), "Off for one-shot render evaluation.");
}

void addFollowAndScale(GroomSessionClass& cls) {
    // From here on getters go through readable and setters through changeable. These are settings
    // of the groom, not inputs that move with time, so a feed may read them during a run but not
    // set them.
    cls.def_property(
           "follow_scalp", [](const GroomSession& self) { return readable(self).followScalp(); },
           [](GroomSession& self, bool on) { changeable(self).setFollowScalp(on); },
           "Follow the scalp: evaluate on its rest pose, then carry each strand to the scalp by its root's rigid frame "
           "(no effect without a rest pose or at it). Off by default.")
        .def_property_readonly(
            "following", [](const GroomSession& self) { return readable(self).following(); },
            "The last view followed the scalp (follow_scalp on and the scalp away from its rest pose).")
        .def_property(
            "scale_with_scalp", [](const GroomSession& self) { return readable(self).scaleWithScalp(); },
            [](GroomSession& self, bool on) { changeable(self).setScaleWithScalp(on); },
            "Scale the groom with its scalp: evaluated groom_scale times its size, sqrt(scalp area / "
            "scale_reference), the area on the scalp's rest pose. On by default.")
        .def_property(
            "scale_source", [](const GroomSession& self) { return scaleSourceName(readable(self).scaleSource()); },
            [](GroomSession& self, const std::string& text) {
                // The source crosses as text both ways: scaleSourceName writes it for the getter
                // and scaleSourceFromText reads it here, after the gate.
                changeable(self).setScaleSource(scaleSourceFromText(text));
            },
            "What groom_scale follows: \"area\" (the scalp's surface area: survives Freeze Transformations), "
            "\"transform\" (the scale set_scale_transform hands in: survives remodelling) or \"off\".")
        .def_property(
            "scale_transform", [](const GroomSession& self) { return readable(self).scaleTransform(); },
            [](GroomSession& self, double scale) { changeable(self).setScaleTransform(scale); },
            "The scalp's transform scale as the host measures it (scale_source \"transform\"); 0: none.")
        .def_property(
            "scale_transform_reference",
            [](const GroomSession& self) { return readable(self).scaleTransformReference(); },
            [](GroomSession& self, double scale) { changeable(self).setScaleTransformReference(scale); },
            "The transform scale the groom is 1x at (set 0: the first one handed in).")
        .def_property_readonly(
            "scale_notice", [](const GroomSession& self) { return readable(self).scaleNotice(); },
            "The last line saying the groom scaled because the scalp's area changed (\"\": none).")
        .def_property_readonly(
            "scale_notice_serial", [](const GroomSession& self) { return readable(self).scaleNoticeSerial(); },
            "How many such notices there were (a host says each once).")
        .def_property(
            "scale_reference", [](const GroomSession& self) { return readable(self).scaleReference(); },
            [](GroomSession& self, double area) { changeable(self).setScaleReference(area); },
            "The scalp area the groom is 1x at (set 0: the first area measured; reads the one in use).")
        .def_property_readonly(
            "scale_area", [](const GroomSession& self) { return readable(self).scaleArea(); },
            "The scalp's area as last measured.")
        .def_property_readonly(
            "groom_scale",
            [](const GroomSession& self) {
                requireSessionReadable(self);
                return self.groomScale();
            },
            "What the groom is scaled by now (1 while scale_with_scalp is off).")
        .def_property_readonly(
            "reads_time",
            [](const GroomSession& self) {
                // A Reference node answers under its groom's lock, which another
                // session's evaluation of the same groom holds while it runs:
                // the answer waits unlocked, the session marked busy meanwhile.
                // Inside a callable of a call running on this session it is a
                // read the callable may make: answered as any read is, with the
                // lock kept, as the callable itself keeps it.
                std::optional<SessionBusy> busy;
                // The optional lets the mark be made inside the try yet last until the lambda
                // returns, through the unlocked wait below. As a plain local of the try block it
                // would end too early.
                try {
                    // Throws when a call is already running on the session. The optional then
                    // stays empty, so there is no mark to clear on the way out.
                    busy.emplace(self, "GroomSession.reads_time");
                } catch (const std::runtime_error&) {
                    // Reached by two kinds of caller. A callable run by this session's own
                    // evaluation passes readable and gets its answer; another thread is refused
                    // there, and that error is the one Python sees.
                    return readable(self).readsTime();
                }
                // Keeping the lock here could block for good: the evaluation waited for may itself
                // need the interpreter to finish. The busy mark turns other calls on this session
                // away until the answer is there.
                return withoutInterpreterLock([&] { return self.readsTime(); });
            },
            "The result depends on the time through what the session knows (Wind, ImportCurves, Jiggle, fading "
            "correctives, a scalp history); a host adds what it knows moves (a deforming scalp, guide caches, keyed "
            "controls).")
        .def_property_readonly(
            "data", [](const GroomSession& self) -> const GroomData& { return readable(self).data(); },
            py::return_value_policy::reference_internal);
}

}  // namespace

// Returns the class without members. This unit and addSessionEvaluation both add to the same
// object, so it has to exist before either runs.
GroomSessionClass bindGroomSessionClass(py::module_& module) {
    return GroomSessionClass(module, "GroomSession", kClassDoc,
                             collectorLinks<GroomSession, &visitKeptFeed, &clearKeptFeed>());
}

// The four groups bind different names, so their order is free. Keep names distinct when adding
// one: pybind11 makes a second def of a name an overload, and a second property replaces the
// first.
void addSessionInputs(GroomSessionClass& cls) {
    addConstructionAndTexts(cls);
    addScalpMembers(cls);
    addSourceMembers(cls);
    addFollowAndScale(cls);
}

}  // namespace quorvane::py_bind

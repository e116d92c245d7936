/*
 * Binds the structural half of GuideHierarchy to Python: construction, groups, guides, children,
 * evaluation and restructuring, each added to one shared class object. The methods translate group
 * ids between their Python and engine forms, refuse NaN and infinity in the geometry they take in,
 * and hand out copies instead of references into the hierarchy. A busy mark guards the object: the
 * long calls set it and release the interpreter lock, and the short ones check it before touching
 * anything. Readers check with requireHierarchyFree, editors with requireNotBusyElsewhere, and
 * plain member functions are wrapped in refusedWhileBusy.
 */
#include "guide_hierarchy_binding.h"

#include "core/busy_guard.h"
#include "core/held_init.h"
#include "finite_arguments.h"
#include "hierarchy_binding.h"
#include "strands/scalp_mesh_binding.h"

#include "core/converters.h"
#include "core/interpreter_unlock.h"
#include "core/value_casters.h"

#include <quorvane/guides/guide.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/scalp/transfer.h>
#include <quorvane/guides/tube.h>

#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

// Passed to the class as its Python docstring.
constexpr const char* kClassDoc =
    "Primary guides, children generated inside their parents' tubes, and so on. Children store offsets in the "
    "parent's frame, so editing a parent carries every descendant. Call evaluate(scalp) after edits.";

// Backs the copy constructor, copy, __copy__ and __deepcopy__, so all four give the same
// independent hierarchy. The busy check comes first because copying while an unlocked call edits
// the source would read half-changed data.
std::shared_ptr<GuideHierarchy> copyOf(const GuideHierarchy& hierarchy) {
    requireHierarchyFree(&hierarchy);
    return std::make_shared<GuideHierarchy>(hierarchy);
}

// Returns a reference into the hierarchy's own storage, good only until the guides change. Use it
// at once, as guide_points does by turning the points into a list before it returns. Where an
// unknown id should give None, as in guide, call findGuide directly instead.
const HierarchyGuide& requireGuide(const GuideHierarchy& hierarchy, uint64_t id) {
    requireHierarchyFree(&hierarchy);
    const HierarchyGuide* guide = hierarchy.findGuide(id);
    if (guide == nullptr) throw py::key_error("unknown guide " + std::to_string(id));
    return *guide;
}

void addConstruction(GuideHierarchyClass& cls) {
    // Three ways to construct or copy meet here: an empty hierarchy, one built from another, and
    // the copy methods. The deepcopy memo is accepted because Python passes it, but is not used.
    cls.def(initHeld<GuideHierarchy>());
    cls.def(initHeld(&copyOf), py::arg("other"));
    cls.def("copy", &copyOf)
        .def("__copy__", &copyOf)
        .def(
            "__deepcopy__", [](const GuideHierarchy& self, const py::dict&) { return copyOf(self); }, py::arg("memo"));
}

// Group ids cross this boundary in two forms. Those from Python go through storedGroupId and those
// from the engine through pythonGroupId, with 0 standing for no group on the Python side. A new
// method that takes or returns a group id must do the same, or it will address the wrong group.
void addGroups(GuideHierarchyClass& cls) {
    cls.def(
           "add_group",
           [](GuideHierarchy& self, const std::string& name, uint32_t parent) {
               // A parent left out is 0, so the new group has no parent.
               requireNotBusyElsewhere(&self);
               return pythonGroupId(self.addGroup(name, storedGroupId(parent)));
           },
           py::arg("name"), py::arg("parent") = 0u, "Adds a group; returns its ID.")
        .def_property_readonly("groups",
                               [](const GuideHierarchy& self) {
                                   // The lambda returns by value, so Python gets a snapshot:
                                   // changing a group in the list leaves the hierarchy as it was.
                                   // Renaming goes through rename_group.
                                   requireHierarchyFree(&self);
                                   return self.groups;
                               })
        .def(
            "group",
            [](const GuideHierarchy& self, uint32_t id) -> std::optional<GuideGroup> {
                requireHierarchyFree(&self);
                // The pointer leads into the hierarchy, so the group is copied out while the lock
                // is still held, and an unknown id becomes None.
                const GuideGroup* group = self.group(storedGroupId(id));
                if (group == nullptr) return std::nullopt;
                return *group;
            },
            py::arg("id"), "The group, or None.")
        .def(
            "find_group",
            [](const GuideHierarchy& self, const std::string& name) {
                // An absent name does not raise. It gives 0, which remove_group ignores, so
                // remove_group(find_group(name)) does nothing for a name that is not there.
                requireHierarchyFree(&self);
                return pythonGroupId(self.findGroup(name));
            },
            py::arg("name"), "Group ID by name (NO_GROUP if absent).")
        .def(
            "group_depth",
            [](const GuideHierarchy& self, uint32_t id) {
                requireHierarchyFree(&self);
                return self.groupDepth(storedGroupId(id));
            },
            py::arg("id"))
        .def("max_depth", refusedWhileBusy(&GuideHierarchy::maxDepth))
        .def(
            "remove_group",
            [](GuideHierarchy& self, uint32_t id) {
                // The busy check stays ahead of the test for 0, so even a call that would remove
                // nothing is refused during another thread's call.
                requireNotBusyElsewhere(&self);
                // The engine removes every group for 0; here 0 is NO_GROUP,
                // what find_group answers for an absent name.
                if (id == 0) return;
                self.removeGroup(storedGroupId(id));
            },
            py::arg("id"), "Removes a group, its sub-groups and their guides.")
        .def(
            "rename_group",
            [](GuideHierarchy& self, uint32_t id, const std::string& name) {
                requireNotBusyElsewhere(&self);
                self.renameGroup(storedGroupId(id), name);
            },
            py::arg("id"), py::arg("name"))
        .def(
            "set_group_segments",
            [](GuideHierarchy& self, uint32_t id, int32_t segments) {
                // The count is taken as signed so that -1 gets past pybind11's argument
                // conversion, which would raise TypeError for an unsigned parameter. The cast then
                // turns -1 into 4294967295, far above the limit of 256.
                requireNotBusyElsewhere(&self);
                // A negative count reaches the engine above 256 and is refused.
                self.setGroupSegments(storedGroupId(id), static_cast<uint32_t>(segments));
            },
            py::arg("id"), py::arg("segments"), "Segments the group's new guides get (0 to 256; 0: the tool's own).");
}

// What a guide read from another hierarchy carries that the adding method
// would otherwise make afresh: its frame's up direction (None: the one the
// hierarchy picks) and whether it keeps segments of its own.
void keepGuideFields(HierarchyGuide& guide, const std::optional<Vec3f>& frameUp, bool ownSegments) {
    // None leaves the direction the adding method chose, but ownSegments is written in both cases:
    // a caller who leaves own_segments out sets it to false.
    if (frameUp) guide.frameUp = *frameUp;
    guide.ownSegments = ownSegments;
}

// The defaults given with py::arg, such as TubeProfile(), are converted to Python objects while
// the method is being defined. The types they use must therefore be known to pybind11 before this
// runs, or importing the module fails.
void addGuides(GuideHierarchyClass& cls) {
    cls.def(
           "add_guide",
           [](GuideHierarchy& self, uint32_t group, py::object points, const TubeProfile& tube, uint64_t id,
              bool tubeless, bool unrooted, std::optional<Vec3f> frameUp, bool ownSegments) {
               // An early refusal that saves reading the points. The second check further down is
               // the one that protects the edit, since no Python code runs between it and
               // addGuide.
               requireNotBusyElsewhere(&self);
               TubeProfile copy = tube;
               // Reads everything into a C++ vector before the hierarchy is touched, so a bad item
               // or a NaN part way through the points leaves no partly added guide behind.
               std::vector<Vec3f> read = readPoints(points);
               requireFinite("add_guide", "points", read);
               requireFinite("add_guide", "tube", tube);
               if (frameUp) requireFinite("add_guide", "frame_up", *frameUp);
               // Again: reading the points runs Python (a sequence's own
               // items), which may have let another thread's call start.
               requireNotBusyElsewhere(&self);
               const uint64_t added = self.addGuide(storedGroupId(group), std::move(read), std::move(copy), id);
               // index maps a guide id to its position in guides, so the new guide is found by the
               // id addGuide returned. The reference holds because nothing below adds or removes
               // guides.
               HierarchyGuide& guide = self.guides[self.index.at(added)];
               guide.tubeless = tubeless;
               guide.unrooted = unrooted;
               keepGuideFields(guide, frameUp, ownSegments);
               return added;
           },
           py::arg("group"), py::arg("points"), py::arg("tube") = TubeProfile(), py::arg("id") = uint64_t{0},
           // The fields of a HierarchyGuide read from another hierarchy that
           // no method sets, so a hierarchy rebuilt guide by guide comes back
           // as it was.
           py::arg("tubeless") = false, py::arg("unrooted") = false, py::arg("frame_up") = py::none(),
           py::arg("own_segments") = false, "Adds a primary guide to a root group; returns its ID.")
        .def(
            "add_guides",
            [](GuideHierarchy& self, uint32_t group, const GuideSet& guides, const TubeProfile& tube) {
                requireNotBusyElsewhere(&self);
                // Goes through the whole set before the first guide is added, so one NaN in the
                // last guide refuses them all and none is stored. A guide's own tube is checked
                // only where hasTube is set.
                requireFinite("add_guides", "guides", guides);
                requireFinite("add_guides", "tube", tube);
                return self.addGuides(storedGroupId(group), guides, tube);
            },
            py::arg("group"), py::arg("guides"), py::arg("tube") = TubeProfile(),
            "Adds every guide of a GuideSet as primaries of a root group; returns the IDs. Evaluate after.")
        .def_property_readonly(
            "guides",
            [](const GuideHierarchy& self) {
                // Copies every guide with its points, which is costly on a large groom. guide_ids,
                // guide and guide_points fetch less.
                requireHierarchyFree(&self);
                return self.guides;
            },
            "Every guide, as copies.")
        .def(
            "guide",
            [](const GuideHierarchy& self, uint64_t id) -> std::optional<HierarchyGuide> {
                requireHierarchyFree(&self);
                // Changing the returned guide does not change the hierarchy, as it is copied out
                // of the storage findGuide points into.
                const HierarchyGuide* guide = self.findGuide(id);
                if (guide == nullptr) return std::nullopt;
                return *guide;
            },
            py::arg("id"), "A copy of the guide, or None.")
        .def(
            "guide_points",
            [](const GuideHierarchy& self, uint64_t id) { return pointsToList(requireGuide(self, id).points); },
            py::arg("id"), "A guide's world points (KeyError for an unknown ID).")
        .def("guide_ids",
             [](const GuideHierarchy& self) {
                 // The ids come in storage order, so they line up with the guides property as long
                 // as nothing is edited between the two calls.
                 requireHierarchyFree(&self);
                 std::vector<uint64_t> ids;
                 ids.reserve(self.guides.size());
                 for (const HierarchyGuide& guide : self.guides) ids.push_back(guide.id);
                 return ids;
             })
        .def(
            "guides_in_group",
            [](const GuideHierarchy& self, uint32_t group) {
                requireHierarchyFree(&self);
                return self.guidesInGroup(storedGroupId(group));
            },
            py::arg("group"))
        .def("children_of", refusedWhileBusy(&GuideHierarchy::childrenOf), py::arg("parent"));
}

// Both methods create guides that hang from a parent. generate_children is the long one and runs
// without the interpreter lock; add_child_guide places a single shape and keeps the lock.
void addChildren(GuideHierarchyClass& cls) {
    cls.def(
           "generate_children",
           [](GuideHierarchy& self, uint32_t parentGroup, const std::string& childGroupName,
              const ChildGenerationParams& params, py::object parents) {
               requireNotBusyElsewhere(&self);
               requireFinite("generate_children", "params", params);
               std::optional<std::vector<uint64_t>> list;
               // Converted here because reading a Python list needs the interpreter lock. None
               // leaves the optional empty and passes a null pointer, meaning every guide of the
               // group, while an empty list passes a pointer to zero parents.
               if (!parents.is_none()) list = parents.cast<std::vector<uint64_t>>();
               // The params object belongs to Python, where another thread could change it once
               // the lock is released, so the engine works from this copy.
               const ChildGenerationParams copy = params;
               int32_t group = 0;
               {
                   // The inner block ends both guards before the result is converted. They end in
                   // reverse order: the lock is taken back first, then the busy mark is cleared.
                   HierarchyBusyScope busy(&self);
                   InterpreterUnlock release;
                   group =
                       self.generateChildren(storedGroupId(parentGroup), childGroupName, copy, list ? &*list : nullptr);
               }
               return pythonGroupId(group);
           },
           py::arg("parent_group"), py::arg("child_group_name"), py::arg("params") = ChildGenerationParams(),
           py::arg("parents") = py::none(),
           "Generates children for each parent (default: every guide of the group) into a child group; returns it.")
        .def(
            "add_child_guide",
            [](GuideHierarchy& self, uint32_t group, uint64_t parent, py::object points,
               std::optional<TubeProfile> tube, std::optional<Vec3f> frameUp, bool ownSegments) {
                requireNotBusyElsewhere(&self);
                // The same order as add_guide: read, check the numbers, check busy again, then
                // edit. Moving the edit above any of these could leave a refused call half done.
                std::vector<Vec3f> read = readPoints(points);
                requireFinite("add_child_guide", "points", read);
                if (tube) requireFinite("add_child_guide", "tube", *tube);
                if (frameUp) requireFinite("add_child_guide", "frame_up", *frameUp);
                requireNotBusyElsewhere(&self);  // again, after Python ran
                const uint64_t added =
                    self.addChildGuide(storedGroupId(group), parent, std::move(read), std::move(tube));
                // Runs after the guide exists, since addChildGuide takes neither field. The tube
                // stays an optional all the way to the engine, which is where the default from the
                // parent is made.
                keepGuideFields(self.guides[self.index.at(added)], frameUp, ownSegments);
                return added;
            },
            py::arg("group"), py::arg("parent"), py::arg("points"), py::arg("tube") = py::none(),
            py::arg("frame_up") = py::none(), py::arg("own_segments") = false,
            "Adds a hand-placed child of `parent` with a world shape; returns its ID. Without a tube it takes the "
            "parent's, scaled by 0.35.");
}

// The three evaluate methods share one pattern: take hold of the scalp with the lock held, mark
// the hierarchy busy, release the lock, then run the engine. A new long call should keep that
// order, since the first two steps work on state that other Python threads can reach.
void addEvaluation(GuideHierarchyClass& cls) {
    cls.def(
           "evaluate",
           [](GuideHierarchy& self, const ScalpMesh* scalp) {
               // The scalp is copied for the unlocked call, as every binding
               // that releases the lock holds what it reads.
               const std::shared_ptr<const ScalpMesh> held = scalpForCall(scalp);
               // Other threads can run Python during the evaluation. Methods they call on this
               // hierarchy see the mark and refuse, instead of reading points that are being
               // rewritten.
               HierarchyBusyScope busy(&self);
               InterpreterUnlock release;
               self.evaluate(held.get());
           },
           py::arg("scalp") = py::none(),
           "Binds guides to the scalp and recomputes every following child. scalp may be None.")
        .def("bound_topology",
             [](const GuideHierarchy& self) {
                 requireHierarchyFree(&self);
                 return self.scalpTopology;
             })
        .def(
            "evaluate_subtrees",
            [](GuideHierarchy& self, const ScalpMesh* scalp, const std::vector<uint64_t>& changed) {
                // changed needs no such hold: pybind11 has already converted the Python list into
                // a vector that belongs to this call.
                const std::shared_ptr<const ScalpMesh> held = scalpForCall(scalp);
                HierarchyBusyScope busy(&self);
                InterpreterUnlock release;
                self.evaluateSubtrees(held.get(), changed);
            },
            py::arg("scalp"), py::arg("changed"), "Re-evaluates the given guides and their descendants.")
        .def(
            "pose",
            [](GuideHierarchy& self, uint64_t id, py::object points) {
                // Checked twice for the same reason as in add_guide: reading the points may run
                // Python code that lets another thread start an evaluation.
                requireNotBusyElsewhere(&self);
                std::vector<Vec3f> read = readPoints(points);
                requireFinite("pose", "points", read);
                requireNotBusyElsewhere(&self);  // again, after Python ran
                self.replacePoints(id, std::move(read));
            },
            py::arg("id"), py::arg("points"),
            "Sets a guide's world points for this evaluation only (a simulated pose).")
        .def(
            "evaluate_descendants",
            [](GuideHierarchy& self, const ScalpMesh* scalp, const std::vector<uint64_t>& guides) {
                // Takes the same guards as evaluate_subtrees; the two differ only in the engine
                // function they call.
                const std::shared_ptr<const ScalpMesh> held = scalpForCall(scalp);
                HierarchyBusyScope busy(&self);
                InterpreterUnlock release;
                self.evaluateDescendants(held.get(), guides);
            },
            py::arg("scalp"), py::arg("guides"));
}

void addRestructuring(GuideHierarchyClass& cls) {
    // Methods whose arguments are plain guide ids, here and in remove_guides and unlock, are
    // wrapped directly. Those with group ids to translate or floats to check need a lambda.
    cls.def("reparent", refusedWhileBusy(&GuideHierarchy::reparent), py::arg("guides"), py::arg("new_parent"))
        .def(
            "promote_group",
            [](GuideHierarchy& self, uint32_t group) {
                requireNotBusyElsewhere(&self);
                self.promoteGroup(storedGroupId(group));
            },
            py::arg("group"))
        .def(
            "demote_group",
            [](GuideHierarchy& self, uint32_t group, uint32_t newParent) {
                // Both ids are Python group ids, so both are translated.
                requireNotBusyElsewhere(&self);
                self.demoteGroup(storedGroupId(group), storedGroupId(newParent));
            },
            py::arg("group"), py::arg("new_parent"))
        .def(
            "mirror_group",
            [](GuideHierarchy& self, uint32_t group, int32_t axis, float center, bool fromPositive) {
                requireNotBusyElsewhere(&self);
                // A NaN center would give NaN points to every mirrored guide, so it is refused
                // before any guide is made. The axis goes to the engine as given.
                requireFinite("mirror_group", "center", center);
                return self.mirrorGroup(storedGroupId(group), axis, center, fromPositive);
            },
            py::arg("group"), py::arg("axis"), py::arg("center"), py::arg("from_positive"),
            "Mirrors a root group across a plane; returns the new IDs.")
        .def(
            "mirror_all",
            [](GuideHierarchy& self, int32_t axis, float center, bool fromPositive) {
                requireNotBusyElsewhere(&self);
                requireFinite("mirror_all", "center", center);
                return self.mirrorAll(axis, center, fromPositive);
            },
            py::arg("axis"), py::arg("center"), py::arg("from_positive"),
            "Makes the whole groom symmetric; returns the new IDs.")
        .def(
            "transfer",
            [](GuideHierarchy& self, const ScalpMesh& from, const ScalpMesh& to, ScalpFit fit) {
                // fit is taken by value, so the checked numbers are the ones the engine uses even
                // if Python changes its object during the call.
                requireFinite("transfer", "fit", fit);
                const std::shared_ptr<const ScalpMesh> heldFrom = scalpForCall(&from);
                const std::shared_ptr<const ScalpMesh> heldTo = scalpForCall(&to);
                HierarchyBusyScope busy(&self);
                InterpreterUnlock release;
                self.transfer(*heldFrom, *heldTo, fit);
            },
            py::arg("from_mesh"), py::arg("to_mesh"), py::arg("fit") = ScalpFit::identity(),
            "Moves every guide onto another scalp.")
        .def(
            "transfer",
            [](GuideHierarchy& self, const ScalpMapping& mapping) {
                // The second overload of transfer; pybind11 picks between them by argument type,
                // two meshes or one ScalpMapping.
                HierarchyBusyScope busy(&self);
                // The mapping refers to its caller's meshes, not copies.
                CallHolds holds("GuideHierarchy.transfer");
                // Both meshes are registered while the lock is held. holds is declared before the
                // unlock, so it also lets go of them only after the lock is back.
                holds.add(mapping.fromMesh().get(), kScalpMeshNoun);
                holds.add(mapping.toMesh().get(), kScalpMeshNoun);
                InterpreterUnlock release;
                self.transfer(mapping);
            },
            py::arg("mapping"), "Moves every guide onto another scalp by a ScalpMapping.")
        .def("remove_guides", refusedWhileBusy(&GuideHierarchy::removeGuides), py::arg("guides"),
             "Removes guides and their descendants.")
        .def(
            "lock",
            [](GuideHierarchy& self, uint64_t id) {
                requireNotBusyElsewhere(&self);
                self.lock(id);
            },
            py::arg("id"))
        .def("unlock", refusedWhileBusy(&GuideHierarchy::unlock), py::arg("id"));
}

}  // namespace

// Adds methods to a class object that already exists and creates none itself, so the caller must
// have constructed cls.
void addHierarchyStructure(GuideHierarchyClass& cls) {
    addConstruction(cls);
    addGroups(cls);
    addGuides(cls);
    addChildren(cls);
    addEvaluation(cls);
    addRestructuring(cls);
}

// The class object lives only for this call, but the Python type it registers stays in the module.
// addHierarchyEditing adds its methods to that same type.
void bindGuideHierarchy(py::module_& module) {
    GuideHierarchyClass cls(module, "GuideHierarchy", kClassDoc);
    addHierarchyStructure(cls);
    addHierarchyEditing(cls);
}

}  // namespace quorvane::py_bind

/*
 * Exposes the plain records of a hierarchy to Python: a group, a guide and the settings for
 * generating children. Most attributes read and write a field directly, without checks. Group ids
 * pass through an unsigned conversion, and a guide's point lists are handed out as copies. The
 * records know nothing of the hierarchy they came from, so setting a field here changes that
 * record alone.
 */
#include "core/converters.h"
#include "core/held_init.h"
#include "hierarchy_binding.h"
#include "core/value_casters.h"

#include <quorvane/guides/guide_hierarchy.h>

#include <pybind11/stl.h>

#include <string>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

// The class is kept in a variable instead of one long chain because defGroupId is a free function
// that takes the class object and returns nothing.
void bindGuideGroup(py::module_& module) {
    py::class_<GuideGroup> cls(module, "GuideGroup", "A named set of guides; groups form a tree.");
    cls.def(initHeld<GuideGroup>());
    // A group stored with id -1 reads as 4294967295 in Python, and writing 4294967295 stores -1
    // again; parent works the same way.
    defGroupId(cls, "id", &GuideGroup::id);
    cls.def_readwrite("name", &GuideGroup::name);
    defGroupId(cls, "parent", &GuideGroup::parent);
    cls.def_readwrite("segments", &GuideGroup::segments, "Segments the group's new guides get (0: the tool's own)");
    cls.def("__repr__", [](const GuideGroup& group) {
        // Ids are printed through the same conversion as the attributes, so the number in the text
        // can be passed back to methods that take a group id.
        return "<GuideGroup id=" + std::to_string(pythonGroupId(group.id)) + " name='" + group.name +
               "' parent=" + std::to_string(pythonGroupId(group.parent)) + ">";
    });
}

// The points getter returns a copy, so changing an element of guide.points in Python leaves the
// record as it was; assign a whole new list instead. root_local, frame_up_local and offsets are
// copies too and have no setter. is_child only asks whether parent is nonzero, 0 being the id that
// means no guide, while follows_parent asks the record itself: the two are separate questions.
void bindHierarchyGuide(py::module_& module) {
    py::class_<HierarchyGuide> cls(module, "HierarchyGuide",
                                   "A guide in a GuideHierarchy (a copy: edit through the hierarchy's methods).");
    cls.def(initHeld<HierarchyGuide>());
    cls.def_readwrite("id", &HierarchyGuide::id);
    // The group is the one id here that needs the unsigned view; id and parent are bound as they
    // are stored.
    defGroupId(cls, "group", &HierarchyGuide::group);
    cls.def_readwrite("own_segments", &HierarchyGuide::ownSegments)
        .def_readwrite("parent", &HierarchyGuide::parent)
        .def_readwrite("locked", &HierarchyGuide::locked)
        // Views into the record that keep it alive; assigning copies in.
        .def_readwrite("root", &HierarchyGuide::root)
        .def_readwrite("tube", &HierarchyGuide::tube)
        .def_readwrite("tubeless", &HierarchyGuide::tubeless,
                       "No tube: it sweeps none (a tube filling passes it by) until a tube is set on it.")
        .def_readwrite("unrooted", &HierarchyGuide::unrooted,
                       "A primary guide kept where it is, with no root, until a root is set on it.")
        .def_readwrite("frame_up", &HierarchyGuide::frameUp)
        .def_readwrite("attributes", &HierarchyGuide::attributes)
        .def_readwrite("point_attributes", &HierarchyGuide::pointAttributes,
                       "Per-point layers: {name: one value per point}, painted along the guide.")
        .def_property(
            "points", [](const HierarchyGuide& guide) { return guide.points; },
            // Read before anything changes, so a refused value keeps the points.
            [](HierarchyGuide& guide, py::object points) { guide.points = readPoints(points); }, "World-space shape.")
        .def_property_readonly(
            "root_local", [](const HierarchyGuide& guide) { return guide.rootLocal; },
            "Shape in the root frame, once bound.")
        .def_property_readonly("frame_up_local", [](const HierarchyGuide& guide) { return guide.frameUpLocal; })
        .def_property_readonly(
            "offsets", [](const HierarchyGuide& guide) { return guide.offsets; },
            "Following children: shape relative to the parent.")
        .def_property_readonly("is_child", [](const HierarchyGuide& guide) { return guide.parent != 0; })
        .def_property_readonly("follows_parent", &HierarchyGuide::follows)
        .def("__repr__", [](const HierarchyGuide& guide) {
            // For points only the count is shown, which keeps the text short for long guides. The
            // group goes through pythonGroupId so that it agrees with the group attribute.
            return "<HierarchyGuide id=" + std::to_string(guide.id) +
                   " group=" + std::to_string(pythonGroupId(guide.group)) + " parent=" + std::to_string(guide.parent) +
                   " points=" + std::to_string(guide.points.size()) + ">";
        });
}

void bindChildGenerationParams(py::module_& module) {
    // One default-constructed object supplies the default of each keyword below, so the empty
    // constructor and the keyword constructor cannot drift apart. ChildGenerationParams(count=8)
    // differs from ChildGenerationParams() in its count at most.
    const ChildGenerationParams defaults;
    py::class_<ChildGenerationParams>(module, "ChildGenerationParams", "Settings for GuideHierarchy.generate_children.")
        .def(initHeld<ChildGenerationParams>())
        // Stored as given: nothing is checked or clamped.
        .def(initHeld([](uint64_t count, float rootSpread, float tipSpread, float twist, float jitter,
                         float childTubeScale, uint64_t seed) {
                 // The values are matched to the fields by position, not by name. The five in the
                 // middle are all floats, so reordering the struct or this list would still
                 // compile and silently swap, say, twist and jitter. The py::arg list below has to
                 // keep the same order.
                 return ChildGenerationParams{count, rootSpread, tipSpread, twist, jitter, childTubeScale, seed};
             }),
             py::arg("count") = defaults.count, py::arg("root_spread") = defaults.root_spread,
             py::arg("tip_spread") = defaults.tip_spread, py::arg("twist") = defaults.twist,
             py::arg("jitter") = defaults.jitter, py::arg("child_tube_scale") = defaults.child_tube_scale,
             py::arg("seed") = defaults.seed)
        .def_readwrite("count", &ChildGenerationParams::count)
        .def_readwrite("root_spread", &ChildGenerationParams::root_spread)
        .def_readwrite("tip_spread", &ChildGenerationParams::tip_spread)
        .def_readwrite("twist", &ChildGenerationParams::twist)
        .def_readwrite("jitter", &ChildGenerationParams::jitter)
        .def_readwrite("child_tube_scale", &ChildGenerationParams::child_tube_scale)
        .def_readwrite("seed", &ChildGenerationParams::seed);
}

}  // namespace

// None of the three classes uses another as a field or default, so their order here is free. The
// root and tube of a HierarchyGuide do need their own classes to be registered by the time Python
// reads them.
void bindGuideRecords(py::module_& module) {
    bindGuideGroup(module);
    bindHierarchyGuide(module);
    bindChildGenerationParams(module);
}

}  // namespace quorvane::py_bind

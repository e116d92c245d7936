/*
 * Gives Python the flow pins and sinks, the FlowSet that stores them, the FlowField that resolves
 * them on a scalp, and functions that edit sculpts text. A Python pin or sink is a FlowMarkRecord,
 * which either owns its mark or is a view of one place in a set's list. Its properties reach the
 * mark through mark(), which for a view first refuses a set held by a stroke elsewhere and then a
 * view whose list was replaced. Assigning pins or sinks renews that list's generation and so ends
 * the older views, while appending keeps them live.
 */
#include "flow_set_binding.h"

#include "core/busy_guard.h"
#include "core/collector_links.h"
#include "core/finite_numbers.h"
#include "core/held_init.h"
#include "core/value_casters.h"

#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/session/sculpt.h>
#include <quorvane/scalp/transfer.h>

#include <pybind11/stl.h>

#include <string>
#include <utility>
#include <vector>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

constexpr const char* kStalePin = "the pin is no longer in its set (its pins were replaced)";
constexpr const char* kStaleSink = "the sink is no longer in its set (its sinks were replaced)";

// Chooses the list at compile time. Any Mark other than FlowPin selects the sinks, so a third kind
// of mark would need its own branch here and in marksKey.
template <typename Mark>
std::vector<Mark>& marksOf(FlowSet& set) {
    if constexpr (std::is_same_v<Mark, FlowPin>)
        return set.pins;
    else
        return set.sinks;
}

// Must pair with marksOf: the key has to belong to the list that marksOf returns for the same
// Mark, or replacing one list would end the views of the other.
template <typename Mark>
ListKey marksKey(const FlowSet& set) {
    if constexpr (std::is_same_v<Mark, FlowPin>)
        return pinListKey(set);
    else
        return sinkListKey(set);
}

// Takes the Python object because each record keeps it as owner. The list is new on each read:
// flow.pins.append(p) changes only that list, while flow.pins[0].line = 3 writes through the view
// into the set.
template <typename Mark>
py::list markViews(py::object self) {
    FlowSet& set = self.cast<FlowSet&>();
    requireNotBusyElsewhere(&set);
    py::list views;
    for (std::size_t i = 0; i < marksOf<Mark>(set).size(); ++i) {
        views.append(py::cast(FlowMarkRecord<Mark>(self, set, i)));
    }
    return views;
}

template <typename Mark>
void assignMarks(FlowSet& set, py::handle value, const char* what) {
    // The new marks are gathered in a local vector before the set is touched. Items may be views
    // of this same set, as in s.pins = s.pins[::-1], and must be read while the old list is
    // intact. An item that is refused also leaves the set unchanged.
    std::vector<Mark> marks;
    for (py::object item : requireSequence(value, what))
        marks.push_back(
            requireItem<FlowMarkRecord<Mark>>(item, what, std::is_same_v<Mark, FlowPin> ? "FlowPin" : "FlowSink")
                .mark());
    // Again: the sequence's own items are Python, which may have let another
    // thread's stroke start on the set.
    requireNotBusyElsewhere(&set);
    marksOf<Mark>(set) = std::move(marks);
    // Without a new generation, an older view whose index still fits would quietly read whichever
    // mark now sits there. The views just assigned from this set go stale too.
    renewList(marksKey<Mark>(set));
}

// The root view of a pin or sink, found again through its record.
template <typename Mark>
py::object rootView(py::object self) {
    // The pointer refers to the record inside self, so it is good only while self lives, and self
    // is passed along with it. The mark is looked up when the lambda runs, so a set that has
    // become busy or a replaced list is noticed then.
    const auto* record = &self.cast<const FlowMarkRecord<Mark>&>();
    return makeRootView(self, [record]() -> StrandRoot& { return record->mark().root; });
}

// get_type_info returns null for a type pybind11 has not been given yet, so the answer depends on
// whether ScalpFit was bound before this is called.
bool scalpFitRegistered() { return py::detail::get_type_info(typeid(ScalpFit)) != nullptr; }

// root and local are handed out as views that find the mark again through its record; line, seq,
// angle and radius are plain numbers, so a value read earlier does not follow later edits.
void addMarks(py::module_& module) {
    py::class_<FlowPinRecord>(module, "FlowPin", collectorLinks<FlowPinRecord, &visitViewOwner<FlowPinRecord>>(),
                              "A direction arrow bound to the scalp (direction in the root triangle's frame).")
        .def(initHeld<FlowPinRecord>())
        .def_property(
            "root", [](py::object self) { return rootView<FlowPin>(self); },
            [](FlowPinRecord& self, py::object root) { self.mark().root = readRoot(root); })
        .def_property(
            "local",
            [](py::object self) {
                const auto* record = &self.cast<const FlowPinRecord&>();
                return makeVec3View(self, [record]() -> Vec3f& { return record->mark().local; });
            },
            [](FlowPinRecord& self, const Vec3f& local) { self.mark().local = local; })
        .def_property(
            "line", [](const FlowPinRecord& self) { return self.mark().line; },
            [](FlowPinRecord& self, int32_t line) { self.mark().line = line; })
        .def_property(
            "seq", [](const FlowPinRecord& self) { return self.mark().seq; },
            [](FlowPinRecord& self, int32_t seq) { self.mark().seq = seq; });

    py::class_<FlowSinkRecord>(module, "FlowSink", collectorLinks<FlowSinkRecord, &visitViewOwner<FlowSinkRecord>>(),
                               "A point hair turns around within a radius: a whorl, a gather or a part.")
        .def(initHeld<FlowSinkRecord>())
        .def_property(
            "root", [](py::object self) { return rootView<FlowSink>(self); },
            [](FlowSinkRecord& self, py::object root) { self.mark().root = readRoot(root); })
        .def_property(
            "angle", [](const FlowSinkRecord& self) { return self.mark().angle; },
            [](FlowSinkRecord& self, float angle) {
                // Checked before mark() is called, so a NaN or infinite angle never reaches the
                // set.
                requireFinite("FlowSink", "angle", angle);
                self.mark().angle = angle;
            })
        .def_property(
            "radius", [](const FlowSinkRecord& self) { return self.mark().radius; },
            [](FlowSinkRecord& self, float radius) {
                requireFinite("FlowSink", "radius", radius);
                self.mark().radius = radius;
            });
}

// These work on sculpts text, not on a FlowSet, and return their result; Python strings cannot
// change, so a caller must keep the returned text.
void addSculptFunctions(py::module_& module) {
    module.def("rename_sculpt_node", &renameSculptNode, py::arg("json"), py::arg("old"), py::arg("new"),
               "A sculpts text with node `old`'s edits under `new`.");
    module.def("copy_sculpt_node", &copySculptNode, py::arg("json"), py::arg("source"), py::arg("copy"),
               "A sculpts text with `copy` given a copy of `source`'s edits.");
    // Order matters: with edits under a alone, the moves (a, b), (b, c) leave them under c, while
    // the reverse order leaves them under b.
    module.def("move_sculpt_nodes", &moveSculptNodes, py::arg("json"), py::arg("moves"),
               "A sculpts text with each (old, new) node move applied in order (GraphEdit.moved_nodes), a compound's "
               "inner nodes' edits with it.");
    module.def("clear_sculpt_node", &clearSculptNode, py::arg("json"), py::arg("node"),
               "A sculpts text without `node`'s edits.");
    module.def("sculpted_nodes", &sculptedNodes, py::arg("json"), "The nodes holding edits in a sculpts text.");
    module.def("flow_sink_angle", &flowSinkAngle, py::arg("kind"),
               "The angle of a sink kind: whorl, whorlcw, converge, part.");
}

void addFlowSet(py::module_& module) {
    py::class_<FlowSet> cls(module, "FlowSet",
                            "Flow pins and sinks on the scalp; a FlowField resolves them on a pose.");
    cls.def(initHeld<FlowSet>())
        .def_property(
            "pins", [](py::object self) { return markViews<FlowPin>(self); },
            [](FlowSet& self, py::object value) {
                // Refuses before any item of value is read; assignMarks checks again just before
                // it writes.
                requireNotBusyElsewhere(&self);
                assignMarks<FlowPin>(self, value, "pins");
            });
    constexpr const char* kTransferDoc =
        "The pins and sinks re-rooted on another scalp, pins keeping their world direction.";
    // A default argument is converted to Python when the function is defined, and pybind11 throws
    // for an unregistered type. Offering fit without this test would make the whole binding fail
    // whenever ScalpFit is not bound yet.
    if (scalpFitRegistered()) {
        cls.def(
            "transferred",
            [](const FlowSet& self, const ScalpMesh& from, const ScalpMesh& to, const ScalpFit& fit) {
                requireNotBusyElsewhere(&self);
                return self.transferred(from, to, fit);
            },
            py::arg("from_mesh"), py::arg("to_mesh"), py::arg("fit") = ScalpFit(), kTransferDoc);
    } else {
        // Without a registered ScalpFit the parameter is left out and a default one is built in
        // C++, so a call with two meshes gives the same result in either branch.
        cls.def(
            "transferred",
            [](const FlowSet& self, const ScalpMesh& from, const ScalpMesh& to) {
                requireNotBusyElsewhere(&self);
                return self.transferred(from, to, ScalpFit());
            },
            py::arg("from_mesh"), py::arg("to_mesh"), kTransferDoc);
    }
    // A second overload under the same name. pybind11 tries overloads in the order they were
    // added, and this one takes a single mapping instead of two meshes, so the two do not compete.
    cls.def(
           "transferred",
           [](const FlowSet& self, const ScalpMapping& mapping) {
               requireNotBusyElsewhere(&self);
               return self.transferred(mapping);
           },
           py::arg("mapping"), "The pins and sinks re-rooted on another scalp by a ScalpMapping.")
        .def_property(
            "sinks", [](py::object self) { return markViews<FlowSink>(self); },
            [](FlowSet& self, py::object value) {
                requireNotBusyElsewhere(&self);
                assignMarks<FlowSink>(self, value, "sinks");
            })
        .def_property_readonly("empty", refusedWhileBusy(&FlowSet::empty))
        .def_static(
            "make_pin",
            [](const ScalpMesh& scalp, const SurfacePoint& at, const Vec3f& direction) {
                // The record owns this pin and belongs to no set, so mark() skips the busy and
                // generation checks for it. Assigning it through pins stores a copy, and later
                // edits to the record do not reach the set.
                return FlowPinRecord(makeFlowPin(scalp, at, direction));
            },
            py::arg("scalp"), py::arg("at"), py::arg("direction"),
            "A pin at a surface point pointing along a direction (projected onto the surface).")
        .def(
            "add_pin",
            [](FlowSet& self, const ScalpMesh& scalp, const SurfacePoint& at, const Vec3f& direction, int32_t line,
               int32_t seq) {
                requireNotBusyElsewhere(&self);
                FlowPin pin = makeFlowPin(scalp, at, direction);
                // makeFlowPin is given only the place and the direction, so line and seq are
                // filled in afterwards.
                pin.line = line;
                pin.seq = seq;
                // An append keeps the existing indices, so the list is not renewed and older views
                // stay live. Growth may move the vector's storage, which does not matter to views
                // because they hold an index, not an address.
                self.pins.push_back(pin);
                return self.pins.size() - 1;
            },
            py::arg("scalp"), py::arg("at"), py::arg("direction"), py::arg("line") = -1, py::arg("seq") = 0,
            "Makes and appends a pin; returns its index.")
        .def(
            "add_sink",
            [](FlowSet& self, const StrandRoot& root, float angle, float radius) {
                // Both numbers are checked before the append, so a refused call adds nothing.
                requireFinite("add_sink", "angle", angle);
                requireFinite("add_sink", "radius", radius);
                requireNotBusyElsewhere(&self);
                self.sinks.push_back(FlowSink{root, angle, radius});
                // The new sink's place in the list: the third sink added to an empty set returns
                // 2.
                return self.sinks.size() - 1;
            },
            py::arg("root"), py::arg("angle") = 70.0f, py::arg("radius") = 1.0f)
        .def("to_json", refusedWhileBusy(&FlowSet::toJson))
        .def_static("from_json", &FlowSet::fromJson, py::arg("text"))
        .def("content_hash", refusedWhileBusy(&FlowSet::contentHash));
}

void addFlowField(py::module_& module) {
    using FlowFieldClass = py::class_<FlowField, std::shared_ptr<FlowField>>;
    FlowFieldClass cls(module, "FlowField", "A FlowSet on a scalp pose: the blended direction anywhere on it.");
    cls.def(initHeld([](const FlowSet& flow, const ScalpMesh& scalp) {
                // Building the field reads the set's pins and sinks, so it is refused while a
                // stroke elsewhere holds the set.
                requireNotBusyElsewhere(&flow);
                return std::make_shared<FlowField>(flow, scalp);
            }),
            py::arg("flow"), py::arg("scalp"));
    cls.def_property_readonly("empty", &FlowField::empty)
        .def("at", &FlowField::directionAt, py::arg("position"), py::arg("normal"),
             "The unit direction hair lies in at a surface point.")
        .def_property_readonly("positions", &FlowField::positions)
        .def_property_readonly("directions", &FlowField::directions)
        .def_property_readonly("lines", &FlowField::lines)
        .def_property_readonly("seqs", &FlowField::seqs)
        .def_property_readonly("sink_positions", &FlowField::sinkPositions)
        .def_property_readonly("sink_normals", &FlowField::sinkNormals)
        .def_property_readonly("sink_angles", &FlowField::sinkAngles)
        .def_property_readonly("sink_radii", &FlowField::sinkRadii)
        .def(
            "sink_direction",
            [](const FlowField& self, int64_t sink, const Vec3f& position, const Vec3f& normal) {
                // The engine reads the sink arrays at the index unchecked.
                const auto count = static_cast<int64_t>(self.sinkRadii().size());
                // The index is signed so that -1 arrives as -1 and is refused here; negative
                // values do not count from the end as in a Python list. With 3 sinks, 0 to 2 pass,
                // and 3 raises "sink index 3 out of range (3 sinks kept)". The count comes from
                // the field's own arrays, not from the FlowSet.
                if (sink < 0 || sink >= count) {
                    throw py::index_error("sink index " + std::to_string(sink) + " out of range (" +
                                          std::to_string(count) + " sinks kept)");
                }
                const auto [direction, weight] = self.sinkDirection(static_cast<std::size_t>(sink), position, normal);
                return py::make_tuple(direction, weight);
            },
            py::arg("sink"), py::arg("position"), py::arg("normal"), "(direction, weight) of one sink at a point.")
        .def("content_hash", &FlowField::contentHash);
}

}  // namespace

// Makes a view: it notes the list's generation at this moment, and mark() later compares against
// that. owner keeps the Python set alive, which the raw set_ pointer depends on.
template <typename Mark>
FlowMarkRecord<Mark>::FlowMarkRecord(py::object owner, FlowSet& set, std::size_t index)
    : owner_(std::move(owner)), set_(&set), index_(index), generation_(listGeneration(marksKey<Mark>(set))) {}

// Finds the mark anew on each call. The reference is meant for immediate use: a later append may
// move the list's storage and leave it dangling.
template <typename Mark>
Mark& FlowMarkRecord<Mark>::mark() const {
    if (own_) return *own_;
    // A view reads and writes its set: refused while a stroke holds it.
    requireNotBusyElsewhere(set_);
    // The list is touched only after the busy check, since a stroke on another thread could be
    // changing it. Generation and size are both needed: if 3 pins are replaced by 5, index 2 still
    // fits but means another pin, and the generation tells them apart.
    std::vector<Mark>& marks = marksOf<Mark>(*set_);
    requireLive(marksKey<Mark>(*set_), generation_, index_, marks.size(),
                std::is_same_v<Mark, FlowPin> ? kStalePin : kStaleSink);
    return marks[index_];
}

// The member functions are defined in this source file, so other sources can link only against the
// two kinds instantiated here.
template class FlowMarkRecord<FlowPin>;
template class FlowMarkRecord<FlowSink>;

// The key is the address of the vector member, not of its elements, so it stays the same when the
// list grows or is assigned. Pins and sinks have different addresses, so replacing one list leaves
// views of the other live, and a copied FlowSet has keys of its own.
ListKey pinListKey(const FlowSet& set) { return {&set.pins, 0}; }
ListKey sinkListKey(const FlowSet& set) { return {&set.sinks, 0}; }

void bindFlowSet(py::module_& module) {
    // The records are registered before the set whose make_pin returns one, and the set before the
    // field whose constructor takes one, so the signatures pybind11 writes can use the Python
    // names.
    addMarks(module);
    addSculptFunctions(module);
    addFlowSet(module);
    addFlowField(module);
    module.def(
        "surface_frame",
        [](const ScalpMesh& scalp, const StrandRoot& root) {
            // The frame is read from the root's triangle unchecked.
            if (root.face < 0 || static_cast<std::size_t>(root.face) >= scalp.triangles.size()) {
                // A scalp with 100 triangles accepts faces 0 to 99; 100 or any negative face
                // raises ValueError.
                throw py::value_error("surface_frame: face " + std::to_string(root.face) + " is not on the scalp (" +
                                      std::to_string(scalp.triangles.size()) + " triangles)");
            }
            const TangentFrame frame = tangentFrameAt(scalp, root);
            // The order is fixed for callers that unpack it as x, y, z: tangent, bitangent,
            // normal.
            return py::make_tuple(frame.tangent, frame.bitangent, frame.normal);
        },
        py::arg("scalp"), py::arg("root"), "The world frame (x, y, z=normal) of a scalp point's triangle.");
}

}  // namespace quorvane::py_bind

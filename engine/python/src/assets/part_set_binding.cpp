/*
 * Binds parting lines for Python: single parts, sets of them, the lines they resolve to on a
 * scalp, and auto_parts, which finds them from strands. A Python Part either owns its data or is a
 * view that looks its part up again by index on each use. Views rely on list generations: each is
 * stamped with its list's generation when made, and replacing or erasing entries renews that list,
 * after which older views are refused. Setters read the whole Python sequence into a local before
 * they change anything, because reading may run Python code that alters the same set. Access to a
 * set is refused while it is busy elsewhere.
 */
#include "part_set_binding.h"
#include "core/held_init.h"
#include "strands/scalp_mesh_binding.h"
#include "strands/strand_set_binding.h"

#include "core/busy_guard.h"
#include "core/collector_links.h"
#include "core/finite_numbers.h"
#include "core/converters.h"
#include "core/interpreter_unlock.h"
#include "core/value_casters.h"

#include <quorvane/session/part_lines.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/scalp/transfer.h>
#include <quorvane/platform/c_number.h>

#include <pybind11/stl.h>

#include <cstdio>
#include <string>
#include <vector>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

// Messages for requireLive, which gets one of them with each check: this one for a view of a part,
// the next for a view of a root.
constexpr const char* kStalePart = "the part is no longer in its set (its parts were replaced or one was removed)";
constexpr const char* kStaleRoot = "the root is no longer in its part (its points were replaced)";

using PartClass = py::class_<PartRecord>;
using PartSetClass = py::class_<PartSet>;
using PartLinesClass = py::class_<PartLines, std::shared_ptr<PartLines>>;

// An item that cannot be read throws out of here with only the local list filled, so the caller's
// part keeps its old points.
std::vector<StrandRoot> readRoots(const py::sequence& items) {
    std::vector<StrandRoot> roots;
    roots.reserve(items.size());
    for (py::object item : items) roots.push_back(readRoot(item));
    return roots;
}

// The list is new on each call: appending to it does not alter the part, while a view in it
// reaches the root itself.
py::list pointViews(py::object self) {
    const PartRecord& record = self.cast<const PartRecord&>();
    const ListKey key = record.pointsKey();
    const uint64_t generation = listGeneration(key);
    // Points into the C++ object inside `self`, so it is good only as long as that Python object
    // lives; makeRootView is given `self` along with the lambda.
    const PartRecord* holder = &record;
    py::list views;
    for (std::size_t i = 0; i < record.part().points.size(); ++i) {
        views.append(makeRootView(self, [holder, key, generation, i]() -> StrandRoot& {
            // Two checks run on each use: part() refuses when the part has left its set, then
            // requireLive refuses when this part's points were replaced. View 1 of 5 points is
            // refused after 3 new ones are assigned, although index 1 still exists.
            Part& part = holder->part();
            requireLive(key, generation, i, part.points.size(), kStaleRoot);
            return part.points[i];
        }));
    }
    return views;
}

// The ScalpFit default is a Python object only once the hierarchy unit
// registered the class; until then the overload without it stands in.
bool scalpFitRegistered() { return py::detail::get_type_info(typeid(ScalpFit)) != nullptr; }

void addPart(py::module_& module) {
    PartClass(module, "Part", collectorLinks<PartRecord, &visitViewOwner<PartRecord>>(), "A parting line on the scalp: a name and roots along the line.")
        .def(initHeld<PartRecord>())
        .def_property(
            "name", [](const PartRecord& self) { return self.part().name; },
            [](PartRecord& self, std::string name) { self.part().name = std::move(name); })
        .def_property(
            "points", [](py::object self) { return pointViews(self); },
            [](PartRecord& self, py::object value) {
                // Read before part() is called: the sequence's Python code may remove this very
                // part, and the part() below then refuses instead of writing to whatever took its
                // index.
                std::vector<StrandRoot> roots = readRoots(requireSequence(value, "points"));
                self.part().points = std::move(roots);
                // Makes the root views handed out earlier stale, even if the new list has the same
                // length.
                renewList(self.pointsKey());
            })
        .def("__repr__", [](const PartRecord& self) {
            const Part& part = self.part();
            return "<Part '" + part.name + "' points=" + std::to_string(part.points.size()) + ">";
        });
}

// Each view holds the Python set as its owner, so the set outlives a view that Python keeps after
// dropping the set itself.
py::list partViews(py::object self) {
    PartSet& set = self.cast<PartSet&>();
    requireNotBusyElsewhere(&set);
    py::list views;
    for (std::size_t i = 0; i < set.parts.size(); ++i) views.append(py::cast(PartRecord(self, set, i)));
    return views;
}

void addPartSet(py::module_& module) {
    PartSetClass cls(module, "PartSet", "Parting lines bound to the scalp; hair does not mix across them.");
    cls.def(initHeld<PartSet>())
        .def_property(
            "parts", [](py::object self) { return partViews(self); },
            [](PartSet& self, py::object value) {
                requireNotBusyElsewhere(&self);
                // The parts are copied out before the old list goes. So `s.parts = [s.parts[1],
                // s.parts[0]]` swaps two parts: both views are read while still live, and only the
                // assignment makes them stale.
                std::vector<Part> parts;
                for (py::object item : requireSequence(value, "parts"))
                    parts.push_back(requireItem<PartRecord>(item, "parts", "Part").part());
                requireNotBusyElsewhere(&self);  // again, after the sequence's Python ran
                self.parts = std::move(parts);
                renewList(partListKey(self));
            })
        .def_property_readonly("empty", refusedWhileBusy(&PartSet::empty))
        .def("__len__",
             [](const PartSet& self) {
                 requireNotBusyElsewhere(&self);
                 return self.parts.size();
             })
        .def_static(
            "from_points",
            [](const std::string& name, py::object points, const ScalpMesh& scalp) {
                // The result owns its part and belongs to no set, so it never goes stale.
                return PartRecord(makePart(name, readPoints(points), scalp));
            },
            py::arg("name"), py::arg("points"), py::arg("scalp"), "A part through points near the scalp.")
        .def(
            "add",
            [](PartSet& self, const std::string& name, py::object points, const ScalpMesh& scalp, std::size_t samples) {
                requireNotBusyElsewhere(&self);
                std::vector<Vec3f> read = readPoints(points);
                requireNotBusyElsewhere(&self);  // again, after Python ran
                return partFromStroke(self, name, std::move(read), scalp, samples);
            },
            py::arg("name"), py::arg("points"), py::arg("scalp"), py::arg("samples") = 64,
            "Adds a part along a stroke (resampled, bound to the scalp); returns its (unique) name.");
    // pybind11 converts a default argument to a Python object when def runs, not when the function
    // is called, so the choice has to be made here, at binding time. Without a `fit` argument both
    // branches use ScalpFit().
    if (scalpFitRegistered()) {
        cls.def(
            "transferred",
            [](const PartSet& self, const ScalpMesh& from, const ScalpMesh& to, const ScalpFit& fit) {
                requireNotBusyElsewhere(&self);
                return self.transferred(from, to, fit);
            },
            py::arg("from_mesh"), py::arg("to_mesh"), py::arg("fit") = ScalpFit(),
            "The same parts bound to another scalp.");
    } else {
        cls.def(
            "transferred",
            [](const PartSet& self, const ScalpMesh& from, const ScalpMesh& to) {
                requireNotBusyElsewhere(&self);
                return self.transferred(from, to, ScalpFit());
            },
            py::arg("from_mesh"), py::arg("to_mesh"), "The same parts bound to another scalp.");
    }
    // Joins the same Python name as a further overload. A call with a lone ScalpMapping lands
    // here, since the overload above requires two meshes.
    cls.def(
           "transferred",
           [](const PartSet& self, const ScalpMapping& mapping) {
               requireNotBusyElsewhere(&self);
               return self.transferred(mapping);
           },
           py::arg("mapping"), "The same parts bound to another scalp by a ScalpMapping.")
        .def(
            "find",
            [](const PartSet& self, const std::string& name) -> py::object {
                requireNotBusyElsewhere(&self);
                const Part* found = self.find(name);
                if (found == nullptr) return py::none();
                // Unlike a view from `parts`, this copy stays usable after the set changes, and
                // edits to it do not reach the set.
                return py::cast(PartRecord(*found));
            },
            py::arg("name"), "A copy of the first part of that name, or None.")
        .def(
            "remove",
            [](PartSet& self, const std::string& name) {
                requireNotBusyElsewhere(&self);
                for (auto it = self.parts.begin(); it != self.parts.end(); ++it) {
                    if (it->name != name) continue;
                    // Erasing invalidates the iterator, so the loop must not go on; later parts of
                    // the same name stay.
                    self.parts.erase(it);
                    // The parts behind the erased one move down a place, so an old view of index 2
                    // would now read the former part 3. Renewing makes every earlier view of this
                    // set stale, including those before the gap. When no name matches, nothing is
                    // renewed and views stay good.
                    renewList(partListKey(self));
                    return true;
                }
                return false;
            },
            py::arg("name"))
        .def("content_hash", refusedWhileBusy(&PartSet::contentHash))
        .def("to_json", refusedWhileBusy(&PartSet::toJson))
        .def_static("from_json", &PartSet::fromJson, py::arg("text"));
}

std::string sideRepr(const PartLines::Side& side) {
    // Room for the longest finite float in %f: a sign, 39 digits, the point, 6 decimals and the
    // closing null make 48 characters.
    char distance[64];
    quorvane::platform::snprintfC(distance, sizeof distance, "%f", static_cast<double>(side.distance));
    return "<Side side=" + std::to_string(side.side) + " part=" + std::to_string(side.part) + " distance=" + distance +
           ">";
}

// The engine reads line `part` at `segment` without asking whether these
// lines have them.
void requireSideOf(const PartLines& lines, const PartLines::Side& side) {
    // Such a side names no line, so there is no index to check.
    if (side.side == 0 || side.part < 0) return;
    const auto part = static_cast<std::size_t>(side.part);
    // A segment runs from its point to the next one, hence the + 1: a line of 4 points has
    // segments 0 to 2, and segment 3 is refused. The part is tested first because the second test
    // indexes `lines` with it.
    if (part >= lines.lines.size() || side.segment + 1 >= lines.lines[part].size()) {
        throw py::value_error("away_from: the side is not of these part lines (part " + std::to_string(side.part) +
                              ", segment " + std::to_string(side.segment) + ")");
    }
}

void addPartLines(py::module_& module) {
    PartLinesClass cls(module, "PartLines", "Parts resolved on a scalp, for side tests and drawing.");
    // Registered without a constructor and with read-only fields: Python code can pass on a side
    // it was given but not make or alter one here.
    py::class_<PartLines::Side>(cls, "Side", "Which side of which part a point is on (side 0: not beside one).")
        .def_readonly("side", &PartLines::Side::side)
        .def_readonly("part", &PartLines::Side::part)
        .def_readonly("segment", &PartLines::Side::segment)
        .def_readonly("distance", &PartLines::Side::distance)
        .def("__repr__", &sideRepr);
    cls.def(initHeld([](const PartSet& parts, const ScalpMesh& scalp) {
                requireNotBusyElsewhere(&parts);
                return std::make_shared<PartLines>(parts, scalp);
            }),
            py::arg("parts"), py::arg("scalp"));
    cls.def("side_of", &PartLines::sideAt, py::arg("rest_point"), py::arg("only") = std::string(),
            "Side of a rest-pose point.")
        .def_static("separated", &PartLines::separated, py::arg("a"), py::arg("b"),
                    "Whether two sides are across the same part.")
        .def(
            "away_from",
            [](const PartLines& self, const PartLines::Side& side, const Vec3f& normal) {
                requireSideOf(self, side);
                return self.awayFrom(side, normal);
            },
            py::arg("side"), py::arg("current_normal"))
        .def_property_readonly("empty", &PartLines::empty)
        .def_property_readonly(
            "lines", [](const PartLines& self) { return self.lines; }, "Each part's points in the current pose.")
        .def_property_readonly("names", [](const PartLines& self) { return self.names; })
        .def("content_hash", [](const PartLines& self) { return self.contentHash; });
}

}  // namespace

// The generation is taken at construction, which ties the view to the list as it stands now.
// `set_` is a bare pointer, kept good by `owner_` holding the set's Python object.
PartRecord::PartRecord(py::object owner, PartSet& set, std::size_t index)
    : owner_(std::move(owner)), set_(&set), index_(index), generation_(listGeneration(partListKey(set))) {}

// The reference returned is good only until the list next changes, so callers ask again after
// running Python code instead of keeping it.
Part& PartRecord::part() const {
    if (own_) return *own_;
    // A view reads and writes its set: refused while a stroke holds it.
    requireNotBusyElsewhere(set_);
    // The index alone would not do: after the first of 3 parts is removed, index 1 is still in
    // range but names a different part. The generation tells the two apart.
    requireLive(partListKey(*set_), generation_, index_, set_->parts.size(), kStalePart);
    return set_->parts[index_];
}

ListKey PartRecord::pointsKey() const {
    if (own_) return {own_.get(), 0};
    // Slot 0 under this address is the list of parts itself, so a part's roots take its index plus
    // one: the third part, index 2, uses slot 3.
    return {&set_->parts, index_ + 1};
}

// The key is the address of the vector member, not of its elements, so it stays the same when the
// list grows or is assigned anew; the generation records such changes.
ListKey partListKey(const PartSet& set) { return {&set.parts, 0}; }

void bindPartSet(py::module_& module) {
    // The order matters for help texts: pybind11 writes signatures as functions are defined, with
    // Python names only for classes registered by then.
    addPart(module);
    addPartSet(module);
    addPartLines(module);
    module.def(
        "auto_parts",
        [](const StrandSet& strands, const ScalpMesh& scalp, float splitAngle, float minLength) {
            requireFinite("auto_parts", "split_angle", splitAngle);
            requireFinite("auto_parts", "min_length", minLength);
            // Taken while the interpreter lock is still held; these shared pointers keep the
            // strands and the scalp alive through the unlocked work.
            const std::shared_ptr<const StrandSet> held = strandsForCall(strands);
            const std::shared_ptr<const ScalpMesh> heldScalp = scalpForCall(&scalp);
            // The lock comes back as the lambda returns, before pybind11 turns the resulting set
            // into a Python object.
            InterpreterUnlock unlocked;
            return autoParts(*held, *heldScalp, splitAngle, minLength);
        },
        py::arg("strands"), py::arg("scalp"), py::arg("split_angle"), py::arg("min_length"),
        "The parts where the strands' flow splits on the scalp (a Part node's partsFrom auto): a PartSet named "
        "auto1, auto2... split_angle in degrees, min_length a share of the scalp's size.");
}

}  // namespace quorvane::py_bind

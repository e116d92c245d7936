/*
 * Exposes StrandSet to Python: building and resizing, per-strand access, whole arrays, setters,
 * card layers and structural edits. Arrays are shared copy-on-write, so code here detaches or
 * clones them before an edit that would disturb a view. Setters that take Python sequences convert
 * them first, check counts against the set next and take the writable array last, because
 * conversion can run Python code that alters the set. strandsForCall and strandsForPython make the
 * copies that cross between Python and the engine.
 */
#include "strand_set_binding.h"

#include "core/array_view.h"
#include "core/converters.h"
#include "core/held_init.h"
#include "core/required_object.h"
#include "core/value_casters.h"

#include <pybind11/stl.h>

#include <quorvane/cards/card_mesh.h>
#include <quorvane/foundation/instance_set.h>
#include <quorvane/foundation/memory_refusal.h>
#include <quorvane/foundation/out_of_memory_error.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

// Strands of 3 and 4 points have offsets [0, 3, 7]: strand 1 owns points 3 to 6, and there is one
// more offset than there are strands.
constexpr const char* kClassDoc =
    "Structure-of-arrays set of strands: strand i owns points [offsets[i], offsets[i+1]). Copies are cheap "
    "(copy-on-write): reading never copies, and the mutable_* accessors clone a shared array on first use. The "
    "*_view() methods return read-only buffer views; mutable_*() return writable ones.";

// Runs validate() for its explanation of what is wrong. The fixed text covers the case where a
// caller found a problem that validate() does not report, so the ValueError always has a message.
[[noreturn]] void raiseInvalid(const StrandSet& set) {
    std::string message;
    if (set.validate(&message)) message = "strand arrays are inconsistent";
    throw py::value_error(message);
}

// Strands and points sized by the caller's counts are refused before any
// array is made when the process cannot hold them: ids, roots and offsets a
// strand, a position and a width a point, and a value a channel. Counts past
// what a set's arrays can hold at all are left to the set's own refusal.
void requireSetFits(const StrandSet& set, const std::string& what, uint64_t strands, uint64_t points) {
    // Strands use >= and points use > because the offsets array needs one entry more than there
    // are strands, while the point arrays need exactly one entry per point.
    if (strands >= std::vector<uint64_t>().max_size() || points > std::vector<Vec3f>().max_size()) return;
    // Sums are made in long double so that huge counts cannot wrap around to a small size. The
    // channels the set has now are counted too, at one float per strand or point for each.
    const long double perStrand =
        2 * sizeof(uint64_t) + sizeof(StrandRoot) + sizeof(float) * set.strandChannelNames().size();
    const long double perPoint = sizeof(Vec3f) + sizeof(float) * (1 + set.pointChannelNames().size());
    const long double bytes = perStrand * strands + perPoint * points;
    // Converting a floating value beyond the range of uint64_t is undefined, so larger sizes are
    // pinned to UINT64_MAX. The bound 1.8e19 lies just below 2^64, about 1.845e19.
    const uint64_t held = bytes < 1.8e19L ? static_cast<uint64_t>(bytes) : UINT64_MAX;
    const std::string refusal = memoryRefusal(what, held);
    if (!refusal.empty()) throw py::value_error(refusal);
}

// Any sequence of ints but text; a negative or non-integer item is a TypeError.
std::vector<uint64_t> readIndices(py::handle object) {
    // str and bytes are sequences to Python as well, and iterating bytes even yields ints, so both
    // have to be ruled out by name before the general sequence test.
    if (py::isinstance<py::str>(object) || py::isinstance<py::bytes>(object) || !py::isinstance<py::sequence>(object)) {
        throw py::type_error("expected a sequence of non-negative ints");
    }
    std::vector<uint64_t> values;
    for (py::object item : py::reinterpret_borrow<py::sequence>(object)) {
        py::detail::make_caster<uint64_t> caster;
        // The caster reports failure by returning false, not by throwing. A float, a negative int
        // or one above 64 bits ends here, and the values read so far are dropped with the local
        // vector.
        if (!caster.load(item, true)) throw py::type_error("expected a sequence of non-negative ints");
        values.push_back(py::detail::cast_op<uint64_t>(caster));
    }
    return values;
}

// A C-contiguous float32 buffer of 3n values shaped (n, 3) or flat: copied
// straight into the positions in one pass. False (nothing changed) for any
// other input, which then goes through readPoints.
bool trySetPositionsFromFloatBuffer(StrandSet& set, py::handle object) {
    if (!PyObject_CheckBuffer(object.ptr())) return false;
    Py_buffer buffer;
    // Asking for C-contiguous memory makes an exporter with strided data fail here instead of
    // handing out gaps that memcpy would misread. The Python error it sets must be cleared,
    // because returning false means the slower path is tried next.
    if (PyObject_GetBuffer(object.ptr(), &buffer, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) != 0) {
        PyErr_Clear();
        return false;
    }
    // A null format stands for unsigned bytes in the buffer protocol, hence "B", which then fails
    // the float test.
    const std::string format = buffer.format ? buffer.format : "B";
    const bool floats = buffer.itemsize == 4 && (format == "f" || format == "<f" || format == "=f");
    const bool shaped = (buffer.ndim == 2 && buffer.shape[1] == 3) || buffer.ndim == 1;
    // A float32 buffer shaped (100, 3) has 1200 bytes, so 300 values and 100 points. A flat buffer
    // of 301 values is turned down below because 301 is not a multiple of 3.
    const std::size_t values = static_cast<std::size_t>(buffer.len) / 4;
    if (!floats || !shaped || values % 3 != 0) {
        PyBuffer_Release(&buffer);
        return false;
    }
    // A buffer of the right kind but the wrong length raises at once instead of returning false,
    // since reading it again through readPoints could not change the count. Each early exit must
    // release the buffer itself, as Py_buffer has no destructor to do so.
    if (values / 3 != set.pointCount()) {
        PyBuffer_Release(&buffer);
        throw py::value_error("expected " + std::to_string(set.pointCount()) + " points");
    }
    std::vector<Vec3f>& positions = set.positionsForOverwrite();
    // An empty set skips the copy, because data() of an empty vector may be null and memcpy must
    // not be given a null pointer even for 0 bytes.
    if (values != 0) std::memcpy(static_cast<void*>(positions.data()), buffer.buf, values * sizeof(float));
    PyBuffer_Release(&buffer);
    return true;
}

}  // namespace

// Copying a StrandSet leaves both sets pointing at one InstanceSet. This gives the copy its own,
// so edits through either set no longer reach the other; a set without instances is left alone.
void ownInstances(StrandSet& copy) {
    if (copy.instances()) copy.setInstances(std::make_shared<const InstanceSet>(*copy.instances()));
}

// The copy shares the engine's arrays until one side writes. Instances are separated at once
// because Python can edit an instance set directly, without passing through the set's
// copy-on-write accessors.
std::shared_ptr<StrandSet> strandsForPython(const StrandSet& engine) {
    auto copy = std::make_shared<StrandSet>(engine);
    ownInstances(*copy);
    return copy;
}

// The set an engine call works on. An inconsistent set is refused with a ValueError before
// anything is copied, so the call starts from arrays whose sizes and offsets agree.
std::shared_ptr<const StrandSet> strandsForCall(const StrandSet& source) {
    std::string message;
    if (!source.validate(&message)) throw py::value_error(message);
    // Arrays a writable view shows are copied too (a script writing through
    // the view meanwhile would write under the call), and so is the instance
    // set: StrandSet.instances hands the set itself out to edit, and an
    // append or a record set on another thread would move or change what the
    // call reads.
    std::shared_ptr<StrandSet> held = copyStrandSet(source);
    ownInstances(*held);
    return held;
}

// For optional arguments: None arrives as null and stays null, and any other set gets the same
// checks and copies as above.
std::shared_ptr<const StrandSet> strandsForCall(const StrandSet* source) {
    return source ? strandsForCall(*source) : nullptr;
}

namespace {

void addConstructionAndCounts(StrandSetClass& cls) {
    cls.def(initHeld<StrandSet>());
    cls.def(initHeld([](const StrandSet* other) { return copyStrandSet(requiredObject(other)); }), py::arg("other"),
            "A copy sharing every array until written.");
    // copy, __copy__ and __deepcopy__ all use copyStrandSet. The memo argument of __deepcopy__ is
    // accepted because Python passes it, but it is not used.
    cls.def(
           "copy", [](const StrandSet& self) { return copyStrandSet(self); }, "A copy-on-write copy.")
        .def("__copy__", [](const StrandSet& self) { return copyStrandSet(self); })
        .def(
            "__deepcopy__", [](const StrandSet& self, const py::dict&) { return copyStrandSet(self); }, py::arg("memo"))
        .def_property_readonly("strand_count", &StrandSet::strandCount)
        .def_property_readonly("point_count", &StrandSet::pointCount)
        .def_property_readonly("empty", [](const StrandSet& self) { return self.strandCount() == 0; })
        // Edits that grow arrays in place first detach the arrays views still show.
        .def(
            "reserve",
            [](StrandSet& self, std::size_t strands, std::size_t points) {
                const std::string what = "strands " + std::to_string(strands) + " and points " + std::to_string(points);
                // The size check comes before the detach, so a refused request costs no array
                // copies and leaves the set as it was.
                requireSetFits(self, what, strands, points);
                sayingWhatRanOut("reserve " + what, [&] {
                    self.detachSharedArrays();
                    self.reserve(strands, points);
                });
            },
            py::arg("strands"), py::arg("points"))
        .def("clear", &StrandSet::clear)
        .def(
            "resize_uniform",
            [](StrandSet& self, std::size_t strands, std::size_t points) {
                const std::string what =
                    "strands " + std::to_string(strands) + " x points_per_strand " + std::to_string(points);
                // The product is tested by division before it is formed, as strands * points could
                // wrap around and pass as a small size. When it would overflow, the estimate is
                // skipped and resizeUniform receives the counts as given. Zero points are let
                // through first to avoid dividing by zero.
                if (points == 0 || strands <= UINT64_MAX / points)
                    requireSetFits(self, what, strands, strands * points);
                sayingWhatRanOut("make " + what, [&] { self.resizeUniform(strands, points); });
            },
            py::arg("strands"), py::arg("points_per_strand"),
            "Replaces the contents with strands of equal point counts (IDs 0, positions zero, widths 1).")
        .def(
            "resize",
            [](StrandSet& self, py::object counts) {
                // len_hint gives 0 instead of raising for an object without a length, so a wrong
                // argument still gets its TypeError from readIndices.
                const std::string reading =
                    "read points_per_strand of " + std::to_string(py::len_hint(counts)) + " strands";
                const std::vector<uint64_t> read = sayingWhatRanOut(reading, [&] { return readIndices(counts); });
                uint64_t total = 0;
                bool fits = true;
                for (const uint64_t count : read) {
                    // Comparing with the room left avoids forming a sum that wraps. Counts 3, 4
                    // and 5 give 12; with total at 10, a count of UINT64_MAX - 5 exceeds
                    // UINT64_MAX - 10, and fits then stays false for the rest of the loop. In that
                    // case the size check is skipped and the message leaves out the points.
                    fits = fits && count <= UINT64_MAX - total;
                    if (fits) total += count;
                }
                const std::string what = "points_per_strand of " + std::to_string(read.size()) + " strands" +
                                         (fits ? " and " + std::to_string(total) + " points" : std::string());
                if (fits) requireSetFits(self, what, read.size(), total);
                sayingWhatRanOut("make " + what,
                                 [&] { self.resize(std::vector<std::size_t>(read.begin(), read.end())); });
            },
            py::arg("points_per_strand"), "Replaces the contents with strands of the given point counts.")
        .def("uniform_point_count", &StrandSet::uniformPointCount, "Points shared by every strand; 0 if they differ.")
        .def("max_point_count", &StrandSet::maxPointCount)
        .def(
            "add_strand",
            [](StrandSet& self, uint64_t id, py::object points, py::object widths, const StrandRoot& root) {
                std::vector<float> readWidths;
                // None and an empty sequence both leave readWidths empty, which selects the
                // default width for each point.
                if (!widths.is_none()) readWidths = readFloats(widths);
                const std::vector<Vec3f> readPointList = readPoints(points);
                // 4 points with 3 widths land here. The call is made before the detach, so a
                // refusal does not first clone arrays that views share.
                if (!readWidths.empty() && readWidths.size() != readPointList.size()) {
                    return self.addStrand(id, readPointList, readWidths, root);  // refused, nothing changed
                }
                // Comes after both reads, since converting the arguments may run Python code that
                // takes a new view of this set.
                self.detachSharedArrays();
                return self.addStrand(id, readPointList, readWidths, root);
            },
            py::arg("id"), py::arg("points"), py::arg("widths") = py::none(), py::arg("root") = StrandRoot(),
            "Appends a strand and returns its index. widths defaults to 1.0 per point.");
}

// Each accessor checks the index first and the strand's range second. Passing false to
// requireStrandInside is enough where only offsets are read; accessors that go on to read or write
// points or widths pass true, so that a set with inconsistent arrays raises instead of being read
// out of bounds.
void addPerStrand(StrandSetClass& cls) {
    cls.def(
           "strand_point_count",
           [](const StrandSet& self, std::size_t strand) {
               requireStrandIndex(self, strand);
               requireStrandInside(self, strand, false);
               return self.strandPointCount(strand);
           },
           py::arg("strand"))
        .def(
            "strand_begin",
            [](const StrandSet& self, std::size_t strand) {
                requireStrandIndex(self, strand);
                requireStrandInside(self, strand, false);
                return self.strandBegin(strand);
            },
            py::arg("strand"), "Index of the strand's first point in the point arrays.")
        .def(
            "strand_points",
            [](const StrandSet& self, std::size_t strand) {
                requireStrandIndex(self, strand);
                requireStrandInside(self, strand, true);
                const Vec3f* begin = self.strandPoints(strand);
                return std::vector<Vec3f>(begin, begin + self.strandPointCount(strand));
            },
            py::arg("strand"), "The points of one strand as a list of Vec3.")
        .def(
            "strand_points_view",
            [](py::object self, std::size_t strand) {
                const StrandSet& set = self.cast<const StrandSet&>();
                requireStrandIndex(set, strand);
                requireStrandInside(set, strand, true);
                // The view is given the storage pointer along with the set, so the array it shows
                // stays alive even if the set later moves on to another one.
                auto storage = set.positionsStorage();
                const int64_t n = static_cast<int64_t>(set.strandPointCount(strand));
                // With offsets [0, 3, 7], strand 1 starts 3 points into the array and n is 4, so
                // the view has shape (4, 3).
                const float* data = reinterpret_cast<const float*>(storage->data() + set.strandBegin(strand));
                return makeArrayView(std::move(self), data, {n, 3}, true, storage);
            },
            py::arg("strand"), "Read-only (n, 3) float view of one strand's points.")
        .def(
            "set_strand_points",
            [](StrandSet& self, std::size_t strand, py::object points) {
                // Read first: reading runs Python (a sequence's own items),
                // which may resize the set.
                const std::vector<Vec3f> read = readPoints(points);
                requireStrandIndex(self, strand);
                requireStrandInside(self, strand, true);
                if (read.size() != self.strandPointCount(strand)) {
                    throw py::value_error("point count must match the strand's");
                }
                // A strand without points has nothing to write, so the writable accessor, which
                // may clone a shared array, is not called.
                if (read.empty()) return;
                std::copy(read.begin(), read.end(), self.mutableStrandPoints(strand));
            },
            py::arg("strand"), py::arg("points"), "Replaces one strand's points (same count).")
        .def(
            "strand_widths",
            [](const StrandSet& self, std::size_t strand) {
                requireStrandIndex(self, strand);
                requireStrandInside(self, strand, true);
                // Widths are parallel to positions, so the same offset applies. The check above
                // compared the strand's end with the size of the widths array as well.
                const float* begin = self.widths().data() + self.strandBegin(strand);
                return std::vector<float>(begin, begin + self.strandPointCount(strand));
            },
            py::arg("strand"));
}

void addWholeArrays(StrandSetClass& cls) {
    // The lambdas return arrays by value or as a new list, so each access copies the whole array
    // and changing the result does not write back. In a loop, read the property once and keep it.
    cls.def_property_readonly(
           "ids", [](const StrandSet& self) { return self.ids(); }, "Strand IDs as a list.")
        .def_property_readonly(
            "roots", [](const StrandSet& self) { return self.roots(); }, "Strand roots as a list.")
        .def_property_readonly(
            "offsets", [](const StrandSet& self) { return self.offsets(); }, "strand_count + 1 point offsets.")
        .def_property_readonly(
            "positions", [](const StrandSet& self) { return pointsToList(self.positions()); },
            "Every point as a list of Vec3.")
        .def_property_readonly(
            "widths", [](const StrandSet& self) { return self.widths(); }, "Per-point widths as a list.");
}

void addSetters(StrandSetClass& cls) {
    cls.def(
           "set_positions",
           [](StrandSet& self, py::object points) {
               // A matching float32 buffer is copied in one pass and ends the call. Other input
               // goes on to the general reader below, which accepts what readPoints can convert.
               if (trySetPositionsFromFloatBuffer(self, points)) return;
               const std::vector<Vec3f> read = readPoints(points);
               // The count is compared after reading, as the reading may have resized the set. It
               // also comes before positionsForOverwrite, so a wrong count leaves the positions
               // untouched.
               if (read.size() != self.pointCount()) {
                   throw py::value_error("expected " + std::to_string(self.pointCount()) + " points");
               }
               std::vector<Vec3f>& positions = self.positionsForOverwrite();
               std::copy(read.begin(), read.end(), positions.begin());
           },
           py::arg("points"), "Replaces every point position (same count).")
        .def(
            "set_widths",
            [](StrandSet& self, py::object widths) {
                // Read before the array is taken: reading runs Python, which
                // may resize the set and free it.
                const std::vector<float> read = readFloats(widths);
                std::vector<float>& target = self.mutableWidths();
                if (read.size() != target.size()) {
                    throw py::value_error("widths: expected " + std::to_string(target.size()) + " values, got " +
                                          std::to_string(read.size()));
                }
                std::copy(read.begin(), read.end(), target.begin());
            },
            py::arg("widths"))
        .def(
            "set_ids",
            [](StrandSet& self, py::object ids) {
                // IDs are read by the same rules as indices, so text, floats and negative values
                // raise TypeError. Duplicate IDs are not checked for here.
                const std::vector<uint64_t> read = readIndices(ids);
                if (read.size() != self.strandCount()) throw py::value_error("expected one ID per strand");
                std::vector<uint64_t>& target = self.mutableIds();
                std::copy(read.begin(), read.end(), target.begin());
            },
            py::arg("ids"))
        .def(
            "set_roots",
            [](StrandSet& self, const std::vector<StrandRoot>& roots) {
                if (roots.size() != self.strandCount()) throw py::value_error("expected one root per strand");
                // Writing the same number of roots reuses the buffer in place, but a different
                // number can move it, so arrays still shown by views are detached first.
                if (self.roots().size() != roots.size()) self.detachSharedArrays();
                std::vector<StrandRoot>& target = self.mutableRoots();
                // A set with a short roots array gets exactly one root per strand.
                target.assign(roots.begin(), roots.end());
            },
            py::arg("roots"))
        .def(
            "set_root",
            [](StrandSet& self, std::size_t strand, const StrandRoot& root) {
                requireStrandIndex(self, strand);
                // The index was checked against the strand count, but the roots array can be
                // shorter. With 5 strands and 3 roots, strand 4 passes the first test and is
                // stopped here as an inconsistent set, not as a bad index.
                if (strand >= self.roots().size()) raiseInvalid(self);
                self.mutableRoots()[strand] = root;
            },
            py::arg("strand"), py::arg("root"));
}

void addAttachmentsAndStructure(StrandSetClass& cls) {
    cls.def(
           "card_layers",
           [](const StrandSet& self) {
               py::list layers;
               for (const auto& layer : self.cardLayers()) {
                   // CardMesh layers are held as pointers to const, and the cast lets pybind11
                   // return them. Python gets the set's own layers, not copies.
                   layers.append(py::cast(std::const_pointer_cast<CardMesh>(layer)));
               }
               return layers;
           },
           "Card meshes built by Cards nodes upstream (with EvalContext.build_cards).")
        .def(
            "add_card_layer",
            // Taken as an object so that None is refused with a clear message
            // whether or not the card mesh class is registered.
            // Another object is an argument of the wrong type, a TypeError, as
            // a typed argument would raise, not the cast error of a value.
            [](StrandSet& self, py::object layer) {
                if (layer.is_none()) throw py::type_error("layer is None");
                // get_type_info gives null when CardMesh is not registered, so the pointer is
                // tested before its type is used. PyObject_TypeCheck also accepts subclasses.
                const py::detail::type_info* mesh = py::detail::get_type_info(typeid(CardMesh));
                if (mesh == nullptr || !PyObject_TypeCheck(layer.ptr(), mesh->type))
                    throw py::type_error("add_card_layer(): layer must be a CardMesh, not " +
                                         py::str(py::type::handle_of(layer)).cast<std::string>());
                self.addCardLayer(heldObject<CardMesh>(layer));
            },
            py::arg("layer"))
        .def(
            "append",
            [](StrandSet& self, const StrandSet* other) {
                // None is dealt with before the detach, so a refused append does not clone shared
                // arrays.
                const StrandSet& appended = requiredObject(other);
                self.detachSharedArrays();
                self.append(appended);
            },
            py::arg("other"), "Appends every strand of another set.")
        .def(
            "with_density",
            [](const StrandSet& self, float density) { return std::make_shared<StrandSet>(self.withDensity(density)); },
            py::arg("density"), "The strands kept at a preview density (stable by ID).")
        .def(
            "subset",
            [](const StrandSet& self, py::object strands) {
                const std::vector<uint64_t> read = readIndices(strands);
                // All indices are checked before subset runs. With 5 strands, [4, 0] passes and
                // [5] raises IndexError; a repeated index is not refused by this loop.
                for (uint64_t index : read) {
                    if (index >= self.strandCount()) throw py::index_error("strand index out of range");
                }
                return std::make_shared<StrandSet>(self.subset(std::vector<std::size_t>(read.begin(), read.end())));
            },
            py::arg("strands"), "The given strand indices, in order, with their channels.")
        .def("content_hash", &StrandSet::contentHash)
        .def(
            "validate",
            [](const StrandSet& self) {
                // validate() on the Python side raises with the reason, while is_valid returns
                // only the verdict.
                std::string message;
                if (!self.validate(&message)) throw py::value_error(message);
            },
            "Raises ValueError when array sizes and offsets are inconsistent.")
        .def("is_valid", [](const StrandSet& self) { return self.validate(); })
        .def("__len__", &StrandSet::strandCount)
        .def("__repr__", [](const StrandSet& self) {
            return "<StrandSet strands=" + std::to_string(self.strandCount()) +
                   " points=" + std::to_string(self.pointCount()) + ">";
        });
}

}  // namespace

// The index is unsigned, so pybind11 refuses negative values before this is reached: Python's -1
// for the last strand is a TypeError.
void requireStrandIndex(const StrandSet& set, std::size_t strand) {
    if (strand >= set.strandCount()) throw py::index_error("strand index out of range");
}

// Checks that a strand's range fits the arrays, looking at this strand only, so it takes constant
// time where validate() looks at the whole set. With offsets [0, 3, 7], strand 1 needs offsets[2]
// to exist and, when points is true, at least 7 positions and 7 widths. Call it after
// requireStrandIndex.
void requireStrandInside(const StrandSet& set, std::size_t strand, bool points) {
    const std::vector<uint64_t>& offsets = set.offsets();
    if (strand + 1 >= offsets.size()) raiseInvalid(set);
    if (!points) return;
    const uint64_t begin = offsets[strand];
    const uint64_t end = offsets[strand + 1];
    if (begin > end || end > set.pointCount() || end > set.widths().size()) raiseInvalid(set);
}

// StrandRoot must be registered before this runs: add_strand has a StrandRoot() default, which
// pybind11 converts to a Python object while the method is being defined, not when it is called.
void bindStrandSet(py::module_& module) {
    StrandSetClass cls(module, "StrandSet", kClassDoc);
    addConstructionAndCounts(cls);
    addPerStrand(cls);
    addWholeArrays(cls);
    addStrandSetArrayViews(cls);
    addSetters(cls);
    addStrandSetChannels(cls);
    addStrandSetInstances(cls);
    addAttachmentsAndStructure(cls);
}

}  // namespace quorvane::py_bind

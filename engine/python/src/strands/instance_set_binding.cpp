/*
 * Lets Python read, edit and place the instances of an InstanceSet. An Instance object wraps an
 * InstanceRecord, and its getters and setters go through record(), which picks the object's own
 * record or looks its position up in the set at that moment. Reading `direction` hands out an
 * object over the field's memory, so calls that swap or grow the records go through
 * replaceInstances and appendInstances, which point such objects at the new addresses.
 * bindInstanceSet has to run before addInstanceSetResolve, which fetches the InstanceSet class
 * from the module to extend it.
 */
#include "instance_set_binding.h"
#include "core/collector_links.h"
#include "core/required_object.h"
#include "core/converters.h"
#include "core/held_init.h"
#include "held_instance_fields.h"

#include "strand_set_binding.h"
#include "core/value_casters.h"

#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <pybind11/stl.h>

#include <string>
#include <vector>

namespace quorvane::py_bind {

namespace py = pybind11;

using Instance = InstanceSet::Instance;
using Placed = InstanceSet::Placed;
using InstanceSetClass = py::class_<InstanceSet, std::shared_ptr<InstanceSet>>;
using InstanceClass = py::class_<InstanceRecord>;

// The method is const yet returns a writable record: constness covers the handle, not what it
// refers to. The reference holds only until the set's records next change, so callers use it at
// once and never store it.
InstanceSet::Instance& InstanceRecord::record() const {
    if (own_) return *own_;
    // Checked on every access because the set may have shrunk since the Instance was read. With an
    // index of 3, a set of three records raises IndexError, and the same object works again once a
    // fourth record is there.
    if (index_ >= set_->instances.size()) throw py::index_error("instance index out of range");
    return set_->instances[index_];
}

namespace {

// Names read back strictly as UTF-8: a bad byte raises UnicodeDecodeError.
py::list namesToList(const std::vector<std::string>& names) {
    py::list list;
    for (const std::string& name : names) {
        PyObject* text = PyUnicode_DecodeUTF8(name.data(), static_cast<Py_ssize_t>(name.size()), nullptr);
        // The failed decode has already set the Python error; this carries it through C++ back to
        // the caller.
        if (text == nullptr) throw py::error_already_set();
        // The decoder returns a new reference, so the object takes it over; borrowing it would
        // leak one string per name.
        list.append(py::reinterpret_steal<py::object>(text));
    }
    return list;
}

// Binds a field that Python reads as a value. The getter's deduced return type drops the
// reference, so the script gets a copy, and only assigning the attribute writes to the record. The
// member pointer is captured by value because the lambdas outlive this call.
template <typename T>
void field(InstanceClass& cls, const char* name, T Instance::*member, const char* doc = nullptr) {
    cls.def_property(
        name, [member](const InstanceRecord& self) { return self.record().*member; },
        [member](InstanceRecord& self, T value) { self.record().*member = value; }, doc);
}

// A field of a bound class (Vec3) reads as an object over the
// field itself, holding the Instance object alive, and through it the set.
// Over a set's record it follows the record's position as the plain fields
// do, whatever moves the set's records.
template <typename T>
void referringField(InstanceClass& cls, const char* name, T Instance::*member) {
    py::cpp_function getter(
        [member](const InstanceRecord& owner) {
            // The Python object that holds `owner`: pybind11 finds it by address.
            py::object self = py::cast(&owner, py::return_value_policy::reference);
            // Raises for a position past the end before any address is taken, which gives
            // heldSetField the index inside the records that it requires.
            Instance& record = owner.record();
            T& value = record.*member;
            if (owner.set()) {
                // Both addresses lie in the same record, so their distance is the field's place in
                // any record of the set. heldSetField keeps this number and adds it to the
                // record's new address whenever the records move.
                const auto offset = static_cast<std::size_t>(reinterpret_cast<const char*>(&value) -
                                                             reinterpret_cast<const char*>(&record));
                return heldSetField(self, *owner.set(), owner.index(), offset, typeid(T));
            }
            // A record of its own never moves. One object per field while it
            // lives: reading again adds no further holds.
            const py::detail::type_info* type = py::detail::get_type_info(typeid(T));
            // The lookup takes the type as well as the address, since a struct and its first
            // member share one address. A hit comes back with its reference count already raised,
            // hence the steal.
            if (py::handle live = py::detail::find_registered_python_instance(&value, type))
                return py::reinterpret_steal<py::object>(live);
            py::object field = py::cast(&value, py::return_value_policy::reference);
            // The field object holds the Instance, which holds its record, so a direction taken
            // from a temporary Instance stays readable after the script drops that Instance.
            py::detail::keep_alive_impl(field, self);
            return field;
        },
        py::is_method(cls));
    // Assignment copies into the record and moves nothing, so an object read from this field
    // earlier shows the new value too.
    py::cpp_function setter([member](InstanceRecord& self, T value) { self.record().*member = value; },
                            py::is_method(cls));
    cls.def_property(name, getter, setter);
}

void addInstanceFields(InstanceClass& cls) {
    cls.def(initHeld<InstanceRecord>());
    field(cls, "prototype", &Instance::prototype);
    field(cls, "strand", &Instance::strand);
    field(cls, "id", &Instance::id);
    field(cls, "t", &Instance::t);
    // An enumeration member is a value; only the Vec3 refers to its field.
    field(cls, "orient", &Instance::orient);
    // Bound by reference so that a change made through the object read here reaches the record;
    // with a plain field it would alter a copy and be lost.
    referringField(cls, "direction", &Instance::direction);
    field(cls, "spin", &Instance::spin);
    field(cls, "scale", &Instance::scale);
    field(cls, "offset", &Instance::offset);
    field(cls, "scale_by_width", &Instance::scaleByWidth);
    field(cls, "pin_to_rest", &Instance::pinToRest);
    field(cls, "rest_distance", &Instance::restDistance,
          "Distance from the root on the rest pose (pinned instances; below 0: not known, at t)");
    field(cls, "fit_strand", &Instance::fitStrand,
          "Sized to its strand: scale is a fraction of the strand's rest length along +Y");
    field(cls, "aspect", &Instance::aspect, "Fitted: size across (X, Z) over the size along +Y");
    field(cls, "rest_length", &Instance::restLength,
          "The strand's rest length (fitted instances; below 0: not known, its length now)");
    field(cls, "on_skin", &Instance::onSkin, "A scale (a Scales node's): at the root, on the skin");
    field(cls, "conform", &Instance::conform);
    field(cls, "variant", &Instance::variant, "Which of its node's prototypes");
    field(cls, "material", &Instance::material, "Index into materials (-1: the prototype's own)");
    field(cls, "lift", &Instance::lift);
    field(cls, "tile", &Instance::tile);
    field(cls, "stack", &Instance::stack);
    field(cls, "deform", &Instance::deform,
          "Bent along its strand (the node's deform alongStrand): a mesh of its own, not a matrix");
    field(cls, "deform_axis", &Instance::deformAxis, "Bent along its strand: the axis along it (0 x, 1 y, 2 z)");
    cls.def_property_readonly(
        "meshed", [](const InstanceRecord& self) { return self.record().meshed(); },
        "A scale or bent along its strand: a mesh of its own");
}

void addPlacedFields(py::class_<Placed>& cls) {
    // Read-only, unlike the fields of Instance: nothing in this binding carries a Placed back into
    // a set.
    cls.def_readonly("prototype", &Placed::prototype)
        .def_readonly("id", &Placed::id)
        .def_readonly("index", &Placed::index)
        .def_readonly("x", &Placed::x)
        .def_readonly("y", &Placed::y)
        .def_readonly("z", &Placed::z)
        .def_readonly("origin", &Placed::origin)
        .def_readonly("on_skin", &Placed::onSkin)
        .def_readonly("meshed", &Placed::meshed)
        .def_readonly("distance", &Placed::distance)
        .def(
            "matrix",
            [](const Placed& self) {
                // Copied into a vector so that Python gets one flat list; the origin's x, y and z
                // are at indexes 12, 13 and 14.
                auto m = self.matrix();
                return std::vector<float>(m.begin(), m.end());
            },
            "Row-major 4x4 matrix (rows x, y, z, origin) as 16 floats.");
}

// The list properties build a new Python list on each read, so appending to `prototypes` or
// `instances` leaves the set as it was. A script has to assign the whole list back, while writing
// to a field of a listed Instance does reach the set.
void addSetMembers(InstanceSetClass& cls) {
    cls.def(initHeld<InstanceSet>())
        .def_property(
            "prototypes", [](const InstanceSet& self) { return namesToList(self.prototypes); },
            [](InstanceSet& self, std::vector<std::string> names) { self.prototypes = std::move(names); })
        .def_property(
            "materials", [](const InstanceSet& self) { return namesToList(self.materials); },
            [](InstanceSet& self, std::vector<std::string> names) { self.materials = std::move(names); })
        .def_property(
            "instances",
            [](const std::shared_ptr<InstanceSet>& self) {
                py::list list;
                // Each element stores a share of the set and a position, not a copy of the record.
                // That is why the getter takes the shared_ptr: an element kept by a script keeps
                // the set alive.
                for (std::size_t i = 0; i < self->instances.size(); ++i) list.append(InstanceRecord(self, i));
                return list;
            },
            [](InstanceSet& self, const std::vector<InstanceRecord>& records) {
                // Everything is copied before the set is touched, because the given Instances may
                // refer to this very set. For three records and `s.instances = s.instances[1:]`,
                // positions 1 and 2 are read first and then become 0 and 1. If one element is past
                // its set's end, record() raises here and the set keeps its old records.
                std::vector<Instance> copied;
                copied.reserve(records.size());
                for (const InstanceRecord& record : records) copied.push_back(record.record());
                // Assigning the vector directly would leave direction objects that scripts still
                // hold pointing into freed memory.
                replaceInstances(self, std::move(copied));
            })
        .def("__len__", [](const InstanceSet& self) { return self.instances.size(); })
        .def_property_readonly("empty", [](const InstanceSet& self) { return self.instances.empty(); })
        .def("prototype_index", &InstanceSet::prototypeIndex, py::arg("name"), "Index of a prototype, added when new.")
        .def(
            "append", [](InstanceSet& self, const InstanceSet* other) { appendInstances(self, requiredObject(other)); },
            py::arg("other"))
        .def("content_hash", &InstanceSet::contentHash);
}

}  // namespace

void bindInstanceSet(py::module_& module) {
    py::enum_<InstanceOrient>(module, "InstanceOrient", collectorLinks<InstanceOrient>(),
                              "How an instance's +Y is oriented.")
        .value("Strand", InstanceOrient::Strand)
        .value("Up", InstanceOrient::Up)
        .value("Root", InstanceOrient::Root)
        .value("Random", InstanceOrient::Random);
    nameEnum<InstanceOrient>(module.attr("InstanceOrient"));
    InstanceSetClass set(module, "InstanceSet",
                         "Geometry instanced on strands (Instance operator): prototypes by name and where each sits.");
    // Scoped to `set`, which makes the Python name InstanceSet.Instance, so the outer class has to
    // exist first.
    InstanceClass instance(set, "Instance", "One instance: prototype, strand ID, place along it, orientation.");
    py::class_<Placed> placed(set, "Placed", "An instance placed on the final strands: origin and axes.");
    // Members are added once all three classes are registered, because pybind11 writes a
    // function's signature when it is defined and shows the C++ name of a class it doesn't know
    // yet.
    addInstanceFields(instance);
    addPlacedFields(placed);
    addSetMembers(set);
}

void addInstanceSetResolve(py::module_& module) {
    py::object set = module.attr("InstanceSet");
    // Does by hand what class_::def would do, as only the class object is at hand here. Without
    // is_method, a call on an instance would not pass the set as self; sibling chains the function
    // to a `resolve` that is already there as an overload.
    set.attr("resolve") = py::cpp_function(
        [](const InstanceSet& self, const StrandSet* strands, const std::shared_ptr<ScalpMesh>& scalp) {
            // A scalp of None arrives as an empty pointer, so resolve receives null.
            return self.resolve(requiredObject(strands), scalp.get());
        },
        py::name("resolve"), py::is_method(set), py::sibling(py::getattr(set, "resolve", py::none())),
        py::arg("strands"), py::arg("scalp") = py::none(),
        "Instances whose strand is in `strands`, placed on them (scales on `scalp`, the mesh they are rooted on).");
}

void addStrandSetInstances(StrandSetClass& cls) {
    cls.def_property(
        "instances",
        [](const StrandSet& self) -> py::object {
            if (!self.instances()) return py::none();
            // The binding's holder is a shared_ptr to a non-const InstanceSet, so the const has to
            // be cast away. The Python object shares the set that instances() returned instead of
            // copying it, so edits made through it change that same set.
            return py::cast(std::const_pointer_cast<InstanceSet>(self.instances()));
        },
        [](StrandSet& self, const std::shared_ptr<InstanceSet>& instances) { self.setInstances(instances); },
        "Geometry instanced on the strands, or None.");
}

}  // namespace quorvane::py_bind

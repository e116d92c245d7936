#include "held_instance_fields.h"

#include <quorvane/foundation/built_once.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

using Instance = InstanceSet::Instance;

// One live field object over a set's record. The object is a plain Vec3 or
// InstanceOrient of the binding library that refers to the address it was
// given, so every change that moves the set's records gives it the field's
// new address. It is kept out of the library's table of instances by
// address: moving it there again could fail for memory, and its address
// changes under it.
struct HeldField {
    const InstanceSet* set;
    std::size_t index;
    std::size_t offset;
    const py::detail::type_info* type;
    PyObject* object = nullptr;  // borrowed: its keep-alive holds this entry
    // Past the set's last record the object shows this copy of the record it
    // showed last.
    bool parked = false;
    Instance parkedRecord;
};

// Where a held field sits: its record's position, its offset in the record
// and its bound class. A second object of a place lives beside the first
// only while the first is in its own deallocation.
struct FieldPlace {
    std::size_t index;
    std::size_t offset;
    const py::detail::type_info* type;
    bool operator==(const FieldPlace& other) const noexcept {
        return index == other.index && offset == other.offset && type == other.type;
    }
};

struct FieldPlaceHash {
    std::size_t operator()(const FieldPlace& place) const noexcept {
        std::size_t hash = std::hash<std::size_t>{}(place.index);
        const auto mix = [&hash](std::size_t value) {
            hash ^= std::hash<std::size_t>{}(value) + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
        };
        mix(place.offset);
        mix(reinterpret_cast<std::uintptr_t>(place.type));
        return hash;
    }
};

FieldPlace placeOf(const HeldField& field) { return {field.index, field.offset, field.type}; }

// One set's held fields by place: a read finds its field's object at once,
// however many a script keeps, and the walk that moves them after a change
// of the records allocates nothing.
using SetFields = std::unordered_multimap<FieldPlace, HeldField*, FieldPlaceHash>;

// Every set's held fields. Touched only with the interpreter lock held.
using HeldFields = std::unordered_map<const InstanceSet*, SetFields>;

HeldFields& heldFields() {
    static BuiltOnce<HeldFields> fields;
    return fields.get([] { return HeldFields(); });
}

void* fieldIn(Instance& record, std::size_t offset) { return reinterpret_cast<char*>(&record) + offset; }

void pointAt(const HeldField& field, void* address) noexcept {
    if (field.object == nullptr) return;
    auto* held = reinterpret_cast<py::detail::instance*>(field.object);
    held->get_value_and_holder(field.type, /*throw_if_missing=*/false).value_ptr() = address;
}

// The field object went: its entry goes too.
void dropHeldField(void* pointer) noexcept {
    auto* field = static_cast<HeldField*>(pointer);
    const auto found = heldFields().find(field->set);
    if (found != heldFields().end()) {
        SetFields& fields = found->second;
        const auto [first, last] = fields.equal_range(placeOf(*field));
        for (auto it = first; it != last; ++it) {
            if (it->second != field) continue;
            fields.erase(it);
            break;
        }
        if (fields.empty()) heldFields().erase(found);
    }
    delete field;
}

// After `set`'s records changed (no Python ran since): each held field goes
// to its position's record; one past the last is parked on a copy of what it
// showed, read from `previous`, the records it pointed into, still alive.
void follow(InstanceSet& set, std::vector<Instance>* previous) noexcept {
    const auto found = heldFields().find(&set);
    if (found == heldFields().end()) return;
    for (const auto& entry : found->second) {
        HeldField* field = entry.second;
        if (field->index < set.instances.size()) {
            field->parked = false;
            pointAt(*field, fieldIn(set.instances[field->index], field->offset));
        } else if (!field->parked) {
            if (previous != nullptr && field->index < previous->size()) field->parkedRecord = (*previous)[field->index];
            field->parked = true;
            pointAt(*field, fieldIn(field->parkedRecord, field->offset));
        }
    }
}

}  // namespace

py::object heldSetField(py::handle element, InstanceSet& set, std::size_t index, std::size_t offset,
                        const std::type_info& type) {
    const py::detail::type_info* bound = py::detail::get_type_info(type, /*throw_if_missing=*/true);
    const FieldPlace place{index, offset, bound};
    const auto found = heldFields().find(&set);
    if (found != heldFields().end()) {
        const auto [first, last] = found->second.equal_range(place);
        for (auto it = first; it != last; ++it) {
            // An object in its own deallocation (a weak reference's callback
            // may run then) is not handed out again.
            const HeldField* field = it->second;
            if (field->object != nullptr && Py_REFCNT(field->object) > 0)
                return py::reinterpret_borrow<py::object>(field->object);
        }
    }

    auto made = std::make_unique<HeldField>();
    made->set = &set;
    made->index = index;
    made->offset = offset;
    made->type = bound;
    SetFields& fields = heldFields()[&set];
    try {
        fields.emplace(place, made.get());
    } catch (...) {
        if (fields.empty()) heldFields().erase(&set);
        throw;
    }
    HeldField* entry = made.release();
    py::object keeper;
    try {
        keeper = py::capsule(entry, &dropHeldField);
    } catch (...) {
        dropHeldField(entry);
        throw;
    }

    // From here a failure drops `keeper`, and with it the entry.
    void* address = fieldIn(set.instances[index], offset);
    py::object field = py::reinterpret_steal<py::object>(py::detail::type_caster_generic::cast(
        address, py::return_value_policy::reference, py::handle(), bound, nullptr, nullptr));
    if (!field) throw py::error_already_set();
    auto* instance = reinterpret_cast<py::detail::instance*>(field.ptr());
    py::detail::value_and_holder held = instance->get_value_and_holder(bound);
    if (held.instance_registered()) {
        py::detail::deregister_instance(instance, address, bound);
        held.set_instance_registered(false);
    }
    py::detail::keep_alive_impl(field, element);
    py::detail::keep_alive_impl(field, keeper);
    entry->object = field.ptr();
    return field;
}

void replaceInstances(InstanceSet& set, std::vector<Instance> records) {
    // Moving the old records out keeps their buffer where it is, so the held
    // fields still read live memory until they have followed.
    std::vector<Instance> previous = std::move(set.instances);
    set.instances = std::move(records);
    follow(set, &previous);
}

void appendInstances(InstanceSet& set, const InstanceSet& other) {
    // The append only frees the old buffer once all of it is copied, and no
    // Python runs until the held fields have followed. A failure leaves the
    // records where they were, so following then changes nothing.
    struct Follow {
        InstanceSet& set;
        ~Follow() { follow(set, nullptr); }
    } followAtEnd{set};
    set.append(other);
}

}  // namespace quorvane::py_bind

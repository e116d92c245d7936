#include "module_body.h"

#include "core/raised_past.h"

#include <pybind11/pybind11.h>

namespace quorvane::py_bind {

namespace {

namespace detail = pybind11::detail;

// pybind11 sets up a new instance in steps that allocate after the instance
// already claims what they were to make: registering a returned holder's
// object (the instance owns it, the holder too), holding a raw pointer in a
// new shared pointer (which deletes the object when it runs out), listing
// what a reference keeps alive (the instance is marked as keeping some).
// When one of them runs out of memory, the instance ends at once, and its
// end would free the object again or look for a list that is not there.
// What it never came to hold is left alone here: an object no holder took
// is someone else's or gone (a value made for it alone stays unfreed, a few
// bytes once memory ran out), and a mark with no list goes.
void forgetWhatWasNeverTaken(PyObject* self) {
    auto* instance = reinterpret_cast<detail::instance*>(self);
    if (instance->has_patients) {
        const auto& patients = detail::get_internals().patients;
        if (patients.find(self) == patients.end()) instance->has_patients = false;
    }
    if (!instance->owned) return;
    for (auto& held : detail::values_and_holders(instance)) {
        if (!held || held.holder_constructed()) continue;
        if (held.instance_registered()) {
            detail::deregister_instance(instance, held.value_ptr(), held.type);
            held.set_instance_registered(false);
        }
        held.value_ptr() = nullptr;
    }
}

// The end every bound type inherits from pybind11's common base. The module
// that made the base first gave it its own copy of pybind11's end: another
// module sharing pybind11's state (imported before this one) leaves this
// module's types with that module's copy, never with this one's.
destructor pybind11End = nullptr;

extern "C" void endInstance(PyObject* self) {
    // Seen first: pybind11 sets a pending error aside before the object's
    // destructor runs.
    const InstanceEndScope end(self);
    // An instance the cycle collector sees leaves its sight before its engine
    // object ends: that end may run Python (a kept callable's release), and a
    // collection then would visit what is half gone.
    if (PyType_IS_GC(Py_TYPE(self))) PyObject_GC_UnTrack(self);
    forgetWhatWasNeverTaken(self);
    pybind11End(self);
}

}  // namespace

void guardInstanceEnds() {
    auto& internals = detail::get_internals();
    noteTracebacksGoing(reinterpret_cast<PyTypeObject*>(internals.instance_base));
    pybind11End = reinterpret_cast<PyTypeObject*>(internals.instance_base)->tp_dealloc;
    for (const auto& entry : internals.registered_types_py) {
        PyTypeObject* type = entry.first;
        if (type->tp_dealloc == pybind11End) type->tp_dealloc = endInstance;
        // A writer: entered as a context manager, its end asks whether an
        // error left it.
        if (type->tp_dict != nullptr && PyDict_GetItemString(type->tp_dict, "__exit__") != nullptr)
            noteEndThatAsks(type);
    }
}

}  // namespace quorvane::py_bind

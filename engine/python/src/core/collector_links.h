#pragma once

#include <type_traits>

// Engine objects of a bound class that hold Python objects, shown to Python's
// cycle collector. pybind11's instances are invisible to it: a callable a
// session keeps (a simulation feed defined in a script) reaches the script's
// globals, which reach the session again, and nothing of that ring is ever
// freed, however the script drops it (writers in it never finish their
// files, objects with __del__ never end).
//
// Each such class visits what its engine object holds (traverse) and, where
// the engine never reads through it, drops it (clear). What an instance keeps
// alive through pybind11's keep_alive (a field's object its owner, a
// reference its graph) lies in pybind11's own table, which the collector
// never sees either: every class here visits those too. The rest (a view's
// owner, a host's session, what keep_alive keeps) are only visited: the engine reads through them
// until its object's own end, and every ring through them also runs through
// an object that drops its links (the feed's session, a Python subclass's
// __dict__), which frees the ring.

#include <pybind11/pybind11.h>

#include <typeinfo>

namespace quorvane::py_bind {

// The engine object of a bound instance, null until its holder is made (the
// collector may visit an instance between its allocation and its __init__)
// and for an instance that only refers to an object another owns (a scene's
// session): the owner shows its links, and links shown twice would look to
// the collector as if their objects had fewer references than they have.
template <typename T>
T* collectedEngineObject(PyObject* self) {
    namespace detail = pybind11::detail;
    if (!reinterpret_cast<detail::instance*>(self)->owned) return nullptr;
    const detail::type_info* type = detail::get_type_info(typeid(T));
    if (type == nullptr) return nullptr;
    detail::value_and_holder held =
        reinterpret_cast<detail::instance*>(self)->get_value_and_holder(type, /*throw_if_missing=*/false);
    if (!held || !held.holder_constructed()) return nullptr;
    return static_cast<T*>(held.value_ptr());
}

// Visits each Python object `object` holds (Py_VISIT's contract: a nonzero
// answer of visit is answered at once).
template <typename T>
using VisitHeld = int (*)(T& object, visitproc visit, void* arg);
// Drops the Python objects `object` holds that the engine does not read
// through.
template <typename T>
using ClearHeld = void (*)(T& object);

// Visits what keep_alive made `self` keep: one reference per entry of
// pybind11's table. The instance may be marked as keeping some with no entry
// yet (the entry's allocation failed).
inline int visitKeptAlive(PyObject* self, visitproc visit, void* arg) {
    namespace detail = pybind11::detail;
    if (!reinterpret_cast<detail::instance*>(self)->has_patients) return 0;
    const auto& patients = detail::get_internals().patients;
    const auto found = patients.find(self);
    if (found == patients.end()) return 0;
    for (PyObject* patient : found->second) Py_VISIT(patient);
    return 0;
}

// What a class whose engine object holds no Python object of its own shows
// and clears of it: nothing. (Named functions, not null pointers: a compiler
// instrumenting for undefined behaviour takes a function's address compared
// with null for no constant.)
template <typename T>
int visitNothing(T&, visitproc, void*) {
    return 0;
}
template <typename T>
void clearNothing(T&) {}

// The class attribute that makes T's instances take part in the collector;
// a class whose engine object holds no Python object of its own names no
// Visit, and shows only what keep_alive made it keep.
template <typename T, VisitHeld<T> Visit = visitNothing<T>, ClearHeld<T> Clear = clearNothing<T>>
pybind11::custom_type_setup collectorLinks() {
    return pybind11::custom_type_setup([](PyHeapTypeObject* heapType) {
        PyTypeObject* type = &heapType->ht_type;
        type->tp_flags |= Py_TPFLAGS_HAVE_GC;
        type->tp_traverse = [](PyObject* self, visitproc visit, void* arg) -> int {
#if PY_VERSION_HEX >= 0x03090000
            // An instance of a heap type holds its type.
            Py_VISIT(Py_TYPE(self));
#endif
            if (const int answer = visitKeptAlive(self, visit, arg)) return answer;
            if (T* object = collectedEngineObject<T>(self)) return Visit(*object, visit, arg);
            return 0;
        };
        type->tp_clear = [](PyObject* self) -> int {
            if (T* object = collectedEngineObject<T>(self)) Clear(*object);
            return 0;
        };
    });
}

// Visits one held object (none for a null handle).
inline int visitHeldObject(const pybind11::handle& held, visitproc visit, void* arg) {
    Py_VISIT(held.ptr());
    return 0;
}

// Visits the owner a view or record (its `owner`, or `owner()`) reads
// through until its own end.
template <typename View>
int visitViewOwner(View& view, visitproc visit, void* arg) {
    if constexpr (std::is_member_function_pointer_v<decltype(&View::owner)>) {
        return visitHeldObject(view.owner(), visit, arg);
    } else {
        return visitHeldObject(view.owner, visit, arg);
    }
}

}  // namespace quorvane::py_bind

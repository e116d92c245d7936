#pragma once

// None given where a call takes an object of a bound class by reference:
// the binding library's failed reference conversion, which reaches Python as
// RuntimeError with no message. pybind11's dispatcher turns its own such
// failure into a try of the next signature, and so into the
// incompatible-arguments TypeError; these arguments are taken as pointers and
// refused here instead, before any engine work.

#include <pybind11/pybind11.h>

#include <memory>
#include <stdexcept>

namespace quorvane::py_bind {

template <typename T>
T& requiredObject(T* object) {
    if (object == nullptr) throw std::runtime_error("");
    return *object;
}

// The same for a value of a bound class converted inside a call (an item of
// a list, a view's element): the failed reference conversion of None would
// leave the call as a try of its next signature too.
template <typename T>
T requiredValue(pybind11::handle object) {
    try {
        return object.cast<T>();
    } catch (const pybind11::reference_cast_error&) {
        throw std::runtime_error("");
    }
}

// The shared holder of an object of a class bound with std::shared_ptr. One
// that __new__ made alone holds none, and the library's holder conversion
// says so as a RuntimeError in its own words; read by reference first, such
// an object raises the module's TypeError, as any of its methods does.
template <typename T>
std::shared_ptr<T> heldObject(pybind11::handle object) {
    (void)object.cast<T&>();
    return object.cast<std::shared_ptr<T>>();
}

// The getter of a member that is an object of a bound class, handed out by
// reference (return_value_policy::reference_internal), and its setter, which
// refuses None as requiredObject does.
template <typename Owner, typename T>
auto memberReference(T Owner::*member) {
    return [member](Owner& self) -> T& { return self.*member; };
}

template <typename Owner, typename T>
auto requiredMemberSetter(T Owner::*member) {
    return [member](Owner& self, const T* value) { self.*member = requiredObject(value); };
}

}  // namespace quorvane::py_bind

#pragma once

// Pickling whose __setstate__ sets the state of the object it is called on,
// whether pickle made that object by __new__ alone or it was made already.
// The binding library's own __setstate__ is a constructor: on an object
// already made it is skipped as a second __init__ is, so the state given was
// dropped without a word and a short or mistyped one refused nothing.

#include <pybind11/pybind11.h>

#include <string>
#include <typeinfo>
#include <utility>

namespace quorvane::py_bind {

// `get` turns the value into its state tuple; `make` makes a value from a
// state tuple and raises for one it cannot read, before anything changes.
template <typename Class, typename Get, typename Make>
void pickleInPlace(Class& cls, Get get, Make make) {
    using T = typename Class::type;
    cls.def("__getstate__", std::move(get));
    // Made under another name: the library takes any function it makes as
    // "__setstate__" for a constructor, which an object already made skips.
    pybind11::cpp_function setState(
        [make = std::move(make)](pybind11::handle self, const pybind11::tuple& state) {
        namespace detail = pybind11::detail;
        const detail::type_info* info = detail::get_type_info(typeid(T));
        if (info == nullptr || !PyObject_TypeCheck(self.ptr(), info->type))
            throw pybind11::type_error(std::string("__setstate__ of ") + Py_TYPE(self.ptr())->tp_name + " as a " +
                                       (info != nullptr ? info->type->tp_name : "bound class"));
        T value = make(state);
        auto* instance = reinterpret_cast<detail::instance*>(self.ptr());
        detail::value_and_holder held = instance->get_value_and_holder(info);
        if (held.value_ptr() != nullptr) {
            *held.template value_ptr<T>() = std::move(value);
            return;
        }
        // Made by __new__ alone: the value is made here as the library's
        // constructor makes it, and the object registered as holding it.
        held.value_ptr() = new T(std::move(value));
        info->init_instance(instance, nullptr);
        },
        pybind11::name("setstate"), pybind11::is_method(cls), pybind11::arg("state"));
    cls.attr("__setstate__") = setState;
}

}  // namespace quorvane::py_bind

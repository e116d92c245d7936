#include "module_body.h"

#include <pybind11/pybind11.h>

#include <cstring>
#include <exception>
#include <new>

namespace quorvane::py_bind {

namespace {

namespace detail = pybind11::detail;

constexpr const char* kModulePrefix = "quorvane_core.";

bool isModuleType(const detail::type_info* info) {
    return info != nullptr && info->type != nullptr &&
           std::strncmp(info->type->tp_name, kModulePrefix, std::strlen(kModulePrefix)) == 0;
}

// pybind11 makes an instance in two steps: __new__ gives an object that holds
// no value, __init__ makes the value. Calling a class makes sure both ran,
// but a script may call `cls.__new__(cls)` alone, and pybind11 then hands a
// method of that object freshly allocated, never constructed memory as the
// value (it allocates it through this hook, meant for the placement-new
// __init__ of old bindings, which this module has none of). Refused here
// instead, as a TypeError raised through the call that met it.
void* refuseUnmadeValue(std::size_t) {
    throw pybind11::type_error(
        "this quorvane_core object was made by __new__ alone and holds no value (its __init__ never ran): make it by "
        "calling its class");
}

// pybind11's own __new__, shared by every bound type through their common
// base (the copy of the module that made that base first).
newfunc pybind11New = nullptr;

// pybind11's __new__ throws where no C frame can pass a C++ exception on: a
// type that has no bound class among its bases (the common base itself,
// reached as `pybind11_object.__new__(...)` or through copyreg's pickling of
// protocols 0 and 1, and Python classes derived from that base alone), and a
// shortage in setting up the instance. Each becomes a Python error.
extern "C" PyObject* newInstance(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    try {
        if (detail::all_type_info(type).empty()) {
            PyErr_Format(PyExc_TypeError, "cannot make '%s' objects: none of its bases is a class bound from C++",
                         type->tp_name);
            return nullptr;
        }
        return pybind11New(type, args, kwargs);
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_TypeError, e.what());
        return nullptr;
    } catch (...) {
        PyErr_SetString(PyExc_TypeError, "a new object could not be made");
        return nullptr;
    }
}

void guardRegisteredTypes(const detail::type_map<detail::type_info*>& types) {
    for (const auto& entry : types) {
        detail::type_info* info = entry.second;
        if (!isModuleType(info)) continue;
        info->operator_new = &refuseUnmadeValue;
        if (info->type->tp_new == pybind11New) info->type->tp_new = newInstance;
    }
}

}  // namespace

void guardUnmadeInstances() {
    auto* base = reinterpret_cast<PyTypeObject*>(detail::get_internals().instance_base);
    if (base->tp_new == newInstance) return;
    pybind11New = base->tp_new;
    base->tp_new = newInstance;
    guardRegisteredTypes(detail::get_internals().registered_types_cpp);
    guardRegisteredTypes(detail::get_local_internals().registered_types_cpp);
}

}  // namespace quorvane::py_bind

#include "module_body.h"

#include <pybind11/pybind11.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <vector>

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

// The exception being handled, raised as a bound function's would be: the
// module's translators first, then those of every module sharing pybind11's
// state, pybind11's own last. A MemoryError the interpreter raised under it
// stays: pybind11 reports its own calls that found no memory as a
// RuntimeError of its own words.
void raiseCurrent() {
    if (PyErr_ExceptionMatches(PyExc_MemoryError)) return;
    if (detail::apply_exception_translators(detail::get_local_internals().registered_exception_translators)) return;
    if (detail::apply_exception_translators(detail::get_internals().registered_exception_translators)) return;
    PyErr_SetString(PyExc_SystemError, "an exception escaped every exception translator");
}

// pybind11's own __new__ as the common base had it (the copy of the module
// that made that base first): the bound types that still inherit it are
// given the one below.
newfunc pybind11New = nullptr;

// The bound classes among a type's bases, as pybind11 lists them the first
// time it meets the type (a Python subclass). A shortage while it lists them
// would leave the list as far as it got, empty or short, kept for the class
// for good (and for any later class at its address, the list's end being
// tied to the class only at the last): the class could never make an object
// again. Such a list goes instead, and the next try lists it afresh.
const std::vector<detail::type_info*>& boundClasses(PyTypeObject* type) {
    auto& listed = detail::get_internals().registered_types_py;
    if (listed.find(type) != listed.end()) return detail::all_type_info(type);
    try {
        return detail::all_type_info(type);
    } catch (...) {
        listed.erase(type);
        throw;
    }
}

// An instance whose layout could not be set up goes as its allocation made
// it: pybind11's end would read the layout that is not there.
void discardUnlaid(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    if (PyType_IS_GC(type)) PyObject_GC_UnTrack(self);
    type->tp_free(self);
    if ((type->tp_flags & Py_TPFLAGS_HEAPTYPE) != 0) Py_DECREF(type);
}

// pybind11's __new__ (allocate the object, then its layout of values and
// holders), done where each failure becomes a Python error. pybind11's own
// throws where no C frame can pass a C++ exception on: for a type that has
// no bound class among its bases (the common base itself, reached as
// `pybind11_object.__new__(...)` or through copyreg's pickling of protocols 0
// and 1, and Python classes derived from that base alone), and for a
// shortage in listing the bound bases or in allocating the layout; and it
// goes on with no object at all when the allocation itself found no memory.
extern "C" PyObject* newInstance(PyTypeObject* type, PyObject*, PyObject*) {
    try {
        if (boundClasses(type).empty()) {
            PyErr_Format(PyExc_TypeError, "cannot make '%s' objects: none of its bases is a class bound from C++",
                         type->tp_name);
            return nullptr;
        }
    } catch (...) {
        raiseCurrent();
        return nullptr;
    }
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) return nullptr;
    try {
        reinterpret_cast<detail::instance*>(self)->allocate_layout();
    } catch (...) {
        discardUnlaid(self);
        raiseCurrent();
        return nullptr;
    }
    return self;
}

// The buffer protocol's C entry: what it reads the object and its buffer
// through may throw (an object __new__ made alone, a shortage in describing
// the buffer), and no C frame can pass a C++ exception on.
extern "C" int bufferOf(PyObject* self, Py_buffer* view, int flags) {
    try {
        return detail::pybind11_getbuffer(self, view, flags);
    } catch (...) {
        if (view != nullptr) view->obj = nullptr;
        raiseCurrent();
        return -1;
    }
}

// Python lets a script give an object another class of the same layout,
// which every bound class has: a method of the new class would then take the
// old class's value as its own. The common base's __class__ refuses a class
// whose bound bases are not the object's, and hands the rest (a class of the
// script's over the same bound classes) to object's own. Reached past the
// base's (through object's own descriptor), object's finds two bound classes
// unlike by the slots each is marked with below.
PyObject* objectClassDescriptor = nullptr;

extern "C" PyObject* classOf(PyObject* self, void*) {
    auto* type = reinterpret_cast<PyObject*>(Py_TYPE(self));
    Py_INCREF(type);
    return type;
}

extern "C" int setClassOf(PyObject* self, PyObject* value, void*) {
    auto* base = reinterpret_cast<PyTypeObject*>(detail::get_internals().instance_base);
    if (value != nullptr && PyType_Check(value) && PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(value), base)) {
        auto* to = reinterpret_cast<PyTypeObject*>(value);
        try {
            if (boundClasses(Py_TYPE(self)) != boundClasses(to)) {
                PyErr_Format(PyExc_TypeError,
                             "__class__ assignment: '%s' is bound over other C++ classes than '%s', whose value the "
                             "object holds",
                             to->tp_name, Py_TYPE(self)->tp_name);
                return -1;
            }
        } catch (...) {
            raiseCurrent();
            return -1;
        }
    }
    return Py_TYPE(objectClassDescriptor)->tp_descr_set(objectClassDescriptor, self, value);
}

PyGetSetDef classOfInstances = {"__class__", classOf, setClassOf, nullptr, nullptr};

void guardClassAssignment(PyTypeObject* base) {
    pybind11::object own =
        pybind11::handle(reinterpret_cast<PyObject*>(&PyBaseObject_Type)).attr("__dict__")["__class__"];
    if (Py_TYPE(own.ptr())->tp_descr_set == nullptr) throw std::runtime_error("object's __class__ cannot be set");
    auto descriptor = pybind11::reinterpret_steal<pybind11::object>(PyDescr_NewGetSet(base, &classOfInstances));
    if (!descriptor || PyDict_SetItemString(base->tp_dict, "__class__", descriptor.ptr()) != 0)
        throw pybind11::error_already_set();
    objectClassDescriptor = own.release().ptr();
    PyType_Modified(base);
}

void guardRegisteredTypes(const detail::type_map<detail::type_info*>& types) {
    for (const auto& entry : types) {
        detail::type_info* info = entry.second;
        if (!isModuleType(info)) continue;
        info->operator_new = &refuseUnmadeValue;
        PyTypeObject* type = info->type;
        if (type->tp_new == pybind11New) type->tp_new = newInstance;
        if (type->tp_as_buffer != nullptr && type->tp_as_buffer->bf_getbuffer == &detail::pybind11_getbuffer)
            type->tp_as_buffer->bf_getbuffer = bufferOf;
        // Slots of its own (Python compares them only for a __class__
        // assignment, and reads no attribute through them): the class's
        // address, which no other class's slots equal.
        auto* heap = reinterpret_cast<PyHeapTypeObject*>(type);
        if ((type->tp_flags & Py_TPFLAGS_HEAPTYPE) != 0 && heap->ht_slots == nullptr)
            heap->ht_slots =
                pybind11::make_tuple(pybind11::int_(reinterpret_cast<std::uintptr_t>(type))).release().ptr();
    }
}

}  // namespace

void guardUnmadeInstances() {
    auto* base = reinterpret_cast<PyTypeObject*>(detail::get_internals().instance_base);
    if (base->tp_new == newInstance) return;
    guardClassAssignment(base);
    pybind11New = base->tp_new;
    base->tp_new = newInstance;
    guardRegisteredTypes(detail::get_internals().registered_types_cpp);
    guardRegisteredTypes(detail::get_local_internals().registered_types_cpp);
}

}  // namespace quorvane::py_bind

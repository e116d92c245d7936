#pragma once

// A keep_alive that survives running out of memory. pybind11's own marks the
// nurse as holding patients before it allocates the list that holds them:
// when that allocation fails, the nurse's end looks for a list that is not
// there and crashes the interpreter. Here the patient is on the list before
// the nurse is marked, and a list made for nothing goes again.

#include <pybind11/pybind11.h>

#include <cstddef>
#include <vector>

namespace quorvane::py_bind {

// keeps `patient` alive at least as long as `nurse`.
inline void keepAlive(pybind11::handle nurse, pybind11::handle patient) {
    namespace detail = pybind11::detail;
    if (!nurse || !patient) pybind11::pybind11_fail("Could not activate keep_alive!");
    if (patient.is_none() || nurse.is_none()) return;
    if (detail::all_type_info(Py_TYPE(nurse.ptr())).empty()) {
        // Not a bound type: pybind11's weak reference, which changes
        // nothing until all it needs is made.
        detail::keep_alive_impl(nurse, patient);
        return;
    }
    auto& patients = detail::get_internals().patients;
    std::vector<PyObject*>& held = patients[nurse.ptr()];
    try {
        held.push_back(patient.ptr());
    } catch (...) {
        if (held.empty()) patients.erase(nurse.ptr());
        throw;
    }
    patient.inc_ref();
    reinterpret_cast<detail::instance*>(nurse.ptr())->has_patients = true;
}

// py::keep_alive<Nurse, Patient>(), by keepAlive.
template <std::size_t Nurse, std::size_t Patient>
struct KeepAlive {};

namespace keep_alive_detail {

inline pybind11::handle argument(std::size_t n, pybind11::detail::function_call& call, pybind11::handle ret) {
    if (n == 0) return ret;
    if (n == 1 && call.init_self) return call.init_self;
    if (n <= call.args.size()) return call.args[n - 1];
    return pybind11::handle();
}

}  // namespace keep_alive_detail

}  // namespace quorvane::py_bind

namespace pybind11::detail {

template <std::size_t Nurse, std::size_t Patient>
struct process_attribute<quorvane::py_bind::KeepAlive<Nurse, Patient>>
    : public process_attribute_default<quorvane::py_bind::KeepAlive<Nurse, Patient>> {
    static void precall(function_call& call) {
        if constexpr (Nurse != 0 && Patient != 0) keep(call, handle());
    }
    static void postcall(function_call& call, handle ret) {
        if constexpr (Nurse == 0 || Patient == 0) keep(call, ret);
    }

private:
    static void keep(function_call& call, handle ret) {
        using quorvane::py_bind::keep_alive_detail::argument;
        quorvane::py_bind::keepAlive(argument(Nurse, call, ret), argument(Patient, call, ret));
    }
};

}  // namespace pybind11::detail

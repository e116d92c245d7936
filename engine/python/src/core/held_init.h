#pragma once

// A constructor binding whose factory hands back the new object's holder
// (a unique_ptr or shared_ptr). pybind11's own factory init gives the
// instance the pointer before it registers the instance, and registering
// allocates: when that runs out of memory, the holder and the instance both
// delete the object (a double free that ends the interpreter). Here the
// instance takes the pointer for good only once registered; until then the
// holder alone owns it, and `refused` runs on the object before it goes (a
// writer drops its file there, as nobody will ever close it).

#include <pybind11/pybind11.h>

#include <utility>

namespace quorvane::py_bind {

namespace held_init_detail {

template <class Make, class Refused, class Signature>
struct HeldInit;

template <class Make, class Refused, class Made, class... Args>
struct HeldInit<Make, Refused, Made(Args...)> {
    template <class Class, class... Extra>
    static void define(Class& cls, Make make, Refused refused, const Extra&... extra) {
        using Holder = typename Class::holder_type;
        cls.def(
            "__init__",
            [make = std::move(make), refused = std::move(refused)](pybind11::detail::value_and_holder& v_h,
                                                                   Args... args) {
                Holder holder(make(std::forward<Args>(args)...));
                if (!holder) throw pybind11::type_error("pybind11::init(): factory function returned nullptr");
                v_h.value_ptr() = holder.get();
                try {
                    v_h.type->init_instance(v_h.inst, &holder);
                } catch (...) {
                    // The instance never held it: its end frees nothing.
                    v_h.value_ptr() = nullptr;
                    refused(*holder);
                    throw;
                }
            },
            pybind11::detail::is_new_style_constructor(), extra...);
    }
};

struct NothingToDrop {
    template <class T>
    void operator()(T&) const noexcept {}
};

}  // namespace held_init_detail

// The `refused` of a writer's holder: its file goes.
struct DropUnheld {
    template <class Writer>
    void operator()(Writer& writer) const noexcept {
        writer.dropUnheld();
    }
};

// cls.def(py::init(make), extra...) for a `make` that returns a holder.
template <class Class, class Make, class... Extra>
void defHeldInit(Class& cls, Make make, const Extra&... extra) {
    held_init_detail::HeldInit<Make, held_init_detail::NothingToDrop,
                               pybind11::detail::function_signature_t<Make>>::define(cls, std::move(make), {},
                                                                                     extra...);
}

// The same, with what to do to a made object that no instance took.
template <class Class, class Make, class Refused, class... Extra>
void defHeldInitDropping(Class& cls, Make make, Refused refused, const Extra&... extra) {
    held_init_detail::HeldInit<Make, Refused, pybind11::detail::function_signature_t<Make>>::define(
        cls, std::move(make), std::move(refused), extra...);
}

}  // namespace quorvane::py_bind

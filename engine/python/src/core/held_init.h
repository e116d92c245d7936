#pragma once

// The one way the module's types are constructed from Python. pybind11
// registers a new instance and makes its holder after the constructor's own
// error handling when the constructor gives a value or a pointer: a
// shortage there (both allocate, a shared holder its count too) could only
// end the process. A constructor that hands back the class's holder has
// both done inside that handling, so every constructor here hands back one:
// a shortage then raises MemoryError, the holder that was never taken frees
// the object, and the instance ends holding nothing (see instance_ends.cpp).
// What the instance holds, and for how long, is as with pybind11's own
// forms: the object is made the same way and the holder owns it alone.
//
//     cls.def(initHeld<T, Args...>())   in place of   py::init<Args...>()
//     cls.def(initHeld(factory))        in place of   py::init(factory)

#include <pybind11/pybind11.h>

#include <memory>
#include <type_traits>
#include <utility>

namespace quorvane::py_bind {

namespace held_init {

template <typename T>
struct IsHolder : std::false_type {};
template <typename T, typename Deleter>
struct IsHolder<std::unique_ptr<T, Deleter>> : std::true_type {};
template <typename T>
struct IsHolder<std::shared_ptr<T>> : std::true_type {};

// What a factory made, as a holder: a holder as it is, a pointer or a value
// owned by a new one (which the class's holder takes over or converts from).
template <typename Made>
auto held(Made&& made) {
    using Result = std::decay_t<Made>;
    if constexpr (IsHolder<Result>::value) {
        return Result(std::forward<Made>(made));
    } else if constexpr (std::is_pointer_v<Result>) {
        return std::unique_ptr<std::remove_pointer_t<Result>>(made);
    } else {
        return std::make_unique<Result>(std::forward<Made>(made));
    }
}

// As pybind11 makes an object from constructor arguments: an aggregate that
// has no such constructor is brace-initialised.
template <typename T, typename... Args>
std::unique_ptr<T> made(Args&&... args) {
    if constexpr (std::is_constructible_v<T, Args...>) {
        return std::unique_ptr<T>(new T(std::forward<Args>(args)...));
    } else {
        return std::unique_ptr<T>(new T{std::forward<Args>(args)...});
    }
}

template <typename Factory, typename Return, typename... Args>
auto heldFactory(Factory&& factory, Return (*)(Args...)) {
    return pybind11::init([factory = std::forward<Factory>(factory)](Args... args) {
        return held(factory(std::forward<Args>(args)...));
    });
}

}  // namespace held_init

// A constructor from these arguments.
template <typename T, typename... Args>
auto initHeld() {
    return pybind11::init([](Args... args) { return held_init::made<T>(std::forward<Args>(args)...); });
}

// A constructor that calls factory (a value, a pointer or a holder).
template <typename Factory>
auto initHeld(Factory&& factory) {
    using Signature = pybind11::detail::function_signature_t<std::remove_reference_t<Factory>>;
    return held_init::heldFactory(std::forward<Factory>(factory), static_cast<Signature*>(nullptr));
}

}  // namespace quorvane::py_bind

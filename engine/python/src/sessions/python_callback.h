#pragma once

// Python callables the engine calls back while the interpreter lock is
// released: each call takes the lock itself, and the last copy of the
// callback gives its reference back under the lock.

#include <pybind11/pybind11.h>

#include <memory>
#include <optional>
#include <type_traits>

namespace quorvane::py_bind {

using SharedCallable = std::shared_ptr<pybind11::object>;

SharedCallable shareCallable(pybind11::object callable);

// The callable's answer as the engine's go-on flag: None and true values go
// on, False stops; an object without a truth value raises the cast error.
bool callbackAnswer(const pybind11::object& answer);

// While an engine call runs on this thread, keeps a KeyboardInterrupt or
// SystemExit (a BaseException that is not an Exception) one of its callbacks
// raised, so that the call stops and the scope's owner raises it again
// afterwards instead of the engine listing it among its errors.
class RaisedPastCall {
public:
    RaisedPastCall();
    ~RaisedPastCall();
    RaisedPastCall(const RaisedPastCall&) = delete;
    RaisedPastCall& operator=(const RaisedPastCall&) = delete;

    // Raises the kept error, if any (under the interpreter lock).
    void raiseIfAny();
    // True when this thread's innermost scope keeps an error: the engine
    // call should stop.
    static bool stopping();

private:
    friend bool callCallback(const SharedCallable& callable, const pybind11::tuple& arguments);
    RaisedPastCall* outer_;
    std::optional<pybind11::error_already_set> raised_;
};

// Calls a callback (the caller holds the interpreter lock). False (stop) once a
// BaseException that is not an Exception was raised in this thread's
// RaisedPastCall scope; any other Python error becomes a one-line
// runtime_error "<type>: <message>".
bool callCallback(const SharedCallable& callable, const pybind11::tuple& arguments);

// Runs `call` (an engine call that may reach a simulation feed) in a
// RaisedPastCall scope and raises a kept KeyboardInterrupt or SystemExit
// once it returns, ahead of any engine error the stop caused.
template <typename Call>
auto raisingPast(Call&& call) -> decltype(call()) {
    RaisedPastCall scope;
    try {
        if constexpr (std::is_void_v<decltype(call())>) {
            call();
            scope.raiseIfAny();
        } else {
            auto result = call();
            scope.raiseIfAny();
            return result;
        }
    } catch (pybind11::error_already_set&) {
        throw;
    } catch (...) {
        scope.raiseIfAny();
        throw;
    }
}

}  // namespace quorvane::py_bind

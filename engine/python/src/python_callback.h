#pragma once

// Python callables the engine calls back while the interpreter lock is
// released: each call takes the lock itself, and the last copy of the
// callback gives its reference back under the lock.

#include <pybind11/pybind11.h>

#include <memory>

namespace quorvane::py_bind {

using SharedCallable = std::shared_ptr<pybind11::object>;

SharedCallable shareCallable(pybind11::object callable);

// The callable's answer as the engine's go-on flag: None and true values go
// on, False stops; an object without a truth value raises the cast error.
bool callbackAnswer(const pybind11::object& answer);

}  // namespace quorvane::py_bind

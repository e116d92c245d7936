/*
 * Gets a function run at the interpreter's end: Py_AtExit is tried first, and when it refuses, a
 * capsule kept in the interpreter's dictionary calls the function from its destructor.
 */
#include "interpreter_end_hook.h"

#include <Python.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>

namespace quorvane::py_bind {

namespace {

constexpr const char* kCapsuleName = "quorvane_core.interpreter_end";

void runCapsuleFunction(PyObject* capsule) {
    auto function = reinterpret_cast<void (*)()>(PyCapsule_GetContext(capsule));
    // Null when the capsule is dropped because its context could not be set.
    if (function) function();
}

}  // namespace

bool runAtInterpreterEnd(void (*function)()) {
    if (Py_AtExit(function) == 0) return true;
    PyObject* dictionary = PyInterpreterState_GetDict(PyInterpreterState_Get());
    // PyInterpreterState_GetDict answers null without an error set, and callers expect one with
    // false.
    if (!dictionary) {
        PyErr_SetString(PyExc_RuntimeError, "quorvane_core cannot watch the interpreter's end: it has no dictionary");
        return false;
    }
    // The capsule's pointer is only its mark: the function is its context.
    PyObject* capsule = PyCapsule_New(reinterpret_cast<void*>(&runCapsuleFunction), kCapsuleName, &runCapsuleFunction);
    if (!capsule) return false;
    if (PyCapsule_SetContext(capsule, reinterpret_cast<void*>(function)) != 0) {
        Py_DECREF(capsule);
        return false;
    }
    // One key a function: its address names it.
    char key[64];
    std::snprintf(key, sizeof key, "%s.%" PRIxPTR, kCapsuleName, reinterpret_cast<std::uintptr_t>(function));
    const int stored = PyDict_SetItemString(dictionary, key, capsule);
    // Once stored, the dictionary's reference is the only one left, so clearing it runs the
    // destructor.
    Py_DECREF(capsule);
    return stored == 0;
}

}  // namespace quorvane::py_bind

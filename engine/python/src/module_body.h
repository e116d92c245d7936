#pragma once

// The module body and the binding units it runs, each registering one area
// of the engine on the module. A unit reports failure only by throwing.

#include <pybind11/pybind11.h>

namespace quorvane::py_bind {

void initModule(pybind11::module_& module);

void bindCore(pybind11::module_& module);
void bindStrands(pybind11::module_& module);
void bindHierarchy(pybind11::module_& module);
void bindGraph(pybind11::module_& module);
void bindAssets(pybind11::module_& module);
void bindSession(pybind11::module_& module);
void bindDisplay(pybind11::module_& module);
void bindTools(pybind11::module_& module);
void bindAlembic(pybind11::module_& module);
void bindReference(pybind11::module_& module);
// Gives every type the module registered an end that survives a shortage
// in pybind11's own setting up of an instance: called once all are made.
void guardInstanceEnds();
// Makes an object of a type the module registered that __new__ made alone
// (its __init__ never ran) refuse its methods, and pybind11's __new__ raise
// where it threw: called once all are made.
void guardUnmadeInstances();
// Last: tried before every other translator, it keeps a message that is not
// UTF-8 readable whatever class the others raise it as.
void bindReadableMessages();

}  // namespace quorvane::py_bind

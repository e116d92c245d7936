#pragma once

// The pieces of the session unit, registered by bindSession in this order,
// and what the display unit shares with it.

#include <quorvane/session/groom_session.h>

#include <pybind11/pybind11.h>

#include <memory>

namespace quorvane::py_bind {

// What GroomSession.view() made: one copy of the engine's record, handed to
// the display builder as it is.
struct PyView : ViewResult {};

using GroomSessionClass = pybind11::class_<GroomSession>;

void bindViewResult(pybind11::module_& module);
GroomSessionClass bindGroomSessionClass(pybind11::module_& module);
void addSessionInputs(GroomSessionClass& cls);       // constructors, inputs, scalp, scale, data
void addSessionPreviews(GroomSessionClass& cls);     // live previews
void addSessionEvaluation(GroomSessionClass& cls);   // view, evaluate and the read-outs
void addSessionSimulation(GroomSessionClass& cls);   // frame rate, feed, stepping, caches
void bindSimulatePresets(pybind11::module_& module); // Groom, simulate_presets, simulate_preset_params
void bindHairLook(pybind11::module_& module);

}  // namespace quorvane::py_bind

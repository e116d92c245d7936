#pragma once

// Parameter values and node values between Python and the graph: which
// alternatives Python receives as copies and which share the engine's object.

#include <quorvane/graph/node_value.h>
#include <quorvane/graph/param.h>

#include <pybind11/pybind11.h>

#include <memory>

namespace quorvane::py_bind {

// bool, int, float, str, Ramp, MapRef, then anything tryReadVec3 reads; false
// (no Python error set) when nothing fits. An int past 64 bits is a cast error.
bool tryReadParamValue(pybind11::handle object, ParamValue& out);
// "bool" ... "map" by the held alternative, "unknown" for a valueless one.
const char* paramValueKindName(const ParamValue& value);
pybind11::object paramValueToPython(const ParamValue& value);

// None, a StrandSet, GuideHierarchy or Ramp (copied), the other shared
// classes (shared); false when nothing fits. A hierarchy goes both ways as a
// copy: the graph reads its values without the lock, Python edits its own.
bool tryReadNodeValue(pybind11::handle object, NodeValue& out);
pybind11::object nodeValueToPython(const NodeValue& value);

// A copy for the engine to keep; refused while a call holds the hierarchy.
std::shared_ptr<const GuideHierarchy> copyOfHierarchy(const GuideHierarchy& hierarchy);

}  // namespace quorvane::py_bind

#pragma once

// The pieces of the hierarchy binding unit, registered by bindHierarchy in
// this order, and the conversions they share.

#include <pybind11/pybind11.h>

#include <cstdint>

namespace quorvane {
struct CustomTubeShape;
}

namespace quorvane::py_bind {

void bindTubeProfiles(pybind11::module_& module);        // TubeProfile and the tube shape functions
void bindGuideRecords(pybind11::module_& module);        // GuideGroup, HierarchyGuide, ChildGenerationParams
void bindScalpTransfer(pybind11::module_& module);       // ScalpFit, TransferMarker, Similarity, ScalpMapping
void bindMarkerEditor(pybind11::module_& module);        // MarkerSide, MarkerPoint, TransferMarkerEditor
void bindHierarchyConstants(pybind11::module_& module);  // NO_GUIDE, NO_GROUP

// The class that opens the tube block, and the mapping that closes the
// transfer block.
void bindTubeProfileClass(pybind11::module_& module);
// The FlowSet and PartSet brush functions, once those classes are bound.
void bindFlowAndPartBrushes(pybind11::module_& module);
void bindScalpMapping(pybind11::module_& module);

// Group ids (and marker symmetry groups) are unsigned 32-bit in Python and
// kept bit for bit in the engine's signed fields.
inline uint32_t pythonGroupId(int32_t stored) { return static_cast<uint32_t>(stored); }
inline int32_t storedGroupId(uint32_t id) { return static_cast<int32_t>(id); }

// Such an id as a read-write attribute over one of a record's signed fields:
// a negative or too large int matches no setter (TypeError).
template <typename Class>
void defGroupId(pybind11::class_<Class>& cls, const char* name, int32_t Class::*field) {
    cls.def_property(
        name, [field](const Class& self) { return pythonGroupId(self.*field); },
        [field](Class& self, uint32_t id) { self.*field = storedGroupId(id); });
}

// A tube shape as Python sees it: a new dict of name, points, smooth,
// outline and corners, in that order.
pybind11::dict tubeShapeDict(const CustomTubeShape& shape);

}  // namespace quorvane::py_bind

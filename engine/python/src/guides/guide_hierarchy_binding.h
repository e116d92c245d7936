#pragma once

// The Python GuideHierarchy class and the guide tools that edit it: brushes,
// placement and selection, corrective layers.

#include <quorvane/guides/guide_hierarchy.h>

#include <pybind11/pybind11.h>

#include <memory>

namespace quorvane::py_bind {

using GuideHierarchyClass = pybind11::class_<GuideHierarchy, std::shared_ptr<GuideHierarchy>>;

void bindGuideHierarchy(pybind11::module_& module);
// Groups, guides, children, evaluation, restructuring, mirroring, transfer.
void addHierarchyStructure(GuideHierarchyClass& cls);
// Point and segment edits, tube shapes, attributes, flattening, JSON.
void addHierarchyEditing(GuideHierarchyClass& cls);

// BrushMode, TubeChannel and BrushSettings; bindBrushes runs it first.
void bindBrushSettings(pybind11::module_& module);
void bindBrushes(pybind11::module_& module);
void bindGuidePlacement(pybind11::module_& module);
void bindCorrectives(pybind11::module_& module);

}  // namespace quorvane::py_bind

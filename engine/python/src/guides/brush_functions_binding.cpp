/*
 * Binds the brush stamps and strokes that edit guide hierarchies, flow sets and part sets, along
 * with a few point helpers. Each brush call takes its Python arguments into C++ values, marks its
 * target busy and then runs the engine. The interpreter lock is released for that run unless a
 * Python weight callable has to be called. A hierarchy is edited in place, while flow and part
 * sets are edited as a copy that then replaces the original.
 */
#include "brush_settings_binding.h"
#include "guide_hierarchy_binding.h"
#include "hierarchy_binding.h"

#include "core/busy_guard.h"
#include "core/converters.h"
#include "core/interpreter_unlock.h"
#include "strands/scalp_mesh_binding.h"
#include "core/value_casters.h"
#include "finite_arguments.h"

#include <quorvane/session/flow.h>
#include <quorvane/tools/flow_brush.h>
#include <quorvane/tools/guide_brush.h>
#include <quorvane/tools/guide_placing.h>
#include <quorvane/tools/part_brush.h>
#include <quorvane/session/parts.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <pybind11/stl.h>

#include <utility>
#include <vector>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

// The callable answers for each point the engine weighs. The engine calls it
// on this thread, so the stamps that take one keep the interpreter lock.
BrushWeightFunction weightFn(py::handle weight) {
    // None gives an empty function, which stampWith reads as "no callable" and takes as leave to
    // release the lock.
    if (weight.is_none()) return {};
    // Takes its own reference, so the callable lives as long as the function that captures it.
    // Copying or dropping that function changes a Python reference count and so needs the
    // interpreter lock.
    py::object callable = py::reinterpret_borrow<py::object>(weight);
    return [callable](const Vec3f& point) { return callHoldingLock(callable, py::make_tuple(point)).cast<float>(); };
}

// Reflects the point across the plane at center on one axis: 0 is x, 1 is y, 2 is z. Any other
// axis returns the point unchanged, so a caller can pass a "no mirror" value without a branch.
Vec3f mirrorPoint(Vec3f point, int32_t axis, float center) {
    float* c = axis == 0 ? &point.x : axis == 1 ? &point.y : axis == 2 ? &point.z : nullptr;
    // With center 1 and a coordinate of 3 this gives 2 - 3 = -1, as far from the plane on the
    // other side.
    if (c != nullptr) *c = (center + center) - *c;
    return point;
}

// A direction has no position, so the plane's center plays no part and only the sign along the
// axis flips. An axis outside 0 to 2 leaves it unchanged.
Vec3f mirrorVector(Vec3f vector, int32_t axis) {
    float* c = axis == 0 ? &vector.x : axis == 1 ? &vector.y : axis == 2 ? &vector.z : nullptr;
    if (c != nullptr) *c = -*c;
    return vector;
}

// Runs one stamp: without a weight the lock is released around the engine.
// A weight callable lets other threads run between its calls too, so the
// callers mark what the stamp edits busy either way.
template <typename Stamp>
uint64_t stampWith(py::handle weight, Stamp&& stamp) {
    BrushWeightFunction function = weightFn(weight);
    if (!function) {
        // An empty function holds no Python object, so nothing in it needs the lock. The lock is
        // taken back as this block ends, whether the stamp returns or throws.
        InterpreterUnlock release;
        return stamp(function);
    }
    return stamp(function);
}

// A stroke on a flow or part set edits a copy, the set busy meanwhile so
// that a second stroke, a change or a read (from its own weight callable
// too) is refused rather than lost or stale, and the result replaces the set
// once the lock is back.
// A stamp whose weight raised keeps what it did before, as a hierarchy's.
template <typename Set, typename Edit>
uint64_t onCopyOf(Set& set, Edit&& edit) {
    // Marked before the copy is made and cleared only after the result is back in place, so the
    // whole span from copy to replacement counts as in use.
    BusyScope busy(&set, kSessionNoun, kSetInUse);
    Set working = set;
    try {
        const uint64_t changed = edit(working);
        set = std::move(working);
        return changed;
    } catch (...) {
        // Any unlock inside the edit has ended by the time the exception arrives here, so the set
        // is replaced with the lock held, just as on the normal path.
        set = std::move(working);
        throw;
    }
}

constexpr const char* kStampDoc =
    "One brush stamp at `center` with the drag since the last stamp; returns the guides changed. `weight` may be a "
    "callable(Vec3) -> float replacing the sphere falloff.";

void bindHierarchyBrush(py::module_& module) {
    module.def(
        "apply_brush_stamp",
        [](GuideHierarchy& hierarchy, const ScalpMesh* scalp, const PyBrushSettings& settings, const Vec3f& center,
           const Vec3f& drag, py::object weight) {
            // The checks come before the busy mark and the engine call, so refused arguments leave
            // the hierarchy untouched.
            requireFinite("apply_brush_stamp", "settings", settings);
            requireFinite("apply_brush_stamp", "center", center);
            requireFinite("apply_brush_stamp", "drag", drag);
            // The shared pointer keeps its mesh alive for the whole call, also while other threads
            // run. The scalp may be None here, so it is handed on as a pointer and not
            // dereferenced.
            const std::shared_ptr<const ScalpMesh> heldScalp = scalpForCall(scalp);
            // The settings belong to a Python object that another thread or the weight callable
            // may change during the stamp, so the stamp reads a copy. Copying also points the mask
            // at the copy's own map.
            const PyBrushSettings brush = settings;
            HierarchyBusyScope busy(&hierarchy);
            return stampWith(weight, [&](const BrushWeightFunction& function) {
                // The argument `!function` is true only when no weight callable was given.
                return applyBrushStamp(hierarchy, heldScalp.get(), brush, center, drag, function, {}, nullptr,
                                       !function, nullptr);
            });
        },
        py::arg("hierarchy"), py::arg("scalp").none(true), py::arg("settings"), py::arg("center"),
        py::arg("drag") = Vec3f(0.0f, 0.0f, 0.0f), py::arg("weight") = py::none(), kStampDoc);
    module.def(
        "apply_brush_stroke",
        [](GuideHierarchy& hierarchy, const ScalpMesh* scalp, PyBrushSettings settings, py::object path) {
            // The path is a Python object and can be read only under the lock, so it becomes a
            // plain vector before the release below.
            const std::vector<Vec3f> points = readPoints(path);
            requireFinite("apply_brush_stroke", "settings", settings);
            requireFinite("apply_brush_stroke", "path", points);
            const std::shared_ptr<const ScalpMesh> heldScalp = scalpForCall(scalp);
            HierarchyBusyScope busy(&hierarchy);
            // Declared after the busy scope and so destroyed before it: the lock is back by the
            // time the busy mark is cleared.
            InterpreterUnlock release;
            return applyBrushStroke(hierarchy, heldScalp.get(), settings, points);
        },
        py::arg("hierarchy"), py::arg("scalp").none(true), py::arg("settings"), py::arg("path"),
        "A stroke along `path` (stamps at most radius/4 apart); returns the number of distinct guides changed.");
}

void bindFlowBrush(py::module_& module) {
    module.def(
        "apply_brush_stamp_to_flow",
        [](FlowSet& flow, const ScalpMesh& scalp, const PyBrushSettings& settings, const Vec3f& center,
           const Vec3f& drag, py::object weight) {
            // The scalp is taken by reference here, so pybind11 refuses None before the body runs,
            // unlike the hierarchy functions, which accept it.
            const std::shared_ptr<const ScalpMesh> heldScalp = scalpForCall(&scalp);
            const PyBrushSettings brush = settings;
            // The nesting matters: onCopyOf copies and replaces the set under the lock, and only
            // the stamp inside it may run without one.
            return onCopyOf(flow, [&](FlowSet& working) {
                return stampWith(weight, [&](const BrushWeightFunction& function) {
                    return applyBrushStampToFlow(working, *heldScalp, brush, center, drag, function, nullptr);
                });
            });
        },
        py::arg("flow"), py::arg("scalp"), py::arg("settings"), py::arg("center"),
        py::arg("drag") = Vec3f(0.0f, 0.0f, 0.0f), py::arg("weight") = py::none(),
        "One brush stamp on a FlowSet's pins and sinks (comb, smooth, twist, length, attract, straighten, erase); "
        "returns how many changed.");
    module.def(
        "apply_brush_stroke_to_flow",
        [](FlowSet& flow, const ScalpMesh& scalp, PyBrushSettings settings, py::object path) {
            const std::vector<Vec3f> points = readPoints(path);
            const std::shared_ptr<const ScalpMesh> heldScalp = scalpForCall(&scalp);
            return onCopyOf(flow, [&](FlowSet& working) -> uint64_t {
                // Released inside the edit only, so the lock is held again when onCopyOf moves the
                // result into the set.
                InterpreterUnlock release;
                return applyBrushStrokeToFlow(working, *heldScalp, settings, points);
            });
        },
        py::arg("flow"), py::arg("scalp"), py::arg("settings"), py::arg("path"),
        "A brush stroke along `path` on a FlowSet; returns the distinct pins and sinks changed.");
}

void bindPartBrush(py::module_& module) {
    module.def(
        "apply_brush_stamp_to_parts",
        [](PartSet& parts, const ScalpMesh& scalp, const PyBrushSettings& settings, const Vec3f& center,
           const Vec3f& drag, py::object weight) {
            const std::shared_ptr<const ScalpMesh> heldScalp = scalpForCall(&scalp);
            const PyBrushSettings brush = settings;
            // Python's PartSet keeps its old contents until the stamp ends or raises; the engine
            // sees only the working copy.
            return onCopyOf(parts, [&](PartSet& working) {
                return stampWith(weight, [&](const BrushWeightFunction& function) {
                    return applyBrushStampToParts(working, *heldScalp, brush, center, drag, function, nullptr);
                });
            });
        },
        py::arg("parts"), py::arg("scalp"), py::arg("settings"), py::arg("center"),
        py::arg("drag") = Vec3f(0.0f, 0.0f, 0.0f), py::arg("weight") = py::none(),
        "One brush stamp on a PartSet's lines (comb, smooth, straighten, attract, cut, erase); returns the parts "
        "changed.");
    module.def(
        "apply_brush_stroke_to_parts",
        [](PartSet& parts, const ScalpMesh& scalp, PyBrushSettings settings, py::object path) {
            const std::vector<Vec3f> points = readPoints(path);
            const std::shared_ptr<const ScalpMesh> heldScalp = scalpForCall(&scalp);
            // The settings came in by value, so they are already this call's own and need no
            // further copy before the lock goes.
            return onCopyOf(parts, [&](PartSet& working) -> uint64_t {
                InterpreterUnlock release;
                return applyBrushStrokeToParts(working, *heldScalp, settings, points);
            });
        },
        py::arg("parts"), py::arg("scalp"), py::arg("settings"), py::arg("path"),
        "A brush stroke along `path` on a PartSet; returns the distinct parts changed.");
}

}  // namespace

void bindBrushes(py::module_& module) {
    // Comes first so that BrushSettings is known when the stamp functions are defined: pybind11
    // writes their signatures at that moment and can then show the Python name.
    bindBrushSettings(module);
    module.def(
        "keep_off_scalp",
        [](py::object points, const ScalpMesh& scalp, float offset) {
            requireFinite("keep_off_scalp", "offset", offset);
            return keepOffScalp(readPoints(points), &scalp, offset);
        },
        py::arg("points"), py::arg("scalp"), py::arg("offset") = 0.0f,
        "Pushes a guide's points out of the scalp, lengths kept.");
    module.def("mirror_point", &mirrorPoint, py::arg("point"), py::arg("axis"), py::arg("center"));
    module.def("mirror_vector", &mirrorVector, py::arg("vector"), py::arg("axis"));
    bindHierarchyBrush(module);
}

// Kept apart from bindBrushes, yet dependent on it: these functions take BrushSettings, so they
// can be called only once bindBrushes has registered that class.
void bindFlowAndPartBrushes(py::module_& module) {
    bindFlowBrush(module);
    bindPartBrush(module);
}

}  // namespace quorvane::py_bind

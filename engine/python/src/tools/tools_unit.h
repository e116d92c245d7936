#pragma once

// The pieces of the tools unit, registered by bindTools in this order, and
// the readers they share.

#include <quorvane/tools/brush_tool_settings.h>

#include <pybind11/pybind11.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {
class SessionStrokeHost;
}

namespace quorvane::py_bind {

class CallHolds;

void bindToolView(pybind11::module_& module);
void bindStrokeSettings(pybind11::module_& module);
void bindStrokeEdit(pybind11::module_& module);
void bindTexturePaint(pybind11::module_& module);
void bindStrokeHost(pybind11::module_& module);
void bindBrushTool(pybind11::module_& module);
void bindToolFunctions(pybind11::module_& module);  // catalog, picking, scripted strokes
void bindBrushAlphas(pybind11::module_& module);

// The keyword vocabulary of StrokeSettings: "mode" first, then the others in
// the call's order; stops at the first failure.
void applyStrokeKeywords(BrushToolSettings& settings, const pybind11::kwargs& keywords);
// One setting as its keyword sets it.
void applyStrokeSetting(BrushToolSettings& settings, const std::string& name, pybind11::handle value);
// Every keyword name, "mode" first, comma separated: for the docstrings.
std::string strokeKeywordNames();
// (r, g, b) or (r, g, b, a), each clamped to 0..1; a part that is not a
// finite number is refused with ValueError naming method and argument.
std::array<float, 4> readColor(pybind11::handle value, const char* method, const char* argument);
// Any iterable of (x, y) pairs; a coordinate that is not finite is refused
// with ValueError naming method and argument.
std::vector<std::pair<float, float>> readScreenPoints(pybind11::handle points, const char* method,
                                                      const char* argument);
// A stroke paints into the texture paints set on its host, which their
// callers keep: a call that strokes without the lock holds them as written.
void holdTexturePaints(CallHolds& holds, const SessionStrokeHost& host);

}  // namespace quorvane::py_bind

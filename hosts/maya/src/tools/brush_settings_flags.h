#pragma once

// The brush settings flags the brush context command and the stroke command
// share: one syntax, and one routine that applies the given flags to a
// settings record for either parser.

#include <maya/MArgDatabase.h>
#include <maya/MArgParser.h>
#include <maya/MStatus.h>
#include <maya/MString.h>
#include <maya/MSyntax.h>

#include <quorvane/tools/brush_tool_settings.h>

namespace quorvane::maya {

// Adds the flags, -radius among them (each command reads the radius itself).
MStatus addBrushSettingsFlags(MSyntax& syntax);

// Applies every flag that is set, in an order that puts a tool kind in place
// before what depends on it. The first refused value is reported as
// "<command>: <message>" and fails; flags applied before it stay applied.
// Serves MArgParser (context edits) and MArgDatabase (the stroke command).
template <class Parser>
MStatus applyBrushSettingsFlags(const Parser& parser, BrushToolSettings& settings, const MString& command);

extern template MStatus applyBrushSettingsFlags<MArgParser>(const MArgParser&, BrushToolSettings&, const MString&);
extern template MStatus applyBrushSettingsFlags<MArgDatabase>(const MArgDatabase&, BrushToolSettings&,
                                                              const MString&);

}  // namespace quorvane::maya

#pragma once

// The Maya viewport as the engine's tools see it. Maya's own projection is
// always installed as hooks, so the tools work whatever the view; the
// view's matrix is trusted as well only where it reproduces Maya's answers
// at a few probe points, which spares a Maya call per projected point.

#include <maya/M3dView.h>

#include <quorvane/tools/scalp_visibility.h>
#include <quorvane/tools/tool_view.h>

namespace quorvane::maya {

// What guide picking projects with: whole port pixels, and the matrix when
// it agrees with Maya exactly (else an invalid projection).
struct SelectionProjector {
    Projector project;
    ViewProjection projection;
};

// The brush tools' view: hooks through the view, and the matrix when it
// agrees with worldToView within 1.5 pixels along the centre ray.
ToolView toolView(const M3dView& view);
// The pick projector: the matrix's clipped whole-pixel projection when it
// agrees with worldToView exactly at nine probes, else worldToView itself.
SelectionProjector selectionProjector(const M3dView& view);

}  // namespace quorvane::maya

#pragma once

// The Maya benchmarks' guide grid groom: a 10 x 10 grid scalp under
// side x side four-point guides, selected, seen in a 640 x 480 view from
// (5, 2, 22) looking down -z, 40 degrees high.

#include "guide_grid.h"
#include "node_scene.h"
#include "shape_types.h"

#include <maya/MGlobal.h>
#include <mayastandin/scene.h>

#include <cmath>

namespace quorvane::bench {

inline mayastandin::GroomNodes mayaGridGroom(int side) {
    namespace scene = quorvane::maya::testing;
    scene::registerShapeTypes();
    const mayastandin::GroomNodes nodes = scene::createGroomOn("groom1", scene::gridMesh(20, 20, 10.0f));
    scene::setText(nodes.shape, "guideData", guideGrid(side).toJson());
    scene::plugOf(nodes.shape, "outStrandCount").asInt();
    mayastandin::ViewSettings view;
    view.width = 640;
    view.height = 480;
    view.modelView(3, 0) = -5.0;
    view.modelView(3, 1) = -2.0;
    view.modelView(3, 2) = -22.0;
    const double f = 1.0 / std::tan(20.0 * M_PI / 180.0), n = 0.1, fr = 1000.0;
    view.projection(0, 0) = f * 480.0 / 640.0;
    view.projection(1, 1) = f;
    view.projection(2, 2) = (fr + n) / (n - fr);
    view.projection(2, 3) = -1.0;
    view.projection(3, 2) = 2.0 * fr * n / (n - fr);
    view.projection(3, 3) = 0.0;
    mayastandin::setView(view);
    MGlobal::selectByName("groom1", MGlobal::kReplaceList);
    return nodes;
}

}  // namespace quorvane::bench

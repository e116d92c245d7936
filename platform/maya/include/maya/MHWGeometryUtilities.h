#pragma once

#include <maya/MColor.h>
#include <maya/MDagPath.h>

namespace MHWRender {

class MGeometryUtilities {
public:
    // Maya's wireframe colour of the path: the dormant colour, or the one the
    // stand-in's test set for the path's node (its selection colour).
    static MColor wireframeColor(const MDagPath& path);
};

}  // namespace MHWRender

#pragma once

// The frame data and the groom shape registered through MFnPlugin, as the
// plug-in does; for the tests and the benchmarks.

#include "groom_shape.h"

#include <maya/MFnPlugin.h>

namespace quorvane::maya::testing {

inline MStatus registerShapeTypes() {
    MObject plugin;
    MFnPlugin fn(plugin, "Quorvane", "1.0");
    MStatus status = fn.registerData(GroomFrameData::typeName, GroomFrameData::typeIdValue, GroomFrameData::creator);
    if (!status) return status;
    return fn.registerShape(GroomShape::typeName, GroomShape::typeIdValue, GroomShape::creator,
                            GroomShape::initialize, GroomShapeUI::creator);
}

}  // namespace quorvane::maya::testing

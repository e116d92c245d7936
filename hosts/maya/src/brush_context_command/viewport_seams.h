#pragma once

// What the brush context command asks of the viewport and its device: how
// the viewport last took a painted map, and a wait until the device has
// finished its work.

#include <string>

namespace quorvane::maya {

// "region", "regionInImage", "whole" or "unknown".
std::string previewUploadText();
// "cache", "file" or "unknown".
std::string fileImageText();

// glFinish on the OpenGL context current on this thread; false without one
// (Direct3D and no renderer wait for nothing).
bool waitForViewportGpu();

}  // namespace quorvane::maya

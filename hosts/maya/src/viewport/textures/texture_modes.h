#pragma once

// How this process uploads scalp map textures, found out once by trying and
// checking: which partial-update form the driver really carries out, and
// whether the engine's texture cache decodes map files as Maya does. The
// brush context's queries report both as text.

#include <string>

namespace quorvane::maya {

// 1 "cache", -1 "file", 0 "unknown".
int& scalpMapImageMode();
// 1 "region", 2 "regionInImage", -1 "whole", anything else "unknown".
int& scalpMapRegionMode();

// The texts of the two modes, as the brush context's -previewUpload and
// -fileImage queries give them.
std::string lastTextureUploadKind();
std::string lastMapImageSource();

// Both modes back to unknown (tests only: a process settles each once).
void resetScalpMapModesForTest();

}  // namespace quorvane::maya

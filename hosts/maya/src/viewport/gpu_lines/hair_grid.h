#pragma once

// The hair density grid beyond its update: the self-check of the texture
// against the line frames' own volume, the statistics the statistics
// command reports, and the redraw of grids deferred during playback.

#include "line_frames/line_frames.h"

#include <string>

namespace MHWRender {
class MTexture;
}

namespace quorvane::maya {

class GroomShape;
struct HairGroomState;

// The texture's device handle as the line frames take it: on OpenGL the
// name its resource handle points to.
gpu::NativeBuffer gridTextureHandle(const gpu::LineFrames& frames, const MHWRender::MTexture* texture);

// Compares the texture with the line frames' own volume (spoiling it first
// once when the option variable quorvaneHairGridSpoil is 1) and writes the
// volume into it again when texels differ.
void checkHairGrid(gpu::LineFrames& frames, HairGroomState& state, gpu::NativeBuffer texture);

// The grid of the first override drawing the shape as one compact JSON
// object; {} when none draws it.
std::string hairGridReport(GroomShape& shape);
// Marks every override whose grid waited during playback for a redraw.
void redrawDeferredGrids();

}  // namespace quorvane::maya

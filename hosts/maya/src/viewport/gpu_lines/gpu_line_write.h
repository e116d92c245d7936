#pragma once

// What the GPU line writes share: the result of one write, what the follow
// pass carries the strands with, and the OpenGL name behind a viewport buffer.

#include "frame_follow_state.h"

#include <maya/MHWGeometry.h>

#include <quorvane/display/display.h>
#include <quorvane/cards/surface_frame.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace quorvane::maya {

struct GpuLineWrite {
    double megabytes = 0.0;
    // Positions, offsets, follow or roots, the gap before the frames, frames, uvs.
    std::array<double, 6> partMs{};
};

// The strands at rest and the two scalps the GPU carries them between (a
// scalp pose, FollowScalp, is what the frame hands out); the strand table
// and both versions are the override's.
struct FollowState {
    std::shared_ptr<const StrandSet> restStrands;
    uint64_t linesVersion = 0;  // the rest strands' layout
    uint64_t restVersion = 0;   // the rest points
    std::shared_ptr<const std::vector<RootBinding>> restRecords;
    uint64_t recordsVersion = 0;
    std::shared_ptr<const FollowScalp> restScalp, currentScalp;
};

// The 32-bit OpenGL name a viewport buffer's resource handle points to; 0
// without a buffer or handle.
uint32_t glNameOfBuffer(const MHWRender::MVertexBuffer* buffer);
uint32_t glNameOfIndices(const MHWRender::MIndexBuffer* buffer);

// Throws "more ribbon vertices than 32-bit indices hold" past 536,870,911 points.
void ribbonsTooLarge(uint64_t points);

// The lines' uv key: their version mixed with their uv word, lowest bit set.
uint64_t linesUvDigest(const StrandLines* lines);

}  // namespace quorvane::maya

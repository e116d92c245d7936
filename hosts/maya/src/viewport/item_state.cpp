/*
 * Resets what a render item's state remembers of its uploads, either wholesale or just for streams
 * the GPU wrote; the versions and digests go to zero with the buffers they describe.
 */
#include "item_state.h"

namespace quorvane::maya {

void ItemState::release() {
    colorVersion = linesVersion = uvDigest = linesUvTag = 0;
    ribbonWords = {};
    restVersion = scalpVersion = 0;
    streamsContext = nullptr;
    framesFromLines = false;
    auxiliary0.reset();
    auxiliary1.reset();
    positions.reset();
    colors.reset();
    normals.reset();
    tangents.reset();
    bitangents.reset();
    uvs.reset();
    indices.reset();
    thinIndices.reset();
    gpuStreams.reset();
    ribbonStreams.reset();
    enabled = false;
}

void ItemState::dropGpuBuffers() {
    // Without GPU streams the buffers hold the CPU's writes, so they and their versions stay.
    if (!gpuStreams) return;
    positions.reset();
    normals.reset();
    tangents.reset();
    uvs.reset();
    gpuStreams.reset();
    linesUvTag = uvDigest = 0;
    ribbonWords[0] = ribbonWords[1] = 0;
    restVersion = scalpVersion = 0;
    streamsContext = nullptr;
}

}  // namespace quorvane::maya

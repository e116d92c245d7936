#pragma once

// What one render item keeps between updates: its buffers, its shader and
// the versions of what was uploaded, so unchanged streams are not written
// again.

#include <maya/MHWGeometry.h>
#include <maya/MShaderManager.h>

#include <array>
#include <cstdint>
#include <memory>

namespace quorvane::maya {

struct ItemState {
    std::shared_ptr<const void> gpuStreams;
    std::shared_ptr<const void> ribbonStreams;
    std::unique_ptr<MHWRender::MVertexBuffer> auxiliary0, auxiliary1;
    std::unique_ptr<MHWRender::MVertexBuffer> positions, colors, normals, tangents, bitangents, uvs;
    std::unique_ptr<MHWRender::MIndexBuffer> indices, thinIndices;
    MHWRender::MShaderInstance* shader = nullptr;
    uint64_t shaderSerial = 0;
    // -1: no shader kind chosen yet.
    int32_t kind = -1;
    bool hasColors = false;
    uint64_t colorVersion = 0;
    uint64_t linesVersion = 0;
    uint64_t uvDigest = 0;
    uint64_t linesUvTag = 0;
    std::array<uint64_t, 4> ribbonWords{};
    float ribbonFactor = 1.0f;
    bool thinRibbons = false;
    bool framesFromLines = false;
    bool coverage = false;
    bool hairEffect = false;
    uint64_t pointCount = 0;
    bool enabled = false;
    // The rest strands' version the item was last carried from, and the
    // scalp's (lowest bit set) it was carried onto; 0 = never.
    uint64_t restVersion = 0, scalpVersion = 0;
    // The OpenGL context current when the positions were made: the streams'
    // names mean these buffers only there (null: not known).
    void* streamsContext = nullptr;

    // Forgets the uploads and frees the buffers; the shader stays, whoever
    // erases the state releases it.
    void release();
    // Buffers the GPU wrote are dropped so the CPU writes its own.
    void dropGpuBuffers();
};

}  // namespace quorvane::maya

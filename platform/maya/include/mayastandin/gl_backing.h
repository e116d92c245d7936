#pragma once

// Viewport 2.0 on OpenGL for tests that run a real context: once backed, the
// stand-in keeps every committed vertex and index buffer, and every volume
// texture, in an OpenGL object of the context current at the time, and their
// resourceHandle() answers the address of the object's name, as Maya's does
// on OpenGL. Unbacked, buffers live in host memory only.

#include <maya/MHWGeometry.h>
#include <maya/MTextureManager.h>

#include <cstdint>
#include <vector>

namespace mayastandin {

using GlProc = void (*)();
using GlProcLookup = GlProc (*)(const char* name);

// Resolves the stand-in's OpenGL entry points through `lookup`; null goes
// back to host memory. False (and unbacked) when an entry point is missing.
bool backWithGl(GlProcLookup lookup);
bool glBacked();

// What the device holds: the buffer's floats or words (its committed
// count), the volume's floats (every component of every texel). Host copies
// when unbacked.
std::vector<float> vertexBufferFloats(const MHWRender::MVertexBuffer& buffer);
std::vector<uint32_t> indexBufferWords(const MHWRender::MIndexBuffer& buffer);
std::vector<float> volumeTextureFloats(const MHWRender::MTexture& texture);

}  // namespace mayastandin

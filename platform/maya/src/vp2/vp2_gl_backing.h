#pragma once

// The OpenGL calls the stand-in backs its buffers and volumes with, resolved
// by mayastandin::backWithGl; null while unbacked. Plain types keep the GL
// headers out of the stand-in.

#include <cstddef>
#include <cstdint>

namespace mayastandin {

struct GlBacking {
    void (*genBuffers)(int, unsigned*) = nullptr;
    void (*deleteBuffers)(int, const unsigned*) = nullptr;
    void (*bindBuffer)(unsigned, unsigned) = nullptr;
    void (*bufferData)(unsigned, std::ptrdiff_t, const void*, unsigned) = nullptr;
    void (*bufferSubData)(unsigned, std::ptrdiff_t, std::ptrdiff_t, const void*) = nullptr;
    void (*getBufferSubData)(unsigned, std::ptrdiff_t, std::ptrdiff_t, void*) = nullptr;
    void (*getIntegerv)(unsigned, int*) = nullptr;
    void (*genTextures)(int, unsigned*) = nullptr;
    void (*deleteTextures)(int, const unsigned*) = nullptr;
    void (*bindTexture)(unsigned, unsigned) = nullptr;
    void (*texImage3D)(unsigned, int, int, int, int, int, int, unsigned, unsigned, const void*) = nullptr;
    void (*getTexImage)(unsigned, int, unsigned, unsigned, void*) = nullptr;
};

// Null while unbacked.
const GlBacking* glBacking();

// A buffer object holding `bytes` from data (name 0: a new one). Returns
// the name; the copy-write binding is put back.
unsigned glStoreBuffer(unsigned name, const void* data, std::size_t bytes);
void glWriteBuffer(unsigned name, std::size_t offset, const void* data, std::size_t bytes);
void glReadBuffer(unsigned name, std::size_t offset, void* out, std::size_t bytes);
void glDeleteBuffer(unsigned name);

}  // namespace mayastandin

namespace MHWRender {
class MTextureDescription;
}

namespace mayastandin {

// A 3-D texture of the description's size and format holding data; 0 when
// unbacked or the format has no OpenGL form here.
unsigned glStoreVolume(const MHWRender::MTextureDescription& desc, const void* data);
void glDeleteVolume(unsigned name);

}  // namespace mayastandin

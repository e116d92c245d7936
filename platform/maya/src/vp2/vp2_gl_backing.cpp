// The stand-in's OpenGL objects: resolving the calls, buffer storage and
// read-back, volume textures, each putting the caller's bindings back.

#include "vp2/vp2_gl_backing.h"

#include <mayastandin/gl_backing.h>

#include <algorithm>
#include <memory>

namespace mayastandin {

namespace {

// Backs buffers and volume textures with OpenGL objects through a table of function pointers
// resolved at run time. backWithGl fills the table or clears it, and the rest of the code tests or
// uses that one table. Stores, writes and reads bind an object briefly and then restore the
// binding they found, so the caller's GL state for that target is unchanged. The read-back
// functions at the end choose between the device copy and the host copy, depending on whether the
// object has a GL name and the backing is on.
constexpr unsigned kCopyReadBuffer = 0x8F36;
constexpr unsigned kCopyWriteBuffer = 0x8F37;
constexpr unsigned kStaticDraw = 0x88E4;
constexpr unsigned kTexture3D = 0x806F;
constexpr unsigned kTextureBinding3D = 0x806A;
constexpr unsigned kFloat = 0x1406;
constexpr unsigned kUnsignedByte = 0x1401;

// The single slot that holds the table; an empty pointer is what unbacked means throughout.
std::unique_ptr<GlBacking>& backing() {
    static std::unique_ptr<GlBacking> b;
    return b;
}

// A failed lookup leaves out null and returns false, which ends the && chain in backWithGl.
template <typename T>
bool resolve(GlProcLookup lookup, const char* name, T& out) {
    out = reinterpret_cast<T>(lookup(name));
    return out != nullptr;
}

// The copy-write binding, put back when the guard ends.
class CopyWriteGuard {
public:
    // Must be built before the first bind, or it would save the new binding instead of the
    // caller's. The same enum value serves as bind target and as binding query for copy-write; 3-D
    // textures need a separate query value.
    explicit CopyWriteGuard(const GlBacking& gl) : gl_(gl) {
        int name = 0;
        gl_.getIntegerv(kCopyWriteBuffer, &name);
        saved_ = static_cast<unsigned>(name);
    }
    ~CopyWriteGuard() { gl_.bindBuffer(kCopyWriteBuffer, saved_); }

private:
    // Held by reference, so the table must outlive the guard.
    const GlBacking& gl_;
    unsigned saved_ = 0;
};

// All zeros stands for a format with no GL form; glStoreVolume tests internal for that.
struct VolumeFormat {
    unsigned internal = 0, format = 0, type = 0, components = 0, bytesPerComponent = 0;
};

VolumeFormat volumeFormat(MHWRender::MRasterFormat format) {
    switch (format) {
        case MHWRender::kR32_FLOAT:
            return {0x822E, 0x1903, kFloat, 1, 4};  // R32F, RED
        case MHWRender::kR32G32_FLOAT:
            return {0x8230, 0x8227, kFloat, 2, 4};  // RG32F, RG
        case MHWRender::kR32G32B32A32_FLOAT:
            return {0x8814, 0x1908, kFloat, 4, 4};  // RGBA32F, RGBA
        case MHWRender::kR8G8B8A8_UNORM:
            return {0x8058, 0x1908, kUnsignedByte, 4, 1};  // RGBA8, RGBA
    }
    return {};
}

}  // namespace

bool backWithGl(GlProcLookup lookup) {
    backing().reset();
    if (!lookup) return true;
    auto gl = std::make_unique<GlBacking>();
    const bool all =
        resolve(lookup, "glGenBuffers", gl->genBuffers) && resolve(lookup, "glDeleteBuffers", gl->deleteBuffers) &&
        resolve(lookup, "glBindBuffer", gl->bindBuffer) && resolve(lookup, "glBufferData", gl->bufferData) &&
        resolve(lookup, "glBufferSubData", gl->bufferSubData) &&
        resolve(lookup, "glGetBufferSubData", gl->getBufferSubData) &&
        resolve(lookup, "glGetIntegerv", gl->getIntegerv) && resolve(lookup, "glGenTextures", gl->genTextures) &&
        resolve(lookup, "glDeleteTextures", gl->deleteTextures) && resolve(lookup, "glBindTexture", gl->bindTexture) &&
        resolve(lookup, "glTexImage3D", gl->texImage3D) && resolve(lookup, "glGetTexImage", gl->getTexImage);
    if (all) backing() = std::move(gl);
    return all;
}

bool glBacked() { return backing() != nullptr; }
const GlBacking* glBacking() { return backing().get(); }

// Needs the backing on. bufferData replaces the whole storage, so a reused name keeps its number
// but takes the new size and loses its old contents.
unsigned glStoreBuffer(unsigned name, const void* data, std::size_t bytes) {
    const GlBacking& gl = *backing();
    CopyWriteGuard guard(gl);
    if (name == 0) gl.genBuffers(1, &name);
    gl.bindBuffer(kCopyWriteBuffer, name);
    gl.bufferData(kCopyWriteBuffer, static_cast<std::ptrdiff_t>(bytes), data, kStaticDraw);
    return name;
}

// Overwrites part of existing storage; offset and bytes are both in bytes, and the range must lie
// within what glStoreBuffer allocated.
void glWriteBuffer(unsigned name, std::size_t offset, const void* data, std::size_t bytes) {
    const GlBacking& gl = *backing();
    CopyWriteGuard guard(gl);
    gl.bindBuffer(kCopyWriteBuffer, name);
    gl.bufferSubData(kCopyWriteBuffer, static_cast<std::ptrdiff_t>(offset), static_cast<std::ptrdiff_t>(bytes), data);
}

// Goes through the copy-read target, so the copy-write binding is never touched and CopyWriteGuard
// is not needed.
void glReadBuffer(unsigned name, std::size_t offset, void* out, std::size_t bytes) {
    const GlBacking& gl = *backing();
    int saved = 0;
    gl.getIntegerv(kCopyReadBuffer, &saved);
    gl.bindBuffer(kCopyReadBuffer, name);
    gl.getBufferSubData(kCopyReadBuffer, static_cast<std::ptrdiff_t>(offset), static_cast<std::ptrdiff_t>(bytes), out);
    gl.bindBuffer(kCopyReadBuffer, static_cast<unsigned>(saved));
}

// Name 0 and an unbacked state are both ignored, so it can be called for an object that never had
// a GL name.
void glDeleteBuffer(unsigned name) {
    if (name != 0 && backing()) backing()->deleteBuffers(1, &name);
}

unsigned glStoreVolume(const MHWRender::MTextureDescription& desc, const void* data) {
    const GlBacking* gl = backing().get();
    const VolumeFormat f = volumeFormat(desc.fFormat);
    // Checked before any GL call, so a refusal creates no texture and changes no binding.
    if (!gl || f.internal == 0) return 0;
    int saved = 0;
    gl->getIntegerv(kTextureBinding3D, &saved);
    unsigned name = 0;
    gl->genTextures(1, &name);
    gl->bindTexture(kTexture3D, name);
    // Only mip level 0 is filled, and the texels are read under the caller's current pixel-unpack
    // state.
    gl->texImage3D(kTexture3D, 0, static_cast<int>(f.internal), static_cast<int>(desc.fWidth),
                   static_cast<int>(desc.fHeight), static_cast<int>(desc.fDepth), 0, f.format, f.type, data);
    gl->bindTexture(kTexture3D, static_cast<unsigned>(saved));
    return name;
}

void glDeleteVolume(unsigned name) {
    if (name != 0 && backing()) backing()->deleteTextures(1, &name);
}

// Without a GL name or a table the host floats are returned. Otherwise the size comes from the
// layout: 2 vertices of dimension 3 read 6 floats, or 24 bytes.
std::vector<float> vertexBufferFloats(const MHWRender::MVertexBuffer& buffer) {
    if (buffer.standinGlName() == 0 || !backing()) return buffer.standinFloats();
    std::vector<float> out(std::size_t(buffer.vertexCount()) *
                           std::size_t(std::max(buffer.descriptor().dimension(), 0)));
    if (!out.empty()) glReadBuffer(buffer.standinGlName(), 0, out.data(), out.size() * sizeof(float));
    return out;
}

// Chooses its source as vertexBufferFloats does; 3 indices read 12 bytes.
std::vector<uint32_t> indexBufferWords(const MHWRender::MIndexBuffer& buffer) {
    if (buffer.standinGlName() == 0 || !backing()) return buffer.standinIndices();
    std::vector<uint32_t> out(buffer.size());
    if (!out.empty()) glReadBuffer(buffer.standinGlName(), 0, out.data(), out.size() * sizeof(uint32_t));
    return out;
}

std::vector<float> volumeTextureFloats(const MHWRender::MTexture& texture) {
    MHWRender::MTextureDescription desc;
    texture.textureDescription(desc);
    const VolumeFormat f = volumeFormat(desc.fFormat);
    const GlBacking* gl = backing().get();
    // Formats that are not float also take the host path, where bytes are copied bit for bit into
    // floats without conversion, and a tail shorter than 4 bytes is dropped.
    if (texture.standinGlName() == 0 || !gl || f.type != kFloat) {
        const auto& bytes = texture.standinData();
        std::vector<float> out(bytes.size() / sizeof(float));
        std::copy_n(bytes.data(), out.size() * sizeof(float), reinterpret_cast<unsigned char*>(out.data()));
        return out;
    }
    // getTexImage is given no size, so the vector must hold the full volume: 2 x 1 x 2 texels of 2
    // components need 8 floats. Starting from a size_t keeps the product from wrapping in 32 bits.
    std::vector<float> out(std::size_t(desc.fWidth) * desc.fHeight * desc.fDepth * f.components);
    int saved = 0;
    gl->getIntegerv(kTextureBinding3D, &saved);
    gl->bindTexture(kTexture3D, texture.standinGlName());
    gl->getTexImage(kTexture3D, 0, f.format, f.type, out.data());
    gl->bindTexture(kTexture3D, static_cast<unsigned>(saved));
    return out;
}

}  // namespace mayastandin

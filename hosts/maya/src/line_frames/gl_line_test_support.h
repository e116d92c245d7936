/*
 * Resolves the OpenGL entry points through calls() and wraps buffer and 3-D texture names in
 * owning objects, so a test can fill inputs, pass their handle() to the code under test and read
 * the results back. The wrappers work on the current context and put the binding point they used
 * back to 0. GlLineTest sets up the base fixture first, then lends its tests one GLLineFrames that
 * outlives the single test.
 */
#pragma once

// What the OpenGL line-frame tests share: the headless context fixture of
// the GL layer, one GLLineFrames made in it, and buffers filled from host
// arrays and read back as words or floats.

#include "line_frames/gl_line_frames.h"

#include "gl_test_support.h"

#include <cstring>
#include <memory>
#include <vector>

namespace quorvane::gpu::test {

struct GlCalls {
    PFNGLGENBUFFERSPROC genBuffers = gl::test::realProc<PFNGLGENBUFFERSPROC>("glGenBuffers");
    PFNGLBINDBUFFERPROC bindBuffer = gl::test::realProc<PFNGLBINDBUFFERPROC>("glBindBuffer");
    PFNGLBUFFERDATAPROC bufferData = gl::test::realProc<PFNGLBUFFERDATAPROC>("glBufferData");
    PFNGLDELETEBUFFERSPROC deleteBuffers = gl::test::realProc<PFNGLDELETEBUFFERSPROC>("glDeleteBuffers");
    PFNGLGETBUFFERSUBDATAPROC getBufferSubData = gl::test::realProc<PFNGLGETBUFFERSUBDATAPROC>("glGetBufferSubData");
    PFNGLGENTEXTURESPROC genTextures = gl::test::realProc<PFNGLGENTEXTURESPROC>("glGenTextures");
    PFNGLBINDTEXTUREPROC bindTexture = gl::test::realProc<PFNGLBINDTEXTUREPROC>("glBindTexture");
    PFNGLTEXSTORAGE3DPROC texStorage3D = gl::test::realProc<PFNGLTEXSTORAGE3DPROC>("glTexStorage3D");
    PFNGLGETTEXIMAGEPROC getTexImage = gl::test::realProc<PFNGLGETTEXIMAGEPROC>("glGetTexImage");
    PFNGLDELETETEXTURESPROC deleteTextures = gl::test::realProc<PFNGLDELETETEXTURESPROC>("glDeleteTextures");
    PFNGLFINISHPROC finish = gl::test::realProc<PFNGLFINISHPROC>("glFinish");
};

// The table is built on the first call and not at program start, so the lookups can run after a
// context has been made current.
inline const GlCalls& calls() {
    static GlCalls c;
    return c;
}

// A buffer object of `bytes`, filled from data when given (else zeros).
class GlBuffer {
public:
    explicit GlBuffer(std::size_t bytes, const void* data = nullptr) {
        calls().genBuffers(1, &name_);
        calls().bindBuffer(GL_COPY_WRITE_BUFFER, name_);
        std::vector<uint8_t> zeros;
        if (!data) {
            zeros.assign(bytes, 0);
            data = zeros.data();
        }
        calls().bufferData(GL_COPY_WRITE_BUFFER, static_cast<GLsizeiptr>(bytes), data, GL_DYNAMIC_DRAW);
        calls().bindBuffer(GL_COPY_WRITE_BUFFER, 0);
    }
    // An empty vector may give a null data(), which the other constructor takes as a request for
    // zeros, here 0 bytes of them.
    template <typename T>
    explicit GlBuffer(const std::vector<T>& values) : GlBuffer(values.size() * sizeof(T), values.data()) {}
    ~GlBuffer() { calls().deleteBuffers(1, &name_); }
    // A copy would share the name, and the second destructor would delete it again.
    GlBuffer(const GlBuffer&) = delete;
    GlBuffer& operator=(const GlBuffer&) = delete;

    NativeBuffer handle() const { return glName(name_); }
    GLuint name() const { return name_; }

    // count is in elements of T; asking for more bytes than the buffer has is a GL error that
    // leaves the result at zero.
    template <typename T>
    std::vector<T> read(std::size_t count) const {
        std::vector<T> out(count);
        calls().bindBuffer(GL_COPY_READ_BUFFER, name_);
        calls().getBufferSubData(GL_COPY_READ_BUFFER, 0, static_cast<GLsizeiptr>(count * sizeof(T)), out.data());
        calls().bindBuffer(GL_COPY_READ_BUFFER, 0);
        return out;
    }

private:
    GLuint name_ = 0;
};

// A 3-D RG32F texture of the grid's size.
class GlVolume {
public:
    GlVolume(int x, int y, int z) : x_(x), y_(y), z_(z) {
        calls().genTextures(1, &name_);
        calls().bindTexture(GL_TEXTURE_3D, name_);
        // The storage has a single level, and its texels are undefined until something writes
        // them.
        calls().texStorage3D(GL_TEXTURE_3D, 1, GL_RG32F, x, y, z);
        calls().bindTexture(GL_TEXTURE_3D, 0);
    }
    ~GlVolume() { calls().deleteTextures(1, &name_); }
    GlVolume(const GlVolume&) = delete;
    GlVolume& operator=(const GlVolume&) = delete;
    NativeBuffer handle() const { return glName(name_); }
    std::vector<float> read() const {
        // Two floats a texel, so 4 x 3 x 2 cells give 48; the cast comes first so that the whole
        // product is taken in size_t.
        std::vector<float> out(static_cast<std::size_t>(x_) * y_ * z_ * 2);
        calls().bindTexture(GL_TEXTURE_3D, name_);
        calls().getTexImage(GL_TEXTURE_3D, 0, GL_RG, GL_FLOAT, out.data());
        calls().bindTexture(GL_TEXTURE_3D, 0);
        return out;
    }

private:
    GLuint name_ = 0;
    int x_, y_, z_;
};

// One line-frames object for the test program, made in the shared context.
class GlLineTest : public gl::test::GlTest {
protected:
    void SetUp() override {
        gl::test::GlTest::SetUp();
        // When the base set-up skips the test, no GLLineFrames is made and frames stays null.
        if (IsSkipped()) return;
        if (!shared()) shared() = std::make_unique<GLLineFrames>();
        frames = shared().get();
    }
    // Returning a reference lets SetUp fill the pointer once; state held by the object carries
    // over to the next test.
    static std::unique_ptr<GLLineFrames>& shared() {
        static std::unique_ptr<GLLineFrames> f;
        return f;
    }
    GLLineFrames* frames = nullptr;
};

// Running sums with a leading 0: counts {3, 2} give {0, 3, 5}, one entry more than there are
// strands.
inline std::vector<uint64_t> offsetsOf(const std::vector<uint64_t>& counts) {
    std::vector<uint64_t> offsets(1, 0);
    for (uint64_t c : counts) offsets.push_back(offsets.back() + c);
    return offsets;
}

inline uint32_t bitsOf(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

inline float floatOf(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

}  // namespace quorvane::gpu::test

// The stand-in's buffers and volumes on OpenGL: committed, updated and
// wrapped buffers keep what the device holds, and the handles are the
// addresses of the objects' names.

#include <maya/MHWGeometry.h>
#include <maya/MRenderer.h>
#include <maya/MTextureManager.h>
#include <mayastandin/gl_backing.h>

#include "gl_test_support.h"

#include <gtest/gtest.h>

#include <vector>

using namespace MHWRender;

namespace {

// Runs committed, updated and wrapped buffers and a volume texture with the GL backing on, then
// checks one buffer with it off. The fixture turns the backing on after the base class has set up
// and off before the base class tears down, so GL work in a test body falls between the two.
// Resource handles are read as pointers to GL names, and contents are read back through the
// mayastandin helpers, so the tests compare what the device holds. The last test uses no fixture
// and relies on the backing being off.
class GlBackedBuffers : public quorvane::gl::test::GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        // A skip in the base SetUp returns only from that function, so this one must stop by
        // itself before it resolves any GL calls.
        if (IsSkipped()) return;
        ASSERT_TRUE(mayastandin::backWithGl(&lookup));
    }
    void TearDown() override {
        mayastandin::backWithGl(nullptr);
        GlTest::TearDown();
    }
    static mayastandin::GlProc lookup(const char* name) { return quorvane::gl::platformProcAddress(name); }
    // A null handle becomes 0, so a missing buffer fails an expectation instead of being
    // dereferenced.
    static unsigned nameOf(void* handle) { return handle ? *static_cast<unsigned*>(handle) : 0u; }
};

MVertexBufferDescriptor points() { return {"", MGeometry::kPosition, MGeometry::kFloat, 3}; }

TEST_F(GlBackedBuffers, CommittedVertexBufferLivesInABufferObject) {
    MVertexBuffer buffer(points());
    auto* data = static_cast<float*>(buffer.acquire(2, true));
    ASSERT_NE(data, nullptr);
    // Halves are exact in a float, so the read-back can be compared with ==.
    for (int i = 0; i < 6; ++i) data[i] = float(i) + 0.5f;
    ASSERT_EQ(buffer.commit(data), MStatus::kSuccess);
    const unsigned name = nameOf(buffer.resourceHandle());
    ASSERT_NE(name, 0u);
    EXPECT_EQ(name, buffer.standinGlName());
    EXPECT_EQ(mayastandin::vertexBufferFloats(buffer), (std::vector<float>{0.5f, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f}));

    // A partial update writes in place; growing keeps what the device held.
    const float one[3] = {9.0f, 9.0f, 9.0f};
    // One vertex at offset 1 covers floats 3 to 5; vertex 0 must survive.
    ASSERT_EQ(buffer.update(one, 1, 1, false), MStatus::kSuccess);
    EXPECT_EQ(mayastandin::vertexBufferFloats(buffer), (std::vector<float>{0.5f, 1.5f, 2.5f, 9.0f, 9.0f, 9.0f}));
    const float wrote[3] = {7.0f, 7.0f, 7.0f};
    // Writes vertex 0 (12 bytes) directly on the device, without telling the buffer object. The 7s
    // expected after the next update can then only come from the device, not from a host copy.
    quorvane::gl::test::realProc<PFNGLNAMEDBUFFERSUBDATAPROC>("glNamedBufferSubData")(name, 0, 12, wrote);
    // Offset 2 plus 1 vertex needs room for 3 where the buffer has 2, which forces it to grow.
    ASSERT_EQ(buffer.update(one, 2, 1, false), MStatus::kSuccess);
    EXPECT_EQ(buffer.vertexCount(), 3u);
    EXPECT_EQ(mayastandin::vertexBufferFloats(buffer),
              (std::vector<float>{7.0f, 7.0f, 7.0f, 9.0f, 9.0f, 9.0f, 9.0f, 9.0f, 9.0f}));
}

TEST_F(GlBackedBuffers, WrappedHandlesAreTheCallersAndTheCopyWriteBindingStays) {
    GLuint bound = 0;
    quorvane::gl::test::realProc<PFNGLGENBUFFERSPROC>("glGenBuffers")(1, &bound);
    // A non-zero binding is set first, because a binding of 0 could not tell restoring from simply
    // unbinding.
    quorvane::gl::test::realProc<PFNGLBINDBUFFERPROC>("glBindBuffer")(GL_COPY_WRITE_BUFFER, bound);
    unsigned payloadName = 4242;
    MVertexBuffer wrapped(points(), true);
    ASSERT_EQ(wrapped.resourceHandle(&payloadName, 30), MStatus::kSuccess);
    // Compares addresses, not names: a wrapped buffer must hand back the caller's own pointer.
    EXPECT_EQ(wrapped.resourceHandle(), &payloadName);
    EXPECT_EQ(wrapped.vertexCount(), 30u);
    MIndexBuffer indices(MGeometry::kUnsignedInt32, true);
    ASSERT_EQ(indices.resourceHandle(&payloadName, 12), MStatus::kSuccess);
    EXPECT_EQ(indices.resourceHandle(), &payloadName);
    EXPECT_EQ(indices.size(), 12u);

    MIndexBuffer own(MGeometry::kUnsignedInt32);
    auto* words = static_cast<uint32_t*>(own.acquire(3, true));
    words[0] = 2, words[1] = 0, words[2] = 1;
    // This commit creates a GL buffer between the bind above and the binding query below, which is
    // what puts the restore to the test.
    ASSERT_EQ(own.commit(words), MStatus::kSuccess);
    EXPECT_NE(nameOf(own.resourceHandle()), 0u);
    EXPECT_EQ(mayastandin::indexBufferWords(own), (std::vector<uint32_t>{2, 0, 1}));
    GLint after = 0;
    quorvane::gl::test::realProc<PFNGLGETINTEGERVPROC>("glGetIntegerv")(GL_COPY_WRITE_BUFFER_BINDING, &after);
    EXPECT_EQ(GLuint(after), bound);
    // Comes after the query, since deleting a bound buffer resets its binding to 0.
    quorvane::gl::test::realProc<PFNGLDELETEBUFFERSPROC>("glDeleteBuffers")(1, &bound);
}

TEST_F(GlBackedBuffers, VolumeTexturesAreThreeDimensionalTextures) {
    MTextureDescription desc;
    desc.fWidth = 2, desc.fHeight = 1, desc.fDepth = 2;
    desc.fFormat = kR32G32_FLOAT;
    desc.fTextureType = kVolumeTexture;
    // A row is 2 texels of 2 four-byte floats, so 16 bytes; with one row per slice the slice is 16
    // too, and two slices make the 8 floats below.
    desc.fBytesPerRow = 16, desc.fBytesPerSlice = 16;
    const std::vector<float> texels{1, 2, 3, 4, 5, 6, 7, 8};
    MTextureManager* manager = MRenderer::theRenderer()->getTextureManager();
    MTexture* volume = manager->acquireTexture("grid", desc, texels.data(), false);
    ASSERT_NE(volume, nullptr);
    EXPECT_NE(nameOf(volume->resourceHandle()), 0u);
    EXPECT_EQ(mayastandin::volumeTextureFloats(*volume), texels);
    // Released in the test body, while the backing is still on.
    manager->releaseTexture(volume);
}

// With no table the GL name stays 0 and the handle is the address of the host floats themselves.
TEST(GlUnbackedBuffers, HostMemoryHandlesStay) {
    MVertexBuffer buffer(points());
    auto* data = static_cast<float*>(buffer.acquire(1, true));
    ASSERT_EQ(buffer.commit(data), MStatus::kSuccess);
    EXPECT_EQ(buffer.standinGlName(), 0u);
    EXPECT_EQ(buffer.resourceHandle(), buffer.standinFloats().data());
}

}  // namespace

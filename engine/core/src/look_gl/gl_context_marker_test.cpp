// The context marker asked in contexts that hold it and in ones that do not,
// where its name may be any buffer of the host's.

#include "gl_context_marker.h"
#include "gl_test_support.h"

#include <vector>

namespace quorvane::gl::test {
namespace {

class ContextMarkerTest : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(loadGlFunctions(f_));
    }
    ContextMarker::Calls calls() const {
        return {f_.glCreateBuffers,         f_.glNamedBufferStorage, f_.glIsBuffer,
                f_.glGetNamedBufferSubData, f_.glDeleteBuffers,      f_.glGetNamedBufferParameteriv};
    }
    GlFunctions f_;
};

// Another context numbers its buffers from 1 as well, so the marker's name
// is there some buffer of another size, or one mapped: neither is read, and
// the host's context is left with no error.
TEST_F(ContextMarkerTest, AnotherContextsBufferOfTheSameNameIsNeitherReadNorLeftInError) {
    HeadlessGlContext own;
    ASSERT_TRUE(own.makeCurrent());
    int owner = 0;
    ContextMarker marker(calls(), &owner);
    EXPECT_TRUE(marker.heldByCurrentContext());

    struct Case {
        const char* what;
        GLsizeiptr bytes;
        bool mapped;
    };
    for (const Case& c : {Case{"smaller", 4, false}, Case{"larger", 64, false}, Case{"mapped", 16, true}}) {
        HeadlessGlContext host;
        ASSERT_TRUE(host.makeCurrent());
        // Enough buffers that one of them carries the marker's name.
        std::vector<GLuint> buffers(16, 0);
        f_.glCreateBuffers(static_cast<GLsizei>(buffers.size()), buffers.data());
        for (GLuint b : buffers) {
            f_.glNamedBufferStorage(b, c.bytes, nullptr, c.mapped ? GL_MAP_READ_BIT : 0);
            if (c.mapped) f_.glMapNamedBufferRange(b, 0, c.bytes, GL_MAP_READ_BIT);
        }
        while (f_.glGetError() != GL_NO_ERROR) {
        }
        EXPECT_FALSE(marker.heldByCurrentContext()) << c.what;
        EXPECT_EQ(f_.glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << c.what;
        // Deleting unmaps them.
        f_.glDeleteBuffers(static_cast<GLsizei>(buffers.size()), buffers.data());
    }
    ASSERT_TRUE(own.makeCurrent());
    EXPECT_TRUE(marker.heldByCurrentContext());
    marker.release();
    ASSERT_TRUE(sharedContext().makeCurrent());
}

}  // namespace
}  // namespace quorvane::gl::test

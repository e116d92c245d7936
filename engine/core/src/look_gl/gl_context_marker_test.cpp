// The context marker asked in contexts that hold it and in ones that do not,
// where its name may be any buffer of the host's.

#include "gl_context_marker.h"
#include "gl_test_support.h"

#include <EGL/egl.h>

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

// A host's OpenGL ES context, current on this thread; null when EGL makes none.
EGLContext makeEsContextCurrent() {
    EGLDisplay display = eglGetCurrentDisplay();
    const EGLint attributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT, EGL_SURFACE_TYPE, 0, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    if (!eglChooseConfig(display, attributes, &config, 1, &count) || count < 1) return EGL_NO_CONTEXT;
    if (!eglBindAPI(EGL_OPENGL_ES_API)) return EGL_NO_CONTEXT;
    const EGLint version[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, version);
    eglBindAPI(EGL_OPENGL_API);
    if (context == EGL_NO_CONTEXT) return EGL_NO_CONTEXT;
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        eglDestroyContext(display, context);
        return EGL_NO_CONTEXT;
    }
    return context;
}

// A host's OpenGL ES context holding buffers and queries of the names the
// marker and the queries carry: the direct-state and label calls they ask
// with are no calls of an ES context, so neither may reach it, and the
// host's context is left with no error.
TEST_F(ContextMarkerTest, AnOpenGlEsContextIsNeitherAskedNorLeftInError) {
    HeadlessGlContext own;
    ASSERT_TRUE(own.makeCurrent());
    int owner = 0;
    ContextMarker marker(calls(), &owner);
    ContextQueries queries({f_.glCreateQueries, f_.glDeleteQueries, f_.glIsQuery, f_.glObjectLabel, f_.glGetObjectLabel},
                           4);
    ASSERT_TRUE(marker.heldByCurrentContext() && queries.inCurrentContext());

    const EGLContext host = makeEsContextCurrent();
    if (host == EGL_NO_CONTEXT) GTEST_SKIP() << "EGL makes no OpenGL ES 3 context here";
    const auto genBuffers = realProc<PFNGLGENBUFFERSPROC>("glGenBuffers");
    const auto bindBuffer = realProc<PFNGLBINDBUFFERPROC>("glBindBuffer");
    const auto bufferData = realProc<PFNGLBUFFERDATAPROC>("glBufferData");
    const auto genQueries = realProc<PFNGLGENQUERIESPROC>("glGenQueries");
    const auto beginQuery = realProc<PFNGLBEGINQUERYPROC>("glBeginQuery");
    const auto endQuery = realProc<PFNGLENDQUERYPROC>("glEndQuery");
    const auto getError = realProc<PFNGLGETERRORPROC>("glGetError");
    std::vector<GLuint> buffers(16, 0), hostQueries(16, 0);
    genBuffers(16, buffers.data());
    for (GLuint b : buffers) {
        bindBuffer(GL_ARRAY_BUFFER, b);
        bufferData(GL_ARRAY_BUFFER, 16, nullptr, GL_STATIC_DRAW);
    }
    genQueries(16, hostQueries.data());
    for (GLuint q : hostQueries) {
        beginQuery(GL_ANY_SAMPLES_PASSED, q);
        endQuery(GL_ANY_SAMPLES_PASSED);
    }
    ASSERT_EQ(getError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_FALSE(marker.heldByCurrentContext());
    EXPECT_EQ(getError(), static_cast<GLenum>(GL_NO_ERROR)) << "after the marker was asked";
    EXPECT_FALSE(queries.inCurrentContext());
    EXPECT_EQ(getError(), static_cast<GLenum>(GL_NO_ERROR)) << "after the queries were asked";
    marker.release();
    queries.release();
    EXPECT_EQ(getError(), static_cast<GLenum>(GL_NO_ERROR)) << "after both were released";

    const EGLDisplay display = eglGetCurrentDisplay();
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display, host);
    ASSERT_TRUE(own.makeCurrent());
    EXPECT_TRUE(marker.heldByCurrentContext() && queries.inCurrentContext());
    marker.release();
    queries.release();
    ASSERT_TRUE(sharedContext().makeCurrent());
}

}  // namespace
}  // namespace quorvane::gl::test

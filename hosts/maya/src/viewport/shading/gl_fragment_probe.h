#pragma once

// A fragment program drawn over a small float target on the engine's
// headless OpenGL context: the shade fragment tests run the fragments'
// GLSL where derivatives and discard exist. Uniform block 0 holds the test's
// per-case floats (`kCaseWords` of them, read through `caseWord`), texture
// unit 0 a one-texel map; a discarded pixel keeps the clear value -1. The
// cases are uniforms, not storage: llvmpipe loads no storage for the helper
// pixels of a quad, so derivatives of what is read from storage break at
// every edge of a triangle.

#if QUORVANE_HAIR_SHADING_GL

#include "gl_compute_probe.h"
#include "gl_functions.h"
#include "gl_test_support.h"
#include "headless_gl_context.h"

#include <algorithm>
#include <string>
#include <vector>

namespace quorvane::maya {

class GlFragmentProbe : public GlProbeContext {
public:
    static constexpr std::size_t kCaseWords = 4096;
    // The block and its reader, for the top of a fragment program.
    static constexpr const char* kCaseBlock = R"(
layout(std140, binding = 0) uniform Cases { vec4 caseWords[1024]; };
float caseWord(int i) { return caseWords[i >> 2][i & 3]; }
)";

    GlFragmentProbe() : GlProbeContext("shader") {}

    // Draws `fragment` over width x height pixels with the cases in block
    // 0 and a one-texel map of `texel` at unit 0; out gets RGBA per pixel,
    // rows from the bottom.
    bool run(const std::string& fragment, int width, int height, const std::vector<float>& cases, const float texel[4],
             std::vector<float>& out) {
        using gl::test::realProc;
        const GLuint program = link(fragment);
        if (!program) return false;
        GLuint target = 0, map = 0, framebuffer = 0, vertexArray = 0, buffer = 0;
        realProc<PFNGLGENTEXTURESPROC>("glGenTextures")(1, &target);
        realProc<PFNGLBINDTEXTUREPROC>("glBindTexture")(GL_TEXTURE_2D, target);
        realProc<PFNGLTEXSTORAGE2DPROC>("glTexStorage2D")(GL_TEXTURE_2D, 1, GL_RGBA32F, width, height);
        realProc<PFNGLGENFRAMEBUFFERSPROC>("glGenFramebuffers")(1, &framebuffer);
        realProc<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer")(GL_FRAMEBUFFER, framebuffer);
        realProc<PFNGLFRAMEBUFFERTEXTURE2DPROC>("glFramebufferTexture2D")(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                                                          GL_TEXTURE_2D, target, 0);
        const bool complete = realProc<PFNGLCHECKFRAMEBUFFERSTATUSPROC>("glCheckFramebufferStatus")(GL_FRAMEBUFFER) ==
                              GL_FRAMEBUFFER_COMPLETE;
        realProc<PFNGLGENTEXTURESPROC>("glGenTextures")(1, &map);
        realProc<PFNGLACTIVETEXTUREPROC>("glActiveTexture")(GL_TEXTURE0);
        realProc<PFNGLBINDTEXTUREPROC>("glBindTexture")(GL_TEXTURE_2D, map);
        realProc<PFNGLTEXSTORAGE2DPROC>("glTexStorage2D")(GL_TEXTURE_2D, 1, GL_RGBA32F, 1, 1);
        realProc<PFNGLTEXSUBIMAGE2DPROC>("glTexSubImage2D")(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_FLOAT, texel);
        realProc<PFNGLTEXPARAMETERIPROC>("glTexParameteri")(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        realProc<PFNGLTEXPARAMETERIPROC>("glTexParameteri")(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        if (cases.size() > kCaseWords) {
            why_ = "more case words than the block holds";
            gl_.glDeleteProgram(program);
            return false;
        }
        gl_.glCreateBuffers(1, &buffer);
        std::vector<float> words(kCaseWords, 0.0f);
        std::copy(cases.begin(), cases.end(), words.begin());
        gl_.glNamedBufferStorage(buffer, GLsizeiptr(words.size() * 4), words.data(), 0);
        gl_.glBindBufferBase(GL_UNIFORM_BUFFER, 0, buffer);
        realProc<PFNGLGENVERTEXARRAYSPROC>("glGenVertexArrays")(1, &vertexArray);
        realProc<PFNGLBINDVERTEXARRAYPROC>("glBindVertexArray")(vertexArray);
        realProc<PFNGLVIEWPORTPROC>("glViewport")(0, 0, width, height);
        realProc<PFNGLCLEARCOLORPROC>("glClearColor")(-1.0f, -1.0f, -1.0f, -1.0f);
        realProc<PFNGLCLEARPROC>("glClear")(GL_COLOR_BUFFER_BIT);
        gl_.glUseProgram(program);
        realProc<PFNGLDRAWARRAYSPROC>("glDrawArrays")(GL_TRIANGLE_STRIP, 0, 4);
        out.assign(std::size_t(width) * std::size_t(height) * 4, 0.0f);
        realProc<PFNGLREADPIXELSPROC>("glReadPixels")(0, 0, width, height, GL_RGBA, GL_FLOAT, out.data());
        const bool clean = gl_.glGetError() == GL_NO_ERROR;
        gl_.glUseProgram(0);
        realProc<PFNGLBINDVERTEXARRAYPROC>("glBindVertexArray")(0);
        realProc<PFNGLDELETEVERTEXARRAYSPROC>("glDeleteVertexArrays")(1, &vertexArray);
        realProc<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer")(GL_FRAMEBUFFER, 0);
        realProc<PFNGLDELETEFRAMEBUFFERSPROC>("glDeleteFramebuffers")(1, &framebuffer);
        const GLuint textures[2] = {target, map};
        realProc<PFNGLDELETETEXTURESPROC>("glDeleteTextures")(2, textures);
        gl_.glDeleteBuffers(1, &buffer);
        gl_.glDeleteProgram(program);
        if (!complete) why_ = "the float target is not complete";
        if (!clean) why_ = "an OpenGL error during the draw";
        return complete && clean;
    }

private:
    // Two triangles that cover the target exactly, with no vertex inputs (a
    // single oversized triangle leaves gaps on llvmpipe in long thin targets).
    static constexpr const char* kVertex = R"(#version 450
void main() {
    gl_Position = vec4((gl_VertexID & 1) != 0 ? 1.0 : -1.0, (gl_VertexID & 2) != 0 ? 1.0 : -1.0, 0.0, 1.0);
}
)";

    GLuint link(const std::string& fragment) {
        const GLuint vertex = compileStage(GL_VERTEX_SHADER, kVertex);
        if (!vertex) return 0;
        const GLuint pixel = compileStage(GL_FRAGMENT_SHADER, fragment);
        if (!pixel) {
            gl_.glDeleteShader(vertex);
            return 0;
        }
        return linkStages({vertex, pixel});
    }
};

}  // namespace quorvane::maya

#endif

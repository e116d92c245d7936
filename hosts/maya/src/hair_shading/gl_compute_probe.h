#pragma once

// A compute program over one buffer of 32-bit words in and one out, on the
// engine's headless OpenGL context: the tests of the shader libraries run
// their GPU texts through it and compare with the host forms.

#if QUORVANE_HAIR_SHADING_GL

#include "gl_functions.h"
#include "headless_gl_context.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace quorvane::maya {

// A float's 32 bits and back, as the probes' buffers carry them.
inline uint32_t wordOf(float x) {
    uint32_t w;
    std::memcpy(&w, &x, 4);
    return w;
}
inline float floatOf(uint32_t w) {
    float x;
    std::memcpy(&x, &w, 4);
    return x;
}

// Deterministic inputs in [0, 1) for the probes' tables (xorshift32).
struct ProbeNumbers {
    uint32_t x;
    explicit ProbeNumbers(uint32_t seed) : x(seed) {}
    uint32_t word() const { return x; }
    float operator()() {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return float(x >> 8) * (1.0f / 16777216.0f);
    }
};

// The probes' own headless context, current while the probe lives; why()
// says what is missing when it is not ready (the tests then skip).
class GlProbeContext {
public:
    explicit GlProbeContext(const char* entryPoints) {
        if (!context_.valid()) {
            why_ = "no OpenGL context: " + context_.why();
            return;
        }
        if (!context_.makeCurrent() || !gl::loadGlFunctions(gl_)) {
            why_ = std::string("the OpenGL context has no ") + entryPoints + " entry points";
            return;
        }
        ready_ = true;
    }
    ~GlProbeContext() { gl::HeadlessGlContext::releaseCurrent(); }
    GlProbeContext(const GlProbeContext&) = delete;
    GlProbeContext& operator=(const GlProbeContext&) = delete;

    bool ready() const { return ready_; }
    const std::string& why() const { return why_; }

protected:
    // One stage compiled; 0 when it fails, with why() holding its log.
    GLuint compileStage(GLenum kind, const std::string& source) {
        const GLuint shader = gl_.glCreateShader(kind);
        const char* text = source.c_str();
        gl_.glShaderSource(shader, 1, &text, nullptr);
        gl_.glCompileShader(shader);
        GLint ok = 0;
        gl_.glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
        if (ok) return shader;
        char log[4096] = {0};
        gl_.glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        why_ = std::string("compile: ") + log;
        gl_.glDeleteShader(shader);
        return 0;
    }

    // The stages linked into a program (the stages are deleted); 0 when the
    // link fails, with why() holding its log.
    GLuint linkStages(std::initializer_list<GLuint> stages) {
        const GLuint program = gl_.glCreateProgram();
        for (const GLuint stage : stages) gl_.glAttachShader(program, stage);
        gl_.glLinkProgram(program);
        for (const GLuint stage : stages) gl_.glDeleteShader(stage);
        GLint ok = 0;
        gl_.glGetProgramiv(program, GL_LINK_STATUS, &ok);
        if (ok) return program;
        char log[4096] = {0};
        gl_.glGetProgramInfoLog(program, sizeof log, nullptr, log);
        why_ = std::string("link: ") + log;
        gl_.glDeleteProgram(program);
        return 0;
    }

    gl::HeadlessGlContext context_;
    gl::GlFunctions gl_;
    bool ready_ = false;
    std::string why_;
};

class GlComputeProbe : public GlProbeContext {
public:
    GlComputeProbe() : GlProbeContext("compute") {}

    // Runs source (binding 0 the input words, binding 1 the output words,
    // 64 invocations a group) for `invocations`, by default one per 16 input
    // words.
    bool run(const std::string& source, const std::vector<uint32_t>& in, std::size_t outWords,
             std::vector<uint32_t>& out, std::size_t invocations = 0) {
        const GLuint shader = compileStage(GL_COMPUTE_SHADER, source);
        if (!shader) return false;
        const GLuint program = linkStages({shader});
        if (!program) return false;
        GLuint buffers[2] = {0, 0};
        gl_.glCreateBuffers(2, buffers);
        gl_.glNamedBufferStorage(buffers[0], GLsizeiptr(in.size() * 4), in.data(), 0);
        gl_.glNamedBufferStorage(buffers[1], GLsizeiptr(outWords * 4), nullptr, GL_DYNAMIC_STORAGE_BIT);
        gl_.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, buffers[0]);
        gl_.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, buffers[1]);
        gl_.glUseProgram(program);
        const std::size_t count = invocations ? invocations : in.size() / 16;
        gl_.glDispatchCompute(GLuint((count + 63) / 64), 1, 1);
        gl_.glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
        out.assign(outWords, 0);
        gl_.glGetNamedBufferSubData(buffers[1], 0, GLsizeiptr(outWords * 4), out.data());
        gl_.glUseProgram(0);
        gl_.glDeleteBuffers(2, buffers);
        gl_.glDeleteProgram(program);
        return gl_.glGetError() == GL_NO_ERROR;
    }

};

}  // namespace quorvane::maya

#endif

/*
 * Looks up OpenGL entry points by name, checks the context's version and turns GL's error state
 * into exceptions. Lookups go through one helper that rejects the small integers and -1 some
 * drivers return, so a failed name leaves a null slot. checkGlVersion fetches its own
 * glGetIntegerv and needs no filled table, while the two error functions call through a table
 * whose glGetError is set.
 */
#include "gl_functions.h"

#include "gl_platform.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace quorvane::gl {

bool validProc(const void* proc) {
    const intptr_t v = reinterpret_cast<intptr_t>(proc);
    return !(v == 0 || v == 1 || v == 2 || v == 3 || v == -1);
}

namespace {

// Writes the slot on failure too, so a reused table cannot keep an old pointer under a name that
// is now missing.
template <typename T>
bool fetch(T& slot, const char* name) {
    GlProc p = procAddress(name);
    if (!validProc(reinterpret_cast<const void*>(p))) {
        slot = nullptr;
        return false;
    }
    slot = reinterpret_cast<T>(p);
    return true;
}

}  // namespace

bool loadGlFunctions(GlFunctions& t) {
    bool all = true;
// fetch stands left of && on purpose: with the operands swapped, the first missing name would
// short-circuit the rest and leave their slots unwritten.
#define QUORVANE_GL_FETCH(type, name) all = fetch(t.name, #name) && all;
    QUORVANE_GL_REQUIRED(QUORVANE_GL_FETCH)
    QUORVANE_GL_SYSTEM(QUORVANE_GL_FETCH)
#undef QUORVANE_GL_FETCH
    if (!all) return false;
    // The loop below stops once this slot is set, so a value left from an earlier load has to go
    // first.
    t.glMaxShaderCompilerThreads = nullptr;
    GLint count = 0;
    t.glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    // An extension that is listed but whose function cannot be found leaves the slot null, so the
    // search goes on to the other one.
    for (GLint i = 0; i < count && !t.glMaxShaderCompilerThreads; ++i) {
        const char* name = reinterpret_cast<const char*>(t.glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
        if (!name) continue;
        if (std::strcmp(name, "GL_KHR_parallel_shader_compile") == 0)
            fetch(t.glMaxShaderCompilerThreads, "glMaxShaderCompilerThreadsKHR");
        else if (std::strcmp(name, "GL_ARB_parallel_shader_compile") == 0)
            fetch(t.glMaxShaderCompilerThreads, "glMaxShaderCompilerThreadsARB");
    }
    return true;
}

bool checkGlVersion(std::string& message) {
    PFNGLGETINTEGERVPROC getIntegerv = nullptr;
    if (!fetch(getIntegerv, "glGetIntegerv")) {
        message = "GPU preview: OpenGL compute functions missing";
        return false;
    }
    // Zeros stay in place if the context does not know these queries, which reads as 0.0 and is
    // refused.
    GLint major = 0;
    GLint minor = 0;
    getIntegerv(GL_MAJOR_VERSION, &major);
    getIntegerv(GL_MINOR_VERSION, &minor);
    // 5.0 passes on its major number alone; 4.4 needs the minor test and fails it. On success
    // message is left untouched.
    if (major > 4 || (major == 4 && minor >= 5)) return true;
    message = "GPU preview: OpenGL " + std::to_string(major) + "." + std::to_string(minor) + " (the kernels need 4.5)";
    return false;
}

void throwOnGlError(const GlFunctions& f, const char* step) {
    const GLenum first = f.glGetError();
    if (first == GL_NO_ERROR) return;
    // Later errors of the same call are dropped with it.
    drainGlErrors(f);
    char text[32];
    std::snprintf(text, sizeof text, "0x%04x", static_cast<unsigned>(first));
    throw std::runtime_error(std::string("GPU preview: OpenGL error ") + text + " after " + step);
}

void drainGlErrors(const GlFunctions& f) {
    // The bound ends the loop even if glGetError never comes back clean, as can happen without a
    // current context.
    for (int i = 0; i < 64 && f.glGetError() != GL_NO_ERROR; ++i) {
    }
}

}  // namespace quorvane::gl

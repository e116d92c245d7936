#pragma once

// The OpenGL 4.5 entry points the look engine and its kernel programs call,
// fetched by name into one table. GL types and enums come from the system's
// glcorearb.h; nothing here is included by a public header.

#include <GL/glcorearb.h>

#include <string>

namespace quorvane::gl {

// The 50 required entry points, in table order.
#define QUORVANE_GL_REQUIRED(X)                                                                  \
    X(PFNGLCREATESHADERPROC, glCreateShader)                                                     \
    X(PFNGLSHADERSOURCEPROC, glShaderSource)                                                     \
    X(PFNGLCOMPILESHADERPROC, glCompileShader)                                                   \
    X(PFNGLGETSHADERIVPROC, glGetShaderiv)                                                       \
    X(PFNGLGETSHADERINFOLOGPROC, glGetShaderInfoLog)                                             \
    X(PFNGLCREATEPROGRAMPROC, glCreateProgram)                                                   \
    X(PFNGLATTACHSHADERPROC, glAttachShader)                                                     \
    X(PFNGLLINKPROGRAMPROC, glLinkProgram)                                                       \
    X(PFNGLGETPROGRAMIVPROC, glGetProgramiv)                                                     \
    X(PFNGLGETPROGRAMINFOLOGPROC, glGetProgramInfoLog)                                           \
    X(PFNGLDELETESHADERPROC, glDeleteShader)                                                     \
    X(PFNGLDELETEPROGRAMPROC, glDeleteProgram)                                                   \
    X(PFNGLUSEPROGRAMPROC, glUseProgram)                                                         \
    X(PFNGLISPROGRAMPROC, glIsProgram)                                                           \
    X(PFNGLPROGRAMPARAMETERIPROC, glProgramParameteri)                                           \
    X(PFNGLGETPROGRAMBINARYPROC, glGetProgramBinary)                                             \
    X(PFNGLPROGRAMBINARYPROC, glProgramBinary)                                                   \
    X(PFNGLDISPATCHCOMPUTEPROC, glDispatchCompute)                                               \
    X(PFNGLMEMORYBARRIERPROC, glMemoryBarrier)                                                   \
    X(PFNGLBINDBUFFERBASEPROC, glBindBufferBase)                                                 \
    X(PFNGLBINDBUFFERRANGEPROC, glBindBufferRange)                                               \
    X(PFNGLBINDBUFFERPROC, glBindBuffer)                                                         \
    X(PFNGLDELETEBUFFERSPROC, glDeleteBuffers)                                                   \
    X(PFNGLCREATEBUFFERSPROC, glCreateBuffers)                                                   \
    X(PFNGLNAMEDBUFFERSTORAGEPROC, glNamedBufferStorage)                                         \
    X(PFNGLNAMEDBUFFERSUBDATAPROC, glNamedBufferSubData)                                         \
    X(PFNGLGETNAMEDBUFFERSUBDATAPROC, glGetNamedBufferSubData)                                   \
    X(PFNGLGETNAMEDBUFFERPARAMETERIVPROC, glGetNamedBufferParameteriv)                           \
    X(PFNGLCOPYNAMEDBUFFERSUBDATAPROC, glCopyNamedBufferSubData)                                 \
    X(PFNGLMAPNAMEDBUFFERRANGEPROC, glMapNamedBufferRange)                                       \
    X(PFNGLGENQUERIESPROC, glGenQueries)                                                         \
    X(PFNGLDELETEQUERIESPROC, glDeleteQueries)                                                   \
    X(PFNGLQUERYCOUNTERPROC, glQueryCounter)                                                     \
    X(PFNGLGETQUERYOBJECTUI64VPROC, glGetQueryObjectui64v)                                       \
    X(PFNGLGETQUERYOBJECTIVPROC, glGetQueryObjectiv)                                             \
    X(PFNGLFENCESYNCPROC, glFenceSync)                                                           \
    X(PFNGLCLIENTWAITSYNCPROC, glClientWaitSync)                                                 \
    X(PFNGLDELETESYNCPROC, glDeleteSync)                                                         \
    X(PFNGLGETINTEGERI_VPROC, glGetIntegeri_v)                                                   \
    X(PFNGLGETINTEGER64I_VPROC, glGetInteger64i_v)                                               \
    X(PFNGLBINDIMAGETEXTUREPROC, glBindImageTexture)                                             \
    X(PFNGLGETSTRINGIPROC, glGetStringi)                                                         \
    X(PFNGLISBUFFERPROC, glIsBuffer)                                                             \
    X(PFNGLCREATEQUERIESPROC, glCreateQueries)                                                   \
    X(PFNGLISQUERYPROC, glIsQuery)                                                               \
    X(PFNGLOBJECTLABELPROC, glObjectLabel)                                                       \
    X(PFNGLGETOBJECTLABELPROC, glGetObjectLabel)                                                 \
    X(PFNGLISTEXTUREPROC, glIsTexture)                                                           \
    X(PFNGLGETTEXTUREPARAMETERIVPROC, glGetTextureParameteriv)                                   \
    X(PFNGLGETTEXTURELEVELPARAMETERIVPROC, glGetTextureLevelParameteriv)

// What the system's OpenGL library exports itself (wgl hands them out
// directly; here they are looked up the same way as the rest).
#define QUORVANE_GL_SYSTEM(X)                         \
    X(PFNGLGETINTEGERVPROC, glGetIntegerv)            \
    X(PFNGLGETINTEGER64VPROC, glGetInteger64v)        \
    X(PFNGLGETSTRINGPROC, glGetString)                \
    X(PFNGLGETERRORPROC, glGetError)                  \
    X(PFNGLFINISHPROC, glFinish)

inline constexpr int kRequiredGlFunctions = 50;

using MaxCompilerThreadsProc = void(APIENTRYP)(GLuint count);

struct GlFunctions {
#define QUORVANE_GL_MEMBER(type, name) type name = nullptr;
    QUORVANE_GL_REQUIRED(QUORVANE_GL_MEMBER)
    QUORVANE_GL_SYSTEM(QUORVANE_GL_MEMBER)
#undef QUORVANE_GL_MEMBER
    // glMaxShaderCompilerThreadsKHR or ...ARB; null without parallel compiles.
    MaxCompilerThreadsProc glMaxShaderCompilerThreads = nullptr;
};

// Whether a lookup's answer is a real entry point: some drivers answer
// small integers or -1 for names they do not have.
bool validProc(const void* proc);

// Fills the table; false when any required entry point is missing (every
// name is asked even after one is missing).
bool loadGlFunctions(GlFunctions& table);

// True for OpenGL 4.5 or newer; otherwise the refusal text in message.
bool checkGlVersion(std::string& message);

// "GPU preview: OpenGL error 0x<hex> after <step>" when the error state is
// set (the whole queue of errors is drained).
void throwOnGlError(const GlFunctions& f, const char* step);

// Clears the error state (at most 64 errors), so that a later check sees
// only errors of calls made after it.
void drainGlErrors(const GlFunctions& f);

}  // namespace quorvane::gl

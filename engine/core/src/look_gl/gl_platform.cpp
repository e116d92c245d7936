/*
 * Answers entry-point and current-context queries through EGL unless a replacement is set. Each
 * replacement is one atomic pointer shared by all threads, and null selects the platform's own
 * answer.
 */
#include "gl_platform.h"

#include <EGL/egl.h>

#include <atomic>

namespace quorvane::gl {

namespace {

std::atomic<ProcLookup> lookupOverride{nullptr};
std::atomic<ContextQuery> contextOverride{nullptr};

}  // namespace

GlProc platformProcAddress(const char* name) { return reinterpret_cast<GlProc>(eglGetProcAddress(name)); }

void* platformCurrentContext() {
    EGLContext context = eglGetCurrentContext();
    return context == EGL_NO_CONTEXT ? nullptr : static_cast<void*>(context);
}

GlProc procAddress(const char* name) {
    // Loaded once, so the null test and the call use the same pointer even if another thread swaps
    // it in between.
    const ProcLookup lookup = lookupOverride.load();
    return lookup ? lookup(name) : platformProcAddress(name);
}

void* currentContext() {
    const ContextQuery query = contextOverride.load();
    return query ? query() : platformCurrentContext();
}

void setProcLookup(ProcLookup lookup) { lookupOverride.store(lookup); }
void setContextQuery(ContextQuery query) { contextOverride.store(query); }

}  // namespace quorvane::gl

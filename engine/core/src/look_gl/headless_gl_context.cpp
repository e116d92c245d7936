/*
 * Builds OpenGL contexts through EGL without any surface, so they are bound with EGL_NO_SURFACE
 * for both draw and read. Construction, binding, release and destruction all go through the same
 * lazily opened display, whose failure text becomes the context's own reason. A failed step leaves
 * the handle null, and the later calls test for that instead of throwing.
 */
#include "headless_gl_context.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <quorvane/foundation/built_once.h>

#include <mutex>

namespace quorvane::gl {

namespace {

struct Display {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLConfig config = nullptr;
    std::string why;
};

// One display for the process, opened on first use and kept.
const Display& display() {
    static BuiltOnce<Display> made;
    static std::once_flag once;
    Display& d = made.get([] { return Display(); });
    // Runs once even when several threads ask first; the others wait for it. A failure is kept
    // too, so later contexts report the same reason without another try.
    std::call_once(once, [&d] {
        auto getPlatformDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (!getPlatformDisplay) {
            d.why = "no eglGetPlatformDisplayEXT";
            return;
        }
        const EGLenum platforms[] = {EGL_PLATFORM_SURFACELESS_MESA, EGL_PLATFORM_DEVICE_EXT};
        // The first platform that yields a display and initializes wins, so the device platform is
        // tried only after surfaceless fails.
        for (EGLenum platform : platforms) {
            EGLDisplay candidate = EGL_NO_DISPLAY;
            if (platform == EGL_PLATFORM_DEVICE_EXT) {
                auto queryDevices =
                    reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
                EGLDeviceEXT device = nullptr;
                EGLint count = 0;
                // Asks for a single device, so only the first one listed is considered.
                if (!queryDevices || !queryDevices(1, &device, &count) || count < 1) continue;
                candidate = getPlatformDisplay(platform, device, nullptr);
            } else {
                candidate = getPlatformDisplay(platform, EGL_DEFAULT_DISPLAY, nullptr);
            }
            EGLint major = 0;
            EGLint minor = 0;
            if (candidate == EGL_NO_DISPLAY || !eglInitialize(candidate, &major, &minor)) continue;
            d.display = candidate;
            break;
        }
        if (d.display == EGL_NO_DISPLAY) {
            d.why = "no EGL display could be opened (surfaceless or device platform)";
            return;
        }
        // A surface type of 0 asks for no surface support; left out, EGL would default to
        // requiring window support.
        const EGLint attributes[] = {EGL_SURFACE_TYPE, 0, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
        EGLint count = 0;
        // No matching config is not an error: the null makes context creation pass
        // EGL_NO_CONFIG_KHR.
        if (!eglChooseConfig(d.display, attributes, &d.config, 1, &count) || count < 1) d.config = nullptr;
    });
    return d;
}

}  // namespace

HeadlessGlContext::HeadlessGlContext(const HeadlessGlContext* share) {
    const Display& d = display();
    if (d.display == EGL_NO_DISPLAY) {
        why_ = d.why;
        return;
    }
    // The bound API is per-thread state that eglCreateContext reads, so it is set at each
    // construction, not once with the display.
    if (!eglBindAPI(EGL_OPENGL_API)) {
        why_ = "EGL has no OpenGL API";
        return;
    }
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                 4,
                                 EGL_CONTEXT_MINOR_VERSION,
                                 5,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                 EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                 EGL_NONE};
    // A share that is null or failed to build gives an unshared context, not an error.
    EGLContext shared = share && share->context_ ? static_cast<EGLContext>(share->context_) : EGL_NO_CONTEXT;
    EGLContext context = eglCreateContext(d.display, d.config ? d.config : EGL_NO_CONFIG_KHR, shared, attributes);
    if (context == EGL_NO_CONTEXT) {
        why_ = "no OpenGL 4.5 core context could be made";
        return;
    }
    context_ = context;
}

HeadlessGlContext::~HeadlessGlContext() {
    if (!context_) return;
    const Display& d = display();
    // EGL defers destroying a context while it is current, so it is unbound from this thread
    // first.
    if (eglGetCurrentContext() == static_cast<EGLContext>(context_))
        eglMakeCurrent(d.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(d.display, static_cast<EGLContext>(context_));
}

bool HeadlessGlContext::makeCurrent() const {
    if (!context_) return false;
    return eglMakeCurrent(display().display, EGL_NO_SURFACE, EGL_NO_SURFACE, static_cast<EGLContext>(context_)) ==
           EGL_TRUE;
}

void HeadlessGlContext::releaseCurrent() {
    const Display& d = display();
    if (d.display != EGL_NO_DISPLAY) eglMakeCurrent(d.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

}  // namespace quorvane::gl

// Plans a groom file from its first stage ("*") and runs the plan on the
// OpenGL and the CPU look engines, each against the CPU evaluation. Exit 0
// when both agree within 1e-5 of the groom's diagonal; 2 when no headless
// OpenGL 4.5 context can be made here (the caller decides whether that is
// a failure).

#include <quorvane/graph/graph_document.h>
#include <quorvane/groom/groom_file.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/look/look_gl.h>
#include <quorvane/look/look_node_role.h>
#include <quorvane/look/look_plan_check.h>
#include <quorvane/look/look_plan_state.h>
#include <quorvane/foundation/strand_set.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

namespace {

// On success the new context is also current on the calling thread, which the OpenGL engine made
// later in main depends on.
EGLContext headlessContext() {
    // This entry point belongs to an EGL extension, so it is looked up at run time and may be
    // absent.
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay) return EGL_NO_CONTEXT;
    EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    // The order matters: the display must be initialized before a context is made, and desktop
    // OpenGL must be bound first because EGL creates OpenGL ES contexts by default.
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr) || !eglBindAPI(EGL_OPENGL_API))
        return EGL_NO_CONTEXT;
    const EGLint attributes[] = {
        EGL_CONTEXT_MAJOR_VERSION,           4,       EGL_CONTEXT_MINOR_VERSION, 5, EGL_CONTEXT_OPENGL_PROFILE_MASK,
        EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    // No surface is bound for drawing or reading, so there is no default framebuffer to render to.
    if (context == EGL_NO_CONTEXT || !eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context))
        return EGL_NO_CONTEXT;
    return context;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quorvane;
    if (argc != 2) {
        std::fprintf(stderr, "usage: quorvane_gl_consumer <file.groom>\n");
        return 1;
    }
    if (headlessContext() == EGL_NO_CONTEXT) {
        std::printf("no headless OpenGL 4.5 context here\n");
        return 2;
    }
    GroomFile file = readGroomFile(argv[1]);
    GroomSession session(std::move(file.data));
    ViewRequest request;
    request.density = 1.0f;
    request.viewport = true;
    // The view is requested before the plan session is taken from the same session, and its result
    // is not used here.
    session.view(request);
    const LookPlanSession planSession = lookPlanSession(session);
    if (!planSession.graph) return 1;
    const Graph* graph = &planSession.graph->graph;
    const uint32_t output = planSession.graph->output;
    // Captures a bare pointer into the plan session's graph, so planSession must stay alive as
    // long as this function is called.
    const ShownStrands shown = [graph, output] { return cachedStrands(*graph, output); };
    const std::shared_ptr<const StrandSet> cpu = shown();
    // An empty groom is refused, since agreement over no points would prove nothing.
    if (!cpu || cpu->pointCount() == 0) return 1;
    const StrandSet::Extent e = cpu->extent();
    const Vec3f d = e.max - e.min;
    const double diagonal = std::sqrt(double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z);

    bool agree = true;
    // Runs OpenGL first, then the CPU engine; a disagreement in the first doesn't stop the second,
    // so both lines are printed.
    for (int gl = 1; gl >= 0; --gl) {
        std::unique_ptr<gpu::LookEngine> engine = gl ? gpu::makeGLLookEngine() : gpu::makeCpuLookEngine();
        // A new state per engine keeps the second check from starting with what the first left
        // behind.
        LookPlanState state;
        const PlanCheck check = checkPlan(state, planSession, shown, "*", *engine);
        // Scaled by the groom's size: with a diagonal of 20, a deviation of 0.0001 gives 5e-6 and
        // passes, while 0.0003 gives 1.5e-5 and fails.
        const double off = check.positions.largest / diagonal;
        std::printf("%s engine: stages \"%s\", %llu points, largest deviation %.3g of the diagonal%s%s\n",
                    gl ? "OpenGL" : "CPU", check.stages.c_str(), static_cast<unsigned long long>(check.points), off,
                    check.why.empty() ? "" : ": ", check.why.c_str());
        // The count must match too, so a check that compared only some of the points fails however
        // small their deviation. If all points coincide, the diagonal is 0 and a zero deviation
        // gives NaN, which also fails the comparison.
        agree = agree && check.why.empty() && check.positions.count == cpu->pointCount() && off <= 1e-5;
    }
    return agree ? 0 : 1;
}

#pragma once

// Small steps the preview's runs and reports share.

#include <chrono>
#include <string>

namespace quorvane {
struct LookPlan;
}

namespace quorvane::maya {

inline double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Whether every kernel the plan uses is built on the current OpenGL context;
// otherwise the build's reason.
bool openGLKernelsReady(const LookPlan& plan, std::string& why);

}  // namespace quorvane::maya

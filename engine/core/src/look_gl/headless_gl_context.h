#pragma once

// An OpenGL 4.5 core context with no window or surface (EGL's surfaceless
// or device platform), for the tests and benchmarks of the OpenGL look
// engine. Making one never throws: a machine without a display says why.

#include <string>

namespace quorvane::gl {

class HeadlessGlContext {
public:
    // A new context; with share, one that shares objects with it.
    explicit HeadlessGlContext(const HeadlessGlContext* share = nullptr);
    ~HeadlessGlContext();
    HeadlessGlContext(const HeadlessGlContext&) = delete;
    HeadlessGlContext& operator=(const HeadlessGlContext&) = delete;

    bool valid() const { return context_ != nullptr; }
    // Why no context could be made (empty when valid).
    const std::string& why() const { return why_; }
    // Makes it current on the calling thread.
    bool makeCurrent() const;
    // Leaves the calling thread with no current context.
    static void releaseCurrent();
    void* handle() const { return context_; }

private:
    void* context_ = nullptr;
    std::string why_;
};

}  // namespace quorvane::gl

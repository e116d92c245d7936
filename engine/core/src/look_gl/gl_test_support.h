#pragma once

// What the OpenGL tests share: one headless context for the test program,
// skipped with the reason only when no EGL display can be opened, and a
// lookup that answers chosen names with stand-ins.

#include "gl_functions.h"
#include "gl_platform.h"
#include "headless_gl_context.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <memory>
#include <string>

namespace quorvane::gl::test {

inline HeadlessGlContext& sharedContext() {
    static HeadlessGlContext context;
    return context;
}

// Replaced entry points by name; a name mapped to null is missing.
inline std::map<std::string, GlProc>& fakeProcs() {
    static std::map<std::string, GlProc> procs;
    return procs;
}

inline GlProc fakeLookup(const char* name) {
    auto it = fakeProcs().find(name);
    return it != fakeProcs().end() ? it->second : platformProcAddress(name);
}

// The real entry point, whatever the fakes say.
template <typename T>
T realProc(const char* name) {
    return reinterpret_cast<T>(platformProcAddress(name));
}

class GlTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!sharedContext().valid()) GTEST_SKIP() << "no OpenGL context: " << sharedContext().why();
        ASSERT_TRUE(sharedContext().makeCurrent());
    }
    void TearDown() override {
        fakeProcs().clear();
        setProcLookup(nullptr);
        setContextQuery(nullptr);
        if (sharedContext().valid()) sharedContext().makeCurrent();
    }
    // Answers `name` with `proc` (null: missing) from now on in this test.
    template <typename T>
    void fake(const char* name, T proc) {
        fakeProcs()[name] = reinterpret_cast<GlProc>(proc);
        setProcLookup(&fakeLookup);
    }
    void fake(const char* name, std::nullptr_t) {
        fakeProcs()[name] = nullptr;
        setProcLookup(&fakeLookup);
    }
};

}  // namespace quorvane::gl::test

#pragma once

// What the OpenGL tests share: one headless context for the test program,
// skipped with the reason only when no EGL display can be opened, and a
// lookup that answers chosen names with stand-ins.

#include "gl_functions.h"
#include "gl_platform.h"
#include "headless_gl_context.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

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

// The gap a - b of two compared values, so that NaN does not drop out of a
// largest gap: non-finite on one side only (or two different infinities) is
// +infinity, the same non-finite value on both sides 0.
inline double gapOf(float a, float b) {
    if (std::isfinite(a) && std::isfinite(b)) return double(a) - double(b);
    if ((std::isnan(a) && std::isnan(b)) || a == b) return 0.0;
    return std::numeric_limits<double>::infinity();
}

// The distance of two points by gapOf per coordinate.
template <typename V>
double distanceOf(const V& a, const V& b) {
    const double x = gapOf(a.x, b.x), y = gapOf(a.y, b.y), z = gapOf(a.z, b.z);
    return std::sqrt(x * x + y * y + z * z);
}

// A context of its own at the address of a destroyed one: Mesa hands a new
// context the memory the last one freed, so one of the first tries lands
// there. When none does, the context query answers the dead address while
// the new context is current: to the code under test the same thing.
inline void*& deadContextAddress() {
    static void* address = nullptr;
    return address;
}

inline void* answerDeadContextAddress() { return deadContextAddress(); }

struct ContextAtDeadAddress {
    std::unique_ptr<HeadlessGlContext> context;
    bool reused = false;  // the platform itself put it there

    // Destroys `dead` and makes the new context current.
    explicit ContextAtDeadAddress(std::unique_ptr<HeadlessGlContext> dead) {
        void* address = dead->handle();
        dead.reset();
        std::vector<std::unique_ptr<HeadlessGlContext>> elsewhere;
        for (int attempt = 0; attempt < 8 && !context; ++attempt) {
            auto made = std::make_unique<HeadlessGlContext>();
            if (!made->valid()) break;
            if (made->handle() == address)
                context = std::move(made);
            else
                elsewhere.push_back(std::move(made));
        }
        reused = context != nullptr;
        if (!context && !elsewhere.empty()) {
            context = std::move(elsewhere.front());
            elsewhere.erase(elsewhere.begin());
        }
        if (!context) return;
        context->makeCurrent();
        if (!reused) {
            deadContextAddress() = address;
            setContextQuery(&answerDeadContextAddress);
        }
    }
    ~ContextAtDeadAddress() { setContextQuery(nullptr); }
};

// What a host made in a context of its own: programs never linked, buffers
// of known words, time-stamp queries already stamped.
struct HostObjects {
    GlFunctions f;
    std::vector<GLuint> programs, buffers, queries;
    std::vector<GLuint64> stamps;
    const std::vector<uint32_t> words = std::vector<uint32_t>(4, 7);
    const PFNGLISSHADERPROC isShader = realProc<PFNGLISSHADERPROC>("glIsShader");

    HostObjects() {
        loadGlFunctions(f);
        for (int i = 0; i < 128; ++i) programs.push_back(f.glCreateProgram());
        buffers.assign(64, 0);
        f.glCreateBuffers(64, buffers.data());
        for (GLuint name : buffers) f.glNamedBufferStorage(name, 16, words.data(), GL_DYNAMIC_STORAGE_BIT);
        queries.assign(60, 0);
        f.glCreateQueries(GL_TIMESTAMP, 60, queries.data());
        for (GLuint q : queries) f.glQueryCounter(q, GL_TIMESTAMP);
        stamps = readStamps();
    }

    std::vector<GLuint64> readStamps() const {
        std::vector<GLuint64> out(queries.size(), 0);
        for (std::size_t i = 0; i < queries.size(); ++i) f.glGetQueryObjectui64v(queries[i], GL_QUERY_RESULT, &out[i]);
        return out;
    }

    // Every object as it was made, nothing of anyone else's among the names
    // after them, and no error left behind.
    void expectUntouched(const std::string& after) const {
        EXPECT_EQ(f.glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << after;
        for (GLuint p : programs) {
            ASSERT_EQ(f.glIsProgram(p), GL_TRUE) << "program " << p << " deleted " << after;
            GLint linked = 1;
            f.glGetProgramiv(p, GL_LINK_STATUS, &linked);
            EXPECT_EQ(linked, 0) << "program " << p << " built " << after;
        }
        for (GLuint name = programs.back() + 1; name < programs.back() + 200; ++name)
            EXPECT_FALSE(f.glIsProgram(name) || isShader(name)) << "program or shader " << name << " made " << after;
        for (GLuint name : buffers) {
            ASSERT_EQ(f.glIsBuffer(name), GL_TRUE) << "buffer " << name << " deleted " << after;
            std::vector<uint32_t> read(4, 0);
            f.glGetNamedBufferSubData(name, 0, 16, read.data());
            EXPECT_EQ(read, words) << "buffer " << name << " written " << after;
        }
        for (GLuint name = buffers.back() + 1; name < buffers.back() + 100; ++name)
            EXPECT_EQ(f.glIsBuffer(name), GL_FALSE) << "buffer " << name << " made " << after;
        EXPECT_EQ(readStamps(), stamps) << "a query stamped " << after;
        EXPECT_EQ(f.glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << after;
    }
};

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

/*
 * Checks the function table, the version gate and the error check against a real context,
 * replacing single entry points with fakes where a failure is needed. Fakes registered by name act
 * on the lookup, so they must be in place before the load or version check that should see them.
 * The error test instead overwrites a slot of a table already loaded. The fakes read file-level
 * variables that each test sets just before the call.
 */
#include "gl_functions.h"
#include "gl_test_support.h"

#include <cstdint>

namespace quorvane::gl::test {
namespace {

GLint fakeMajor = 4;
GLint fakeMinor = 4;

// Answers only the two version queries from the fake numbers; anything else goes on to the real
// function.
void APIENTRY versionIntegerv(GLenum name, GLint* out) {
    if (name == GL_MAJOR_VERSION) {
        *out = fakeMajor;
        return;
    }
    if (name == GL_MINOR_VERSION) {
        *out = fakeMinor;
        return;
    }
    realProc<PFNGLGETINTEGERVPROC>("glGetIntegerv")(name, out);
}

using GlFunctionsTest = GlTest;

TEST_F(GlFunctionsTest, TheMesaContextLoadsEveryFunctionAndPasses) {
    GlFunctions f;
    ASSERT_TRUE(loadGlFunctions(f));
    std::string why;
    EXPECT_TRUE(checkGlVersion(why)) << why;
    EXPECT_TRUE(why.empty());
    const std::string version = reinterpret_cast<const char*>(f.glGetString(GL_VERSION));
    EXPECT_NE(version.find("Core Profile"), std::string::npos) << version;
}

TEST_F(GlFunctionsTest, VersionsBelowFourFiveAreRefusedByName) {
    // One registration serves all the cases, because the fake reads fakeMajor and fakeMinor at
    // each call.
    fake("glGetIntegerv", &versionIntegerv);
    struct Case {
        GLint major, minor;
        bool passes;
        const char* text;
    };
    const Case cases[] = {{4, 4, false, "GPU preview: OpenGL 4.4 (the kernels need 4.5)"},
                          {3, 9, false, "GPU preview: OpenGL 3.9 (the kernels need 4.5)"},
                          {4, 5, true, ""},
                          {4, 6, true, ""},
                          {5, 0, true, ""}};
    for (const Case& c : cases) {
        fakeMajor = c.major;
        fakeMinor = c.minor;
        std::string why;
        EXPECT_EQ(checkGlVersion(why), c.passes) << c.major << "." << c.minor;
        EXPECT_EQ(why, c.text);
    }
}

TEST_F(GlFunctionsTest, SmallIntegersAndMinusOneCountAsMissing) {
    // Each value stands for a driver's way of saying no; 4, checked after the loop, is the first
    // positive value taken as a real address.
    for (intptr_t v : {intptr_t(0), intptr_t(1), intptr_t(2), intptr_t(3), intptr_t(-1)}) {
        fake("glDispatchCompute", reinterpret_cast<void*>(v));
        GlFunctions f;
        EXPECT_FALSE(loadGlFunctions(f)) << v;
        EXPECT_EQ(f.glDispatchCompute, nullptr);
        // Every name is still asked for after the missing one.
        EXPECT_NE(f.glIsBuffer, nullptr);
    }
    EXPECT_TRUE(validProc(reinterpret_cast<void*>(intptr_t(4))));
}

TEST_F(GlFunctionsTest, AMissingParallelCompileFunctionIsNoFailure) {
    fake("glMaxShaderCompilerThreadsKHR", nullptr);
    fake("glMaxShaderCompilerThreadsARB", nullptr);
    GlFunctions f;
    EXPECT_TRUE(loadGlFunctions(f));
    EXPECT_EQ(f.glMaxShaderCompilerThreads, nullptr);
    // With the fakes gone the same names resolve through the driver again, which shows that the
    // null above came from the lookup and not from the context.
    fakeProcs().clear();
    GlFunctions g;
    ASSERT_TRUE(loadGlFunctions(g));
    // Mesa reports both parallel-compile extensions.
    EXPECT_NE(g.glMaxShaderCompilerThreads, nullptr);
}

GLenum pendingError = GL_NO_ERROR;
// Hands out the pending error once and then reports none, as GL does for a single recorded error,
// so draining ends at its first call.
GLenum APIENTRY fakeGetError() {
    const GLenum e = pendingError;
    pendingError = GL_NO_ERROR;
    return e;
}

TEST_F(GlFunctionsTest, AnErrorStateThrowsNamingTheStep) {
    GlFunctions f;
    ASSERT_TRUE(loadGlFunctions(f));
    // Swapped in after loading, since throwOnGlError reads the slot of the table it is given.
    f.glGetError = &fakeGetError;
    EXPECT_NO_THROW(throwOnGlError(f, "making buffer 5"));
    // GL_OUT_OF_MEMORY is 0x0505, which the four-digit format prints with its leading zero.
    pendingError = GL_OUT_OF_MEMORY;
    try {
        throwOnGlError(f, "making buffer 5");
        FAIL() << "no throw";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "GPU preview: OpenGL error 0x0505 after making buffer 5");
    }
}

}  // namespace
}  // namespace quorvane::gl::test

/*
 * Checks the embedded kernel texts at three depths: their fixed layout as strings, their syntax
 * through glslangValidator with and without a salt, and their build through KernelPrograms on a
 * real driver. The first two share the index list kWithText, while the driver test asks
 * embeddedKernelText for each index itself.
 */
#include "gl_test_support.h"
#include "kernel_programs.h"
#include "kernel_texts.h"

#include <quorvane/look/look_engine.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include <unistd.h>

namespace quorvane::gl::test {
namespace {

namespace fs = std::filesystem;

// Every kernel has an OpenGL form.
std::vector<int> kernelsWithText() {
    // Lists every index without looking at its text, so a kernel that loses its text fails the
    // layout test instead of dropping out of the list.
    std::vector<int> out;
    for (int k = 0; k < gpu::kKernelCount; ++k) out.push_back(k);
    return out;
}

const std::vector<int> kWithText = kernelsWithText();

TEST(KernelTexts, TextsFollowTheKernelLayout) {
    int count = 0;
    for (int k = 0; k < gpu::kKernelCount; ++k) {
        const char* text = embeddedKernelText(k);
        // A null text cannot become a std::string; it is left out of the count here and reported
        // by the loop over kWithText below.
        if (!text) continue;
        ++count;
        const std::string t = text;
        // rfind from position 0 can match only at the very start, which makes this a prefix test.
        EXPECT_EQ(t.rfind("#version 450\r\nlayout(row_major) uniform;\r\nlayout(row_major) buffer;\r\n", 0), 0u)
            << kernelProgramName(k);
        EXPECT_NE(t.find("uniform block_SLANG_ParameterGroup_Look_0"), std::string::npos);
        // CR LF lines only.
        for (std::size_t i = t.find('\n'); i != std::string::npos; i = t.find('\n', i + 1))
            ASSERT_EQ(t[i - 1], '\r') << kernelProgramName(k) << " at " << i;
        // These kernels run 256 invocations per group, kGridLay runs 1 and the rest 64. A kernel
        // whose group size changes in its GLSL must change here too.
        const bool wide = k == gpu::kNoisePoints || k == gpu::kLinesPoints || k == gpu::kPointsTexturePoints ||
                          k == gpu::kGather || k == gpu::kUvWidths || k == gpu::kWidthPoints ||
                          k == gpu::kBlendPoints || k == gpu::kLongest;
        const std::string size = wide ? "local_size_x = 256" : (k == gpu::kGridLay ? "local_size_x = 1" : "local_size_x = 64");
        EXPECT_NE(t.find("layout(" + size + ", local_size_y = 1, local_size_z = 1) in;"), std::string::npos)
            << kernelProgramName(k);
    }
    for (int k : kWithText) EXPECT_NE(embeddedKernelText(k), nullptr) << kernelProgramName(k);
    EXPECT_EQ(count, static_cast<int>(kWithText.size()));
}

TEST(KernelTexts, GlslangAcceptsEveryAssembledSource) {
    if (std::system("glslangValidator --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "glslangValidator is not installed (glslang-tools)";
    // The process id keeps test runs going on at the same time out of each other's files.
    const fs::path folder = fs::temp_directory_path() / ("qv_glslang_" + std::to_string(getpid()));
    fs::create_directories(folder);
    for (int k : kWithText) {
        for (const char* salt : {"", "studio"}) {
            const fs::path file = folder / (kernelProgramName(k) + ".comp");
            // The stream is a temporary, closed at the end of this statement, so the whole file is
            // on disk before the validator reads it. The second salt overwrites the first one's
            // file.
            std::ofstream(file, std::ios::binary) << assembleKernelSource(embeddedKernelText(k), salt);
            const std::string log = (folder / "log.txt").string();
            const std::string command = "glslangValidator -S comp '" + file.string() + "' > '" + log + "' 2>&1";
            const int rc = std::system(command.c_str());
            std::ifstream in(log);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(rc, 0) << kernelProgramName(k) << " salt '" << salt << "':\n" << text;
        }
    }
    fs::remove_all(folder);
}

using KernelTextsGl = GlTest;

TEST_F(KernelTextsGl, EveryKernelWithATextBuildsOnTheDriver) {
    GlFunctions f;
    ASSERT_TRUE(loadGlFunctions(f));
    // Cleared before the set is constructed, so the set is never given this entry point.
    f.glMaxShaderCompilerThreads = nullptr;
    KernelPrograms set(f);
    for (int k = 0; k < gpu::kKernelCount; ++k) {
        if (embeddedKernelText(k))
            EXPECT_EQ(set.state(k), KernelPrograms::kReady) << set.failure(k);
        else
            EXPECT_EQ(set.failure(k), kernelProgramName(k) + " has no OpenGL form yet");
    }
}

}  // namespace
}  // namespace quorvane::gl::test

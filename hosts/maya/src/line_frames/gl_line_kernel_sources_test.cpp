/*
 * Checks the kernel texts by index without needing a GPU. One test searches each text for lines it
 * must contain, and the other writes each to a scratch folder and has glslangValidator compile it
 * as a compute shader.
 */
#include "line_frames/gl_line_kernels.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace quorvane::gpu {
namespace {

namespace fs = std::filesystem;

TEST(LineKernelSources, NineNamedSourcesOfVersion450) {
    for (int k = 0; k < kGlLineProgramCount; ++k) {
        const std::string source = lineKernelSource(k);
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test.
        EXPECT_EQ(source.rfind("#version 450\n", 0), 0u) << lineKernelName(k);
        EXPECT_NE(source.find("local_size_x = 256"), std::string::npos) << lineKernelName(k);
        EXPECT_NE(source.find("binding = 0) uniform Look"), std::string::npos) << lineKernelName(k);
    }
    EXPECT_STREQ(lineKernelName(0), "FramesCS");
    EXPECT_STREQ(lineKernelName(5), "FollowCS");
    EXPECT_STREQ(lineKernelName(8), "DensityResolveCS");
    // Index 9 is one past the last kernel and must give an empty text.
    EXPECT_TRUE(lineKernelSource(9).empty());
}

TEST(LineKernelSources, GlslangAcceptsTheNineSources) {
    // A nonzero status means the tool could not be run, so the test is skipped instead of failed.
    if (std::system("glslangValidator --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "glslangValidator is not installed (glslang-tools)";
    // The process id keeps test runs going on at the same time out of each other's folder.
    const fs::path folder = fs::temp_directory_path() / ("qv_line_glslang_" + std::to_string(getpid()));
    fs::create_directories(folder);
    for (int k = 0; k < kGlLineProgramCount; ++k) {
        const fs::path file = folder / (std::string(lineKernelName(k)) + ".comp");
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the validator reads it.
        std::ofstream(file, std::ios::binary) << lineKernelSource(k);
        const std::string log = (folder / "log.txt").string();
        const std::string command = "glslangValidator -S comp '" + file.string() + "' > '" + log + "' 2>&1";
        const int rc = std::system(command.c_str());
        std::ifstream in(log);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(rc, 0) << lineKernelName(k) << ":\n" << text;
    }
    fs::remove_all(folder);
}

}  // namespace
}  // namespace quorvane::gpu

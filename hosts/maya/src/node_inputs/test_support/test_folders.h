#pragma once

// Each test's own output folder: ctest runs the tests side by side, and two
// sharing a file would make both flaky; and two runs may share the output
// folder, so the area is this process's own.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <unistd.h>

namespace quorvane::maya::testing {

// <output dir>/<area>.<process id>/<suite>.<test> (".../shared" outside a test).
inline std::filesystem::path testFolder(const char* outputDir, const std::string& area) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string owner = info ? std::string(info->test_suite_name()) + "." + info->name() : "shared";
    return std::filesystem::path(outputDir) / (area + "." + std::to_string(::getpid())) / owner;
}

}  // namespace quorvane::maya::testing

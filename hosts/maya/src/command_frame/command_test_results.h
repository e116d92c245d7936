#pragma once

// What the command tests read after running a command through the stand-in:
// its result, or its error line, each failing the test when the command
// ended the other way; and a fresh output folder per test.

#include <maya/MStatus.h>
#include <mayastandin/scene.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace quorvane::maya::testing {

// The command's result, failing the test (with its error) when it failed.
inline std::string answerOf(const std::string& command) {
    mayastandin::clearLogs();
    const MStatus status = mayastandin::runCommand(command);
    const auto errors = mayastandin::messagesOf("error");
    EXPECT_TRUE(status) << command << ": " << (errors.empty() ? std::string() : errors.back());
    return mayastandin::lastResult();
}

// The command's error line, failing the test when it succeeded.
inline std::string failureOf(const std::string& command) {
    mayastandin::clearLogs();
    EXPECT_FALSE(mayastandin::runCommand(command)) << command;
    const auto errors = mayastandin::messagesOf("error");
    return errors.empty() ? std::string() : errors.back();
}

// <output dir>/<area>/<suite>.<test>: each test's own folder.
inline std::filesystem::path testFolder(const char* outputDir, const std::string& area) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::filesystem::path(outputDir) / area / (std::string(info->test_suite_name()) + "." + info->name());
}

}  // namespace quorvane::maya::testing

#pragma once

// What the command tests read after running a command through the stand-in:
// its result, or its error line, each failing the test when the command
// ended the other way; and each test's own output folder (test_folders.h).

#include <maya/MStatus.h>
#include <mayastandin/scene.h>

#include "test_folders.h"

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

}  // namespace quorvane::maya::testing

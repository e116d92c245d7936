#pragma once

// Memory that runs out past the graph, for the command tests: a command run
// once with its output allocations noted, then once with each of them
// failing as it would when memory runs out.

#include <maya/MStatus.h>
#include <mayastandin/scene.h>

#include <quorvane/export/output_allocation.h>

#include "foundation/text/test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvane::maya::testing {

inline std::string outputFileBytes(const std::string& path) {
    return std::filesystem::exists(path) ? quorvane::testing::readTestFile(path) : std::string();
}

// Runs `command` (it writes `file`), then again with each output allocation
// the first run went through failing in turn: each such run fails with
// `error` as its one error line and leaves `file` as the first run
// wrote it, with no temporary beside it. Returns the places, sorted.
inline std::vector<std::string> failEachOutputAllocation(const std::string& command, const std::string& file,
                                                         const std::string& error) {
    failOutputAllocationsAt("");
    const MStatus first = mayastandin::runCommand(command, false);
    std::vector<std::string> places = reachedOutputAllocations();
    failOutputAllocationsAt(nullptr);
    EXPECT_TRUE(first) << command;
    if (!first) return {};
    std::sort(places.begin(), places.end());
    const std::string before = outputFileBytes(file);
    EXPECT_FALSE(before.empty()) << command;
    for (const std::string& place : places) {
        mayastandin::clearLogs();
        failOutputAllocationsAt(place.c_str());
        const MStatus status = mayastandin::runCommand(command, false);
        failOutputAllocationsAt(nullptr);
        EXPECT_FALSE(status) << place;
        EXPECT_EQ(mayastandin::messagesOf("error"), std::vector<std::string>{error}) << place;
        EXPECT_EQ(outputFileBytes(file), before) << place;
        EXPECT_FALSE(std::filesystem::exists(file + ".tmp")) << place;
    }
    return places;
}

}  // namespace quorvane::maya::testing

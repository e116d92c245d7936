#pragma once

// What a test and a benchmark measure a simulation's cached frames by
// (beside the heap in use): guides of several lengths, and the bytes a frame
// is counted at by the memory check, read from its refusal of the farthest
// frame.

#include <quorvane/guides/guide.h>
#include <quorvane/platform/c_number.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/session/simulation_status.h>

#include "foundation/heap_in_use.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvane::testing {

// `count` guides of 5 to 20 points, as a groom's are of several lengths,
// their roots `columns` to a row.
inline std::shared_ptr<const GuideSet> guidesOfLengths(int count, int columns) {
    auto set = std::make_shared<GuideSet>();
    for (int g = 0; g < count; ++g) {
        std::vector<Vec3f> points;
        const int n = 5 + g % 16;
        for (int j = 0; j < n; ++j)
            points.emplace_back(static_cast<float>(g % columns), static_cast<float>(g / columns),
                                0.1f * static_cast<float>(j));
        set->addGuide(static_cast<uint64_t>(g + 1), points);
    }
    return set;
}

// The bytes the memory check counts a frame of the session's first Simulate
// node at, from its refusal of the farthest frame ("... needs <n> GB of
// memory ..."): 0 when it has none.
inline double refusalBytesPerFrame(GroomSession& session) {
    const std::vector<std::string> errors = session.simulateTo(2147483647).errors;
    if (errors.empty()) return 0.0;
    const std::size_t needs = errors.front().find(" needs ");
    if (needs == std::string::npos) return 0.0;
    const double gigabytes = platform::strtodC(errors.front().c_str() + needs + 7, nullptr);
    const std::vector<SimulationStatus> all = session.simulationStatus();
    const int64_t frames = 2147483647 - static_cast<int64_t>(all.empty() ? 0 : all.front().frames);
    return gigabytes * 1024.0 * 1024.0 * 1024.0 / static_cast<double>(frames);
}

}  // namespace quorvane::testing

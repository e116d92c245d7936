#pragma once

// Simulate node bakes: a node's simulated guides of a range of frames as an
// Alembic guide cache, and such a cache opened as guides at any time. The
// per-point "wetness" travels with the guides.

#include <quorvane/foundation/version_hold.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quorvane {

class GuideSet;

struct BakedSimulation {
    std::function<std::shared_ptr<const GuideSet>(double)> frameAt;
    // Keeps frameAt on one version of its file while the token lives (see
    // AlembicCurvesReader::holdVersion); none when unset.
    std::function<std::shared_ptr<const void>(HeldVersion)> holdVersion;
    double first = 0.0;  // seconds; -1e9 when the cache gives no range
    double last = 0.0;   // seconds; 1e9 when the cache gives no range
    uint64_t stamp = 0;  // the settings it was made with; 0 fits any
    std::string file;
};

// The node's simulated guides at a frame; null when not simulated.
using SimulatedFrames = std::function<std::shared_ptr<const GuideSet>(int32_t)>;
using BakeProgress = std::function<void(int32_t, int32_t)>;

// Writes frames first to last (both included) as one curves object named
// after the node, one sample per frame from the first frame's time; returns
// the frame count. std::runtime_error for an empty range or a frame not
// simulated, before any file is made; AlembicError when writing fails.
int32_t writeSimulationCache(const SimulatedFrames& frames, double framesPerSecond, const std::string& node,
                             const std::string& path, int32_t first, int32_t last,
                             const BakeProgress& progress = BakeProgress());

// AlembicError "cannot read '<file>': ..." when the bake cannot be opened;
// BakeObjectMissing (bake_object_missing.h) when it holds no object of
// that name.
std::shared_ptr<const BakedSimulation> readSimulationCache(const std::string& file, const std::string& object,
                                                           uint64_t stamp);

}  // namespace quorvane

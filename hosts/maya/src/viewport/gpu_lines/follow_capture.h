#pragma once

// What the override keeps between updates while the GPU moves the strands
// with the scalp: the strands at rest with their version, the rest scalp the
// strand table was made on, the table itself and the last follow state seen.

#include "frame_follow_state.h"

#include <quorvane/cards/surface_frame.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace quorvane::maya {

struct FollowKept {
    std::shared_ptr<const StrandSet> restStrands;
    uint64_t restVersion = 0;
    std::shared_ptr<const FollowScalp> restScalp;
    std::shared_ptr<const std::vector<RootBinding>> table;
    uint64_t tableVersion = 0;
    uint64_t tableBuilds = 0;  // how often the table was made, for tests
    std::shared_ptr<const FrameFollowState> last;
};

// The next rest-strands version of the process, with the bits that keep it
// apart from the frames' strands versions.
uint64_t nextRestVersion();

}  // namespace quorvane::maya

#pragma once

// What a Clump node decided in its last evaluation, for the code that follows
// its clumps (the Wet node's levels, the groom session): which strand went to
// which centre, and each centre's axis.

#include <quorvane/foundation/vec.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {

class Operator;
class StrandSet;

struct ClumpAssignment {
    std::vector<Vec3f> axes;            // 32 samples per kept centre
    std::vector<Vec3f> surfaceNormals;  // one per kept centre; (0, 0, 0) unrooted
    // Per strand its kept-centre index, 0xFFFFFFFF for none; shared, not copied.
    std::shared_ptr<const std::vector<uint32_t>> assignment;
    std::vector<uint64_t> keptCenters;  // each kept centre's index in the centre list
    std::vector<uint64_t> localPlanStrands;
    std::vector<uint32_t> axisStrands;  // centres from input points only
    std::vector<uint64_t> centerIds;
    std::vector<Vec3f> centerRoots;
    std::vector<uint64_t> placedStrands;  // picked centres' axis strands
};

inline constexpr std::size_t kClumpAxisSamples = 32;

// Fills out when op is a Clump node whose last output is strands (or the same
// strands with their preview marks dropped); false, out untouched, otherwise.
bool cachedClumpsOf(const Operator& op, const std::shared_ptr<const StrandSet>& strands, ClumpAssignment& out);

// A node that runs Clump nodes of its own (Wet's levels) has each full run ask
// under its words for what the run takes and `bytes` it holds beside it. A
// no-op when op is no Clump node.
void setClumpAskBeside(Operator& op, const std::string& step, uint64_t bytes);

}  // namespace quorvane

#pragma once

// The barbs the Propagate node plans for each shaft before it grows any: the
// node's settings, every barb's draws, the points a plan will hold (counted
// first, so that a feather past the memory limit is refused before its
// plans are built) and the reach of its barbs' tips.

#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/ramp.h>
#include <quorvane/graph/scalar_field.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {

class ScalpMesh;
class StrandSet;

namespace propagate {

constexpr float kDegreesToRadians = 0.017453292f;

constexpr uint64_t combine(uint64_t a, uint64_t b) { return a ^ (b + kHashGoldenIncrement + (a << 6) + (a >> 2)); }
inline float unit(uint64_t x) { return unitFromHash(x); }

struct Settings {
    std::vector<int32_t> sides;
    bool around = false;
    uint64_t count = 0, downCount = 0;
    float start = 0, end = 0, downEnd = 0, vaneStart = 0;
    bool downZone = false;
    uint64_t segments = 1, downSegments = 1;
    std::unique_ptr<ScalarField> length, angle;
    Ramp lengthProfile, angleProfile, curlProfile, shaftWidthProfile;
    float asymmetry = 0, curl = 0, lift = 0, droop = 0, splits = 0, splitAmount = 0, lengthRandom = 0, angleRandom = 0,
          downLength = 0, downCurl = 0, downFrizz = 0, width = 0;
    bool keepShaft = true;
    uint64_t seed = 0;
    bool rachis = false;
    float shaftWidth = 0;
    int32_t shaftSides = 6;
    bool rootOnShaft = false;
    int64_t groupId = 0;
    std::string groupName;
    const ScalpMesh* scalp = nullptr;
};

struct BarbPlan {
    uint64_t key = 0;
    float u = 0, length = 0, angle = 0, phase = 0;
    int32_t side = 0, barbIndex = 0, sideSlot = 0, group = 0;
    bool keep = true, isDown = false;
    float curl = 0;
    uint32_t points = 0;
    float tipAlong = 0, tipAcross = 0;
};

struct ShaftPlan {
    std::vector<BarbPlan> barbs;
    std::vector<int32_t> groupsPerSide;
    uint64_t barbCount = 0, pointCount = 0;
    float maxAlong = 0, maxAcross = 0;
    uint64_t groupCount() const {
        uint64_t sum = 0;
        for (int32_t g : groupsPerSide) sum += static_cast<uint64_t>(std::max(g, 0));
        return sum;
    }
};

struct Kink {
    float inVane = 0, outOfVane = 0;
};

// The kink of segment k added to the running sums of segments below it.
inline void addFrizz(const BarbPlan& barb, const Settings& s, uint64_t k, Kink& kink) {
    if (!barb.isDown || !(s.downFrizz > 0.0f) || k == 0) return;
    const uint64_t b = hash64(combine(hash64(combine(barb.key, s.seed ^ 0xd0f2)), k));
    kink.inVane += (2.0f * unit(b) - 1.0f) * s.downFrizz;
    kink.outOfVane += (2.0f * unit(hash64(combine(b, 1))) - 1.0f) * s.downFrizz;
}

inline void segmentAngles(const BarbPlan& barb, const Settings& s, float t, const Kink& kink, float& a, float& e) {
    a = barb.angle - t * barb.curl + (barb.side == 0 ? t * s.droop : 0.0f) + kink.inVane;
    e = (barb.side != 0 ? s.lift - t * s.droop : 0.0f) + kink.outOfVane;
}

// The barb points the plan of shaft i will hold, and those of them the point
// budget keeps at `share`, drawn as planShaft draws them but stored nowhere:
// a feather past the memory limit is refused before its plans are built.
struct PointCount {
    uint64_t all = 0, kept = 0;
    uint64_t barbs = 0, keptBarbs = 0;
};

PointCount countShaftPoints(const Settings& s, const StrandSet& shafts, std::size_t i, double share);

// `barbs`: how many the plan will hold, reserved at once so that the plans
// hold what the memory limit counted, not a doubling vector's spare room.
ShaftPlan planShaft(const Settings& s, const StrandSet& shafts, std::size_t i, std::size_t barbs);

// The tip reach of every barb and the feather's extent; a pass of its own so
// that a feather past the memory limit fails before any barb is walked.
void reachShaft(const Settings& s, const StrandSet& shafts, std::size_t i, ShaftPlan& plan);

}  // namespace propagate
}  // namespace quorvane

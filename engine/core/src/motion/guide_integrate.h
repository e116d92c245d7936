#pragma once

// The first per-guide stage of a substep: the root frame moves along the
// animated motion, the head's motion carries the points as far as inertia
// allows, the groomed shape is posed, wetness follows water and rain, and
// every free point is predicted under gravity, wind, current, buoyancy,
// drag and damping. The result feeds the rod solve and the collision pass.

#include "guide_frames.h"
#include "rod_solve.h"

#include <cstdint>
#include <vector>

namespace quorvane {

class ScalpMesh;

// What a substep's integration reads that does not change per guide.
struct IntegrateConstants {
    float dt = 1.0f;
    float carry = 0.0f;  // 1 - inertia
    Vec3f gravity{0.0f, 0.0f, 0.0f};
    float dragFactor = 1.0f;
    float dampFactor = 1.0f;
    float stretchCompliance = 0.0f;
    float bend = 0.5f;
    float bendCompliance = -1.0f;
    float twistCompliance = -1.0f;
    float complianceScale = 1.0f;
    bool windOn = false;
    Vec3f windDirection{1.0f, 0.0f, 0.0f};
    float windSpeed = 0.0f;
    float windGust = 0.0f;
    float windFrequency = 0.0f;
    uint64_t windGustSeed = 0;
    uint64_t windDirectionSeed = 0;
    bool water = false;
    float waterLevel = 0.0f;
    const ScalpMesh* waterSurface = nullptr;
    float currentSpeed = 0.0f;
    Vec3f currentDirection{1.0f, 0.0f, 0.0f};
    uint64_t currentGustSeed = 0;
    uint64_t currentDirectionSeed = 0;
    float waterDragFactor = 1.0f;
    Vec3f buoyancy{0.0f, 0.0f, 0.0f};
    float wetRate = 0.0f;
    float rainRate = 0.0f;
    float dryRate = 0.0f;
    float wetWeight = 0.0f;
};

// The per-point parameter table; null members while it is off.
struct PointParams {
    const float* stretchCompliance = nullptr;
    const float* bendValue = nullptr;
    const float* bendCompliance = nullptr;
    const float* twistCompliance = nullptr;
    const float* dampFactor = nullptr;
    const float* dragFactor = nullptr;
    const float* invMass = nullptr;
    const float* rawInvMass = nullptr;
};

// One guide's rest data at both ends of the step and its state; the
// per-point pointers start at the guide's first point, the table's arrays
// are indexed by solver point.
struct IntegrateGuide {
    std::size_t first = 0;
    std::size_t count = 0;
    float guideLength = 0.0f;
    RootFrame previousRoot, currentRoot;
    const Vec3f* previousLocal = nullptr;  // n
    const Vec3f* currentLocal = nullptr;   // n
    const float* restLengths = nullptr;    // n, of the current frames
    const float* lengthWeights = nullptr;  // n
    const Vec3f* restGravity = nullptr;    // null without groomedUnderGravity
    Vec3f* positions = nullptr;            // n
    Vec3f* velocities = nullptr;           // n
    Quat* orientations = nullptr;          // n
    float* wetness = nullptr;              // n, or null
    Vec3f* animatedTargets = nullptr;      // n, only while some strength is partial
};

struct IntegratedLane {
    RootFrame rootFrame;
    std::vector<Vec3f> predicted, targets, corrections;
    std::vector<float> submerged;
    std::vector<SegmentConstraint> segments;
};

// A with t <= 0, B with t >= 1, else the position lerped and the rotation
// slerped the shorter way.
RootFrame interpolateRootFrame(const RootFrame& a, const RootFrame& b, float t);

// False for a guide of fewer than two points (a single point then sits on
// its animated root).
bool integrateGuide(const IntegrateGuide& guide, const IntegrateConstants& k, const PointParams& table, float t0,
                    float t1, double time, bool frameEnd, IntegratedLane& lane);

}  // namespace quorvane

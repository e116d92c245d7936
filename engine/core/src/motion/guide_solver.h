#pragma once

// The physics behind the Simulate node: the simulated state of one set of
// guides, advanced frame by frame in substeps of integration, rod solve,
// length pass and collisions, then repulsion and volume between guides.

#include "guide_finish.h"
#include "guide_frames.h"
#include "guide_integrate.h"
#include "guide_spread.h"

#include <quorvane/motion/sim_cache.h>
#include <quorvane/motion/sim_settings.h>
#include <quorvane/foundation/strand_root.h>

#include <functional>
#include <memory>
#include <vector>

namespace quorvane {

class GuideSet;
class ScalpMesh;

class GuideSolver {
public:
    // Begins afresh from the inputs; never fails.
    void start(const SimSettings& settings, double framesPerSecond, int32_t startFrame, const SimInputs& inputs);
    // std::invalid_argument "GuideSolver::step: not started", or "...: other
    // guides than the ones simulated", before anything changes. frames below
    // 1 count as 1; onFrame(k) runs after each completed frame.
    void step(const SimInputs& inputs, int32_t frames, const std::function<void(int32_t)>& onFrame);
    void advance(const SimInputs& inputs, int32_t frames, const std::function<void(int32_t)>& onFrame);
    // The same count, and at every place the same id and point count.
    bool matches(const GuideSet* guides) const;
    std::shared_ptr<GuideSet> guides() const;

    bool started() const { return started_; }
    int32_t frame() const { return frame_; }
    double framesPerSecond() const { return framesPerSecond_; }
    const std::vector<uint64_t>& guideIds() const { return guideIds_; }
    const std::vector<uint64_t>& pointOffsets() const { return pointOffsets_; }
    const std::vector<Vec3f>& positions() const { return positions_; }
    const std::vector<float>& wetness() const { return wetness_; }

private:
    void buildRestScalp(const std::shared_ptr<const ScalpMesh>& scalp);

    SimSettings settings_;
    double framesPerSecond_ = 24.0;
    int32_t frame_ = 0;
    bool started_ = false;
    std::vector<uint64_t> guideIds_;
    std::vector<StrandRoot> roots_;
    std::vector<uint64_t> pointOffsets_{0};
    std::vector<uint32_t> guideOfPoint_;
    std::vector<int32_t> rootCorner_;
    std::vector<float> profilePull_;
    std::vector<float> profile_;
    std::vector<Vec3f> positions_;
    std::vector<Vec3f> velocities_;
    // The per-point parameter table.
    std::vector<float> stretchFactor_, stretchCompliance_, bendValue_, bendCompliance_, twistCompliance_, dampFactor_,
        dragFactor_, rootFactor_, invMass_, rawInvMass_, strength_;
    bool partialStrength_ = false;
    bool perPointParams_ = false;
    std::vector<Vec3f> animatedTargets_;
    std::vector<Vec3f> outputPositions_;
    std::vector<Quat> orientations_;
    std::vector<float> wetness_;
    GuideFrames previousFrames_, currentFrames_;
    std::vector<float> guideLengths_;
    std::vector<Vec3f> restGravity_;
    float maxGuideLength_ = 0.0f;
    std::shared_ptr<const ScalpMesh> restScalp_;
    uint64_t restScalpKey_ = 0;
    std::vector<RootFrame> restRootFrames_;
    std::vector<uint8_t> restRootValid_;
    std::vector<std::shared_ptr<const ScalpMesh>> previousColliders_;
    VolumeGrid volume_;
};

}  // namespace quorvane

#pragma once

// One Simulate node's simulation as the session steps it: its settings and
// their stamp, the frame rate, the guide solver and every frame simulated so
// far. Frames are dropped whenever they can no longer be right.

#include <quorvane/motion/sim_settings.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {

class GuideSet;
class GuideSolver;
class ScalpMesh;

// What one start or step is given.
struct SimInputs {
    std::shared_ptr<const GuideSet> guides;
    std::shared_ptr<const ScalpMesh> scalp;
    std::vector<std::shared_ptr<const ScalpMesh>> colliders;
    std::shared_ptr<const ScalpMesh> waterSurface;
    std::vector<float> colliderFriction;  // negative or missing: the node's
    std::shared_ptr<const SimMaps> maps;
};

// "sim:" and the node's name: the external input the node's guides arrive as.
std::string simCacheKey(const std::string& node);

class SimCache {
public:
    struct Frame {
        std::shared_ptr<const GuideSet> guides;
        uint64_t stamp = 0;        // unique in the process
        uint64_t inputsStamp = 0;  // 0: the caller gave none
    };

    SimCache();
    ~SimCache();
    SimCache(const SimCache&) = delete;
    SimCache& operator=(const SimCache&) = delete;

    // Another stamp or rate drops the frames; a rate not above 0 is 24.
    void configure(const SimSettings& settings, double framesPerSecond);
    void clearFrames();
    // Starts at the settings' start frame and stores it; the milliseconds taken.
    double restart(const SimInputs& inputs, uint64_t inputsStamp);
    // False (frames dropped) when the solver is not started or the guides are
    // not the simulated ones. A frame with points that are not finite is not
    // stored: std::runtime_error "frame <f> has points that are not numbers
    // (NaN or infinite); check its settings", repeated by every later step
    // until configure drops the frames or restart.
    bool step(const SimInputs& inputs, uint64_t inputsStamp, int32_t frames);

    std::shared_ptr<const GuideSet> frameAt(int32_t frame) const;
    uint64_t frameStamp(int32_t frame) const;
    uint64_t frameInputsStamp(int32_t frame) const;
    // startFrame - 1 when nothing is cached.
    int32_t lastFrame() const;
    std::vector<std::pair<int32_t, int32_t>> ranges() const;
    std::size_t frameCount() const { return frames_.size(); }
    // The status's estimate of the cached guides: over every frame, 224
    // bytes a guide, 12 a point and 4 a per-point value. It is not what the
    // heap keeps; frameBytes is.
    uint64_t bytes() const;
    // What one cached frame of these guides keeps of the heap: its entry
    // among the frames, the shared set, and every block of its guides. The
    // memory check counts frames at this.
    static uint64_t frameBytes(const GuideSet& guides);
    // What a frame stepped from these input guides will keep, before one
    // exists: the solver's guides hold their points and a plain tube, and
    // under water or rain a wetness layer.
    static uint64_t steppedFrameBytes(const GuideSet& inputs, const SimSettings& settings);
    // What the solver a stepping's first frame makes holds beside the
    // frames, for these input guides: its state per point and per guide, and
    // the rest frames it keeps for the frame before and this one.
    static uint64_t solverBytes(const GuideSet& inputs, const SimSettings& settings);

    double stepMilliseconds() const { return stepMilliseconds_; }
    const SimSettings& settings() const { return settings_; }
    uint64_t settingsStamp() const { return settingsStamp_; }
    double framesPerSecond() const { return framesPerSecond_; }

private:
    void storeFrame(uint64_t inputsStamp);
    void dropFrames();

    SimSettings settings_;
    uint64_t settingsStamp_ = 0;
    double framesPerSecond_ = 24.0;
    std::unique_ptr<GuideSolver> solver_;
    std::map<int32_t, Frame> frames_;
    double stepMilliseconds_ = 0.0;
    int32_t runawayFrame_ = 0;  // the frame that went astray; 0 for none
    bool runaway_ = false;
};

}  // namespace quorvane

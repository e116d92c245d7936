#pragma once

#include <maya/MFrameContext.h>
#include <maya/MLightParameterInformation.h>
#include <maya/MPassContext.h>
#include <maya/MRenderTargetManager.h>
#include <maya/MStateManager.h>

#include <memory>
#include <vector>

namespace MHWRender {

// The context of one draw call: the frame's context as the draw callback
// sees it, with the pass and the state manager of the draw.
class MDrawContext : public MFrameContext {
public:
    const MPassContext& getPassContext() const { return pass_; }
    // Null while the stand-in's test takes the state manager away.
    MStateManager* getStateManager() const { return stateManagerOn_ ? &states_ : nullptr; }

    // The colour target being drawn into; null when the test set none.
    MRenderTarget* getCurrentColorRenderTarget() const { return hasColorTarget_ ? &colorTarget_ : nullptr; }

    // Lights of the draw (vp2_lights.cpp). Maya's own light limit cuts the
    // filtered count; unfiltered, every active light shows.
    enum LightFilter { kFilteredToLightLimit = 0, kFilteredIgnoreLightLimit, kExcludeFilteredLights };
    unsigned int numberOfActiveLights(LightFilter lightFilter = kFilteredToLightLimit, MStatus* status = nullptr) const;
    // Null for an index past the count. The caller deletes what it gets.
    MLightParameterInformation* getLightParameterInformation(
        unsigned int lightNumber, LightFilter lightFilter = kFilteredToLightLimit) const;
    unsigned long long getFrameStamp() const { return frameStamp_; }

    std::vector<MLightParameterInformation>& standinLights() { return lights_; }
    void standinSetLightLimit(unsigned int limit) { lightLimit_ = limit; }
    void standinSetFrameStamp(unsigned long long stamp) { frameStamp_ = stamp; }

    MPassContext& standinPass() { return pass_; }
    void standinSetStateManager(bool on) { stateManagerOn_ = on; }
    void standinSetColorTargetSamples(unsigned int samples) {
        hasColorTarget_ = true;
        colorTarget_.standinDescription().setMultiSampleCount(samples);
    }

private:
    MPassContext pass_;
    std::vector<MLightParameterInformation> lights_;
    unsigned int lightLimit_ = 16;
    unsigned long long frameStamp_ = 0;
    mutable MStateManager states_;
    bool stateManagerOn_ = true;
    bool hasColorTarget_ = false;
    mutable MRenderTarget colorTarget_;
};

}  // namespace MHWRender

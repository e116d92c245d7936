#pragma once

#include <maya/MFrameContext.h>
#include <maya/MPassContext.h>
#include <maya/MRenderTargetManager.h>
#include <maya/MStateManager.h>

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

    MPassContext& standinPass() { return pass_; }
    void standinSetStateManager(bool on) { stateManagerOn_ = on; }
    void standinSetColorTargetSamples(unsigned int samples) {
        hasColorTarget_ = true;
        colorTarget_.standinDescription().setMultiSampleCount(samples);
    }

private:
    MPassContext pass_;
    mutable MStateManager states_;
    bool stateManagerOn_ = true;
    bool hasColorTarget_ = false;
    mutable MRenderTarget colorTarget_;
};

}  // namespace MHWRender

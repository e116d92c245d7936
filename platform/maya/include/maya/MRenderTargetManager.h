#pragma once

// A render target as a draw sees it: only its description's sample count.

namespace MHWRender {

class MRenderTargetDescription {
public:
    unsigned int multiSampleCount() const { return multiSampleCount_; }
    void setMultiSampleCount(unsigned int count) { multiSampleCount_ = count; }

private:
    unsigned int multiSampleCount_ = 1;
};

class MRenderTarget {
public:
    void targetDescription(MRenderTargetDescription& desc) const { desc = desc_; }
    MRenderTargetDescription& standinDescription() { return desc_; }

private:
    MRenderTargetDescription desc_;
};

}  // namespace MHWRender

#pragma once

// What the groom shape asks of the GPU look preview. The preview itself is
// built over the viewport's device; the shape only reaches it through this
// interface, so it evaluates the same with no preview present.

#include <functional>

namespace quorvane::maya {

class GroomShape;

class GpuLookPreview {
public:
    virtual ~GpuLookPreview() = default;
    // Plans the GPU run of the shape's graph (live strokes included); on
    // success the shape's hand-off node names where the GPU takes over.
    virtual bool plan(GroomShape& shape) = 0;
    // Whether the preview keeps its plan after the shape evaluated.
    virtual bool replanAfterCompute(GroomShape& shape) = 0;
    // Drops the plan, empties the hand-off node and the GPU status message.
    virtual void reset(GroomShape& shape) = 0;
};

// The shape's preview, or null when it has none.
GpuLookPreview* gpuLookPreviewOf(GroomShape* shape);
// Where previews are found; an empty function means no shape has one.
void setGpuLookPreviewLookup(std::function<GpuLookPreview*(GroomShape*)> lookup);

// The process-wide GPU preview switch: on from the start until the plug-in's
// load or the preview command turns it off.
bool gpuPreviewEnabled();
void setGpuPreviewEnabled(bool on);
// Sets the switch at the plug-in's load: QUORVANE_GPU_PREVIEW exactly "1" or
// "0" decides; otherwise the option variable quorvaneGpuPreview, when it
// exists, is on unless 0; otherwise on. The variable is never written.
void armGpuPreview();

}  // namespace quorvane::maya

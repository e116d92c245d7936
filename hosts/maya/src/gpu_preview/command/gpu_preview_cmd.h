#pragma once

// quorvaneGpuPreview: switches the GPU preview, drives it through a live
// parameter drag (one call per value, then -endDrag), and reports on it.
// Each call does one action, the first of its flags in a fixed order.

#include <maya/MPxCommand.h>
#include <maya/MSyntax.h>

namespace quorvane::maya {

class GpuPreviewCmd final : public MPxCommand {
public:
    static constexpr const char* commandName = "quorvaneGpuPreview";
    ~GpuPreviewCmd() override;
    MStatus doIt(const MArgList& args) override;
    static void* creator() { return new GpuPreviewCmd; }
    static MSyntax newSyntax();
};

}  // namespace quorvane::maya

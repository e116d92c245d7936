#pragma once

// The viewport's line frames: the switch that turns GPU frames on or off for
// the process, and one holder per viewport override keeping the line frames
// of the device Viewport 2.0 draws with, or why there are none. A device on
// which making or running them failed is not tried again until the viewport
// draws with another one.

#include "line_frames/line_frames.h"

#include <memory>
#include <string>

namespace quorvane::maya {

// Read from QUORVANE_GPU_FRAMES on the first call: exactly "0" is off, any
// other value and no value are on.
bool gpuFramesEnabled();
void setGpuFramesEnabled(bool enabled);
// The switch's reading of a value of QUORVANE_GPU_FRAMES (null: unset).
bool gpuFramesSwitchOf(const char* value);

class LineFramesHolder {
public:
    LineFramesHolder();
    ~LineFramesHolder();
    LineFramesHolder(const LineFramesHolder&) = delete;
    LineFramesHolder& operator=(const LineFramesHolder&) = delete;

    // The line frames of the current device, made on first use; null with
    // why() saying why.
    gpu::LineFrames* frames();
    // Drops the line frames and refuses the current device, for the reason.
    void disable(const std::string& reason);

    // What is held now, without making anything.
    gpu::LineFrames* held() const { return frames_.get(); }
    const std::string& why() const { return why_; }
    const void* failedDevice() const { return failedDevice_; }

private:
    std::unique_ptr<gpu::LineFrames> frames_;
    const void* failedDevice_ = nullptr;
    std::string why_;
};

}  // namespace quorvane::maya

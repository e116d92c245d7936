#include "common/export_frame.h"

#include <quorvane/graph/frame_time.h>

#include <algorithm>
#include <cmath>

namespace quorvane::maya {

unsigned frameCount(const ExportFrameRange& range) {
    checkFrameCount(range.startFrame, range.endFrame, range.step, true);
    const double count = frameCountOf(range.startFrame, range.endFrame, range.step);
    return count < 1.0 ? 0u : static_cast<unsigned>(count);
}

float clampedRenderDensity(float density) { return std::isnan(density) ? 1.0f : std::clamp(density, 0.0f, 1.0f); }

double effectiveDensity(const ExportRenderSettings& render, double density) {
    return static_cast<double>(clampedRenderDensity(render.density)) * density;
}

std::string exportReportText(const std::string& command, unsigned frames, uint64_t totalStrands,
                             const std::string& file) {
    const uint64_t perFrame = frames == 0 ? 0 : totalStrands / frames;
    return command + ": wrote " + std::to_string(frames) + " frame(s), " + std::to_string(perFrame) +
           " strands per frame on average, to " + file;
}

}  // namespace quorvane::maya

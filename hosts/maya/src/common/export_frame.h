#pragma once

// The arithmetic the export commands share: the frames of a range, the
// density an export evaluates at (render scales: quorvane/foundation/render_scales.h),
// and the closing report.

#include <quorvane/foundation/render_scales.h>

#include <cstdint>
#include <memory>
#include <string>

namespace quorvane::maya {

// One export invocation's range, in Maya's current time unit.
struct ExportFrameRange {
    double startFrame = 0.0;
    double endFrame = 0.0;
    double step = 1.0;
    double density = 1.0;
    bool renderOverrides = false;
};

// floor((end - start) / step + 1e-6) + 1. A range of more than 1000000
// frames, or one whose count is not a number, throws std::invalid_argument
// "the frame range makes more than 1000000 frames: use a larger step", the
// console program's rule.
unsigned frameCount(const ExportFrameRange& range);

// A density clamped to [0, 1], NaN counting as 1: the render density every
// render view, export and renderer is given.
float clampedRenderDensity(float density);

// The render density clamped to [0, 1] (NaN counting as 1) times the
// range's density.
double effectiveDensity(const ExportRenderSettings& render, double density);

// "<command>: wrote N frame(s), M strands per frame on average, to <file>",
// M being the total divided by N (whole numbers).
std::string exportReportText(const std::string& command, unsigned frames, uint64_t totalStrands,
                             const std::string& file);

}  // namespace quorvane::maya

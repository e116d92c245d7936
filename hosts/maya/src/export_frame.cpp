/*
 * Holds the arithmetic an export applies around its frames: how many there are, the density to
 * evaluate at, the render width and length scales on the strands, and the closing report line. Odd
 * render settings are brought into range here rather than refused.
 */
#include "export_frame.h"

#include <quorvane/frame_time.h>
#include <quorvane/parallel.h>

#include <algorithm>
#include <cmath>

namespace quorvane::maya {

namespace {

float sanitisedScale(float scale) {
    if (!std::isfinite(scale)) return 1.0f;
    return scale < 0.0f ? 0.0f : scale;
}

}  // namespace

// Counts below 1 are caught as a double, because converting a negative one to unsigned is
// undefined.
unsigned frameCount(const ExportFrameRange& range) {
    checkFrameCount(range.startFrame, range.endFrame, range.step, true);
    const double count = frameCountOf(range.startFrame, range.endFrame, range.step);
    return count < 1.0 ? 0u : static_cast<unsigned>(count);
}

// NaN is handled first because std::clamp would let it through. Only the render factor is clamped:
// a render density of 1.5 with a density of 0.5 gives 0.5.
double effectiveDensity(const ExportRenderSettings& render, double density) {
    const double renderDensity = std::isnan(render.density) ? 1.0 : std::clamp<double>(render.density, 0.0, 1.0);
    return renderDensity * density;
}

std::shared_ptr<const StrandSet> applyRenderScales(std::shared_ptr<const StrandSet> strands,
                                                   const ExportRenderSettings& render) {
    if (!strands || strands->strandCount() == 0) return strands;
    const float width = sanitisedScale(render.widthScale);
    const float length = sanitisedScale(render.lengthScale);
    if (width == 1.0f && length == 1.0f) return strands;

    // The input is const and may be shared, so changes go to a copy; with both scales at 1 the
    // same pointer went back above.
    auto scaled = std::make_shared<StrandSet>(*strands);
    if (width != 1.0f) {
        std::vector<float>& widths = scaled->mutableWidths();
        parallelRange(
            0, widths.size(), [&](std::size_t i) { widths[i] *= width; }, 65536);
    }
    if (length != 1.0f) {
        // One pass from the given points into fresh ones, without first
        // copying them.
        const std::vector<Vec3f>& from = strands->positions();
        std::vector<Vec3f>& positions = scaled->positionsForOverwrite();
        const std::vector<uint64_t>& offsets = scaled->offsets();
        parallelRange(
            0, scaled->strandCount(),
            [&](std::size_t s) {
                const std::size_t begin = static_cast<std::size_t>(offsets[s]);
                const std::size_t end = static_cast<std::size_t>(offsets[s + 1]);
                // Strand s owns the points from offsets[s] up to offsets[s + 1]. An empty strand
                // has no root, and reading one would take the next strand's point or run past the
                // end.
                if (begin == end) return;
                const Vec3f root = from[begin];
                // The root is written as well because the buffer is fresh. Other points move along
                // their line to it: with the root at 2, a point at 5 and length 0.5, the result is
                // 3.5.
                positions[begin] = root;
                for (std::size_t p = begin + 1; p < end; ++p) positions[p] = root + (from[p] - root) * length;
            },
            256);
    }
    return scaled;
}

std::string exportReportText(const std::string& command, unsigned frames, uint64_t totalStrands,
                             const std::string& file) {
    // Whole division drops the remainder, so 10 strands over 4 frames report 2; zero frames must
    // not reach the division.
    const uint64_t perFrame = frames == 0 ? 0 : totalStrands / frames;
    return command + ": wrote " + std::to_string(frames) + " frame(s), " + std::to_string(perFrame) +
           " strands per frame on average, to " + file;
}

}  // namespace quorvane::maya

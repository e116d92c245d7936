/*
 * Scales the widths and lengths of a strand set, and returns the given set itself when there is
 * nothing to change. Otherwise widths are multiplied in a copy, and points are read from the input
 * and written to that copy, each strand scaled about its first point.
 */
#include <quorvane/foundation/render_scales.h>

#include <quorvane/foundation/parallel.h>

#include <cmath>

namespace quorvane {

namespace {

// NaN and infinities become 1, which means no scaling; negative scales become 0.
float sanitisedScale(float scale) {
    if (!std::isfinite(scale)) return 1.0f;
    return scale < 0.0f ? 0.0f : scale;
}

}  // namespace

std::shared_ptr<const StrandSet> applyRenderScales(std::shared_ptr<const StrandSet> strands,
                                                   const ExportRenderSettings& render) {
    if (!strands || strands->strandCount() == 0) return strands;
    const float width = sanitisedScale(render.widthScale);
    const float length = sanitisedScale(render.lengthScale);
    if (width == 1.0f && length == 1.0f) return strands;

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
                // An empty strand has no root, so it must be left before from[begin] is read.
                if (begin == end) return;
                const Vec3f root = from[begin];
                positions[begin] = root;
                // The root stays in place: with root x = 1 and length 0.5, a point at x = 3 moves
                // to 2.
                for (std::size_t p = begin + 1; p < end; ++p) positions[p] = root + (from[p] - root) * length;
            },
            256);
    }
    return scaled;
}

}  // namespace quorvane

/*
 * Scans a strand set for coordinates and widths that are NaN or infinite and words the first hit
 * as a message. Both scans go in strand order and return at the first bad value, so the strand
 * named is the lowest one affected. Points are scanned in full before widths, so a bad point in a
 * late strand is reported ahead of a bad width in an early one.
 */
#include "export/finite_points.h"

#include <algorithm>
#include <cmath>

namespace quorvane::detail {

std::optional<std::size_t> firstStrandNotFinite(const StrandSet& strands) {
    const std::vector<Vec3f>& points = strands.positions();
    for (std::size_t i = 0; i < strands.strandCount(); ++i) {
        const std::size_t begin = strands.strandBegin(i), end = begin + strands.strandPointCount(i);
        for (std::size_t p = begin; p < end; ++p)
            if (!std::isfinite(points[p].x) || !std::isfinite(points[p].y) || !std::isfinite(points[p].z)) return i;
    }
    return std::nullopt;
}

std::optional<std::size_t> firstStrandWidthNotFinite(const StrandSet& strands) {
    const std::vector<float>& widths = strands.widths();
    for (std::size_t i = 0; i < strands.strandCount(); ++i) {
        const std::size_t begin = strands.strandBegin(i);
        // The width array may be shorter than the points: with 5 widths, a strand of points 4 to 7
        // has only width 4 tested, and a strand starting at 8 gets end 5 and tests none.
        const std::size_t end = std::min(begin + strands.strandPointCount(i), widths.size());
        for (std::size_t p = begin; p < end; ++p)
            if (!std::isfinite(widths[p])) return i;
    }
    return std::nullopt;
}

std::string pointNotFiniteMessage(std::size_t strand) {
    return "a point of strand " + std::to_string(strand) + " is not finite";
}

std::string widthNotFiniteMessage(std::size_t strand) {
    return "a width of strand " + std::to_string(strand) + " is not finite";
}

std::optional<std::string> curvesNotFinite(const StrandSet& strands) {
    if (const auto strand = firstStrandNotFinite(strands)) return pointNotFiniteMessage(*strand);
    if (const auto strand = firstStrandWidthNotFinite(strands)) return widthNotFiniteMessage(*strand);
    return std::nullopt;
}

}  // namespace quorvane::detail

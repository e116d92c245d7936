#include "export/finite_points.h"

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

std::string pointNotFiniteMessage(std::size_t strand) {
    return "a point of strand " + std::to_string(strand) + " is not finite";
}

}  // namespace quorvane::detail

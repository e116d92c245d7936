// Curves with a coordinate that is not finite are left out whole: a renderer
// given an infinite point makes an infinite or inverted bound of the lot.

#include "render_curves.h"

#include <algorithm>
#include <cmath>

namespace quorvane::renderman {
namespace {

// Keeps the runs of `per` values of the elements marked kept.
template <typename T>
void keepElements(std::vector<T>& values, const std::vector<char>& kept, std::size_t per) {
    // An array of another length, such as widths left empty, is returned untouched, since indexing
    // it by element would run past its end.
    if (per == 0 || values.size() != kept.size() * per) return;
    std::size_t to = 0;
    for (std::size_t e = 0; e < kept.size(); ++e)
        if (kept[e]) {
            // Copying forward in place is sound because the write position never passes the read
            // position.
            for (std::size_t i = 0; i < per; ++i) values[to + i] = values[e * per + i];
            to += per;
        }
    values.resize(to);
}

// The run length comes from the array itself: 6 floats over 3 curves are 2 per curve. A length
// that does not divide evenly is rounded down here and then refused by keepElements.
template <typename T>
void keepPrimvarValues(std::vector<T>& values, const std::vector<char>& kept) {
    if (!kept.empty()) keepElements(values, kept, values.size() / kept.size());
}

}  // namespace

// Curves own consecutive runs of points, so `first` carries each curve's start to the next: counts
// 2, 3, 2 give points 0-1, 2-4 and 5-6. A bad coordinate in one key drops the curve from every
// key, which keeps the keys the same length.
std::size_t dropNonFiniteCurves(RenderCurves& curves) {
    const std::size_t curveCount = curves.vertexCounts.size();
    std::vector<char> keptCurves(curveCount, 1);
    std::vector<char> keptPoints(curves.pointCount, 1);
    std::size_t dropped = 0;
    std::size_t first = 0;
    for (std::size_t c = 0; c < curveCount; ++c) {
        // A negative count would wrap to a huge unsigned number, so it is taken as no points.
        const std::size_t count = curves.vertexCounts[c] > 0 ? static_cast<std::size_t>(curves.vertexCounts[c]) : 0;
        const std::size_t end = std::min(first + count, curves.pointCount);
        bool finite = true;
        for (const std::vector<float>& points : curves.keyPoints)
            for (std::size_t i = first * 3; finite && i < end * 3 && i < points.size(); ++i)
                finite = std::isfinite(points[i]);
        if (!finite) {
            keptCurves[c] = 0;
            for (std::size_t p = first; p < end; ++p) keptPoints[p] = 0;
            ++dropped;
        }
        first = end;
    }
    if (dropped == 0) return 0;

    keepElements(curves.vertexCounts, keptCurves, 1);
    for (std::vector<float>& points : curves.keyPoints) keepElements(points, keptPoints, 3);
    keepElements(curves.widths, keptPoints, 1);
    for (Primvar& p : curves.primvars) {
        // A constant primvar has no value per curve or point to remove.
        if (p.storageClass == Primvar::Constant) continue;
        const std::vector<char>& kept = p.storageClass == Primvar::Uniform ? keptCurves : keptPoints;
        keepPrimvarValues(p.floats, kept);
        keepPrimvarValues(p.ints, kept);
    }
    std::size_t points = 0;
    for (const char k : keptPoints) points += k ? 1 : 0;
    curves.pointCount = points;
    return dropped;
}

}  // namespace quorvane::renderman

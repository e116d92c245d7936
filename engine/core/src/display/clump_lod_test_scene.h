#pragma once

// Small strand sets for the clump level of detail tests.

#include <quorvane/display/strand_lod.h>
#include <quorvane/foundation/strand_set.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace quorvane {

// Strands of `points` points along +y from the root `root(i)` with width
// `width`, carrying "clumpId" = clump(i) when `clump` is given.
inline std::shared_ptr<StrandSet> lodStrands(std::size_t count, std::size_t points,
                                             const std::function<Vec3f(std::size_t)>& root, float width,
                                             const std::function<float(std::size_t)>& clump = nullptr) {
    auto s = std::make_shared<StrandSet>();
    for (std::size_t i = 0; i < count; ++i) {
        std::vector<Vec3f> p;
        const Vec3f r = root(i);
        for (std::size_t j = 0; j < points; ++j) p.push_back(r + Vec3f(0.0f, static_cast<float>(j), 0.0f));
        s->addStrand(5000 + i, p, std::vector<float>(points, width));
    }
    if (clump) {
        std::vector<float>& c = s->addStrandChannel("clumpId", 0.0f);
        for (std::size_t i = 0; i < count; ++i) c[i] = clump(i);
    }
    return s;
}

// One clump of `count` strands half at x = +a, half at -a: spread a / sqrt(2) units.
inline std::shared_ptr<StrandSet> spreadClump(std::size_t count, float spread, float width, std::size_t points = 2) {
    const float a = spread * std::sqrt(2.0f);
    return lodStrands(
        count, points, [a](std::size_t i) { return Vec3f(i % 2 ? a : -a, 0.0f, 0.0f); }, width,
        [](std::size_t) { return 0.0f; });
}

inline LodViewKey orthographicKey(float pixelsPerUnit) {
    return lodViewKey(Vec3f(0, 0, 10), Vec3f(0, 0, -1), pixelsPerUnit, true, Vec3f(0, 0, 0), Vec3f(0, 0, 0),
                      INT32_MIN, INT32_MIN);
}

}  // namespace quorvane

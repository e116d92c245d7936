#pragma once
// The clump level of detail's benchmark groom: 1M strands of 16 points in
// clumps of 100 laid out on a grid, each with a "clumpId" channel.

#include <quorvane/foundation/strand_set.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace quorvane::bench {

constexpr std::size_t kClumpedStrands = 1000000;
constexpr std::size_t kClumpedPoints = 16;

inline std::shared_ptr<const StrandSet> makeClumpedStrands(float lift) {
    auto s = std::make_shared<StrandSet>();
    s->reserve(kClumpedStrands, kClumpedStrands * kClumpedPoints);
    std::vector<Vec3f> line(kClumpedPoints);
    std::vector<float> widths(kClumpedPoints, 0.01f);
    for (std::size_t i = 0; i < kClumpedStrands; ++i) {
        const std::size_t c = i / 100;
        const float x = float(c % 100) * 0.5f + 0.004f * float(i % 100), z = -float(c / 100) * 0.5f;
        for (std::size_t j = 0; j < kClumpedPoints; ++j) {
            line[j] = Vec3f(x + 0.01f * float(j), lift + 0.1f * float(j), z);
        }
        s->addStrand(i * 2654435761u, line, widths);
    }
    std::vector<float>& clump = s->addStrandChannel("clumpId", 0.0f);
    for (std::size_t i = 0; i < kClumpedStrands; ++i) clump[i] = float(i / 100);
    return s;
}

}  // namespace quorvane::bench

/*
 * Builds the strand set on the first call and returns the same shared, read-only set on later
 * calls, so the first caller pays for the build.
 */
#pragma once
// The strands the line-frame benchmarks draw: 100,000 strands of 16 points
// on a grid, slightly bent, with widths, made once.

#include <quorvane/foundation/strand_set.h>

#include <memory>
#include <vector>

namespace quorvane::bench {

inline constexpr std::size_t kLineStrands = 100000;
inline constexpr std::size_t kLinePoints = 16;

inline std::shared_ptr<const StrandSet> lineFramesStrands() {
    static const std::shared_ptr<const StrandSet> set = [] {
        auto s = std::make_shared<StrandSet>();
        s->reserve(kLineStrands, kLineStrands * kLinePoints);
        std::vector<Vec3f> line(kLinePoints);
        std::vector<float> widths(kLinePoints, 0.01f);
        // Rows hold 316 strands: strand 1000 stands in column 52 of row 3, and the last row, 316,
        // holds only 144.
        for (std::size_t i = 0; i < kLineStrands; ++i) {
            const float x = float(i % 316) * 0.064f, z = float(i / 316) * 0.064f;
            for (std::size_t j = 0; j < kLinePoints; ++j)
                line[j] = Vec3f(x + 0.01f * float(j), 0.1f * float(j), z + 0.002f * float(j * (i % 5)));
            // The multiplier is odd, so ids stay distinct even modulo 2^32.
            s->addStrand(i * 2654435761u, line, widths, StrandRoot());
        }
        return std::shared_ptr<const StrandSet>(s);
    }();
    return set;
}

}  // namespace quorvane::bench

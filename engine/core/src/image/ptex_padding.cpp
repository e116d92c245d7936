#include "image/ptex_padding.h"

#include <cstddef>

namespace quorvane {

namespace {

// Marks of `covered` while the rings grow.
constexpr uint8_t kOpen = 0;    // not reached yet
constexpr uint8_t kFilled = 1;  // covered, or filled by an earlier ring
constexpr uint8_t kInRing = 2;  // in the ring being filled

}  // namespace

void padPtexImage(std::vector<float>& image, std::vector<uint8_t>& covered, int width, int height, int channels,
                  int rings) {
    if (rings <= 0 || width < 1 || height < 1) return;
    const std::size_t w = std::size_t(width), h = std::size_t(height), stride = std::size_t(channels);
    // Calls visit(n) for each pixel of the 3 x 3 around `at` inside the
    // image, rows first, the pixel itself included.
    const auto around = [&](std::size_t at, auto&& visit) {
        const std::size_t x = at % w, y = at / w;
        for (std::size_t ny = y == 0 ? 0 : y - 1; ny <= y + 1 && ny < h; ++ny)
            for (std::size_t nx = x == 0 ? 0 : x - 1; nx <= x + 1 && nx < w; ++nx) visit(ny * w + nx);
    };

    // The first ring: the open pixels beside a covered one.
    std::vector<std::size_t> ring, next;
    for (std::size_t at = 0; at < w * h; ++at) {
        if (covered[at] != kOpen) continue;
        bool beside = false;
        around(at, [&](std::size_t n) { beside = beside || covered[n] == kFilled; });
        if (beside) ring.push_back(at);
    }
    for (const std::size_t at : ring) covered[at] = kInRing;

    for (int pass = 0; pass < rings && !ring.empty(); ++pass) {
        // A ring reads only the pixels filled before it, so the order within
        // it does not matter; each pixel sums its neighbours in the order of
        // a pass over the whole image, for the same bits.
        for (const std::size_t at : ring) {
            double sum[4] = {0, 0, 0, 0};
            int neighbours = 0;
            around(at, [&](std::size_t n) {
                if (covered[n] != kFilled) return;
                ++neighbours;
                for (std::size_t c = 0; c < stride; ++c) sum[c] += image[n * stride + c];
            });
            for (std::size_t c = 0; c < stride; ++c) image[at * stride + c] = float(sum[c] / neighbours);
        }
        for (const std::size_t at : ring) covered[at] = kFilled;
        if (pass + 1 == rings) break;
        // The next ring: the open pixels beside this one.
        next.clear();
        for (const std::size_t at : ring)
            around(at, [&](std::size_t n) {
                if (covered[n] != kOpen) return;
                covered[n] = kInRing;
                next.push_back(n);
            });
        ring.swap(next);
    }
}

}  // namespace quorvane

#pragma once

// The padding of a painted Ptex image: the covered area grown outward by
// rings of pixels, each uncovered pixel of a ring taking the mean of its
// covered neighbours of the rings before.

#include <cstdint>
#include <vector>

namespace quorvane {

// Grows the covered pixels (`covered`, one byte per pixel, 1 for covered)
// by up to `rings` rings in `image` (width x height pixels of `channels`
// floats, rows top-down). In ring r every uncovered pixel with a neighbour
// of an earlier ring among the 3 x 3 around it (inside the image) becomes
// the mean, per channel, of those neighbours, summed in doubles row by row,
// and is marked covered; the growth stops once a ring is empty. Each pixel
// is looked at a bounded number of times, whatever the number of rings.
void padPtexImage(std::vector<float>& image, std::vector<uint8_t>& covered, int width, int height, int channels,
                  int rings);

}  // namespace quorvane

#pragma once

// Strand width as coverage: the host forms of the arithmetic the strand
// shaders run on the GPU (line_coverage_source.h holds the GPU text). Both
// forms compute the same values, so a test can run the GPU text over a table
// of inputs and compare. All integers are unsigned 32-bit and wrap.

#include <cstdint>
#include <utility>

namespace quorvane::maya {

struct LineWords {
    uint32_t x = 0, y = 0, z = 0;
};

// The published pcg3d hash.
LineWords linePcg3d(LineWords v);
// One value in [0, 1) per stretch of 2^-level of u.
float lineStretchHash(uint32_t strand, float u, float level);
// A threshold blended between two stretch levels and made uniform again.
float lineLevelThreshold(uint32_t strand, float u, float level);
// Stretches one pixel long (perPixel: change of u from one pixel to the next).
float lineStretchThreshold(uint32_t strand, float u, float perPixel);
// Pixel-long stretches with several samples, about four pixels with one.
float lineThreshold(uint32_t strand, float u, float perPixel, int samples);
// Share of coverage kept on one sample a pixel.
float lineKeepShare(float c, float own);
// The strand's run of covered samples among n.
uint32_t lineSampleMask(float c, float t, uint32_t strand, int n);
// (coverage, the strand's own coverage) of a strand of that width.
std::pair<float, float> lineCoverageOf(float width, float w, float widthScale, float pixelScale, float coverageFloor,
                                       float density, float lod);

}  // namespace quorvane::maya

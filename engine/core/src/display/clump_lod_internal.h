#pragma once

// The pieces of the clump level of detail that are pure arithmetic, shared by
// its steps and checked on their own by the tests.

#include <quorvane/foundation/vec.h>

#include <cstddef>
#include <cmath>
#include <cstdint>

namespace quorvane {

// bufferDigest of up to 1 MiB, else of the 1 MiB chunks' digests (taken in
// parallel) combined with the byte count.
uint64_t chunkedDigest(const void* bytes, std::size_t length);

// The point of an m-point strand that point k of a c-point polyline reads.
inline std::size_t resampleIndex(std::size_t k, std::size_t c, std::size_t m) {
    if (c < 2 || m < 2) return 0;
    return static_cast<std::size_t>(std::lround(static_cast<double>(k) * static_cast<double>(m - 1) /
                                                static_cast<double>(c - 1)));
}

// The level a clump takes for q = 4 log2(size / keep), held at its last level
// (255: none) under a same view while q stays within [last - 0.25, last + 1.25).
int clumpLevelFor(double q, bool sameView, uint8_t lastLevel);

// Whether a clump whose widest spread past its root is v pixels draws as an
// impostor; a former impostor holds up to 0.8625 under a same view.
bool clumpIsImpostor(double v, bool impostors, bool sameView, bool wasImpostor);

// Members kept at a level 1 to 31: min(size, max(1, llround(size / 2^(level/4)))).
uint32_t clumpKeptAt(std::size_t size, int level);

// Strands a clump keeps for its summed coverage: ceil(size ln(1 - mean) / (d G)),
// 1 for a mean of 0.
double clumpCoverageNeed(std::size_t size, double meanCoverage, double density, double logAllowed);

// The band, in units of sigma, that tau strands of a normal spread cover.
double impostorBand(double tau);

// The width of one impostor point: mean width h (on screen scale w), spread s,
// `count` strands of the full groom.
float impostorWidth(float h, float s, double count, float w);

}  // namespace quorvane

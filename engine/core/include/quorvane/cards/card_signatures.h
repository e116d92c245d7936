#pragma once

// Grouping feature vectors (card descriptors, feather features) into a given
// number of clusters.

#include <cstdint>
#include <vector>

namespace quorvane {

// Squared distance over a's length; components b lacks count as 0.
float signatureDistance(const std::vector<float>& a, const std::vector<float>& b);

// A cluster number per signature: k centres seeded from the one nearest the
// mean by farthest-point sampling, then up to `iterations` rounds of
// assignment, labels renumbered in order of first appearance.
std::vector<int32_t> clusterSignatures(const std::vector<std::vector<float>>& signatures, int32_t k,
                                       int32_t iterations);

}  // namespace quorvane

#pragma once

// New point counts for strands along their own shape: evenly by arc length,
// or gathered where a strand bends. Widths and point channels follow the
// points linearly.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace quorvane {

class StrandSet;
struct Vec3f;

// A new set with counts[i] points on strand i (one count per source strand);
// it shares the source's instances and card layers. Without per-point widths
// in the source every point gets width 1.
std::shared_ptr<StrandSet> resampleStrands(const StrandSet& source, const std::vector<uint64_t>& counts,
                                           bool curvature);

// Rewrites strand i of target, whose offsets already say how many points it
// gets. sourceChannels and targetChannels are parallel lists of point arrays
// indexed by global point index of their own set; targetWidths is written
// when widths is set.
void resampleStrandInto(const StrandSet& source, StrandSet& target, std::size_t strand, bool curvature, bool widths,
                        const std::vector<const std::vector<float>*>& sourceChannels,
                        const std::vector<std::vector<float>*>& targetChannels, std::vector<float>* targetWidths);

// out gets n entries: the turning angle in radians at every interior point,
// 0 at the ends.
void turningAngles(const Vec3f* points, std::size_t n, std::vector<float>& out);

}  // namespace quorvane

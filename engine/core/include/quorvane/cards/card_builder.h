#pragma once

// The card builder: one group of strands (a clump or part of one, a braid,
// the strands nearest a guide, a few loose strands) becomes its hair cards,
// ribbons along one centre line, wide enough for the group, turned the way
// its strands lie and kept off the scalp.

#include <quorvane/cards/card_mesh.h>
#include <quorvane/cards/card_settings.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvane {

class ScalpMesh;
class StrandSet;

// A strand sample assigned to the nearest centre-line point at or past the
// previous one, with its offset from that point.
struct StrandSample {
    std::size_t index = 0;
    Vec3f offset;
};

// One card per ribbon, in ribbon order; empty for no members. Strands the
// group rejects as outliers are appended to rejects when given.
std::vector<CardMesh::Card> buildGroupCards(const StrandSet& strands, const std::vector<uint64_t>& members,
                                            const ScalpMesh* scalp, const CardSettings& settings,
                                            const CardRequest& request, std::vector<uint64_t>* rejects);

// The per-axis median of the members resampled to 33 points, extended
// toward their tips.
std::vector<Vec3f> medianCurve(const StrandSet& strands, const std::vector<uint64_t>& members);

std::vector<StrandSample> sampleAlongCentre(const StrandSet& strands, const std::vector<uint64_t>& members,
                                            const std::vector<Vec3f>& centre, std::size_t count);

// The value at round((n - 1) q) by selection, NaN ordered last; reorders the
// values; 0 for none.
float quantile(std::vector<float>& values, float q);

Vec3f volumeNormalAt(const Vec3f& normal, const std::vector<Vec3f>& centre, std::size_t index);

}  // namespace quorvane

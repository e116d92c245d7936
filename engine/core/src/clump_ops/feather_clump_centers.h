#pragma once

// Barbs clump within their own vane: the centre barbs a Clump picks along
// each rachis, and the centres grouped by vane for finding a barb's.

#include <quorvane/guides/guide.h>
#include <quorvane/foundation/point_index.h>
#include <quorvane/graph/scalar_field.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/foundation/vec.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace quorvane {
namespace clump_ops {

// A vane: its feather's id and its side, each rounded.
using VaneKey = std::pair<int64_t, int64_t>;

bool hasFeatherChannels(const StrandSet& strands);

// Centre barbs per vane, at jittered even places along its rachis.
std::shared_ptr<const GuideSet> pickCenterBarbs(const StrandSet& strands, int64_t count, float size,
                                                const ScalarField& weight, uint64_t seed);

// The centres grouped by vane, so a barb finds only its own vane's centres.
struct FeatherCenterIndex {
    const std::vector<float>* featherIds = nullptr;
    const std::vector<float>* sides = nullptr;
    const std::vector<float>* shafts = nullptr;
    bool valid = false;
    std::map<VaneKey, std::size_t> vaneOf;
    std::vector<std::vector<std::size_t>> vaneCenters;
    std::vector<std::unique_ptr<PointIndex>> vaneIndexes;

    FeatherCenterIndex(const StrandSet& strands, const std::vector<std::pair<float, float>>& centers,
                       const std::vector<Vec3f>& positions);

    // The nearest centre of strand s's vane to p; -1 for a shaft or a vane
    // without centres.
    int64_t nearestCenter(std::size_t s, const Vec3f& p) const;
};

}  // namespace clump_ops
}  // namespace quorvane

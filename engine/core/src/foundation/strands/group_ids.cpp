#include <quorvane/foundation/group_ids.h>

#include <quorvane/foundation/strand_set.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace quorvane {

namespace {

const char* const kGroupChannels[] = {"clumpId", "braidId", "featherId"};

// The largest floor(value) over the kept strands, -1 when none is at least 0.
// Non-finite numbers name no group and would shift every added number to
// infinity, so they are passed over.
double largestGroup(const std::vector<float>& values, const std::vector<float>* preview) {
    double largest = -1.0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (preview && !(i < preview->size() && (*preview)[i] >= 0.5f)) continue;
        const float v = values[i];
        if (!std::isfinite(v)) continue;
        largest = std::max(largest, std::floor(static_cast<double>(v)));
    }
    return largest;
}

}  // namespace

void offsetGroupIds(const StrandSet& existing, StrandSet& added) {
    const std::vector<float>* preview = existing.strandChannel("_preview");
    for (const char* name : kGroupChannels) {
        const std::vector<float>* mine = existing.strandChannel(name);
        const std::vector<float>* theirs = added.strandChannel(name);
        if (!mine || !theirs) continue;
        const double largest = largestGroup(*mine, preview);
        if (largest < 0.0) continue;
        // Exact in double: largest is a whole number and the block a power of two.
        const double block = static_cast<double>(kGroupIdBlock);
        const float shift = static_cast<float>((std::floor(largest / block) + 1.0) * block);
        if (std::none_of(theirs->begin(), theirs->end(), [](float v) { return v >= 0.0f; })) continue;
        for (float& v : *added.mutableStrandChannel(name)) {
            if (v >= 0.0f) v += shift;
        }
    }
}

}  // namespace quorvane

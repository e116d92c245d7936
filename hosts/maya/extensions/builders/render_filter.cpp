/*
 * Passes once over the candidate strands, counts the bad, skips the rachis and collects the rest
 * into a new plan. When nothing had to go it returns none, and the caller can go on with what it
 * had. A separate comparison tells whether two sets differ at most in their data, not in their
 * layout.
 */
#include "render_filter.h"

#include <quorvane/display/display.h>
#include <quorvane/foundation/strand_set.h>

#include <cmath>

namespace quorvane::arnold {
namespace {

bool goodStrand(const StrandSet& strands, std::size_t i) {
    const std::size_t n = strands.strandPointCount(i);
    // Checked first, so an empty strand's points are never read.
    if (n < 2) return false;
    const Vec3f* p = strands.strandPoints(i);
    for (std::size_t k = 0; k < n; ++k)
        if (!std::isfinite(p[k].x) || !std::isfinite(p[k].y) || !std::isfinite(p[k].z)) return false;
    return true;
}

}  // namespace

std::optional<LodPlan> renderFilter(const StrandSet& strands, const LodPlan* plan, std::size_t* bad) {
    // The channel counts only beside layer geometry; otherwise its strands stay curves.
    const std::vector<float>* rachis = anyLayerGeometry(strands) ? strands.strandChannel("rachis") : nullptr;
    const std::size_t candidates = plan != nullptr ? plan->kept.size() : strands.strandCount();
    LodPlan filter;
    std::size_t badCount = 0;
    bool anyRachis = false;
    for (std::size_t c = 0; c < candidates; ++c) {
        const uint64_t index = plan != nullptr ? plan->kept[c] : c;
        // The range test comes first, as a plan may name strands the set lacks. A bad rachis
        // strand counts as bad, because this test precedes the rachis one.
        if (index >= strands.strandCount() || !goodStrand(strands, static_cast<std::size_t>(index))) {
            ++badCount;
            continue;
        }
        if (rachis != nullptr && index < rachis->size() && (*rachis)[index] >= 0.5f) {
            anyRachis = true;
            continue;
        }
        filter.kept.push_back(index);
        // Width scales go by position in the plan, not by strand index: with kept {0, 2, 3},
        // strand 3 takes entry 2. A missing entry means 1.
        filter.width_scale.push_back(plan != nullptr && c < plan->width_scale.size() ? plan->width_scale[c] : 1.0f);
    }
    if (bad != nullptr) *bad = badCount;
    if (badCount == 0 && !anyRachis) return std::nullopt;
    if (plan != nullptr) {
        filter.culled = plan->culled;
        filter.thinned = plan->thinned;
        filter.backfacing = plan->backfacing;
    }
    return filter;
}

bool sameStrandLayout(const StrandSet& a, const StrandSet& b) {
    // Positions are not compared, so moved points keep the layout.
    return a.strandCount() == b.strandCount() && a.pointCount() == b.pointCount() && a.offsets() == b.offsets() &&
           a.ids() == b.ids();
}

}  // namespace quorvane::arnold

/*
 * Splits guides and strands into regions by colour. buildRegionSplit clusters the guide colours,
 * drops clusters that look like a blend of two larger ones, and gives each guide with a colour its
 * nearest region. Strands then go through regionOfColor, which is stricter and may answer -1 for
 * no region. A colour whose x is NaN counts as no colour throughout. sameRegions compares two
 * finished splits.
 */
#include <quorvane/growth/guide_binding.h>
#include <quorvane/foundation/parallel.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace quorvane {
namespace {

// Compared with squared distances, so it stands for a distance of about 0.1 in colour space.
constexpr float kRegionThreshold = 0.010000001f;

float colorDistSq(const Vec3f& a, const Vec3f& b) {
    const Vec3f d = a - b;
    return dot(d, d);
}

float segmentDistSq(const Vec3f& p, const Vec3f& a, const Vec3f& b) {
    const Vec3f ab = b - a;
    // The floor keeps the division defined when a and b coincide; t is then 0 and the result is
    // the distance to a.
    const float len2 = std::max(dot(ab, ab), 1e-12f);
    const float t = std::min(std::max(dot(p - a, ab) / len2, 0.0f), 1.0f);
    return colorDistSq(p, a + ab * t);
}

}  // namespace

// A colour too far from each region colour can still belong to one if it lies on the line from its
// nearest colour to another. With red (1, 0, 0) and blue (0, 0, 1), the colour (0.6, 0, 0.4) has
// squared distance 0.32 from red, over the threshold, but lies on the segment between them and
// gets red. Equal distances go to the lower index.
int32_t regionOfColor(const RegionSplit& split, const Vec3f& color) {
    if (split.colors.empty() || std::isnan(color.x)) return -1;
    std::size_t nearest = 0;
    float best = colorDistSq(color, split.colors[0]);
    for (std::size_t r = 1; r < split.colors.size(); ++r) {
        const float d = colorDistSq(color, split.colors[r]);
        if (d < best) {
            best = d;
            nearest = r;
        }
    }
    if (best <= kRegionThreshold) return static_cast<int32_t>(nearest);
    for (std::size_t r = 0; r < split.colors.size(); ++r)
        if (r != nearest && segmentDistSq(color, split.colors[nearest], split.colors[r]) <= kRegionThreshold)
            return static_cast<int32_t>(nearest);
    return -1;
}

std::shared_ptr<const RegionSplit> buildRegionSplit(const std::vector<Vec3f>& guideColors,
                                                    const std::vector<Vec3f>& strandColors,
                                                    const RegionSplit* previous) {
    auto split = std::make_shared<RegionSplit>();
    std::vector<std::size_t> valid;
    for (std::size_t g = 0; g < guideColors.size(); ++g)
        if (!std::isnan(guideColors[g].x)) valid.push_back(g);
    // Clustering depends on the order in which colours arrive. Sorting by value first keeps the
    // region numbers from depending on how the guides are numbered.
    std::stable_sort(valid.begin(), valid.end(), [&](std::size_t a, std::size_t b) {
        const Vec3f& x = guideColors[a];
        const Vec3f& y = guideColors[b];
        if (x.x != y.x) return x.x < y.x;
        if (x.y != y.y) return x.y < y.y;
        return x.z < y.z;
    });
    struct Cluster {
        Vec3f first, sum;
        float count;
    };
    std::vector<Cluster> clusters;
    for (std::size_t g : valid) {
        const Vec3f& c = guideColors[g];
        std::size_t at = clusters.size();
        float best = 0.0f;
        for (std::size_t k = 0; k < clusters.size(); ++k) {
            // Distance is measured to the cluster's first colour, not to its running mean, so a
            // chain of close colours cannot drag a cluster along.
            const float d = colorDistSq(c, clusters[k].first);
            if (d <= kRegionThreshold && (at == clusters.size() || d <= best)) {
                best = d;
                at = k;
            }
        }
        if (at == clusters.size()) clusters.push_back({c, Vec3f(0.0f, 0.0f, 0.0f), 0.0f});
        clusters[at].sum = clusters[at].sum + c;
        clusters[at].count += 1.0f;
    }
    std::vector<std::size_t> order(clusters.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    // Larger clusters are accepted first, so a small one is judged against them. A cluster needs
    // two accepted means before it can be dropped, which means the two largest stay.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return clusters[a].count > clusters[b].count; });
    std::vector<uint8_t> accepted(clusters.size(), 0);
    std::vector<Vec3f> means;
    for (std::size_t k : order) {
        const Vec3f mean = clusters[k].sum * (1.0f / clusters[k].count);
        bool dropped = false;
        for (std::size_t a = 0; a < means.size() && !dropped; ++a)
            for (std::size_t b = a + 1; b < means.size() && !dropped; ++b)
                dropped = segmentDistSq(mean, means[a], means[b]) <= kRegionThreshold;
        if (dropped) continue;
        means.push_back(mean);
        accepted[k] = 1;
    }
    // Colours are emitted in cluster order, not by size, so a change in counts alone does not
    // renumber the regions that remain.
    for (std::size_t k = 0; k < clusters.size(); ++k)
        if (accepted[k]) split->colors.push_back(clusters[k].sum * (1.0f / clusters[k].count));
    split->guideRegions.assign(guideColors.size(), -1);
    // No threshold applies here: a guide from a dropped cluster still gets the nearest region that
    // was kept.
    if (!split->colors.empty())
        for (std::size_t g : valid) {
            std::size_t nearest = 0;
            float best = colorDistSq(guideColors[g], split->colors[0]);
            for (std::size_t r = 1; r < split->colors.size(); ++r) {
                const float d = colorDistSq(guideColors[g], split->colors[r]);
                if (d < best) {
                    best = d;
                    nearest = r;
                }
            }
            split->guideRegions[g] = static_cast<int32_t>(nearest);
        }
    // Strand regions depend on the strand colours and the region colours. Of the strand colours
    // just the count is compared, so previous must have been built from the same ones. The region
    // colours must match bit for bit.
    const bool sameColors =
        previous && previous->strandRegions && previous->strandRegions->size() == strandColors.size() &&
        previous->colors.size() == split->colors.size() &&
        (split->colors.empty() ||
         std::memcmp(previous->colors.data(), split->colors.data(), split->colors.size() * sizeof(Vec3f)) == 0);
    if (sameColors) {
        split->strandRegions = previous->strandRegions;
    } else {
        auto regions = std::make_shared<std::vector<int32_t>>(strandColors.size(), -1);
        // Each index writes its own element, so the workers need no lock.
        parallelRange(
            0, strandColors.size(), [&](std::size_t i) { (*regions)[i] = regionOfColor(*split, strandColors[i]); },
            4096);
        split->strandRegions = std::move(regions);
    }
    return split;
}

// Two null splits are equal. Region colours are compared by count, not by value; the pointer test
// spares the element comparison when the strand regions are shared.
bool sameRegions(const RegionSplit* a, const RegionSplit* b) {
    if (!a || !b) return a == b;
    if (a->guideRegions != b->guideRegions || a->colors.size() != b->colors.size()) return false;
    return a->strandRegions == b->strandRegions ||
           (a->strandRegions && b->strandRegions && *a->strandRegions == *b->strandRegions);
}

}  // namespace quorvane

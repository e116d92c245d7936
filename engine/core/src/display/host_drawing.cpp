/*
 * Prepares guide, colour and strand channel data for drawing: which guides to show, tube
 * wireframes as point pairs, hex colours, merged index ranges and mean strand values. The
 * functions keep no state of their own. Channel means live in a cache that the caller passes in,
 * and averageLookColor reads its channels through channelAverage, so repeated queries on one
 * strand set do not sum a channel again.
 */
#include "display_internal.h"

#include <quorvane/display/display.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/foundation/hair_color.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/guides/tube_sweep.h>

#include "foundation/float_range.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace quorvane {

// The returned pointers refer into hierarchy.guides, so they hold only while that vector is
// neither changed nor destroyed.
std::vector<const HierarchyGuide*> drawableGuides(const GuideHierarchy& hierarchy, const std::string& hiddenGroups,
                                                  const std::string& attribute) {
    const std::set<std::string> hidden = parseNameSet(hiddenGroups);
    const bool attributes = hierarchy.hasAttributes();
    std::vector<const HierarchyGuide*> out;
    for (const HierarchyGuide& g : hierarchy.guides) {
        if (g.points.size() < 2) continue;
        const GuideGroup* group = hierarchy.group(g.group);
        if (group && hidden.count(group->name)) continue;
        float value = 0.0f;
        // The negated comparison makes a NaN value hide the guide, as 0.5 and above do. A guide
        // for which no value is found stays.
        if (attributes && hierarchy.effectiveAttribute(&g, attribute, &value) && !(value < 0.5f)) continue;
        out.push_back(&g);
    }
    return out;
}

// Appends two points per line to segments without clearing it: 32 sides for each drawn ring, then
// n - 1 pieces for each lengthwise line.
void tubeWireframe(const HierarchyGuide& guide, float scale, int32_t maxLines, int32_t ringStep,
                   std::vector<Vec3f>& segments) {
    const std::size_t n = guide.points.size();
    if (n < 2) return;
    const std::vector<Vec2f>& outline = guide.tube.outline();
    const std::size_t e = outline.size();
    if (e == 0) return;
    std::size_t slots[32];
    for (std::size_t k = 0; k < 32; ++k) slots[k] = e * k / 32;
    std::vector<std::size_t> cornerSlots;
    for (uint64_t h : guide.tube.corners()) {
        // Rounds the corner's outline index to the nearest of 32 slots: with e = 100, corner 50
        // gives 1650 / 100 = 16, while corner 99 gives 32, which wraps to 0. The slot then takes
        // the exact corner index, so rings and lines pass through the corner itself.
        const std::size_t slot = ((e / 2) + 32 * static_cast<std::size_t>(h)) / e % 32;
        slots[slot] = static_cast<std::size_t>(h);
        if (std::find(cornerSlots.begin(), cornerSlots.end(), slot) == cornerSlots.end()) cornerSlots.push_back(slot);
    }
    const TubeSweep sweep = sweepTube(guide.points.data(), n, guide.frameUp, guide.tube, scale);
    auto at = [&](std::size_t point, std::size_t slot) {
        const Vec2f p = outline[slots[slot]];
        return sweep.pointAt(point, p.x, p.y);
    };
    const std::size_t step = ringStep <= 0 ? 1 : static_cast<std::size_t>(ringStep);
    for (std::size_t i = 0; i < n; ++i) {
        // The last point gets a ring even when the step skips it: n = 6 with step 4 draws rings at
        // 0, 4 and 5.
        if (i % step != 0 && i != n - 1) continue;
        for (std::size_t k = 0; k < 32; ++k) {
            segments.push_back(at(i, k));
            segments.push_back(at(i, (k + 1) % 32));
        }
    }
    const std::size_t want = static_cast<std::size_t>(std::clamp(maxLines, 0, 32));
    std::vector<std::size_t> chosen;
    for (std::size_t s : cornerSlots)
        if (chosen.size() < want) chosen.push_back(s);
    if (chosen.empty() && want > 0) chosen.push_back(0);
    // Each added line takes the slot farthest around the ring from those chosen, the lowest on a
    // tie. Without corners, four lines take slots 0, 16, 8 and 24.
    while (chosen.size() < want) {
        std::size_t best = 0, bestD = 0;
        for (std::size_t s = 0; s < 32; ++s) {
            std::size_t d = 32;
            for (std::size_t c : chosen) {
                const std::size_t diff = s > c ? s - c : c - s;
                d = std::min(d, std::min(diff, 32 - diff));
            }
            if (d > bestD) {
                bestD = d;
                best = s;
            }
        }
        if (bestD == 0) break;
        chosen.push_back(best);
    }
    for (std::size_t s : chosen)
        for (std::size_t i = 0; i + 1 < n; ++i) {
            segments.push_back(at(i, s));
            segments.push_back(at(i + 1, s));
        }
}

std::string hexColor(const Vec3f& rgb) {
    char text[8];
    int bytes[3];
    const float c[3] = {rgb.x, rgb.y, rgb.z};
    for (int k = 0; k < 3; ++k) {
        // NaN is replaced first because std::clamp would pass it through. The clamped linear value
        // then gets the sRGB curve.
        const double x = std::clamp(std::isnan(c[k]) ? 0.0f : c[k], 0.0f, 1.0f);
        const double s = x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
        bytes[k] = detail::roundedInteger<int>(255.0 * s, 0, 255);
    }
    std::snprintf(text, sizeof text, "#%02x%02x%02x", bytes[0], bytes[1], bytes[2]);
    return text;
}

// Ranges are half open and the indices must ascend, since merging extends just the end. For 3, 4,
// 9 a gap of 5 gives [3, 10), while a gap of 4 gives [3, 5) and [9, 10).
std::vector<std::pair<uint32_t, uint32_t>> changedRanges(const std::vector<uint32_t>& indices, uint32_t gap) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (uint32_t i : indices) {
        if (out.empty() || static_cast<uint64_t>(i) >= static_cast<uint64_t>(out.back().second) + gap)
            out.emplace_back(i, i + 1);
        else
            out.back().second = std::max(out.back().second, i + 1);
    }
    return out;
}

std::pair<bool, float> channelAverage(const std::shared_ptr<const StrandSet>& strands, const std::string& name,
                                     ChannelMeanCache& cache) {
    if (!strands) return {false, 0.0f};
    // The cache holds the strand set itself, so a new set cannot reuse the old address and inherit
    // its means. Absent channels are cached too, as false.
    if (cache.strands != strands) {
        cache.strands = strands;
        cache.means.clear();
    }
    auto it = cache.means.find(name);
    if (it != cache.means.end()) return it->second;
    std::pair<bool, float> m{false, 0.0f};
    if (const std::vector<float>* c = strands->strandChannel(name)) {
        m.first = true;
        double sum = 0.0;
        for (float v : *c) sum += v;
        m.second = c->empty() ? 0.0f : static_cast<float>(sum / static_cast<double>(c->size()));
    }
    cache.means[name] = m;
    return m;
}

Vec3f averageLookColor(const std::shared_ptr<const StrandSet>& strands, const Vec3f& fallback,
                       ChannelMeanCache& cache) {
    if (!strands) return fallback;
    auto mean = [&](const char* name) { return channelAverage(strands, name, cache); };
    const auto r = mean("colorR"), g = mean("colorG"), b = mean("colorB");
    if (r.first && g.first && b.first) return Vec3f(r.second, g.second, b.second);
    const auto melanin = mean("melanin");
    if (melanin.first) {
        // Measured colour needs all three channels; otherwise melanin decides, with a redness of
        // 0.2 where that channel is absent.
        const auto redness = mean("melaninRedness");
        return melaninColor(melanin.second, redness.first ? redness.second : 0.2f, Vec3f(1.0f, 1.0f, 1.0f));
    }
    return fallback;
}

}  // namespace quorvane

/*
 * Builds the guide curves, their tubes, the guide dots and the selection highlight, and holds the
 * polyline, text parsing and palette helpers they rest on. buildGuides and buildSelection each
 * hash what they depend on and return early while the key stands, so a new setting that affects
 * their geometry must also enter the key. On a rebuild, guides are filtered by group, coloured
 * through a chain of overrides and appended to shared geometries, which are then published.
 * Several guides share one vertex buffer, so the append helpers offset their indices by the
 * vertices already there.
 */
#include "display_internal.h"

#include <quorvane/display/display.h>
#include <quorvane/foundation/frame.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/foundation/polyline.h>
#include <quorvane/guides/tube_sweep.h>
#include <quorvane/foundation/id_hash.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <set>

namespace quorvane {

namespace {

// The standard sRGB decoding, for an input in 0 to 1: 0x80 is 128 / 255 = 0.502 and becomes about
// 0.2159.
float srgbToLinear(float x) { return x <= 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f); }

// Wraps onto one turn of the colour wheel, for negative input too: -0.25 gives 0.75.
float frac(float x) { return x - std::floor(x); }

void push3(DisplayBuffer<float>& v, const Vec3f& p) {
    v.push_back(p.x);
    v.push_back(p.y);
    v.push_back(p.z);
}

// Tests the group's own name only: hiding a parent does not hide its children here. An unknown
// group counts as not hidden.
bool hiddenGroup(const GuideHierarchy& h, int32_t group, const std::set<std::string>& hidden) {
    if (hidden.empty()) return false;
    const GuideGroup* g = h.group(group);
    return g && hidden.count(g->name) != 0;
}

// Rings of a guide's tube, 25 of them root to tip, then the tip fan.
void appendTube(DisplayGeometry& g, const GuideHierarchy& h, const HierarchyGuide& guide) {
    const std::size_t n = guide.points.size();
    if (n < 2) return;
    // Index of this tube's first vertex. The indices below are relative to it, and the rollback
    // for an empty ring returns to it.
    const uint32_t first = static_cast<uint32_t>(g.positions.size() / 3);
    std::size_t m = 0;
    Vec3f tipNormal;
    if (guide.tube.isShaped()) {
        const TubeSweep sweep = sweepTube(guide.points.data(), n, guide.frameUp, guide.tube, h.groomScale);
        const std::vector<Vec2f>& outline = guide.tube.outline();
        const std::size_t e = outline.size();
        m = e / 2;
        // Each ring takes every second outline point. With an even e that makes exactly m
        // vertices, the count the index loops rely on.
        for (int r = 0; r <= 24; ++r) {
            const float t = static_cast<float>(r) / 24.0f;
            const Vec3f origin = sweep.pointAt(t, 0.0f, 0.0f);
            // The sweep is probed at unit offsets to get its two cross-section axes at t, scale
            // included, so outline points can be placed by plain sums.
            const Vec3f a1 = sweep.pointAt(t, 1.0f, 0.0f) - origin;
            const Vec3f a2 = sweep.pointAt(t, 0.0f, 1.0f) - origin;
            // The lower bound keeps the divisions below finite where the section has shrunk to
            // nothing.
            const float l1 = std::max(dot(a1, a1), 1e-20f), l2 = std::max(dot(a2, a2), 1e-20f);
            for (std::size_t k = 0; k < e; k += 2) {
                const Vec2f p = outline[k];
                // The outline's tangent, taken across both neighbours, including the odd points
                // that get no vertex themselves.
                const Vec2f d = outline[(k + 1) % e] - outline[(k + e - 1) % e];
                push3(g.positions, origin + a1 * p.x + a2 * p.y);
                // Dividing by the squared axis lengths scales the normal inversely to the section,
                // which keeps it perpendicular on a flattened tube. With axes 0.5 and 0.1 long, a1
                // / l1 has length 2 and a2 / l2 has length 10.
                Vec3f nn = (a1 * (d.y / l1) - a2 * (d.x / l2)).normalized();
                // Coinciding outline neighbours or a collapsed section give no direction, so a1
                // stands in.
                if (nn.length() == 0.0f) nn = a1.normalized();
                push3(g.normals, nn);
            }
        }
        tipNormal = (guide.points[n - 1] - guide.points[n - 2]).normalized();
    } else {
        m = 16;
        const std::vector<Frame> frames = rotationMinimizingFrames(guide.points.data(), n, guide.frameUp);
        for (int r = 0; r <= 24; ++r) {
            const float t = static_cast<float>(r) / 24.0f;
            // t runs over point indices, not arc length. With 10 points, ring 12 has t = 0.5 and x
            // = 4.5, midway between points 4 and 5. At t = 1 the clamp to n - 2 gives i0 = 8 and f
            // = 1, which is the last point without reading past the end.
            const float x = t * static_cast<float>(n - 1);
            const std::size_t i0 = std::min(static_cast<std::size_t>(x), n - 2);
            const float f = x - static_cast<float>(i0);
            const Vec3f centre = guide.points[i0] * (1.0f - f) + guide.points[i0 + 1] * f;
            // Frames are picked from the nearer point, not blended; at f = 0.5 the later one wins.
            const Frame& frame = frames[f < 0.5f ? i0 : i0 + 1];
            const float radius = guide.tube.widthAt(t) * h.groomScale;
            for (int j = 0; j < 16; ++j) {
                const float a = static_cast<float>(j) * 6.28318530717958647692f / 16.0f;
                const Vec3f off = frame.normal * cosOf(a) + frame.binormal * sinOf(a);
                push3(g.positions, centre + off * radius);
                push3(g.normals, off);
            }
        }
        tipNormal = frames.back().tangent;
    }
    // An outline of fewer than two points makes no ring. Cutting back to first leaves no vertices
    // behind that no triangle uses.
    if (m == 0) {
        g.positions.resize(3 * first);
        g.normals.resize(3 * first);
        return;
    }
    const uint32_t mm = static_cast<uint32_t>(m);
    // 24 bands join the 25 rings, two triangles to a quad, and the modulo closes each ring. A
    // round tube has 25 x 16 + 1 = 401 vertices and 24 x 16 x 6 + 16 x 3 = 2352 indices.
    for (uint32_t r = 0; r < 24; ++r)
        for (uint32_t k = 0; k < mm; ++k) {
            const uint32_t a = first + r * mm + k, b = first + r * mm + (k + 1) % mm;
            const uint32_t a2 = a + mm, b2 = b + mm;
            g.indices.insert(g.indices.end(), {a, b, b2, a, b2, a2});
        }
    // The tip vertex comes directly after the 25 rings, so its index is known without a search.
    // The root end gets no cap.
    const uint32_t tip = first + 25 * mm;
    push3(g.positions, guide.points[n - 1]);
    push3(g.normals, tipNormal);
    for (uint32_t k = 0; k < mm; ++k)
        g.indices.insert(g.indices.end(), {tip, first + 24 * mm + k, first + 24 * mm + (k + 1) % mm});
}

}  // namespace

// Writes a line list: three points give the index pairs 0-1 and 1-2, shifted by the vertices
// already in g, so separate polylines never join. Fewer than two points append nothing, not even a
// vertex.
void appendPolyline(DisplayGeometry& g, const Vec3f* points, std::size_t count) {
    if (count < 2) return;
    const uint32_t first = static_cast<uint32_t>(g.positions.size() / 3);
    for (std::size_t i = 0; i < count; ++i) push3(g.positions, points[i]);
    for (uint32_t i = 0; i + 1 < count; ++i) {
        g.indices.push_back(first + i);
        g.indices.push_back(first + i + 1);
    }
}

// Returns the number of vertices appended, which buildGuides needs to add exactly as many colours.
// Two points, or fewer than 2 samples, are drawn unrefined.
std::size_t appendSmoothedPolyline(DisplayGeometry& g, const Vec3f* points, std::size_t count, int32_t samples) {
    if (count < 2) return 0;
    if (count >= 3 && samples >= 2) {
        const std::vector<Vec3f> refined = refinePolyline(points, count, samples);
        appendPolyline(g, refined.data(), refined.size());
        return refined.size();
    }
    appendPolyline(g, points, count);
    return count;
}

// Reads space-separated name:#rrggbb entries into linear colours. Malformed entries are dropped
// without stopping the parse, and a repeated name keeps its last valid colour.
std::map<std::string, Vec3f> parseGroupColors(const std::string& text) {
    std::map<std::string, Vec3f> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        std::size_t j = i;
        while (j < text.size() && text[j] != ' ') ++j;
        const std::string token = text.substr(i, j - i);
        // Advanced before the checks, so that a skipped token cannot hold the loop in place.
        i = j;
        // The last colon splits the token, so a name may contain colons itself: a:b:#00ff00 names
        // the group a:b.
        const std::size_t colon = token.rfind(':');
        if (colon == std::string::npos) continue;
        const std::string hex = token.substr(colon + 1);
        if (hex.size() != 7 || hex[0] != '#') continue;
        float rgb[3];
        bool ok = true;
        for (int k = 0; k < 3 && ok; ++k) {
            const std::string pair = hex.substr(1 + 2 * static_cast<std::size_t>(k), 2);
            // Both digits are checked first because strtol would accept a sign or stop quietly at
            // a bad character.
            ok = std::isxdigit(static_cast<unsigned char>(pair[0])) &&
                 std::isxdigit(static_cast<unsigned char>(pair[1]));
            if (ok) rgb[k] = srgbToLinear(static_cast<float>(std::strtol(pair.c_str(), nullptr, 16)) / 255.0f);
        }
        if (ok) out[token.substr(0, colon)] = Vec3f(rgb[0], rgb[1], rgb[2]);
    }
    return out;
}

// Splits on spaces and commas. Runs of separators and a trailing one add no empty name.
std::set<std::string> parseNameSet(const std::string& text) {
    std::set<std::string> out;
    std::string name;
    for (char c : text) {
        if (c == ' ' || c == ',') {
            if (!name.empty()) out.insert(name);
            name.clear();
        } else {
            name.push_back(c);
        }
    }
    if (!name.empty()) out.insert(name);
    return out;
}

// Hashes the text to a stable number from 0 up to but not including 1, which shifts the starting
// hues of the palette. Empty text means no shift.
float paletteSeed(const std::string& text) {
    if (text.empty()) return 0.0f;
    uint32_t t = 0x811c9dc5u;
    for (unsigned char c : text) t = (t ^ c) * 16777619u;
    t = (t ^ (t >> 16)) * 0x85ebca6bu;
    t ^= t >> 13;
    t = t * 0xc2b2ae35u;
    // The value stays below 2^24, so a float holds it exactly and the scaled result cannot round
    // up to 1.
    return static_cast<float>((t >> 8) ^ (t >> 24)) * 0x1p-24f;
}

namespace {

// How far `hue` is from `cand` around the colour wheel.
float hueDistance(float cand, float hue) {
    // Takes the shorter way round: 0.9 and 0.1 are 0.8 apart one way and 0.2 the other, so the
    // distance is 0.2.
    const float x = frac(cand - hue);
    return std::min(x, 1.0f - x);
}

// The distance from `cand` to the nearest of `hues` (1 with none). The
// distance grows with each step around the wheel up to the opposite point,
// so the nearest hue on either side of `cand` holds the smallest one: a
// group among thousands of siblings is placed without looking at each.
float nearestHueDistance(const std::multiset<float>& hues, float cand) {
    if (hues.empty()) return 1.0f;
    // Both neighbours wrap round the ends of the set. For hues 0.1 and 0.9 and cand 0.95, nothing
    // lies above, so next is 0.1 (0.15 away) and before is 0.9 (0.05 away), and the result is
    // 0.05.
    const auto above = hues.lower_bound(cand);
    const float next = above == hues.end() ? *hues.begin() : *above;
    const float before = above == hues.begin() ? *hues.rbegin() : *std::prev(above);
    return std::min(hueDistance(cand, next), hueDistance(cand, before));
}

}  // namespace

// Gives each group a hue apart from its siblings and its parent. Groups are placed one after
// another, so the result depends on the order: by depth, so that parents normally have a hue
// before their children look for it, then by id. The stable sort keeps repeated ids in list order,
// and the last of them sets the colour.
std::unordered_map<int32_t, Vec3f, IdHash> guideGroupPalette(const GuideHierarchy& h, float seed) {
    const std::unordered_map<int32_t, int32_t, IdHash> depths = h.groupDepths();
    std::vector<std::pair<int32_t, const GuideGroup*>> order;
    order.reserve(h.groups.size());
    for (const GuideGroup& g : h.groups) order.emplace_back(depths.at(g.id), &g);
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second->id < b.second->id;
    });
    std::unordered_map<int32_t, float, IdHash> hues;
    std::unordered_map<int32_t, std::multiset<float>, IdHash> byParent;
    std::unordered_map<int32_t, Vec3f, IdHash> out;
    // Tried in turn, from the opposite side of the wheel through the quarters to the eighths.
    static const float offsets[8] = {0.0f, 0.5f, 0.25f, 0.75f, 0.125f, 0.375f, 0.625f, 0.875f};
    for (const auto& entry : order) {
        const GuideGroup& g = *entry.second;
        std::multiset<float>& siblings = byParent[g.parent];
        const auto parentHue = hues.find(g.parent);
        // For seed 0, id 1 starts at frac(1.218) = 0.218 and id 2 at frac(1.836) = 0.836, so
        // neighbouring ids land far apart.
        const float d = seed + 0.6f + static_cast<float>(g.id) * 0.618034f;
        float best = 0.0f, bestM = -1.0f, chosen = -1.0f;
        for (float off : offsets) {
            const float cand = frac(d + off);
            float m = nearestHueDistance(siblings, cand);
            // A parent that has no hue yet, or does not exist, puts no limit on the choice.
            if (parentHue != hues.end()) m = std::min(m, hueDistance(cand, parentHue->second));
            if (m >= 0.12f) {
                chosen = cand;
                break;
            }
            if (m > bestM) {
                bestM = m;
                best = cand;
            }
        }
        // No candidate was 0.12 clear of the rest, so the roomiest one is used. With seed 0 and
        // top-level groups 1 to 6, group 6 starts at 0.308, only 0.09 from group 1, and ends at
        // 0.558, 0.104 from group 3.
        if (chosen < 0.0f) chosen = best;
        // This insertion may rehash the map, so parentHue must not be read after it.
        hues[g.id] = chosen;
        siblings.insert(chosen);
        out[g.id] = hsvToRgb(chosen, 0.75f, 0.95f);
    }
    return out;
}

void DisplayBuilder::buildGuides(const DisplayInputs& inputs, const DisplaySettings& settings) {
    items[7].color = {1.0f, 1.0f, 1.0f, 1.0f};
    items[7].line_width = settings.guide_width;
    items[8].color = settings.theme.tubes;
    point_size = settings.theme.point_size + settings.guide_width;

    // The clamped value goes into the key, so settings beyond the range do not cause rebuilds that
    // change nothing.
    const int32_t smoothing = std::clamp(settings.guide_smoothing, 1, 16);
    uint64_t k = keyStart(inputs.hierarchy_version);
    // The flags take the low three bits and guide_points starts at 32, so they cannot overlap:
    // guides, tubes and guide_points 2 give 1 + 2 + 64 = 67.
    k = hashCombine(k, static_cast<uint64_t>((settings.guides ? 1 : 0) + (settings.tubes ? 2 : 0) +
                                             (settings.guide_color_mode == 1 ? 4 : 0) +
                                             32 * static_cast<int64_t>(settings.guide_points)));
    // Theme colours baked into the vertices, such as frozen, are covered by the version alone;
    // editing one without raising the version keeps the old vertices.
    k = hashCombine(k, static_cast<uint64_t>(settings.theme.version));
    k = hashCombine(k, static_cast<uint64_t>(smoothing));
    k = keyText(k, settings.hidden_guide_groups);
    k = keyText(k, settings.guide_group_colors);
    k = keyText(k, settings.isolate_group);
    k = keyText(k, settings.guide_color_layer);
    k = keyText(k, settings.group_palette_seed);
    if (inputs.clump_centers) {
        // The centres are hashed again only when the pointer changes, so a list must not be edited
        // in place.
        if (inputs.clump_centers != hashedClumpCenters_) {
            // The list is kept with its hash, so its address stays its own.
            hashedClumpCenters_ = inputs.clump_centers;
            const std::vector<Vec3f>& c = *inputs.clump_centers;
            uint64_t h = hash64(c.size() + 1);
            for (const Vec3f& p : c) {
                h = keyFloat(h, p.x);
                h = keyFloat(h, p.y);
                h = keyFloat(h, p.z);
            }
            clumpCentersHash_ = h;
        }
        k = hashCombine(k, clumpCentersHash_);
        for (float x : {settings.theme.clump_centers.x, settings.theme.clump_centers.y, settings.theme.clump_centers.z})
            k = keyFloat(k, x);
    }
    // Past this point the dots are rebuilt too. They must not be cleared before the check, or an
    // unchanged scene would lose them.
    if (!keyMoved(2, k)) return;
    guide_dot_positions.clear();
    guide_dot_colors.clear();

    DisplayGeometry lines;
    DisplayGeometry tubes;
    tubes.triangles = true;
    tubes.surface = true;
    const std::map<std::string, Vec3f> named = parseGroupColors(settings.guide_group_colors);
    const std::set<std::string> hidden = parseNameSet(settings.hidden_guide_groups);
    const GuideHierarchy* h = inputs.hierarchy.get();
    if (h && (settings.guides || settings.tubes)) {
        const std::unordered_map<int32_t, Vec3f, IdHash> palette =
            guideGroupPalette(*h, paletteSeed(settings.group_palette_seed));
        std::size_t totalPoints = 0;
        for (const HierarchyGuide& g : h->guides) totalPoints += g.points.size();
        // Rounds up: 5001 points give 7500 / 2500 = 3. The total includes hidden and one-point
        // guides, and the stride counts within each guide.
        const std::size_t stride =
            settings.guides && settings.guide_points == 2 ? std::max<std::size_t>(1, (totalPoints + 2499) / 2500) : 1;
        // 0 means that nothing is isolated.
        const int32_t isolated = settings.isolate_group.empty() ? 0 : h->findGroup(settings.isolate_group);
        const bool attributes = h->hasAttributes();
        for (const HierarchyGuide& guide : h->guides) {
            const GuideGroup* group = h->group(guide.group);
            const int32_t depth = h->groupDepth(guide.group);
            if (!group || depth < 0 || depth > 7) continue;
            if (hiddenGroup(*h, guide.group, hidden)) continue;
            // Comes before the guides check, so tubes can be shown with the curves switched off.
            if (settings.tubes) appendTube(tubes, *h, guide);
            if (!settings.guides || guide.points.size() < 2) continue;
            // Later steps override earlier ones: grey, palette, the group's own colour, the colour
            // named in the settings, the attribute layer, then frozen. Isolation only dims the
            // result.
            Vec3f color(0.5f, 0.5f, 0.5f);
            auto pal = palette.find(guide.group);
            if (pal != palette.end()) color = pal->second;
            if (group->hasColor) color = group->color;
            auto byName = named.find(group->name);
            if (byName != named.end()) color = byName->second;
            if (attributes) {
                if (settings.guide_color_mode == 1) {
                    float a = 0.0f;
                    if (!h->effectiveAttribute(&guide, settings.guide_color_layer, &a)) a = 0.0f;
                    // Maps 0 to 1 onto 0.08 to 1, so a guide with value 0 is still visible; 0.5
                    // gives 0.54.
                    const float grey = std::clamp(a, 0.0f, 1.0f) * 0.92f + 0.08f;
                    color = Vec3f(grey, grey, grey);
                }
                float freeze = 0.0f;
                if (h->effectiveAttribute(&guide, "freeze", &freeze) && freeze >= 0.5f) color = settings.theme.frozen;
            } else if (settings.guide_color_mode == 1) {
                color = Vec3f(0.08f, 0.08f, 0.08f);
            }
            if (isolated != 0) {
                bool inside = false;
                int32_t walk = guide.group;
                // Climbs from the guide's group to its ancestors, so groups below the isolated one
                // keep their full colour. The step limit ends the climb when parents form a loop.
                for (int step = 0; step < 64 && walk != 0; ++step) {
                    if (walk == isolated) {
                        inside = true;
                        break;
                    }
                    const GuideGroup* wg = h->group(walk);
                    if (!wg) break;
                    walk = wg->parent;
                }
                if (!inside) color = color * 0.25f;
            }
            const std::size_t added =
                appendSmoothedPolyline(lines, guide.points.data(), guide.points.size(), smoothing);
            // One RGBA colour for each appended vertex; the colours must stay in step with the
            // positions.
            for (std::size_t i = 0; i < added; ++i) {
                push3(lines.colors, color);
                lines.colors.push_back(1.0f);
            }
            const std::size_t n = guide.points.size();
            if (settings.guide_points == 1 || settings.guide_points == 2) {
                for (std::size_t i = 0; i < n; ++i) {
                    // Dots sit on the guide's own points, not on the refined curve, and both ends
                    // get one whatever the stride.
                    const bool end = i == 0 || i == n - 1;
                    if (end || (settings.guide_points == 2 && i % stride == 0)) {
                        guide_dot_positions.push_back(guide.points[i]);
                        guide_dot_colors.push_back(color);
                    }
                }
            }
        }
    }
    // Runs outside the guides check, so the centres appear even when guides are off.
    if (inputs.clump_centers)
        for (const Vec3f& p : *inputs.clump_centers) {
            guide_dot_positions.push_back(p);
            guide_dot_colors.push_back(settings.theme.clump_centers);
        }
    lines.overlay = true;
    publishItem(items[7], std::move(lines));
    publishItem(items[8], std::move(tubes));
}

// Draws selected guides again as highlights, one geometry for full and one for partial weight. The
// selection callback is run only after the key has moved, so selection_hash must change whenever
// its result would.
void DisplayBuilder::buildSelection(const DisplayInputs& inputs, const DisplaySettings& settings) {
    items[9].color = settings.theme.selected;
    items[10].color = settings.theme.soft_selected;
    items[9].line_width = items[10].line_width = settings.guide_width + 1.0f;
    // The same clamp as in buildGuides, so that a highlight follows exactly the curve beneath it.
    const int32_t smoothing = std::clamp(settings.guide_smoothing, 1, 16);
    uint64_t k = keyStart(inputs.hierarchy_version);
    k = hashCombine(k, inputs.selection_hash);
    // guides takes the lowest bit, so smoothing 4 with guides on gives 9 and no two pairs share a
    // value.
    k = hashCombine(k, static_cast<uint64_t>(2 * smoothing + (settings.guides ? 1 : 0)));
    k = keyText(k, settings.hidden_guide_groups);
    if (!keyMoved(3, k)) return;
    DisplayGeometry selected, soft;
    selected.overlay = soft.overlay = true;
    const GuideHierarchy* h = inputs.hierarchy.get();
    if (h && settings.guides && inputs.selection) {
        const std::set<std::string> hidden = parseNameSet(settings.hidden_guide_groups);
        for (const auto& entry : inputs.selection()) {
            const HierarchyGuide* guide = h->findGuide(entry.first);
            // A selection may still name a guide that the hierarchy no longer has; such ids are
            // passed over.
            if (!guide || hiddenGroup(*h, guide->group, hidden)) continue;
            appendSmoothedPolyline(entry.second >= 0.999f ? selected : soft, guide->points.data(), guide->points.size(),
                                   smoothing);
        }
    }
    publishItem(items[9], std::move(selected));
    publishItem(items[10], std::move(soft));
}

}  // namespace quorvane

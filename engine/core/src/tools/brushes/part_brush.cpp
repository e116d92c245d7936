/*
 * Applies a brush stamp, or a stroke of them, to part lines whose points are places on a scalp
 * mesh. stampParts measures every point, then drops parts, splits them, or moves points and puts
 * them back on the surface. applyBrushStampToParts adds the mirrored stamp, and
 * applyBrushStrokeToParts repeats that along a path. Changes are recorded by part and point index,
 * which holds because the moving modes neither add nor remove either.
 */
#include <quorvane/tools/part_brush.h>

#include <quorvane/tools/brush_symmetry.h>
#include <quorvane/tools/guide_brush.h>
#include <quorvane/session/parts.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <algorithm>
#include <limits>
#include <string>

namespace quorvane {

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();

float clamp01(float x) { return std::clamp(x, 0.0f, 1.0f); }
float clamp11(float x) { return std::clamp(x, -1.0f, 1.0f); }

// The arrays run parallel to part.points. Where the scalp does not contain the root, valid and
// both weights stay 0 and the position means nothing.
struct PartPoints {
    std::vector<uint8_t> valid;
    std::vector<Vec3f> position;
    std::vector<float> weight;     // for the moving modes: excluded points weigh 0
    std::vector<float> rawWeight;  // for erase and cut
};

// Tries the name itself, then with 1, 2 and so on appended, and records the choice: with "a" and
// "a1" taken, "a" becomes "a2".
std::string uniqueName(const std::string& name, std::set<std::string>& taken) {
    std::string chosen = name;
    for (uint64_t k = 1; taken.count(chosen) != 0; ++k) chosen = name + std::to_string(k);
    taken.insert(chosen);
    return chosen;
}

}  // namespace

// Returns the number of parts removed, cut or moved, depending on the mode. Only the moving modes
// fill changed, which is added to without being cleared and may be null.
uint64_t stampParts(PartSet& set, const ScalpMesh& scalp, const BrushSettings& s, const Vec3f& centre,
                    const Vec3f& drag, const BrushWeightFunction& weight, const PartChanges* excluded,
                    PartChanges* changed) {
    const BrushFalloff falloff = brushFalloffOf(s);
    std::vector<PartPoints> measured(set.parts.size());
    for (std::size_t p = 0; p < set.parts.size(); ++p) {
        const Part& part = set.parts[p];
        PartPoints& m = measured[p];
        const std::size_t n = part.points.size();
        m.valid.assign(n, 0);
        m.position.assign(n, Vec3f());
        m.weight.assign(n, 0.0f);
        m.rawWeight.assign(n, 0.0f);
        for (std::size_t i = 0; i < n; ++i) {
            if (!scalp.contains(part.points[i])) continue;
            m.valid[i] = 1;
            m.position[i] = scalp.positionAt(part.points[i]);
            m.rawWeight[i] = brushWeightAt(m.position[i], centre, s.radius, falloff, weight);
            // An excluded point stays valid, so Smooth can still use it as a neighbour while it
            // does not move itself.
            const bool skip = excluded != nullptr && excluded->points.count({p, i}) != 0;
            m.weight[i] = skip ? 0.0f : m.rawWeight[i];
        }
    }
    const float st = s.strength;
    const float s01 = clamp01(st);
    const float s11 = clamp11(st);

    if (s.mode == BrushMode::Erase) {
        std::vector<Part> kept;
        uint64_t removed = 0;
        for (std::size_t p = 0; p < set.parts.size(); ++p) {
            bool erase = false;
            // One point is enough to erase the part: at strength 0.8 a weight of 0.7 gives 0.56
            // and passes, while 0.6 gives 0.48 and does not.
            for (std::size_t i = 0; i < measured[p].valid.size() && !erase; ++i)
                erase = measured[p].valid[i] && measured[p].rawWeight[i] * s01 >= 0.5f;
            if (erase)
                ++removed;
            else
                kept.push_back(std::move(set.parts[p]));
        }
        set.parts = std::move(kept);
        return removed;
    }
    if (s.mode == BrushMode::Cut) {
        // The floor keeps the division finite at zero or negative strength. Strength 1 cuts from
        // weight 0.5, strength 0.5 needs weight 1, and 0.25 needs 2.
        const float g = std::max(s01, 0.001f);
        const float threshold = 0.5f / g;
        std::set<std::string> names;
        for (const Part& part : set.parts) names.insert(part.name);
        std::vector<Part> out;
        uint64_t cut = 0;
        for (std::size_t p = 0; p < set.parts.size(); ++p) {
            Part& part = set.parts[p];
            const PartPoints& m = measured[p];
            std::vector<std::vector<StrandRoot>> runs(1);
            bool anyCut = false;
            for (std::size_t i = 0; i < part.points.size(); ++i) {
                if (m.valid[i] && m.rawWeight[i] >= threshold) {
                    // The point that reaches the threshold is dropped and a new run starts after
                    // it, so neighbouring cut points leave empty runs that the size check below
                    // discards.
                    anyCut = true;
                    runs.emplace_back();
                } else {
                    runs.back().push_back(part.points[i]);
                }
            }
            if (!anyCut) {
                out.push_back(std::move(part));
                continue;
            }
            ++cut;
            bool first = true;
            for (auto& run : runs) {
                // A part with no run of two points disappears but still counts as cut; otherwise
                // its first surviving run keeps the old name.
                if (run.size() < 2) continue;
                Part piece;
                piece.name = first ? part.name : uniqueName(part.name, names);
                piece.points = std::move(run);
                first = false;
                out.push_back(std::move(piece));
            }
        }
        set.parts = std::move(out);
        return cut;
    }
    if (s.mode != BrushMode::Comb && s.mode != BrushMode::Smooth && s.mode != BrushMode::Straighten &&
        s.mode != BrushMode::Attract)
        return 0;
    if (s.mode == BrushMode::Comb && drag.length() == 0.0f) return 0;

    uint64_t count = 0;
    for (std::size_t p = 0; p < set.parts.size(); ++p) {
        Part& part = set.parts[p];
        const PartPoints& m = measured[p];
        const std::size_t n = part.points.size();
        if (n <= 1) continue;
        std::vector<uint8_t> moved(n, 0);
        // Targets are worked out from the measured positions before any point is written, so no
        // result depends on a neighbour already moved.
        std::vector<Vec3f> to(n);
        auto move = [&](std::size_t i, const Vec3f& target) {
            moved[i] = 1;
            to[i] = target;
        };
        switch (s.mode) {
            case BrushMode::Comb:
                for (std::size_t i = 0; i < n; ++i) {
                    const float o = m.weight[i] * st;
                    if (m.valid[i] && o != 0.0f) move(i, m.position[i] + drag * o);
                }
                break;
            case BrushMode::Smooth:
                if (n < 3) break;
                for (std::size_t i = 1; i + 1 < n; ++i) {
                    const float u = 0.5f * s01 * m.weight[i];
                    if (m.valid[i] && u > 0.0f && m.valid[i - 1] && m.valid[i + 1])
                        move(i, m.position[i] + ((m.position[i - 1] + m.position[i + 1]) / 2.0f - m.position[i]) * u);
                }
                break;
            case BrushMode::Straighten: {
                if (!m.valid[0] || !m.valid[n - 1]) break;
                const Vec3f chord = m.position[n - 1] - m.position[0];
                const float l2 = dot(chord, chord);
                // The negated test refuses a NaN length along with a zero one, before the division
                // below.
                if (!(l2 > 0.0f)) break;
                for (std::size_t i = 1; i + 1 < n; ++i) {
                    const float t = m.weight[i] * s01 * 0.5f;
                    if (!m.valid[i] || !(t > 0.0f)) continue;
                    const float f = std::clamp(dot(m.position[i] - m.position[0], chord) / l2, 0.0f, 1.0f);
                    const Vec3f target = m.position[0] + chord * f;
                    move(i, m.position[i] + (target - m.position[i]) * t);
                }
                break;
            }
            default:  // Attract
                for (std::size_t i = 0; i < n; ++i) {
                    // Strength 1 and weight 0.5 move a point 5% of the way to the centre; negative
                    // strength pushes it away.
                    const float t = s11 * 0.1f * m.weight[i];
                    if (m.valid[i] && t != 0.0f) move(i, m.position[i] + (centre - m.position[i]) * t);
                }
                break;
        }
        bool any = false;
        for (std::size_t i = 0; i < n; ++i) {
            if (!moved[i]) continue;
            // A target may lie off the surface, so the closest point, at any distance, brings it
            // back. A negative face means none was found, and the point keeps its old root.
            const SurfacePoint at = scalp.closestPoint(to[i], kInfinity);
            if (at.root.face < 0) continue;
            part.points[i] = at.root;
            any = true;
            if (changed != nullptr) changed->points.insert({p, i});
        }
        if (any) {
            ++count;
            if (changed != nullptr) changed->parts.insert(p);
        }
    }
    return count;
}

uint64_t applyBrushStampToParts(PartSet& parts, const ScalpMesh& scalp, const BrushSettings& s, const Vec3f& centre,
                                const Vec3f& drag, const BrushWeightFunction& weight, PartChanges* changed) {
    PartChanges first;
    // first is collected even when changed is null, because the mirrored pass needs it as its
    // exclusion list. Without it, points within reach of both stamps would be moved twice.
    uint64_t count = stampParts(parts, scalp, s, centre, drag, weight, nullptr, &first);
    const MirrorStamp mirror = mirrorStampOf(s, &scalp, centre, drag, weight, {});
    if (mirror.active) {
        // No part mode depends on a sign the mirror flips: the settings stay.
        PartChanges second;
        count += stampParts(parts, scalp, s, mirror.centre, mirror.drag, mirror.weight, &first, &second);
        first.points.insert(second.points.begin(), second.points.end());
        first.parts.insert(second.parts.begin(), second.parts.end());
    }
    if (changed != nullptr) {
        changed->points.insert(first.points.begin(), first.points.end());
        changed->parts.insert(first.parts.begin(), first.parts.end());
    }
    return count;
}

uint64_t applyBrushStrokeToParts(PartSet& parts, const ScalpMesh& scalp, const BrushSettings& s,
                                 const std::vector<Vec3f>& path) {
    PartChanges changed;
    uint64_t sum = 0;
    forEachStrokeStamp(path, s.radius, [&](const StrokeStamp& stamp) {
        sum += applyBrushStampToParts(parts, scalp, s, stamp.centre, stamp.drag, {}, &changed);
    });
    // Erase and Cut record no indices, so their counts are summed. The moving modes report
    // distinct parts: one part moved by ten stamps counts once.
    if (s.mode == BrushMode::Erase || s.mode == BrushMode::Cut) return sum;
    return changed.parts.size();
}

}  // namespace quorvane

/*
 * Applies brush stamps to a flow set, the pins and sinks that sit on a scalp surface. A stamp
 * first measures the position and weight of each pin and sink, then edits them according to the
 * brush mode, so the weights do not depend on edits made within the same stamp. The symmetric
 * variant runs a second, mirrored pass that leaves alone what the first pass changed. A stroke is
 * a run of such stamps along a path, with the changed indices collected across all of them.
 */
#include <quorvane/tools/flow_brush.h>

#include <quorvane/tools/brush_symmetry.h>
#include <quorvane/session/flow.h>
#include <quorvane/tools/guide_brush.h>
#include <quorvane/foundation/point_index.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>

namespace quorvane {

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();

float clamp01(float x) { return std::clamp(x, 0.0f, 1.0f); }
float clamp11(float x) { return std::clamp(x, -1.0f, 1.0f); }

// A pin stores its direction in the tangent frame at its root, so the result depends on the root:
// read the world direction before the root is moved.
Vec3f pinWorldDirection(const ScalpMesh& scalp, const FlowPin& pin) {
    const TangentFrame f = tangentFrameAt(scalp, pin.root);
    return (f.tangent * pin.local.x + f.bitangent * pin.local.y + f.normal * pin.local.z).normalized();
}

Vec3f blendDirection(const Vec3f& d, const Vec3f& target, float x) {
    const Vec3f v = d * (1.0f - x) + target * x;
    // Opposite directions blended halfway cancel to nearly zero, which has no direction to
    // normalize; the old direction is kept then.
    return v.length() > 1e-6f ? v.normalized() : d;
}

// Builds a complete pin first and copies only its root and local direction, so the pin's line and
// seq survive, and a refused direction leaves it untouched. The return value tells the caller
// whether to count a change.
bool rewritePin(FlowPin& pin, const ScalpMesh& scalp, const SurfacePoint& at, const Vec3f& direction) {
    try {
        const FlowPin made = makeFlowPin(scalp, at, direction);
        pin.root = made.root;
        pin.local = made.local;
        return true;
    } catch (const std::invalid_argument&) {
        return false;  // along the normal: the pin stays as it was
    }
}

// Moves a pin to the surface point closest to position and aims it along direction. The search has
// no distance limit, so a negative face means that no surface point was found, and the pin stays
// as it was.
bool reRootPin(FlowPin& pin, const ScalpMesh& scalp, const Vec3f& position, const Vec3f& direction) {
    const SurfacePoint at = scalp.closestPoint(position, kInfinity);
    if (at.root.face < 0) return false;
    return rewritePin(pin, scalp, at, direction);
}

// Turns a pin without moving it: the surface point is put together from the root the pin already
// has, so no closest-point search can shift it.
bool reAimPin(FlowPin& pin, const ScalpMesh& scalp, const Vec3f& position, const Vec3f& normal,
              const Vec3f& direction) {
    SurfacePoint at;
    at.root = pin.root;
    at.position = position;
    at.normal = normal;
    return rewritePin(pin, scalp, at, direction);
}

// Per line number (0 or more) its pins' indices in seq order.
std::map<int32_t, std::vector<std::size_t>> pinLines(const std::vector<FlowPin>& pins) {
    std::map<int32_t, std::vector<std::size_t>> lines;
    for (std::size_t i = 0; i < pins.size(); ++i)
        if (pins[i].line >= 0) lines[pins[i].line].push_back(i);
    // A stable sort keeps pins with equal seq in index order, so the line's order is repeatable.
    for (auto& [line, members] : lines)
        std::stable_sort(members.begin(), members.end(),
                         [&](std::size_t a, std::size_t b) { return pins[a].seq < pins[b].seq; });
    return lines;
}

// What the stamp measured for one pin or sink before any edit. An invalid item has a root the
// scalp does not contain; its weight stays 0, so the modes do not edit it.
struct Item {
    bool valid = false;
    Vec3f position;
    float weight = 0.0f;
};

}  // namespace

// One pass of the brush over the flow set. Indices in excluded get weight 0 but keep their
// measured position, so they still serve as neighbours and line ends for others. Indices of edited
// items go to changed when it is given. Returns the number of edits.
uint64_t stampFlow(FlowSet& flow, const ScalpMesh& scalp, const BrushSettings& s, const Vec3f& centre,
                   const Vec3f& drag, const BrushWeightFunction& weight, const FlowChanges* excluded,
                   FlowChanges* changed) {
    const BrushFalloff falloff = brushFalloffOf(s);
    auto measure = [&](const StrandRoot& root, bool skip) {
        Item item;
        if (!scalp.contains(root)) return item;
        item.valid = true;
        item.position = scalp.positionAt(root);
        if (!skip) item.weight = brushWeightAt(item.position, centre, s.radius, falloff, weight);
        return item;
    };
    std::vector<Item> pins(flow.pins.size()), sinks(flow.sinks.size());
    for (std::size_t i = 0; i < pins.size(); ++i)
        pins[i] = measure(flow.pins[i].root, excluded != nullptr && excluded->pins.count(i) != 0);
    for (std::size_t i = 0; i < sinks.size(); ++i)
        sinks[i] = measure(flow.sinks[i].root, excluded != nullptr && excluded->sinks.count(i) != 0);
    const float st = s.strength;
    // Blends toward a target use the strength cut to 0..1, signed turns and pulls the one cut to
    // -1..1, while shifts by the drag and radius scaling use it uncut.
    const float s01 = clamp01(st);
    const float s11 = clamp11(st);
    uint64_t count = 0;
    // Only edits that keep the indices in place are noted this way; Erase counts by itself,
    // because removal shifts the indices after it.
    auto notePin = [&](std::size_t i) {
        ++count;
        if (changed != nullptr) changed->pins.insert(i);
    };
    auto noteSink = [&](std::size_t i) {
        ++count;
        if (changed != nullptr) changed->sinks.insert(i);
    };
    auto moveSink = [&](std::size_t i, const Vec3f& to) {
        const SurfacePoint at = scalp.closestPoint(to, kInfinity);
        if (at.root.face < 0) return;
        flow.sinks[i].root = at.root;
        noteSink(i);
    };

    switch (s.mode) {
        case BrushMode::Comb: {
            // Without a drag there is no direction to comb toward, and normalizing it below would
            // have nothing to work on.
            if (drag.length() == 0.0f) return 0;
            const Vec3f dn = drag.normalized();
            const auto lines = pinLines(flow.pins);
            std::set<int32_t> marked;
            for (std::size_t i = 0; i < pins.size(); ++i) {
                const float w = pins[i].weight;
                if (!(w > 0.0f)) continue;
                FlowPin& pin = flow.pins[i];
                Vec3f d = pinWorldDirection(scalp, pin);
                const auto line = pin.line >= 0 ? lines.find(pin.line) : lines.end();
                const bool inLine = line != lines.end() && line->second.size() >= 2;
                // A pin that stands alone, or is the sole member of its line, turns toward the
                // drag. Pins of longer lines keep their direction here and are aimed along the
                // line once all its members have moved.
                if (!inLine) d = blendDirection(d, dn, w * s01);
                // The shift starts from the measured position, so a pin with weight 0.5 at
                // strength 1 moves by half the drag before it is put back on the surface.
                if (reRootPin(pin, scalp, pins[i].position + drag * (w * st), d)) {
                    notePin(i);
                    if (inLine) marked.insert(pin.line);
                }
            }
            for (int32_t number : marked) {
                std::vector<std::size_t> members;
                for (std::size_t i : lines.at(number))
                    if (scalp.contains(flow.pins[i].root)) members.push_back(i);
                const std::size_t n = members.size();
                if (n < 2) continue;
                // Positions are read again after the moves, as the measured ones are out of date
                // by now.
                std::vector<Vec3f> positions(n);
                for (std::size_t j = 0; j < n; ++j) positions[j] = scalp.positionAt(flow.pins[members[j]].root);
                for (std::size_t j = 0; j < n; ++j) {
                    // The tangent runs from the previous to the next pin. At the ends the missing
                    // neighbour is replaced by the pin itself, so the first of three pins aims
                    // from 0 to 1, the middle one from 0 to 2 and the last from 1 to 2.
                    const Vec3f t = positions[std::min(j + 1, n - 1)] - positions[j == 0 ? 0 : j - 1];
                    if (!(t.length() > 1e-9f)) continue;
                    const std::size_t i = members[j];
                    if (!reRootPin(flow.pins[i], scalp, positions[j], t)) continue;
                    if (changed == nullptr)
                        ++count;
                    else if (changed->pins.insert(i).second)
                        ++count;
                }
            }
            for (std::size_t i = 0; i < sinks.size(); ++i) {
                const float w = sinks[i].weight;
                if (w > 0.0f) moveSink(i, sinks[i].position + drag * (w * st));
            }
            return count;
        }
        case BrushMode::Smooth: {
            std::vector<std::size_t> validPins;
            std::vector<Vec3f> positions;
            for (std::size_t i = 0; i < pins.size(); ++i)
                if (pins[i].valid) {
                    // The point index holds valid pins only, so its results are positions in this
                    // list and have to be translated back to pin indices.
                    validPins.push_back(i);
                    positions.push_back(pins[i].position);
                }
            if (validPins.empty()) return 0;
            const PointIndex index(positions);
            std::vector<std::ptrdiff_t> prev(pins.size(), -1), next(pins.size(), -1);
            for (const auto& [line, members] : pinLines(flow.pins))
                for (std::size_t j = 0; j < members.size(); ++j) {
                    if (j > 0) prev[members[j]] = static_cast<std::ptrdiff_t>(members[j - 1]);
                    if (j + 1 < members.size()) next[members[j]] = static_cast<std::ptrdiff_t>(members[j + 1]);
                }
            // Results go to a copy while neighbours are read from flow.pins, so pins smoothed
            // earlier in the loop do not affect later ones.
            std::vector<FlowPin> out = flow.pins;
            for (std::size_t i = 0; i < pins.size(); ++i) {
                const float w = pins[i].weight;
                if (!(w > 0.0f)) continue;
                // At full weight and strength a pin goes only half of the way to its neighbours'
                // average in one stamp.
                const float u = 0.5f * s01 * w;
                const TangentFrame frame = tangentFrameAt(scalp, flow.pins[i].root);
                const Vec3f d = pinWorldDirection(scalp, flow.pins[i]);
                std::size_t found[7];
                float distances[7];
                // Seven are requested because the pin normally finds itself, which leaves up to
                // six neighbours.
                const std::size_t k = index.nearest(pins[i].position, 7, found, distances);
                Vec3f sum;
                for (std::size_t q = 0; q < k; ++q) {
                    const std::size_t other = validPins[found[q]];
                    if (other == i) continue;
                    Vec3f od = pinWorldDirection(scalp, flow.pins[other]);
                    // The neighbour's direction is flattened into this pin's tangent plane, so
                    // surface curvature does not tilt the average. One that points along the
                    // normal has nothing left and is skipped.
                    od = od - frame.normal * dot(frame.normal, od);
                    if (od.length() > 1e-6f) sum += od.normalized();
                }
                Vec3f direction = d;
                if (sum.length() > 1e-6f) {
                    const Vec3f mix = sum.normalized() * u + d * (1.0f - u);
                    if (mix.length() > 1e-6f) direction = mix.normalized();
                }
                Vec3f m = pins[i].position;
                // The position is smoothed only for a pin with valid neighbours on both sides of
                // its line; line ends and loose pins keep their place and change direction only.
                if (prev[i] >= 0 && next[i] >= 0 && pins[prev[i]].valid && pins[next[i]].valid)
                    m = (pins[prev[i]].position + pins[next[i]].position) / 2.0f;
                if (reRootPin(out[i], scalp, pins[i].position + (m - pins[i].position) * u, direction)) notePin(i);
            }
            flow.pins = std::move(out);
            return count;
        }
        case BrushMode::Twist: {
            for (std::size_t i = 0; i < pins.size(); ++i) {
                // At full strength and weight a stamp turns a pin by 0.1 radians, and a negative
                // strength turns it the other way.
                const float angle = s11 * 0.1f * pins[i].weight;
                if (angle == 0.0f) continue;
                FlowPin& pin = flow.pins[i];
                const Vec3f n = scalp.normalAt(pin.root).normalized();
                const Vec3f d = pinWorldDirection(scalp, pin);
                const float c = std::cos(angle), sn = std::sin(angle);
                // Rotation of d about the unit normal n by the angle (Rodrigues' formula); n must
                // have unit length for the result to keep the length of d.
                const Vec3f turned = d * c + cross(n, d) * sn + n * (dot(n, d) * (1.0f - c));
                if (reAimPin(pin, scalp, pins[i].position, n, turned)) notePin(i);
            }
            for (std::size_t i = 0; i < sinks.size(); ++i) {
                const float turn = s11 * 0.1f * sinks[i].weight;
                if (turn == 0.0f) continue;
                // A sink's angle is held in degrees, so a turn of 0.1 radians adds about 5.73.
                flow.sinks[i].angle += turn * 57.29578f;
                noteSink(i);
            }
            return count;
        }
        case BrushMode::Length: {
            if (st == 0.0f) return 0;
            for (std::size_t i = 0; i < sinks.size(); ++i) {
                const float w = sinks[i].weight;
                if (!(w > 0.0f)) continue;
                // The factor never falls below 0.05, so a strong negative strength cannot turn the
                // radius negative: weight 1 with strength -30 gives 1 - 1.5 = -0.5, which is
                // raised to 0.05.
                const float radius = flow.sinks[i].radius * std::max(1.0f + 0.05f * w * st, 0.05f);
                // A strength past what a radius can carry leaves the sink as it is.
                if (!std::isfinite(radius)) continue;
                flow.sinks[i].radius = radius;
                noteSink(i);
            }
            return count;
        }
        case BrushMode::Attract: {
            for (std::size_t i = 0; i < pins.size(); ++i) {
                // A stamp covers at most a tenth of the distance to the centre; a negative
                // strength pushes away from it.
                const float g = s11 * 0.1f * pins[i].weight;
                if (g == 0.0f) continue;
                const Vec3f d = pinWorldDirection(scalp, flow.pins[i]);
                if (reRootPin(flow.pins[i], scalp, pins[i].position + (centre - pins[i].position) * g, d)) notePin(i);
            }
            for (std::size_t i = 0; i < sinks.size(); ++i) {
                const float g = s11 * 0.1f * sinks[i].weight;
                if (g != 0.0f) moveSink(i, sinks[i].position + (centre - sinks[i].position) * g);
            }
            return count;
        }
        case BrushMode::Straighten: {
            for (const auto& [line, members] : pinLines(flow.pins)) {
                if (members.size() < 2) continue;
                const Item& first = pins[members.front()];
                const Item& last = pins[members.back()];
                if (!first.valid || !last.valid) continue;
                // The whole line is aimed along the chord between its first and last pin.
                // Positions do not change in this mode, so the chord stays valid while the members
                // are edited.
                const Vec3f chord = last.position - first.position;
                if (chord.length() < 1e-6f) continue;
                for (std::size_t i : members) {
                    const float c = 0.5f * s01 * pins[i].weight;
                    if (!(c > 0.0f)) continue;
                    FlowPin& pin = flow.pins[i];
                    const Vec3f n = scalp.normalAt(pin.root).normalized();
                    // The chord is flattened into the pin's tangent plane. Where it runs along the
                    // normal nothing usable remains, and the pin is left out.
                    const Vec3f p = chord - n * dot(n, chord);
                    if (p.length() < 1e-6f) continue;
                    const Vec3f direction = blendDirection(pinWorldDirection(scalp, pin), p.normalized(), c);
                    if (reAimPin(pin, scalp, pins[i].position, n, direction)) notePin(i);
                }
            }
            return count;
        }
        case BrushMode::Erase: {
            std::vector<FlowPin> keptPins;
            std::vector<FlowSink> keptSinks;
            for (std::size_t i = 0; i < pins.size(); ++i) {
                // Erasing is all or nothing: strength times weight has to reach 0.5, so at
                // strength 1 items in the weaker outer part of the brush remain, and at a strength
                // below 0.5 a weight of at most 1 erases nothing.
                if (s01 * pins[i].weight >= 0.5f)
                    ++count;
                else
                    keptPins.push_back(flow.pins[i]);
            }
            for (std::size_t i = 0; i < sinks.size(); ++i) {
                if (s01 * sinks[i].weight >= 0.5f)
                    ++count;
                else
                    keptSinks.push_back(flow.sinks[i]);
            }
            flow.pins = std::move(keptPins);
            flow.sinks = std::move(keptSinks);
            return count;
        }
        default:
            return 0;
    }
}

// Stamps once and, if symmetry is active, once more on the mirrored side. The first pass is handed
// over as excluded, so a pin near the seam that both sides reach is not edited twice. The indices
// of both passes are added to changed, which may already hold those of earlier stamps.
uint64_t applyBrushStampToFlow(FlowSet& flow, const ScalpMesh& scalp, const BrushSettings& s, const Vec3f& centre,
                               const Vec3f& drag, const BrushWeightFunction& weight, FlowChanges* changed) {
    FlowChanges first;
    uint64_t count = stampFlow(flow, scalp, s, centre, drag, weight, nullptr, &first);
    const MirrorStamp mirror = mirrorStampOf(s, &scalp, centre, drag, weight, {});
    if (mirror.active) {
        FlowChanges second;
        // After an Erase the first set is empty, and the second pass measures the already
        // shortened lists, so no stale index is used.
        count += stampFlow(flow, scalp, mirror.settings, mirror.centre, mirror.drag, mirror.weight, &first, &second);
        first.pins.insert(second.pins.begin(), second.pins.end());
        first.sinks.insert(second.sinks.begin(), second.sinks.end());
    }
    if (changed != nullptr) {
        changed->pins.insert(first.pins.begin(), first.pins.end());
        changed->sinks.insert(first.sinks.begin(), first.sinks.end());
    }
    return count;
}

uint64_t applyBrushStrokeToFlow(FlowSet& flow, const ScalpMesh& scalp, const BrushSettings& s,
                                const std::vector<Vec3f>& path) {
    FlowChanges changed;
    uint64_t sum = 0;
    forEachStrokeStamp(path, s.radius, [&](const StrokeStamp& stamp) {
        sum += applyBrushStampToFlow(flow, scalp, s, stamp.centre, stamp.drag, {}, &changed);
    });
    // Erase notes no indices, so its total is the sum over the stamps; each removed item is
    // counted once because it is gone afterwards. The other modes may edit the same pin in many
    // stamps, so there the distinct indices are counted.
    if (s.mode == BrushMode::Erase) return sum;
    return changed.pins.size() + changed.sinks.size();
}

}  // namespace quorvane

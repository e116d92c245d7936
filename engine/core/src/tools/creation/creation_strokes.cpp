/*
 * Turns brush strokes into guides, part lines, flow pins and flow sinks, editing the caller's
 * containers in place. With symmetry on, the work is done again for the mirrored stroke. Guides,
 * part lines and sinks skip the twin where it would fall on the original, while flow pins rely on
 * their crowding check. Guide strokes first settle their group, which may add one to the hierarchy
 * or throw before any guide is made.
 */
#include <quorvane/tools/creation_strokes.h>

#include <quorvane/tools/brush_symmetry.h>
#include <quorvane/session/flow.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/session/parts.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace quorvane {

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();

std::vector<Vec3f> mirrored(const SymmetryMap& map, const std::vector<Vec3f>& path) {
    std::vector<Vec3f> out;
    out.reserve(path.size());
    for (const Vec3f& p : path) out.push_back(map.mirrorPoint(p));
    return out;
}

bool pinPosition(const ScalpMesh& scalp, const FlowPin& pin, Vec3f& out) {
    if (!scalp.contains(pin.root)) return false;
    out = scalp.positionAt(pin.root);
    return true;
}

// The root is not checked here, so call this only after pinPosition has returned true for the pin.
Vec3f pinDirection(const ScalpMesh& scalp, const FlowPin& pin) {
    const TangentFrame f = tangentFrameAt(scalp, pin.root);
    return f.tangent * pin.local.x + f.bitangent * pin.local.y + f.normal * pin.local.z;
}

}  // namespace

// A group named in the brush wins and is returned without a lookup. Otherwise the first group at
// the wanted depth is taken, or one is added under the first group a level up. With only primary
// in h, level 1 gives primary_children and level 2 throws.
std::string strokeGuideGroup(GuideHierarchy& h, const BrushSettings& brush) {
    if (!brush.group.empty()) return brush.group;
    const int32_t level = std::max(brush.level, 0);
    for (const GuideGroup& g : h.groups)
        if (h.groupDepth(g.id) == level) return g.name;
    if (level == 0) return "primary";
    const GuideGroup* parent = nullptr;
    for (const GuideGroup& g : h.groups)
        if (h.groupDepth(g.id) == level - 1) {
            parent = &g;
            break;
        }
    if (parent == nullptr)
        throw std::invalid_argument("no guides at level " + std::to_string(level - 1) + " to be the parents");
    const std::string name = parent->name + "_children";
    // parent points into h.groups, which addGroup may reallocate, so this function does not read
    // it after this call.
    if (h.findGroup(name) == 0) h.addGroup(name, parent->id);
    return name;
}

PlaceSettings strokePlaceSettings(GuideHierarchy& h, const BrushToolSettings& settings) {
    PlaceSettings ps = settings.place;
    ps.group = strokeGuideGroup(h, settings.brush);
    return ps;
}

void drawGuideStroke(GuideHierarchy& h, const ScalpMesh& scalp, const BrushToolSettings& settings,
                     const std::vector<Vec3f>& path) {
    const PlaceSettings ps = strokePlaceSettings(h, settings);
    const SymmetryMap map = symmetryMapOf(settings.brush, &scalp);
    drawGuide(h, scalp, ps, path);
    if (!map.active() || path.empty()) return;
    const std::vector<Vec3f> other = mirrored(map, path);
    // Only the starts are compared: a stroke that begins on the plane is drawn once, even if it
    // then leaves it.
    if ((other[0] - path[0]).length() > 1e-4f) drawGuide(h, scalp, ps, other);
}

uint64_t placeGuideStroke(GuideHierarchy& h, const ScalpMesh& scalp, const BrushToolSettings& settings,
                          const SurfacePoint& hit, bool spaced) {
    const PlaceSettings ps = strokePlaceSettings(h, settings);
    const SymmetryMap map = symmetryMapOf(settings.brush, &scalp);
    std::vector<Vec3f> points = {hit.position};
    if (map.active()) {
        const Vec3f m = map.mirrorPoint(hit.position);
        if ((m - hit.position).length() > 1e-4f) points.push_back(m);
    }
    if (spaced) return placeGuides(h, scalp, ps, points).size();
    for (const Vec3f& p : points) placeGuide(h, &scalp, ps, scalp.closestPoint(p, kInfinity));
    return points.size();
}

void drawPartStroke(PartSet& parts, const ScalpMesh& scalp, const BrushToolSettings& settings,
                    const std::vector<Vec3f>& path) {
    partFromStroke(parts, settings.part_name, path, scalp, 64);
    const SymmetryMap map = symmetryMapOf(settings.brush, &scalp);
    if (!map.active()) return;
    const std::vector<Vec3f> other = mirrored(map, path);
    float largest = 0.0f;
    for (std::size_t i = 0; i < path.size(); ++i) largest = std::max(largest, (other[i] - path[i]).length());
    // The widest gap counts, so a line that starts on the plane and then leaves it still gets its
    // twin. An empty path keeps 0 and gets none.
    if (largest > 0.001f) partFromStroke(parts, settings.part_name, other, scalp, 64);
}

// Each pass first combs or erases the existing pins, then lays new ones along the path. A pin
// follows the path point that weighs it most. A spacing of 0 or less lays nothing, and erasing
// drops a pin at any weight above 0, whatever the strength.
void brushFlowPins(std::vector<FlowPin>& pins, const ScalpMesh& scalp, const BrushToolSettings& settings,
                   const std::vector<Vec3f>& path, const PathWeight& weight, float spacing, bool erase) {
    if (path.empty()) return;
    const float s = std::clamp(settings.brush.strength, 0.0f, 1.0f);
    const std::size_t n = path.size();
    std::vector<Vec3f> tangent(n);
    // Neighbour differences, one-sided at the ends: x = 0, 0.1, 0.2 gives 0.1, 0.2, 0.1. A path of
    // one point has a zero tangent, so it can erase but neither comb nor lay.
    for (std::size_t i = 0; i < n; ++i) tangent[i] = path[std::min(i + 1, n - 1)] - path[i == 0 ? 0 : i - 1];
    int32_t nextLine = 0;
    for (const FlowPin& pin : pins) nextLine = std::max(nextLine, pin.line + 1);
    const SymmetryMap map = symmetryMapOf(settings.brush, &scalp);
    const int passes = map.active() ? 2 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        const bool mirror = pass == 1;
        const int32_t line = nextLine++;
        std::vector<FlowPin> out;
        out.reserve(pins.size());
        for (const FlowPin& pin : pins) {
            Vec3f p;
            if (!pinPosition(scalp, pin, p)) {
                out.push_back(pin);
                continue;
            }
            // The pin is brought over to the stroke's side, so weight sees the path as drawn; the
            // direction found is mirrored back below.
            if (mirror) p = map.mirrorPoint(p);
            float w = 0.0f;
            std::size_t best = 0;
            for (std::size_t j = 0; j < n; ++j) {
                const float v = weight(p, j);
                if (v > w) {
                    w = v;
                    best = j;
                }
            }
            if (!(w > 0.0f)) {
                out.push_back(pin);
                continue;
            }
            if (erase) continue;
            const Vec3f t = mirror ? map.mirrorDirection(path[best], tangent[best]) : tangent[best];
            if (t.length() < 1e-9f) {
                out.push_back(pin);
                continue;
            }
            const float c = w * s;
            // w = 0.5 and s = 0.5 give c = 0.25, a quarter stroke and three quarters old
            // direction. Opposite directions can cancel out; if makeFlowPin rejects the blend, the
            // pin stays as it was.
            const Vec3f direction = t.normalized() * c + pinDirection(scalp, pin) * (1.0f - c);
            SurfacePoint at;
            at.root = pin.root;
            at.position = scalp.positionAt(pin.root);
            at.normal = scalp.normalAt(pin.root);
            try {
                FlowPin made = makeFlowPin(scalp, at, direction);
                made.line = pin.line;
                made.seq = pin.seq;
                out.push_back(made);
            } catch (const std::invalid_argument&) {
                out.push_back(pin);
            }
        }
        if (!erase && spacing > 0.0f) {
            std::vector<Vec3f> taken;
            for (const FlowPin& pin : out) {
                Vec3f p;
                if (pinPosition(scalp, pin, p)) taken.push_back(p);
            }
            // Closer than three quarters of the spacing counts as crowded, so spacing 0.4 gives
            // 0.3. A full spacing would refuse neighbours round a bend, which are nearer straight
            // across than along the path.
            const float near2 = (0.75f * spacing) * (0.75f * spacing);
            // Starts full so that the first point may take a pin. Only a laid pin resets it, so
            // after a crowded point the next one is tried at once.
            float walked = spacing;
            int32_t laid = 0;
            for (std::size_t i = 0; i < n; ++i) {
                if (i > 0) walked += (path[i] - path[i - 1]).length();
                if (walked < spacing) continue;
                if (tangent[i].length() < 1e-9f) continue;
                const Vec3f q = mirror ? map.mirrorPoint(path[i]) : path[i];
                const SurfacePoint h = scalp.closestPoint(q, kInfinity);
                if (h.root.face < 0) continue;
                bool crowded = false;
                for (const Vec3f& t : taken) {
                    const Vec3f d = t - h.position;
                    if (dot(d, d) < near2) {
                        crowded = true;
                        break;
                    }
                }
                if (crowded) continue;
                const Vec3f direction = mirror ? map.mirrorDirection(path[i], tangent[i]) : tangent[i];
                FlowPin made;
                try {
                    made = makeFlowPin(scalp, h, direction);
                } catch (const std::invalid_argument&) {
                    continue;
                }
                made.line = line;
                made.seq = laid++;
                out.push_back(made);
                taken.push_back(h.position);
                walked = 0.0f;
            }
        }
        // The mirrored pass starts from this result, so it can also comb pins the first pass laid,
        // and keeps its own clear of them.
        pins = std::move(out);
    }
}

void brushFlowSinks(FlowSet& flow, const ScalpMesh& scalp, const BrushToolSettings& settings,
                    const std::vector<Vec3f>& path, float radius, bool erase) {
    // An unknown kind throws here, before flow is touched; erasing does not look at the kind.
    const float angle = erase ? 0.0f : flowSinkAngle(settings.flow_sink);
    const SymmetryMap map = symmetryMapOf(settings.brush, &scalp);
    auto apply = [&](const Vec3f& point, float sinkAngle) {
        if (erase) {
            std::vector<FlowSink> kept;
            for (const FlowSink& sink : flow.sinks) {
                // The edge counts as inside. Sinks whose root is not on this scalp stay.
                if (scalp.contains(sink.root) && (scalp.positionAt(sink.root) - point).length() <= radius) continue;
                kept.push_back(sink);
            }
            flow.sinks = std::move(kept);
            return;
        }
        const SurfacePoint h = scalp.closestPoint(point, kInfinity);
        if (h.root.face < 0) return;
        FlowSink sink;
        sink.root = h.root;
        sink.angle = sinkAngle;
        sink.radius = radius;
        flow.sinks.push_back(sink);
    };
    for (const Vec3f& point : path) {
        apply(point, angle);
        if (!map.active()) continue;
        const Vec3f m = map.mirrorPoint(point);
        // With radius 0.5 the twin is skipped when less than 0.125 away, so for a point within
        // 0.0625 of the plane.
        if ((m - point).length() < radius * 0.25f) continue;
        // A mirrored whorl turns the other way, hence the sign: 70 becomes -70.
        apply(m, -angle);
    }
}

}  // namespace quorvane

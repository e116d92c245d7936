/*
 * Turns part lines and the flow field into line geometry for display items 11, 12 and 13.
 * buildPartsAndFlow hashes the inputs into two separate keys, so parts and flow are rebuilt and
 * published independently, and only when their own key moves. flowGeometry fills two geometries:
 * one with pins, drawn lines and sinks, the other with a sampling of the field. Pin and field
 * arrows are sized by the scalp's extent, sinks by their own radius. Points are lifted a little
 * along the surface normal so that lines do not sink into the scalp.
 */
#include "display_internal.h"

#include <quorvane/display/display.h>
#include <quorvane/session/flow.h>
#include <quorvane/foundation/frame.h>
#include <quorvane/session/part_lines.h>
#include <quorvane/foundation/polyline.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace quorvane {

namespace {

constexpr float kTwoPi = 6.28318530717958647692f;

// Length of the bounding box's diagonal, the yardstick for arrow sizes and lift, so the drawing
// keeps its proportions at different scene scales. A flat 1 x 1 scalp gives about 1.414, hence
// pins about 0.042 long. An empty scalp gives 0.
float scalpDiagonal(const ScalpMesh& scalp) {
    if (scalp.points.empty()) return 0.0f;
    Vec3f lo = scalp.points[0], hi = scalp.points[0];
    for (const Vec3f& p : scalp.points) {
        lo = componentMin(lo, p);
        hi = componentMax(hi, p);
    }
    return (hi - lo).length();
}

void twoPoints(DisplayGeometry& g, const Vec3f& a, const Vec3f& b) {
    const Vec3f p[2] = {a, b};
    appendPolyline(g, p, 2);
}

// Shaft b to b + L d, head back `back` and half-width `half` at the tip.
void arrow(DisplayGeometry& g, const Vec3f& b, const Vec3f& d, float shaft, float back, float half, const Vec3f& n) {
    const Vec3f t = b + d * shaft;
    twoPoints(g, b, t);
    // The side vector is perpendicular to the normal, so the head lies flat along the surface
    // instead of standing up from it.
    const Vec3f s = cross(n, d).normalized();
    const Vec3f head[3] = {t - d * back + s * half, t, t - d * back - s * half};
    appendPolyline(g, head, 3);
}

struct Draped {
    Vec3f point;
    Vec3f normal;
    bool hit = false;
};

// Moves p to the closest surface point and raises it by lift along the normal there. On a miss (a
// negative face) p comes back as it was, with hit false and the normal not filled in, so a caller
// needs a normal of its own for that case.
Draped drape(const ScalpMesh& scalp, const Vec3f& p, float lift) {
    const SurfacePoint sp = scalp.closestPoint(p);
    Draped d;
    if (sp.root.face < 0) {
        d.point = p;
        return d;
    }
    d.hit = true;
    d.normal = sp.normal.normalized();
    d.point = sp.position + d.normal * lift;
    return d;
}

}  // namespace

void partLinesGeometry(const PartLines& parts, DisplayGeometry& g) {
    for (const std::vector<Vec3f>& line : parts.lines) appendPolyline(g, line.data(), line.size());
}

void flowGeometry(const FlowField& flow, const ScalpMesh& scalp, DisplayGeometry& a, DisplayGeometry& f) {
    const float D = scalpDiagonal(scalp);
    const float lift = 0.002f * D;
    const float pinLength = 0.03f * D;
    const float fieldLength = 0.012f * D;
    const std::vector<Vec3f>& pos = flow.positions();
    const std::vector<Vec3f>& dir = flow.directions();
    const std::vector<int32_t>& lines = flow.lines();
    const std::vector<int32_t>& seqs = flow.seqs();
    auto normalAt = [&](const Vec3f& p) { return scalp.closestPoint(p).normal.normalized(); };

    // An ordered map, so lines are emitted by ascending number and equal input gives the same
    // vertex order.
    std::map<int32_t, std::vector<std::size_t>> byLine;
    for (std::size_t i = 0; i < pos.size(); ++i) {
        if (lines[i] < 0) {
            const Vec3f n = normalAt(pos[i]);
            arrow(a, pos[i] + n * lift, dir[i], pinLength, 0.35f * pinLength, 0.3f * pinLength, n);
        } else {
            byLine[lines[i]].push_back(i);
        }
    }
    for (auto& entry : byLine) {
        std::vector<std::size_t>& pins = entry.second;
        // The run search below compares neighbours only, so the pins must be in seq order first.
        std::stable_sort(pins.begin(), pins.end(), [&](std::size_t x, std::size_t y) { return seqs[x] < seqs[y]; });
        std::size_t start = 0;
        // A line is cut wherever seq does not rise by exactly 1: pins numbered 0, 1, 2, 5, 6, 9
        // give one curve for 0 to 2, one for 5 and 6, and a single arrow for 9. A repeated seq
        // also starts a new run.
        while (start < pins.size()) {
            std::size_t end = start + 1;
            while (end < pins.size() && seqs[pins[end]] == seqs[pins[end - 1]] + 1) ++end;
            std::vector<Vec3f> lifted;
            Vec3f lastNormal;
            for (std::size_t k = start; k < end; ++k) {
                lastNormal = normalAt(pos[pins[k]]);
                lifted.push_back(pos[pins[k]] + lastNormal * lift);
            }
            const Vec3f lastDir = dir[pins[end - 1]];
            if (end - start == 1) {
                arrow(a, lifted[0], lastDir, pinLength, 0.35f * pinLength, 0.3f * pinLength, lastNormal);
            } else {
                // The curve runs on past the last pin by 0.6 of a pin length, so that the head
                // sits ahead of the pin and shows its direction.
                const Vec3f extra = lifted.back() + lastDir * (0.6f * pinLength);
                lifted.push_back(extra);
                const std::vector<Vec3f> curve = refinePolyline(lifted.data(), lifted.size(), 6);
                appendPolyline(a, curve.data(), curve.size());
                const Vec3f s = cross(lastNormal, lastDir).normalized();
                const float back = 0.35f * pinLength, half = 0.3f * pinLength;
                const Vec3f head[3] = {extra - lastDir * back + s * half, extra, extra - lastDir * back - s * half};
                appendPolyline(a, head, 3);
            }
            start = end;
        }
    }

    const std::vector<Vec3f>& centres = flow.sinkPositions();
    for (std::size_t k = 0; k < centres.size(); ++k) {
        const Vec3f c = centres[k];
        const Vec3f m = flow.sinkNormals()[k];
        const float R = flow.sinkRadii()[k];
        const float angle = flow.sinkAngles()[k];
        const Vec3f t1 = anyPerpendicular(m).normalized();
        const Vec3f t2 = cross(m, t1);
        std::vector<Vec3f> circle;
        // j includes 48, so the last of the 49 points falls back on the first and closes the ring.
        // Each point is draped by itself, which makes the ring follow a curved scalp.
        for (int j = 0; j <= 48; ++j) {
            const float ang = static_cast<float>(j) * kTwoPi / 48.0f;
            circle.push_back(drape(scalp, c + (t1 * cosOf(ang) + t2 * sinOf(ang)) * R, lift).point);
        }
        appendPolyline(a, circle.data(), circle.size());
        // Six stream lines, 60 degrees apart, start at 0.2 R from the centre and follow the sink's
        // direction in steps of 0.06 R.
        for (int s6 = 0; s6 < 6; ++s6) {
            const float b = static_cast<float>(s6) * kTwoPi / 6.0f;
            const Draped start = drape(scalp, c + (t1 * cosOf(b) + t2 * sinOf(b)) * (0.2f * R), lift);
            Vec3f n = start.hit ? start.normal : m;
            std::vector<Vec3f> stored{start.point};
            // stored holds lifted points while current stays on the surface. Without taking the
            // lift off again, the direction would be sampled above the scalp.
            Vec3f current = start.point - n * lift;
            Vec3f lastD;
            for (int step = 0; step < 24; ++step) {
                const std::pair<Vec3f, float> dw = flow.sinkDirection(k, current, n);
                // Stops where the sink's weight has faded or it gives no usable direction. lastD
                // is set after this test, so it belongs to a step that was really taken.
                if (dw.second <= 0.05f || dw.first.length() < 0.5f) break;
                lastD = dw.first;
                const Vec3f moved = current + dw.first * (0.06f * R);
                const SurfacePoint sp = scalp.closestPoint(moved);
                Vec3f keep = moved;
                if (sp.root.face >= 0) {
                    n = sp.normal.normalized();
                    keep = sp.position + n * lift;
                }
                stored.push_back(keep);
                current = keep - n * lift;
                // With unit directions straight outward on a flat scalp, 0.2 + 11 x 0.06 = 0.86,
                // so the walk ends on its eleventh step. For angles of 1.6 and up, this limit does
                // not apply and the 24 steps bound the walk.
                if ((current - c).length() > 0.85f * R && angle < 1.6f) break;
            }
            // A single point means that no step was taken: lastD is unset and there is nothing to
            // put a head on.
            if (stored.size() >= 2) {
                appendPolyline(a, stored.data(), stored.size());
                const Vec3f last = stored.back();
                const Vec3f back = last - lastD * (0.1f * R);
                const Vec3f s = cross(n, lastD).normalized();
                const Vec3f head[3] = {back + s * (0.06f * R), last, back - s * (0.06f * R)};
                appendPolyline(a, head, 3);
            }
        }
    }

    const std::size_t V = scalp.points.size();
    // Thins dense scalps: 6000 vertices give a stride of 4 and 1500 samples. Below 3000 vertices
    // the stride is 1, so there are never more than 2999 samples.
    const std::size_t stride = std::max<std::size_t>(1, V / 1500);
    for (std::size_t v = 0; v < V; v += stride) {
        const SurfacePoint sp = scalp.closestPoint(scalp.points[v]);
        if (sp.root.face < 0) continue;
        const Vec3f n = sp.normal.normalized();
        const Vec3f d = flow.directionAt(sp.position, n);
        const float len = d.length();
        // Written as a negation so that a NaN length is skipped too.
        if (!(len > 0.5f)) continue;
        // d as it comes: the shaft and the head's back scale with |d|.
        const Vec3f b = sp.position + n * lift;
        const Vec3f t = b + d * fieldLength;
        twoPoints(f, b, t);
        const Vec3f s = cross(n, d / len).normalized();
        const Vec3f head[3] = {t - d * (0.35f * fieldLength) + s * (0.3f * fieldLength), t,
                               t - d * (0.35f * fieldLength) - s * (0.3f * fieldLength)};
        appendPolyline(f, head, 3);
    }
}

void DisplayBuilder::buildPartsAndFlow(const DisplayInputs& inputs, const DisplaySettings& settings) {
    // Colours and widths are set on each call, outside the keys, so changing them needs no new
    // geometry.
    items[11].color = settings.theme.parts;
    items[11].line_width = 2.0f;
    uint64_t pk = keyStart(inputs.parts ? inputs.parts->contentHash : 0);
    pk = keyBool(pk, settings.guides);
    if (keyMoved(4, pk)) {
        DisplayGeometry g;
        g.overlay = true;
        if (inputs.parts && settings.guides) partLinesGeometry(*inputs.parts, g);
        publishItem(items[11], std::move(g));
    }
    items[12].color = settings.theme.flow;
    items[12].line_width = 2.5f;
    items[13].color = settings.theme.flow_field;
    // A missing input hashes as 0, so removing the flow or the scalp moves the key as well.
    uint64_t fk = keyStart(inputs.flow ? inputs.flow->contentHash() : 0);
    fk = hashCombine(fk, inputs.scalp ? inputs.scalp->contentHash : 0);
    fk = keyBool(fk, settings.flow);
    if (keyMoved(5, fk)) {
        DisplayGeometry arrows, field;
        arrows.overlay = field.overlay = true;
        // When something is missing or switched off, the empty geometries are still published,
        // which replaces the arrows drawn before.
        if (inputs.flow && inputs.scalp && !inputs.scalp->points.empty() && settings.flow)
            flowGeometry(*inputs.flow, *inputs.scalp, arrows, field);
        publishItem(items[12], std::move(arrows));
        publishItem(items[13], std::move(field));
    }
}

}  // namespace quorvane

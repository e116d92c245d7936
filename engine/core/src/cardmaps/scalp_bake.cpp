/*
 * Paints the parts of strands that lie close to the scalp into a colour and a coverage image laid
 * out by the scalp's UVs. Strands are first traced in parallel from their first point until they
 * leave the scalp's reach, giving records in texels. The traces are then drawn one strand after
 * another, because they share the accumulation, stamp and touched buffers. Last come averaging,
 * the optional colour fill, a blur of the coverage and the conversion to bytes.
 */
#include <quorvane/cards/card_colors.h>
#include <quorvane/cardmaps/card_maps.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/polyline.h>
#include <quorvane/cardmaps/scalp_bake.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include "foundation/float_range.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace quorvane {
namespace {

// A strand point projected onto the UV image, with position and half width in texels. e is its
// distance from the scalp as a fraction of the reach, 0 to 1.
struct TraceRecord {
    float x, y, halfWidth, e;
};

// No records means the strand is not drawn. footprint is the radius in texels of a disc drawn at
// the root.
struct Trace {
    std::vector<TraceRecord> records;
    float footprint = 0.0f;
};

uint8_t quantize(float x) { return detail::roundedInteger<uint8_t>(x * 255.0f, 0, 255); }

// Box blur of radius r along rows or columns, outside texels counting as 0.
void boxBlur(const std::vector<float>& in, std::vector<float>& out, std::size_t n, int r, bool rows) {
    // Each task writes only its own row or column of out, so lines can run in parallel. in and out
    // must be different buffers, since a line reads neighbours it would already have overwritten.
    parallelRange(
        0, n,
        [&](std::size_t line) {
            auto at = [&](long p) {
                return rows ? line * n + static_cast<std::size_t>(p) : static_cast<std::size_t>(p) * n + line;
            };
            const long size = static_cast<long>(n);
            for (long p = 0; p < size; ++p) {
                float sum = 0.0f;
                // The window is cut at the image's edge but the divisor stays 2r + 1, so values
                // fade there. With r = 4 and all texels 1, the first texel gets 5 / 9.
                for (long q = std::max(0L, p - r); q <= std::min(size - 1, p + r); ++q) sum += in[at(q)];
                out[at(p)] = sum / static_cast<float>(2 * r + 1);
            }
        },
        16);
}

}  // namespace

// Throws std::invalid_argument when the scalp has no UVs. The result's size can differ from the
// requested one, as sides below 8 are raised to 8.
ScalpTextures bakeScalpTextures(const StrandSet& strands, const ScalpMesh& scalp, const ScalpBakeSettings& settings) {
    if (!scalp.hasUvs()) throw std::invalid_argument("the scalp has no UVs to bake the groom into");
    const int side = std::max(settings.size, 8);
    const std::size_t N = static_cast<std::size_t>(side);
    const std::size_t n = N * N;
    Vec3f lo(0, 0, 0), hi(0, 0, 0);
    if (!scalp.points.empty()) {
        lo = hi = scalp.points[0];
        for (const Vec3f& p : scalp.points) {
            lo = Vec3f(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
            hi = Vec3f(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
        }
    }
    float diagonal = (hi - lo).length();
    // Keeps the default reach and width above zero for an empty or single-point scalp, as
    // distances are divided by the reach.
    if (diagonal < 1e-6f) diagonal = 1e-6f;
    // Without a setting, the reach is 3 percent of the bounding box diagonal: about 0.042 for a
    // unit square.
    const float reach = settings.reach > 0.0f ? settings.reach : 0.03f * diagonal;
    const float defaultWidth = settings.strand_width > 0.0f ? settings.strand_width : diagonal / 3000.0f;

    const std::size_t triangles = scalp.triangles.size();
    // Texels per unit of world length on each triangle, from the square root of the area ratio. UV
    // area 0.5 over world area 2 on a side of 64 gives 64 * 0.5 = 32. Triangles without world area
    // keep 0, which makes strand widths on them 0.
    std::vector<float> texelScale(triangles, 0.0f);
    double uvArea = 0.0;
    for (std::size_t t = 0; t < triangles; ++t) {
        const auto& tri = scalp.triangles[t];
        const auto& a = scalp.cornerUvs[3 * t];
        const auto& b = scalp.cornerUvs[3 * t + 1];
        const auto& c = scalp.cornerUvs[3 * t + 2];
        const float uv = 0.5f * std::fabs((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x));
        const Vec3f& p0 = scalp.points[static_cast<std::size_t>(tri[0])];
        const float world = 0.5f * cross(scalp.points[static_cast<std::size_t>(tri[1])] - p0,
                                         scalp.points[static_cast<std::size_t>(tri[2])] - p0)
                                       .lengthWithoutOverflow();
        // The total UV area later sets the blur radius.
        uvArea += uv;
        if (world > 0.0f) texelScale[t] = static_cast<float>(side) * std::sqrt(uv / world);
    }

    const std::vector<float>& widths = strands.widths();
    // A set whose widths are all exactly 1 counts as having none, and then the default width
    // applies.
    const bool authored = std::any_of(widths.begin(), widths.end(), [](float w) { return !(w == 1.0f); });
    const CardColorSource colors(strands, settings.color);
    const std::size_t count = strands.strandCount();
    const std::vector<uint64_t>& offsets = strands.offsets();

    // Sized before the parallel loop so that each task fills only its own entry and the result
    // doesn't depend on thread timing.
    std::vector<Trace> traces(count);
    parallelRange(
        0, count,
        [&](std::size_t s) {
            const std::size_t first = static_cast<std::size_t>(offsets[s]);
            const std::size_t points = static_cast<std::size_t>(offsets[s + 1] - offsets[s]);
            if (points < 2) return;
            const Vec3f* p = strands.positions().data() + first;
            const float length = polylineLength(p, points);
            if (!(length > 0.0f)) return;
            // An infinite reach over an infinite length is NaN: the fewest samples.
            const std::size_t samples =
                detail::clampedInteger<std::size_t>(std::trunc(length / (reach * 0.25f)) + 2.0f, 8, 400);
            // Samples are about a quarter of the reach apart, so a strand ten times as long as the
            // reach gets 42.
            const std::vector<Vec3f> resampled = resampleUniform(p, points, samples);
            Trace& trace = traces[s];
            float area = 0.0f;
            for (std::size_t i = 0; i < resampled.size(); ++i) {
                float distance = 0.0f;
                const SurfacePoint hit = scalp.closestPoint(resampled[i], 2.0f * reach, &distance);
                // Stops at the first sample beyond the reach, so a strand that later comes back to
                // the scalp is not recorded there. If the root itself is too far away, the trace
                // stays empty.
                if (hit.root.face < 0 || distance / reach > 1.0f) break;
                const auto uv = scalp.uvAt(hit.root);
                const float t = static_cast<float>(i) / static_cast<float>(resampled.size() - 1);
                float width = defaultWidth;
                if (authored) {
                    // Maps t onto the original points by index, as if they were evenly spaced; the
                    // limit of points - 2 keeps the next point valid at the tip.
                    const float at = t * static_cast<float>(points - 1);
                    const std::size_t k = std::min(static_cast<std::size_t>(at), points - 2);
                    const float f = at - static_cast<float>(k);
                    auto w = [&](std::size_t j) { return first + j < widths.size() ? widths[first + j] : 1.0f; };
                    // Equal ends are that width: an infinite one would interpolate to NaN.
                    width = w(k) == w(k + 1) ? w(k) : w(k) + (w(k + 1) - w(k)) * f;
                }
                const float scale = texelScale[static_cast<std::size_t>(hit.root.face)];
                // v is flipped because it grows upwards while rows count downwards.
                trace.records.push_back({static_cast<float>(side) * uv.x, (1.0f - uv.y) * static_cast<float>(side),
                                         width * 0.5f * scale, distance / reach});
                // The area of the traced part in square texels; scale enters twice, once for the
                // length and once for the width.
                if (i > 0) area += (resampled[i] - resampled[i - 1]).length() * width * scale * scale;
            }
            // The radius of a disc with half the traced area: an area of 100 gives the square root
            // of 50 / pi, about 4.
            trace.footprint = std::sqrt(area * 0.5f / 3.14159265358979f);
        },
        256);

    std::vector<float> transmittance(n, 1.0f), weight(n, 0.0f), color(3 * n, 0.0f);
    std::vector<float> coverage(n, 0.0f), distance(n, 0.0f);
    std::vector<int32_t> stamp(n, -1);
    std::vector<std::size_t> touched;
    // Point colours are used only when there is exactly one per point, as they are indexed by the
    // strand's first point offset.
    const bool perPoint = !colors.pointColors.empty() && colors.pointColors.size() == strands.pointCount();
    for (std::size_t s = 0; s < count; ++s) {
        const Trace& trace = traces[s];
        if (trace.records.empty()) continue;
        Vec3f strandColor = colors.fallback;
        // One colour serves the whole strand: that of its first point, else the strand's own, else
        // the fallback.
        if (perPoint && offsets[s + 1] > offsets[s])
            strandColor = colors.pointColors[static_cast<std::size_t>(offsets[s])];
        else if (s < colors.strandColors.size())
            strandColor = colors.strandColors[s];
        // Draws one segment as a capsule into the strand's coverage, without touching the
        // accumulated images yet. Passing the same record twice draws a disc.
        auto draw = [&](const TraceRecord& A, const TraceRecord& B, float radius) {
            // Two neighbouring samples can land on distant UV islands. Joining them would draw a
            // streak across the image, so steps over a twentieth of the side are skipped: 3.2
            // texels on a side of 64.
            if (std::fabs(B.x - A.x) + std::fabs(B.y - A.y) > 0.05f * static_cast<float>(side)) return;
            const float r = std::max(radius, 0.5f);
            // A radius below half a texel is drawn at 0.5 and faded instead: 0.1 gives a scale of
            // 0.2.
            const float scale = std::min(2.0f * radius, 1.0f);
            // Clamped to the image as floats: a half width past what a long
            // holds still covers every texel it spans. A NaN end visits none.
            const long last = static_cast<long>(side) - 1;
            // The limits of last + 1 here and -1 below leave the loop empty when the segment lies
            // wholly off the image, instead of pulling it onto the border.
            const long x0 = detail::clampedInteger<long>(std::floor(std::min(A.x, B.x) - r - 1.0f), 0L, last + 1);
            const long x1 = detail::clampedInteger<long>(std::ceil(std::max(A.x, B.x) + r + 1.0f), -1L, last);
            const long y0 = detail::clampedInteger<long>(std::floor(std::min(A.y, B.y) - r - 1.0f), 0L, last + 1);
            const long y1 = detail::clampedInteger<long>(std::ceil(std::max(A.y, B.y) + r + 1.0f), -1L, last);
            const float dx = B.x - A.x, dy = B.y - A.y;
            const float dd = std::max(dx * dx + dy * dy, 1e-12f);
            for (long y = y0; y <= y1; ++y)
                for (long x = x0; x <= x1; ++x) {
                    const float cx = static_cast<float>(x) + 0.5f, cy = static_cast<float>(y) + 0.5f;
                    const float t = std::min(std::max(((cx - A.x) * dx + (cy - A.y) * dy) / dd, 0.0f), 1.0f);
                    const float ex = cx - (A.x + t * dx), ey = cy - (A.y + t * dy);
                    const float c = scale * std::min(std::max(r + 0.5f - std::sqrt(ex * ex + ey * ey), 0.0f), 1.0f);
                    if (!(c > 0.0f)) continue;
                    const std::size_t i = static_cast<std::size_t>(y) * N + static_cast<std::size_t>(x);
                    // The first touch by this strand clears what the previous one left, so
                    // coverage and distance need no reset between strands.
                    if (stamp[i] != static_cast<int32_t>(s)) {
                        stamp[i] = static_cast<int32_t>(s);
                        coverage[i] = 0.0f;
                        touched.push_back(i);
                    }
                    // Keeps the strongest segment, so a strand doesn't darken itself where its
                    // segments overlap.
                    if (c > coverage[i]) {
                        coverage[i] = c;
                        distance[i] = A.e + (B.e - A.e) * t;
                    }
                }
        };
        const std::vector<TraceRecord>& R = trace.records;
        for (std::size_t k = 1; k < R.size(); ++k) draw(R[k - 1], R[k], 0.5f * (R[k - 1].halfWidth + R[k].halfWidth));
        // Marks the root with a wider spot, unless the strand is already at least that wide there.
        if (trace.footprint > R[0].halfWidth) draw(R[0], R[0], trace.footprint);
        for (std::size_t i : touched) {
            transmittance[i] *= 1.0f - coverage[i];
            // Parts farther from the scalp outweigh those on it, by up to exp(3), about 20 times.
            const float w = std::exp(3.0f * distance[i]) * coverage[i];
            weight[i] += w;
            color[3 * i] += w * strandColor.x;
            color[3 * i + 1] += w * strandColor.y;
            color[3 * i + 2] += w * strandColor.z;
        }
        touched.clear();
    }
    // Turns the weighted sums into average colours, which the fill below must receive.
    for (std::size_t i = 0; i < n; ++i)
        if (weight[i] > 0.0f)
            for (int c = 0; c < 3; ++c) color[3 * i + c] /= weight[i];
    if (settings.fill) pullPushFill(color, weight, side);

    // The blur radius is half the mean strand spacing in texels. A side of 64, UV area 1 and 256
    // strands give 64 * 0.5 / 16 = 2. Counting at least one strand avoids dividing by zero.
    const std::size_t strandsCounted = std::max<std::size_t>(count, 1);
    // UVs far outside the unit square give a huge or NaN area: at most a sixteenth.
    const long blur = detail::clampedInteger<long>(
        static_cast<double>(side) * 0.5 * std::sqrt(uvArea / static_cast<double>(strandsCounted)), 0L,
        static_cast<long>(N / 16));
    // Sides below 16 are not blurred, because N / 16 is then 0.
    if (blur > 0) {
        std::vector<float> cover(n), scratch(n);
        // Coverage is blurred and not transmittance, because boxBlur counts texels outside the
        // image as 0. For coverage that means bare, for transmittance it would mean fully covered.
        for (std::size_t i = 0; i < n; ++i) cover[i] = 1.0f - transmittance[i];
        // Two rounds turn the box into a tent that reaches twice the radius. Each round ends with
        // its result back in cover.
        for (int round = 0; round < 2; ++round) {
            boxBlur(cover, scratch, N, static_cast<int>(blur), true);
            boxBlur(scratch, cover, N, static_cast<int>(blur), false);
        }
        for (std::size_t i = 0; i < n; ++i) transmittance[i] = 1.0f - cover[i];
    }

    ScalpTextures out;
    out.size = side;
    out.color.resize(3 * n);
    out.coverage.resize(n);
    parallelRange(
        0, N,
        [&](std::size_t row) {
            for (std::size_t i = row * N; i < (row + 1) * N; ++i) {
                // Coverage is stored linearly, while colour is sRGB encoded.
                out.coverage[i] = quantize(1.0f - transmittance[i]);
                // The settings' colour goes to texels whose weight is still not positive.
                const float c[3] = {settings.color.x, settings.color.y, settings.color.z};
                for (int k = 0; k < 3; ++k)
                    out.color[3 * i + k] = quantize(srgbEncode(weight[i] > 0.0f ? color[3 * i + k] : c[k]));
            }
        },
        16);
    return out;
}

}  // namespace quorvane

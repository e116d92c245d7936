/*
 * Places new points or values along a polyline by arc length. The uniform path measures the
 * polyline, then walks it once while writing evenly spaced outputs. The smooth path first refines
 * the points with a centripetal Catmull-Rom spline and passes the dense result to the uniform
 * path. Point values are interpolated between the arc shares of their points instead.
 */
#include <quorvane/foundation/polyline.h>

#include <algorithm>
#include <climits>
#include <cmath>

namespace quorvane {

void resampleInto(const Vec3f* points, std::size_t n, Vec3f* out, std::size_t count, float share) {
    if (count == 0) return;
    if (n == 0) {
        std::fill(out, out + count, Vec3f());
        return;
    }
    if (n == 1 || count == 1) {
        std::fill(out, out + count, points[0]);
        return;
    }

    const float length = polylineLength(points, n);
    // Written so that a NaN share counts as 0, like a negative one.
    const float s = share >= 1.0f ? 1.0f : (share > 0.0f ? share : 0.0f);
    // Both ends are outputs, so count points leave count - 1 gaps: length 2, share 0.5 and count 3
    // give a step of 0.5.
    const float step = (length * s) / static_cast<float>(count - 1);

    // One forward walk serves every output; the last segment is never left,
    // so targets past the end stay on it.
    std::size_t j = 0;
    float g = 0.0f;
    float f = (points[1] - points[0]).length();
    for (std::size_t i = 0; i < count; ++i) {
        const float h = static_cast<float>(i) * step;
        // g is the distance at points[j] and f the length of the segment that follows. With
        // segments 1, 0 and 3 and h = 2, the walk passes the first two and stops at g = 1, f = 3,
        // so u is 1/3.
        while (j + 2 < n && g + f < h) {
            g += f;
            ++j;
            f = (points[j + 1] - points[j]).length();
        }
        float u = 0.0f;
        // A segment of no length keeps u at 0, and the clamp absorbs rounding that puts h just
        // past the end.
        if (f > 0.0f) u = std::clamp((h - g) / f, 0.0f, 1.0f);
        out[i] = points[j] + (points[j + 1] - points[j]) * u;
    }
}

std::vector<Vec3f> resampleUniform(const Vec3f* points, std::size_t n, std::size_t count, float share) {
    std::vector<Vec3f> out(count, Vec3f());
    resampleInto(points, n, out.data(), count, share);
    return out;
}

namespace {

// Centripetal knot spacing; kept off zero so coincident points don't divide by it.
float knotStep(const Vec3f& a, const Vec3f& b) {
    const float k = std::sqrt((b - a).length());
    return k < 0.0001f ? 0.0001f : k;
}

}  // namespace

std::vector<Vec3f> refinePolyline(const Vec3f* points, std::size_t n, int32_t samplesPerSpan) {
    if (n < 3 || samplesPerSpan < 2) return std::vector<Vec3f>(points, points + n);

    const std::size_t s = static_cast<std::size_t>(samplesPerSpan);
    std::vector<Vec3f> out;
    out.reserve((n - 1) * s + 1);
    for (std::size_t e = 1; e < n; ++e) {
        // Phantom end points continue the curve's ends by a quadratic extrapolation.
        const Vec3f P0 = e == 1 ? (points[0] * 3.0f - points[1] * 3.0f) + points[2] : points[e - 2];
        const Vec3f P1 = points[e - 1];
        const Vec3f P2 = points[e];
        const Vec3f P3 = e == n - 1 ? (points[n - 1] * 3.0f - points[n - 2] * 3.0f) + points[n - 3] : points[e + 1];
        const float t0 = 0.0f;
        // Each knot gap is the square root of the distance, so points 4 apart are 2 apart in t.
        const float t1 = t0 + knotStep(P0, P1);
        const float t2 = t1 + knotStep(P1, P2);
        const float t3 = t2 + knotStep(P2, P3);

        // A span writes its start and s - 1 inner samples but not its end, which the next span or
        // the final push adds. Three points with s = 2 give 5 points.
        out.push_back(P1);
        for (std::size_t i = 1; i < s; ++i) {
            const float t = t1 + static_cast<float>(i) * (t2 - t1) / static_cast<float>(s);
            // Three linear blends are narrowed to two and then to one, the curve point at t
            // between P1 and P2.
            const Vec3f A1 = (P0 * (t1 - t) + P1 * (t - t0)) / (t1 - t0);
            const Vec3f A2 = (P1 * (t2 - t) + P2 * (t - t1)) / (t2 - t1);
            const Vec3f A3 = (P2 * (t3 - t) + P3 * (t - t2)) / (t3 - t2);
            const Vec3f B1 = (A1 * (t2 - t) + A2 * (t - t0)) / (t2 - t0);
            const Vec3f B2 = (A2 * (t3 - t) + A3 * (t - t1)) / (t3 - t1);
            out.push_back((B1 * (t2 - t) + B2 * (t - t1)) / (t2 - t1));
        }
    }
    out.push_back(points[n - 1]);
    return out;
}

std::vector<Vec3f> resampleSmooth(const Vec3f* points, std::size_t n, std::size_t count) {
    if (n < 3 || count < 2) return resampleUniform(points, n, count, 1.0f);
    // At least four refined samples per output point and at least 8 per span.
    std::size_t s = (4 * count + n - 2) / (n - 1);
    // The division above rounds up: 2 outputs over 2 spans give (8 + 1) / 2 = 4, which is raised
    // to 8 here.
    if (s < 8) s = 8;
    // Keeps the cast to int32_t below in range.
    if (s > static_cast<std::size_t>(INT32_MAX)) s = static_cast<std::size_t>(INT32_MAX);
    const std::vector<Vec3f> refined = refinePolyline(points, n, static_cast<int32_t>(s));
    return resampleUniform(refined.data(), refined.size(), count, 1.0f);
}

void resamplePointValues(const Vec3f* points, std::size_t n, const float* values, std::size_t valueCount, float* out,
                         std::size_t count) {
    // Kept per thread for its lifetime, so steady callers stop allocating.
    thread_local std::vector<float> shares;
    shares.resize(n);
    arcShares(points, n, shares.data());

    // Points without a value are left out, so t beyond shares[d - 1] holds the last value used.
    const std::size_t d = std::min(valueCount, n);
    for (std::size_t i = 0; i < count; ++i) {
        const float t = count < 2 ? 0.0f : static_cast<float>(i) / static_cast<float>(count - 1);
        if (d == 0) {
            out[i] = 0.0f;
        } else if (d == 1 || t <= shares[0]) {
            out[i] = values[0];
        } else if (t >= shares[d - 1]) {
            out[i] = values[d - 1];
        } else {
            const auto first = shares.begin();
            // The branches above leave t strictly between shares[0] and shares[d - 1], so k is
            // from 1 to d - 1 and both neighbours exist.
            const std::size_t k = static_cast<std::size_t>(std::upper_bound(first, first + d, t) - first);
            const float a = shares[k - 1];
            const float b = shares[k];
            const float w = b - a > 0.0f ? (t - a) / (b - a) : 0.0f;
            out[i] = (1.0f - w) * values[k - 1] + w * values[k];
        }
    }
}

}  // namespace quorvane

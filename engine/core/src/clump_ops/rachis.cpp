#include <quorvane/ops/rachis.h>

#include <algorithm>
#include <cmath>

namespace quorvane {

namespace {
constexpr float kTwoPi = 6.2831855f;
}

Vec3f rachisCorner(const RachisRing& ring, int32_t k, int32_t n) {
    if (n == 2) return ring.position + ring.binormal * (k % 2 == 0 ? ring.radius : -ring.radius);
    const float angle = kTwoPi * static_cast<float>(k) / static_cast<float>(n);
    return ring.position + ring.radius * (std::cos(angle) * ring.binormal + std::sin(angle) * ring.normal);
}

Vec3f rachisSurfacePoint(const RachisRing& a, const RachisRing& b, float t, float theta, int32_t sides) {
    const int32_t c = std::max(sides, int32_t(2));
    int32_t k = 0;
    float f = 0.0f;
    if (sides > 2) {
        float angle = std::fmod(theta, kTwoPi);
        if (angle < 0.0f) angle += kTwoPi;
        if (!(angle < kTwoPi)) angle = 0.0f;
        const float m = kTwoPi / static_cast<float>(c);
        k = std::min(static_cast<int32_t>(std::floor(angle / m)), c - 1);
        const float within = angle - static_cast<float>(k) * m;
        const float sum = std::sin(within) + std::sin(m - within);
        f = sum > 0.0f ? std::sin(within) / sum : 0.0f;
    } else {
        f = (1.0f - std::cos(theta)) / 2.0f;
    }
    const auto edge = [&](const RachisRing& ring) {
        return (1.0f - f) * rachisCorner(ring, k, c) + f * rachisCorner(ring, k + 1, c);
    };
    return (1.0f - t) * edge(a) + t * edge(b);
}

}  // namespace quorvane

#include <quorvane/foundation/ramp.h>

#include <algorithm>

namespace quorvane {

namespace {

// Secant of a span; flat for a span of no width, which only repeated or
// unsorted keys produce.
float secant(const std::pair<float, float>& a, const std::pair<float, float>& b) {
    const float h = b.first - a.first;
    return h > 0.0f ? (b.second - a.second) / h : 0.0f;
}

bool positionLess(const std::pair<float, float>& a, const std::pair<float, float>& b) { return a.first < b.first; }

}  // namespace

float Ramp::evaluate(float x) const {
    const std::size_t n = keys.size();
    if (n == 0) return 1.0f;
    // Written as a negated test so that a NaN x lands on the first key.
    if (!(x > keys[0].first)) return keys[0].second;
    if (x >= keys[n - 1].first) return keys[n - 1].second;

    const auto it = std::upper_bound(keys.begin(), keys.end(), x,
                                     [](float value, const std::pair<float, float>& key) { return value < key.first; });
    const std::size_t i = static_cast<std::size_t>(it - keys.begin());
    const float x0 = keys[i - 1].first;
    const float v0 = keys[i - 1].second;
    const float x1 = keys[i].first;
    const float v1 = keys[i].second;
    const float span = x1 - x0;
    if (!(span > 0.0f)) return v1;

    const float t = (x - x0) / span;
    if (straight) return v0 + (v1 - v0) * t;

    const float m0 = slopeAt(i - 1) * span;
    const float m1 = slopeAt(i) * span;
    const float t2 = t * t;
    const float t3 = t2 * t;
    return (2.0f * t3 - 3.0f * t2 + 1.0f) * v0 + (t3 - 2.0f * t2 + t) * m0 + (3.0f * t2 - 2.0f * t3) * v1 +
           (t3 - t2) * m1;
}

float Ramp::slopeAt(std::size_t i) const {
    const std::size_t n = keys.size();
    if (n < 2) return 0.0f;
    if (i == 0) return secant(keys[0], keys[1]);
    if (i == n - 1) return secant(keys[n - 2], keys[n - 1]);

    const float hl = keys[i].first - keys[i - 1].first;
    const float hr = keys[i + 1].first - keys[i].first;
    const float dl = secant(keys[i - 1], keys[i]);
    const float dr = secant(keys[i], keys[i + 1]);
    // A local extreme or a flat side: a level tangent keeps the curve within its keys.
    if (!(dl * dr > 0.0f)) return 0.0f;
    return 3.0f * (hl + hr) / ((2.0f * hr + hl) / dl + (hr + 2.0f * hl) / dr);
}

void Ramp::sort() {
    if (keys.size() <= 32) {
        // Insertion sort: stable, and the common short ramps need no buffer.
        for (std::size_t i = 1; i < keys.size(); ++i) {
            const std::pair<float, float> key = keys[i];
            std::size_t j = i;
            while (j > 0 && positionLess(key, keys[j - 1])) {
                keys[j] = keys[j - 1];
                --j;
            }
            keys[j] = key;
        }
        return;
    }
    std::stable_sort(keys.begin(), keys.end(), positionLess);
}

Ramp Ramp::constant(float value) {
    Ramp r;
    r.keys.emplace_back(0.0f, value);
    return r;
}

Ramp Ramp::linear(float root, float tip) {
    Ramp r;
    r.keys.emplace_back(0.0f, root);
    r.keys.emplace_back(1.0f, tip);
    return r;
}

}  // namespace quorvane

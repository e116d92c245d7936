/*
 * Pushes neighbouring cards apart along their normals until they keep a gap proportional to their
 * width, holding the roots in place. Each pass snapshots the cards as proxies, finds pairs whose
 * boxes overlap, picks one side per pair, and turns the missing clearance into a smooth push
 * profile for each card. The parallel stages read the results of earlier stages and write only to
 * their own index; the offsets are changed serially afterwards, so all cards react to the same
 * snapshot. The result accumulates in pathOffset while the path itself stays as it was, and the
 * stations are resampled once at the end.
 */
#include <quorvane/cards/card_separation.h>

#include <quorvane/foundation/parallel.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace quorvane {
namespace {

Vec3f unitOrZero(const Vec3f& v) {
    const float len = v.length();
    // A zero vector stays zero instead of becoming NaN through the division.
    return len > 0.0f ? v / len : Vec3f(0.0f, 0.0f, 0.0f);
}

float clampTo(float x, float lo, float hi) { return std::min(std::max(x, lo), hi); }

// A card as the separation sees it in one pass.
struct Proxy {
    std::vector<Vec3f> points;
    std::vector<Vec3f> sides;
    std::vector<Vec3f> normals;
    std::vector<float> radius;
    bool spine = false;
    float spineOffset = 0.0f;
    std::vector<float> rightSlope;
    std::vector<float> leftSlope;
    // The box starts inverted, so the first point sets both its lower and its upper corner.
    std::array<float, 6> bounds{1e30f, 1e30f, 1e30f, -1e30f, -1e30f, -1e30f};

    bool empty() const { return points.empty(); }
    bool inside(const Vec3f& p) const {
        return p.x >= bounds[0] && p.y >= bounds[1] && p.z >= bounds[2] && p.x <= bounds[3] && p.y <= bounds[4] &&
               p.z <= bounds[5];
    }
};

struct Hit {
    // Signed distance along normal, which on a folded card is the tilted normal of the wing that
    // was hit. The hit lies between path points segment and segment + 1, at fraction v from the
    // first.
    float distance = 0.0f;
    Vec3f normal;
    std::size_t segment = 0;
    float v = 0.0f;
};

struct Pair {
    std::size_t a;
    std::size_t b;
    // Always a < b. A sign of +1 means b belongs on the side a's normal points to, -1 the opposite
    // side.
    float sign;
};

// The path arrays a proxy reads, all as long as the path.
bool usablePath(const CardMesh::Card& card) {
    const std::size_t k = card.path.size();
    return k > 1 && card.pathSide.size() >= k && card.pathNormal.size() >= k && card.pathWidth.size() >= k;
}

Proxy makeProxy(const CardMesh::Card& card, float margin) {
    Proxy p;
    // An empty proxy keeps the card out of the sweep, so it neither moves nor pushes others.
    if (!usablePath(card)) return p;
    const std::size_t k = card.path.size();
    const bool offsets = card.pathOffset.size() == k;
    p.points.resize(k);
    for (std::size_t i = 0; i < k; ++i) p.points[i] = offsets ? card.path[i] + card.pathOffset[i] : card.path[i];
    p.sides.assign(card.pathSide.begin(), card.pathSide.begin() + static_cast<std::ptrdiff_t>(k));
    p.normals.assign(card.pathNormal.begin(), card.pathNormal.begin() + static_cast<std::ptrdiff_t>(k));
    p.radius.resize(k);
    for (std::size_t i = 0; i < k; ++i) p.radius[i] = 0.5f * card.pathWidth[i];
    // Folds count only for the three-point spine section with both slope arrays as long as the
    // path; otherwise the card is treated as flat.
    if (card.spine && card.across == 2 && card.pathFoldRight.size() == k && card.pathFoldLeft.size() == k) {
        p.spine = true;
        p.spineOffset = card.spineOffset;
        p.rightSlope = card.pathFoldRight;
        p.leftSlope = card.pathFoldLeft;
    }
    for (std::size_t i = 0; i < k; ++i) {
        float pad = p.radius[i] + margin;
        // A wing edge is at most 2 x radius from the clamped spine, so this is the greatest height
        // a fold can reach and the box still covers it.
        if (p.spine) pad += 2.0f * p.radius[i] * std::max(std::fabs(p.rightSlope[i]), std::fabs(p.leftSlope[i]));
        const Vec3f& c = p.points[i];
        p.bounds[0] = std::min(p.bounds[0], c.x - pad);
        p.bounds[1] = std::min(p.bounds[1], c.y - pad);
        p.bounds[2] = std::min(p.bounds[2], c.z - pad);
        p.bounds[3] = std::max(p.bounds[3], c.x + pad);
        p.bounds[4] = std::max(p.bounds[4], c.y + pad);
        p.bounds[5] = std::max(p.bounds[5], c.z + pad);
    }
    return p;
}

// Takes left, middle and right points of the section at path point i, with the outer two at 0.9 of
// the half-width. On a spine card the wings rise with their distance from the spine: radius 0.1,
// offset 0.02 and left slope 0.5 lift the left point by (0.02 + 0.09) x 0.5 = 0.055.
std::array<Vec3f, 3> samplePoints(const Proxy& p, std::size_t i) {
    const float r = p.radius[i];
    const float b = 0.9f * r;
    const Vec3f& c = p.points[i];
    const Vec3f& s = p.sides[i];
    const Vec3f& n = p.normals[i];
    if (!p.spine) return {c - s * b, c, c + s * b};
    const float o = clampTo(p.spineOffset, -r, r);
    return {c - s * b + n * ((o + b) * p.leftSlope[i]), c + s * o, c + s * b + n * ((b - o) * p.rightSlope[i])};
}

// Projects a point onto the card's surface. It finds the nearest path point, then tries the two
// segments that meet there and keeps the one with the smaller residual. It returns false and
// leaves out untouched if the point lies beyond both segments' ends or outside the card's width.
bool query(const Proxy& p, const Vec3f& point, Hit& out) {
    const std::size_t k = p.points.size();
    if (k < 2) return false;
    std::size_t nearest = 0;
    float best = 0.0f;
    for (std::size_t i = 0; i < k; ++i) {
        const Vec3f d = point - p.points[i];
        const float d2 = dot(d, d);
        if (i == 0 || d2 < best) {
            best = d2;
            nearest = i;
        }
    }
    bool found = false;
    float bestResidual = 0.0f;
    for (std::size_t j : {nearest - 1, nearest}) {
        // For nearest = 0 the unsigned nearest - 1 wraps round and j + 1 becomes 0, which passes
        // the first test; the second condition is what skips it. The first test skips the segment
        // after the last point.
        if (j + 1 >= k || (j == nearest - 1 && nearest == 0)) continue;
        const Vec3f seg = p.points[j + 1] - p.points[j];
        const float len2 = dot(seg, seg);
        // Repeated path points give a segment without direction, and dividing by its length would
        // blow up v.
        if (len2 <= 1e-20f) continue;
        const float v = dot(point - p.points[j], seg) / len2;
        if (v < 0.0f || v > 1.0f) continue;
        const Vec3f side = unitOrZero(p.sides[j] + (p.sides[j + 1] - p.sides[j]) * v);
        const Vec3f normal = unitOrZero(p.normals[j] + (p.normals[j + 1] - p.normals[j]) * v);
        const float r = p.radius[j] + (p.radius[j + 1] - p.radius[j]) * v;
        const Vec3f s = p.points[j] + seg * v;
        Vec3f m = s;
        Vec3f n = normal;
        float u = 0.0f;
        if (!p.spine) {
            u = dot(point - m, side);
            if (std::fabs(u) > r) continue;
        } else {
            const float off = clampTo(p.spineOffset, -r, r);
            m = s + side * off;
            u = dot(point - m, side);
            // Slope of the wing along +side. The left wing rises towards -side, hence the minus: a
            // left slope of 0.5 gives w = -0.5, and the normal leans towards +side.
            const float w = u >= 0.0f ? p.rightSlope[j] + (p.rightSlope[j + 1] - p.rightSlope[j]) * v
                                      : -(p.leftSlope[j] + (p.leftSlope[j + 1] - p.leftSlope[j]) * v);
            n = unitOrZero(normal - side * w);
            // The limits are measured from the spine, not the centre: with r = 1 and off = 0.5 the
            // right wing is 0.5 wide and the left 1.5.
            if (u > r - off || -u > off + r) continue;
        }
        const float residual = (point - (m + side * u)).length();
        if (!found || residual < bestResidual) {
            found = true;
            bestResidual = residual;
            out = Hit{dot(point - m, n), n, j, v};
        }
    }
    return found;
}

// Weighted least squares of (h, h t, h t^2) with h a smooth ramp that holds
// the root still and frees the profile after the first third.
std::vector<float> fitProfile(const std::vector<float>& values, const std::vector<float>& weights) {
    const std::size_t k = values.size();
    std::vector<float> out(k, 0.0f);
    if (k < 2) return out;
    const auto basis = [k](std::size_t i) {
        const float t = static_cast<float>(i) / static_cast<float>(k - 1);
        const float e = std::min(std::max(t / 0.33f, 0.0f), 1.0f);
        // Smoothstep: 0 at the root, 0.5 at t = 0.165, and 1 from t = 0.33 on. Every basis
        // function carries the factor h, so the fitted value at the first point is exactly 0.
        const double h = (3.0 - 2.0 * e) * e * e;
        const double td = t;
        return std::array<double, 3>{h, h * td, h * td * td};
    };
    double a[3][4] = {};
    double sum = 0.0;
    for (std::size_t i = 0; i < k; ++i) {
        if (!(weights[i] > 0.0f)) continue;
        const std::array<double, 3> b = basis(i);
        const double w = weights[i];
        sum += w;
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) a[r][c] += w * b[r] * b[c];
            a[r][3] += w * b[r] * values[i];
        }
    }
    if (sum <= 0.0) return out;
    // A small ridge keeps the system solvable when only one or two points carry weight. Scaling it
    // by the weight sum keeps its relative strength the same for few or many hits.
    for (int r = 0; r < 3; ++r) a[r][r] += 1e-4 * sum;
    for (int col = 0; col < 3; ++col) {
        int pivot = col;
        for (int r = col + 1; r < 3; ++r) {
            if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
        }
        // Written as a negation so that a NaN pivot also ends in the all-zero profile.
        if (!(std::fabs(a[pivot][col]) >= 1e-30)) return out;
        if (pivot != col) std::swap(a[pivot], a[col]);
        for (int r = col + 1; r < 3; ++r) {
            const double f = a[r][col] / a[col][col];
            for (int c = col; c < 4; ++c) a[r][c] -= f * a[col][c];
        }
    }
    double x[3];
    for (int r = 2; r >= 0; --r) {
        double s = a[r][3];
        for (int c = r + 1; c < 3; ++c) s -= a[r][c] * x[c];
        x[r] = s / a[r][r];
    }
    for (std::size_t i = 0; i < k; ++i) {
        const std::array<double, 3> b = basis(i);
        out[i] = static_cast<float>(x[0] * b[0] + x[1] * b[1] + x[2] * b[2]);
    }
    return out;
}

}  // namespace

// Both separations are fractions of a card's greatest width, the second for cards that belong to a
// feather. iterations is the upper limit on passes; with none, or with fewer than two cards, the
// cards are left untouched.
void separateCards(std::vector<CardMesh::Card>& cards, float separation, float featherSeparation, int32_t iterations) {
    const std::size_t n = cards.size();
    if (n < 2 || iterations <= 0) return;
    std::vector<float> share(n), maxWidth(n), margin(n);
    for (std::size_t c = 0; c < n; ++c) {
        CardMesh::Card& card = cards[c];
        share[c] = card.feather >= 0 ? featherSeparation : separation;
        float widest = 0.0f;
        for (float w : card.pathWidth) widest = std::max(widest, w);
        maxWidth[c] = widest;
        margin[c] = share[c] * widest;
        const std::size_t k = card.path.size();
        // Offsets that already match the path are kept as the starting point; others restart from
        // zero.
        if (k > 1 && card.pathOffset.size() != k) card.pathOffset.assign(k, Vec3f(0.0f, 0.0f, 0.0f));
    }
    const auto gapOf = [&](std::size_t a, std::size_t b) {
        // The larger share applies to the narrower card: shares 0.5 and 0.2 with widths 0.2 and
        // 0.1 ask for a gap of 0.5 x 0.1 = 0.05.
        return std::max(share[a], share[b]) * std::min(maxWidth[a], maxWidth[b]);
    };

    std::vector<Proxy> proxies(n);
    std::vector<std::vector<float>> pushes(n);
    std::vector<float> movement(n, 0.0f);
    for (int32_t pass = 0;; ++pass) {
        // Rebuilt in every pass because the offsets have moved the points since the last one.
        parallelRange(
            0, n, [&](std::size_t c) { proxies[c] = makeProxy(cards[c], margin[c]); }, 16);

        std::vector<std::size_t> sweep;
        for (std::size_t c = 0; c < n; ++c) {
            if (!proxies[c].empty()) sweep.push_back(c);
        }
        std::sort(sweep.begin(), sweep.end(), [&](std::size_t a, std::size_t b) {
            const float xa = proxies[a].bounds[0], xb = proxies[b].bounds[0];
            // The index breaks ties, which makes the order, and with it the pair list, repeatable.
            return xa != xb ? xa < xb : a < b;
        });
        std::vector<Pair> pairs;
        std::vector<std::vector<std::pair<std::size_t, std::size_t>>> neighbours(n);
        for (std::size_t ia = 0; ia < sweep.size(); ++ia) {
            const std::size_t a = sweep[ia];
            const Proxy& pa = proxies[a];
            // The list is sorted by lower x, so the first box that starts beyond pa's upper x ends
            // the search for a.
            for (std::size_t ib = ia + 1; ib < sweep.size() && !(proxies[sweep[ib]].bounds[0] > pa.bounds[3]); ++ib) {
                const std::size_t b = sweep[ib];
                // Cards of one feather may overlap each other. The test for >= 0 keeps cards
                // without a feather, all marked -1, from counting as one group.
                if (cards[a].feather >= 0 && cards[a].feather == cards[b].feather) continue;
                if (!(gapOf(a, b) > 0.0f)) continue;
                const Proxy& pb = proxies[b];
                bool overlap = true;
                for (int axis = 0; axis < 3; ++axis) {
                    if (pa.bounds[axis] > pb.bounds[axis + 3] || pb.bounds[axis] > pa.bounds[axis + 3]) overlap = false;
                }
                if (!overlap) continue;
                const std::size_t index = pairs.size();
                pairs.push_back({std::min(a, b), std::max(a, b), 1.0f});
                neighbours[a].emplace_back(b, index);
                neighbours[b].emplace_back(a, index);
            }
        }
        // Pushes are later summed in this order, so rounding does not depend on how the sweep
        // happened to meet the pairs.
        for (auto& list : neighbours) std::sort(list.begin(), list.end());

        parallelRange(
            0, pairs.size(),
            [&](std::size_t i) {
                Pair& pair = pairs[i];
                const Proxy& pa = proxies[pair.a];
                const Proxy& pb = proxies[pair.b];
                const float u = std::min(maxWidth[pair.a], maxWidth[pair.b]);
                float sum = 0.0f;
                for (std::size_t s = 0; s < pb.points.size(); ++s) {
                    for (const Vec3f& p : samplePoints(pb, s)) {
                        Hit hit;
                        if (pa.inside(p) && query(pa, p, hit) && std::fabs(hit.distance) < 0.5f * u) {
                            sum += hit.distance;
                        }
                    }
                }
                // One sign holds for the whole pair, so crossing cards are moved fully to one side
                // of each other instead of being pushed both ways around the crossing. No hits, or
                // a sum of 0, gives +1.
                pair.sign = sum >= 0.0f ? 1.0f : -1.0f;
            },
            16);

        parallelRange(
            0, n,
            [&](std::size_t c) {
                pushes[c].clear();
                movement[c] = 0.0f;
                if (neighbours[c].empty()) return;
                const Proxy& self = proxies[c];
                const std::size_t k = self.points.size();
                std::vector<float> push(k, 0.0f), weight(k, 0.0f);
                for (const auto& [b, index] : neighbours[c]) {
                    const Pair& pair = pairs[index];
                    const Proxy& other = proxies[b];
                    const float g = gapOf(c, b);
                    const float u = std::min(maxWidth[c], maxWidth[b]);
                    // The side of the neighbour on which c belongs. The two cards of a pair get
                    // opposite values, so they move apart.
                    const float w = pair.b == c ? pair.sign : -pair.sign;
                    for (std::size_t j = 0; j < k; ++j) {
                        for (const Vec3f& p : samplePoints(self, j)) {
                            Hit hit;
                            if (!other.inside(p) || !query(other, p, hit)) continue;
                            if (!(std::fabs(hit.distance) < 0.5f * u) || !(g - hit.distance * w > 0.0f)) continue;
                            // hit.distance * w is the clearance on the wanted side, negative once
                            // c has passed through. With g = 0.1, w = 1 and a distance of -0.02
                            // the shortfall is 0.12, and c takes half of it, 0.06; the other half
                            // is left to the neighbour. The dot product converts it to a move
                            // along c's own normal.
                            push[j] += dot(hit.normal, self.normals[j]) * w * 0.5f * (g - hit.distance * w);
                            weight[j] += 1.0f;
                        }
                    }
                    // The same measurement from the other side: the neighbour's samples against c.
                    // The distance now runs from c to the neighbour, so its sign in the shortfall
                    // flips.
                    for (std::size_t s = 0; s < other.points.size(); ++s) {
                        for (const Vec3f& p : samplePoints(other, s)) {
                            Hit hit;
                            if (!self.inside(p) || !query(self, p, hit)) continue;
                            if (!(std::fabs(hit.distance) < 0.5f * u) || !(hit.distance * w + g > 0.0f)) continue;
                            const float amount = w * 0.5f * (hit.distance * w + g);
                            // The hit lies between two path points, so push and weight are shared
                            // by closeness: v = 0.25 gives three quarters to the first and one
                            // quarter to the second.
                            push[hit.segment] += amount * (1.0f - hit.v);
                            weight[hit.segment] += 1.0f - hit.v;
                            push[hit.segment + 1] += amount * hit.v;
                            weight[hit.segment + 1] += hit.v;
                        }
                    }
                }
                float f = 0.0f;
                for (std::size_t j = 0; j < k; ++j) {
                    // An average, so that many samples hitting one point do not add up to a larger
                    // move.
                    push[j] = weight[j] > 0.0f ? push[j] / weight[j] : 0.0f;
                    f = std::max(f, std::fabs(push[j]));
                }
                std::vector<float> fit = fitProfile(push, weight);
                float largest = 0.0f;
                for (float x : fit) largest = std::max(largest, std::fabs(x));
                // The fit may overshoot the measured pushes, so its peak is held to f and then
                // damped to 0.7. With f = 0.04 and a peak of 0.05 the scale is 0.8 x 0.7 = 0.56,
                // and the peak becomes 0.028.
                const float scale = largest > 0.0f ? (f < largest ? f / largest : 1.0f) * 0.7f : 0.0f;
                for (float& x : fit) {
                    x *= scale;
                    movement[c] = std::max(movement[c], std::fabs(x));
                }
                pushes[c] = std::move(fit);
            },
            4);

        bool moving = false;
        for (std::size_t c = 0; c < n; ++c) {
            // Cards without neighbours have no push; this also covers cards whose proxy is empty
            // and has no normals to read below.
            if (pushes[c].empty()) continue;
            // A pass counts as settled when no card moves more than a twentieth of its own wanted
            // gap.
            if (movement[c] > 0.05f * share[c] * maxWidth[c]) moving = true;
            std::vector<Vec3f>& offsets = cards[c].pathOffset;
            float longest = 0.0f;
            for (std::size_t j = 0; j < offsets.size() && j < pushes[c].size(); ++j) {
                offsets[j] += proxies[c].normals[j] * pushes[c][j];
                longest = std::max(longest, offsets[j].length());
            }
            // Limits the accumulated offset, not the step of one pass. The whole profile is scaled
            // by one factor, which keeps its shape smooth where clipping single points would leave
            // a kink.
            const float limit = 0.5f * maxWidth[c];
            if (longest > limit) {
                const float s = limit / longest;
                for (Vec3f& o : offsets) o = o * s;
            }
        }
        // Tested after the offsets were applied, so the last pass still counts.
        if (!moving || pass + 1 >= iterations) break;
    }

    for (CardMesh::Card& card : cards) {
        const bool moved = std::any_of(card.pathOffset.begin(), card.pathOffset.end(),
                                       [](const Vec3f& o) { return o.length() > 0.0f; });
        if (moved) {
            card.resample();
        } else {
            // Cards that end with no offset get the array emptied again, which also removes the
            // zeros filled in at the start.
            card.pathOffset.clear();
        }
    }
}

}  // namespace quorvane

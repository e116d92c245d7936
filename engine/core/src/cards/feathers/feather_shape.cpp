/*
 * Measures one feather from its strands: a spine of evenly spaced stations with a frame, vane
 * widths and folds at each, plus barb angles and a barb width. Strands are first split into shaft
 * and barbs, and the shaft, lengthened to cover the barbs, becomes the spine. Barb directions then
 * fix which way each station's side points, and widths and folds are measured against those
 * frames, so the order of these steps matters. Barb points are matched to the spine by nearest
 * station throughout. Down feathers have barbs all around, so they get radial widths and no folds.
 */
#include <quorvane/cards/feather_shape.h>

#include <quorvane/cards/card_geometry.h>

#include <quorvane/foundation/polyline.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace quorvane {

namespace {

constexpr std::size_t kN = FeatherShape::kStations;
// Folds are tangents of angles held to this limit, so they stay within about 1.732 either way, far
// from where the tangent blows up.
constexpr float kMaxFoldAngle = 1.0471976f;  // a third of a half turn

// A channel's value at a strand, 0 where the array is shorter.
float channelAt(const std::vector<float>* channel, std::size_t strand) {
    return channel && strand < channel->size() ? (*channel)[strand] : 0.0f;
}

// The axis must have unit length, otherwise the wrong amount is taken away.
Vec3f withoutAlong(const Vec3f& v, const Vec3f& axis) { return v - axis * dot(v, axis); }

// The points are borrowed from the strand set's positions, so a Barb is good only while that set
// is unchanged. Those collected below have at least two points and a positive length.
struct Barb {
    std::size_t strand;
    const Vec3f* points;
    std::size_t count;
    float side;
};

void smooth(std::vector<Vec3f>& v) {
    // Reads come from a copy so that each value is blended with its unsmoothed neighbours. The two
    // end values stay as they are.
    const std::vector<Vec3f> before = v;
    for (std::size_t i = 1; i + 1 < v.size(); ++i) {
        v[i] = (before[i - 1] * 0.25f + before[i] * 0.5f) + before[i + 1] * 0.25f;
    }
}

// Each value raised to the smaller of the maxima three stations behind and
// ahead: fills the dips between barbs.
void closeDips(std::vector<float>& v) {
    // For 0.3, 0, 0, 0.3 both zeros become 0.3, as each has 0.3 behind and ahead. Past the last
    // barb one of the two maxima is 0, so the outline is not stretched outward. The vector must
    // hold kN values.
    const std::vector<float> c = v;
    for (std::size_t i = 0; i < kN; ++i) {
        float behind = c[i], ahead = c[i];
        for (std::size_t k = i >= 3 ? i - 3 : 0; k <= i; ++k) behind = std::max(behind, c[k]);
        for (std::size_t k = i; k <= std::min(i + 3, kN - 1); ++k) ahead = std::max(ahead, c[k]);
        v[i] = std::max(c[i], std::min(behind, ahead));
    }
}

}  // namespace

// Runs from -1 to 1 and is positive when the plus vane is wider: sums of 3 and 1 give 0.5. A
// feather without width gives 0.
float FeatherShape::vaneAsymmetry() const {
    float a = 0.0f, b = 0.0f;
    for (float w : plusWidth) a += w;
    for (float w : minusWidth) b += w;
    return a + b > 0.0f ? (a - b) / (a + b) : 0.0f;
}

// Ties go to the lower index. An empty spine also returns 0, so the result may be used as an index
// only when there are stations.
std::size_t FeatherShape::nearestStation(const Vec3f& p) const {
    std::size_t best = 0;
    float bestDistance = 0.0f;
    for (std::size_t i = 0; i < spine.size(); ++i) {
        const Vec3f d = p - spine[i];
        const float d2 = dot(d, d);
        if (i == 0 || d2 < bestDistance) {
            best = i;
            bestDistance = d2;
        }
    }
    return best;
}

FeatherShape analyzeFeather(const StrandSet& strands, const FeatherGroup& group, const ScalpMesh* scalp,
                            float flatten) {
    // A shape returned early has valid false and holds nothing but the down flag, which is why
    // that flag is settled before the shaft is looked for.
    FeatherShape shape;
    const std::vector<float>* sideChannel = strands.strandChannel("side");
    const std::vector<float>* shaftU = strands.strandChannel("shaftU");
    const std::vector<uint64_t>& offsets = strands.offsets();
    const std::vector<Vec3f>& positions = strands.positions();
    const std::size_t strandCount = strands.strandCount();

    std::vector<Barb> barbs;
    std::size_t sided = 0, unsided = 0;
    for (const uint64_t s : group.strands) {
        if (s >= strandCount || static_cast<int64_t>(s) == group.shaft) continue;
        const std::size_t n = offsets[s + 1] - offsets[s];
        const Vec3f* p = positions.data() + offsets[s];
        // Later steps read the first and last segments, so two points are required. The negated
        // comparison also drops strands whose length is NaN.
        if (n < 2 || !(polylineLength(p, n) > 0.0f)) continue;
        const float side = channelAt(sideChannel, s);
        if (sideChannel && std::abs(side) > 0.5f) {
            ++sided;
        } else {
            ++unsided;
        }
        barbs.push_back({s, p, n, side});
    }
    // A tie counts as vaned, and so does a feather without barbs (0 < 0 is false). Without a side
    // channel each barb is unsided, so any barb makes it down.
    shape.down = sided < unsided;

    std::vector<Vec3f> shaft;
    if (group.shaft >= 0 && static_cast<std::size_t>(group.shaft) < strandCount) {
        const std::size_t s = static_cast<std::size_t>(group.shaft);
        shaft.assign(positions.begin() + static_cast<std::ptrdiff_t>(offsets[s]),
                     positions.begin() + static_cast<std::ptrdiff_t>(offsets[s + 1]));
    } else if (shaftU) {
        // Without a shaft strand, the shaft is rebuilt from the barb roots: barbs are sorted by
        // shaftU, and roots with practically the same value are averaged into one point. Values
        // 0.2, 0.2, 0.5, 0.9 give three points.
        std::vector<std::pair<float, std::size_t>> order;
        for (std::size_t b = 0; b < barbs.size(); ++b) order.emplace_back(channelAt(shaftU, barbs[b].strand), b);
        // A stable sort keeps barbs of equal shaftU in group order, so the sums are added up in
        // the same order each time.
        std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        Vec3f sum;
        std::size_t count = 0;
        for (std::size_t k = 0; k < order.size(); ++k) {
            // Each value is compared with the one before it, not with the start of its run, so a
            // chain of tiny steps stays one point.
            if (k > 0 && !(std::abs(order[k].first - order[k - 1].first) <= 1e-5f)) {
                shaft.push_back(sum * (1.0f / static_cast<float>(count)));
                sum = Vec3f();
                count = 0;
            }
            sum += barbs[order[k].second].points[0];
            ++count;
        }
        if (count > 0) shaft.push_back(sum * (1.0f / static_cast<float>(count)));
    }
    const bool down = shape.down;
    const float shaftLength = polylineLength(shaft.data(), shaft.size());
    // A single distinct shaftU value ends here, since one point has no direction.
    if (shaft.size() < 2 || !(shaftLength > 0.0f)) return shape;
    const Vec3f root = shaft[0];

    const std::vector<Vec3f> S = resampleUniform(shaft.data(), shaft.size(), 16);
    // Eight samples per barb weigh long and short barbs alike, whatever their point counts. The
    // shaft samples are added as well, so the cloud has points even without barbs.
    std::vector<Vec3f> cloud(barbs.size() * 8);
    for (std::size_t b = 0; b < barbs.size(); ++b) {
        resampleInto(barbs[b].points, barbs[b].count, cloud.data() + 8 * b, 8, 1.0f);
    }
    cloud.insert(cloud.end(), S.begin(), S.end());
    const Vec3f rootDir = (S[1] - S[0]).normalized();
    const Vec3f tipDir = (S[15] - S[14]).normalized();
    // How far the cloud sticks out past each end, along the direction of the shaft there. Starting
    // from 0 ignores points that lie within the ends.
    float tipReach = 0.0f, rootReach = 0.0f;
    for (const Vec3f& p : cloud) {
        tipReach = std::max(tipReach, dot(p - S[15], tipDir));
        rootReach = std::max(rootReach, dot(rootDir, S[0] - p));
    }
    std::vector<Vec3f> extended;
    // The root point goes in before the shaft samples and the tip point after them, keeping the
    // order from root to tip.
    if (rootReach > 0.005f * shaftLength) extended.push_back(S[0] - rootDir * (rootReach + 0.01f * shaftLength));
    extended.insert(extended.end(), S.begin(), S.end());
    // On a shaft of length 1, a reach of 0.2 adds 0.21, ending slightly past the furthest barb,
    // while a reach of 0.004 is under the threshold and adds nothing.
    if (tipReach > 0.005f * shaftLength) extended.push_back(S[15] + tipDir * (tipReach + 0.01f * shaftLength));

    shape.spine = resampleUniform(extended.data(), extended.size(), kN);
    shape.length = polylineLength(shape.spine.data(), kN);
    if (!(shape.length > 0.0f)) {
        // A fresh shape is returned so that the spine already filled in does not leave with an
        // invalid result.
        FeatherShape invalid;
        invalid.down = down;
        return invalid;
    }
    // This is the shaft's own first point; the spine may start earlier if it was extended at the
    // root.
    shape.root = root;
    shape.tangent.resize(kN);
    for (std::size_t i = 0; i < kN; ++i) {
        // Taken from the neighbours on both sides, or from one side at the two ends.
        shape.tangent[i] = (shape.spine[std::min(i + 1, kN - 1)] - shape.spine[i > 0 ? i - 1 : 0]).normalized();
    }

    bool framed = false;
    const float f = std::min(std::max(flatten, 0.0f), 1.0f);
    if (!down && sideChannel && !barbs.empty()) {
        std::vector<Vec3f> acc(kN);
        bool added = false;
        for (const Barb& barb : barbs) {
            if (!(std::abs(barb.side) >= 0.5f)) continue;
            const std::size_t m = shape.nearestStation(barb.points[0]);
            Vec3f d = withoutAlong(barb.points[barb.count - 1] - barb.points[0], shape.tangent[m]);
            // Barbs of the minus vane are turned round so that both vanes vote for the same +side
            // direction: a minus barb pointing to -X adds +X.
            if (barb.side <= 0.0f) d = d * -1.0f;
            if (d.length() > 0.0f) added = true;
            // Each barb also votes at two stations to either side, because there may be fewer
            // barbs than stations.
            for (std::size_t k = m >= 2 ? m - 2 : 0; k <= std::min(m + 2, kN - 1); ++k) acc[k] += d;
        }
        std::vector<float> magnitude(kN);
        std::vector<float> positive;
        for (std::size_t i = 0; i < kN; ++i) {
            magnitude[i] = acc[i].length();
            if (magnitude[i] > 1e-12f) positive.push_back(magnitude[i]);
        }
        // Vectors that cancel everywhere leave no median: the frames of the
        // spine are used as for a feather without side directions.
        if (added && !positive.empty()) {
            std::sort(positive.begin(), positive.end());
            // Stations with less than 15 percent of the median strength are too weak to trust for
            // a direction; they are filled from their neighbours below.
            const float threshold = std::max(0.15f * positive[positive.size() / 2], 1e-12f);
            std::vector<bool> usable(kN);
            for (std::size_t i = 0; i < kN; ++i) usable[i] = magnitude[i] > threshold;
            // The strongest station is above the threshold by construction, so the walks and fills
            // below have at least one usable station to start from.
            const std::size_t start =
                static_cast<std::size_t>(std::max_element(magnitude.begin(), magnitude.end()) - magnitude.begin());
            std::size_t last = start;
            for (std::size_t i = start + 1; i < kN; ++i) {
                if (!usable[i]) continue;
                // Going outward from the strongest station, a vector that points against the last
                // accepted one is dropped, so the side cannot flip along the spine.
                if (dot(acc[i], acc[last]) < 0.0f) {
                    usable[i] = false;
                } else {
                    last = i;
                }
            }
            last = start;
            for (std::size_t i = start; i-- > 0;) {
                if (!usable[i]) continue;
                if (dot(acc[i], acc[last]) < 0.0f) {
                    usable[i] = false;
                } else {
                    last = i;
                }
            }
            for (std::size_t i = 0; i < kN; ++i) {
                if (!usable[i]) acc[i] = Vec3f();
            }
            // The forward pass fills gaps and the tip end from the station before; the backward
            // pass then fills what lies ahead of the first usable station.
            for (std::size_t i = 1; i < kN; ++i) {
                if (!usable[i] && usable[i - 1]) {
                    acc[i] = acc[i - 1];
                    usable[i] = true;
                }
            }
            for (std::size_t i = kN - 1; i-- > 0;) {
                if (!usable[i] && usable[i + 1]) {
                    acc[i] = acc[i + 1];
                    usable[i] = true;
                }
            }
            // Unit length first, so that stations with many barbs do not outweigh their neighbours
            // in the smoothing.
            for (Vec3f& v : acc) v = v.normalized();
            smooth(acc);
            smooth(acc);
            Vec3f mean;
            for (const Vec3f& v : acc) mean += v;
            const Vec3f meanDir = mean.normalized();
            shape.side.resize(kN);
            shape.normal.resize(kN);
            for (std::size_t i = 0; i < kN; ++i) {
                Vec3f v = acc[i];
                // A flatten of 1 gives each station the mean direction. A mean near zero has no
                // direction to blend toward and is left out.
                if (f > 0.0f && mean.length() > 1e-6f) v = v * (1.0f - f) + meanDir * f;
                // Smoothing and blending can tilt the vector along the spine, so that part is
                // removed again to keep side, tangent and normal perpendicular.
                const Vec3f s = withoutAlong(v, shape.tangent[i]);
                shape.side[i] = s.length() > 1e-6f ? s.normalized() : anyPerpendicular(shape.tangent[i]);
                shape.normal[i] = cross(shape.side[i], shape.tangent[i]).normalized();
            }
            framed = true;
        }
    }
    // Reached by down feathers, by those without a side channel or barbs, and where the barb
    // directions came to nothing.
    if (!framed) {
        const std::vector<Frame> frames = scalpSeededFrames(shape.spine, scalp);
        shape.side.resize(kN);
        shape.normal.resize(kN);
        for (std::size_t i = 0; i < kN; ++i) {
            shape.side[i] = frames[i].binormal;
            shape.normal[i] = frames[i].normal;
        }
    }

    shape.plusWidth.assign(kN, 0.0f);
    shape.minusWidth.assign(kN, 0.0f);
    for (const Vec3f& p : cloud) {
        const std::size_t i = shape.nearestStation(p);
        const Vec3f d = p - shape.spine[i];
        float a, b;
        // A down feather takes the distance from the spine for both widths. On a vaned one, b is
        // -a, so a point can widen only the vane it lies on.
        if (down) {
            a = b = withoutAlong(d, shape.tangent[i]).length();
        } else {
            a = dot(d, shape.side[i]);
            b = -a;
        }
        // Neighbouring stations are raised too, as a station between two samples might have no
        // nearest point of its own.
        for (std::size_t k = i > 0 ? i - 1 : 0; k <= std::min(i + 1, kN - 1); ++k) {
            shape.plusWidth[k] = std::max(shape.plusWidth[k], a);
            shape.minusWidth[k] = std::max(shape.minusWidth[k], b);
        }
    }
    closeDips(shape.plusWidth);
    closeDips(shape.minusWidth);

    shape.plusFold.assign(kN, 0.0f);
    shape.minusFold.assign(kN, 0.0f);
    if (!down && sideChannel) {
        std::vector<float> X[2] = {std::vector<float>(kN), std::vector<float>(kN)};
        std::vector<float> Y[2] = {std::vector<float>(kN), std::vector<float>(kN)};
        Vec3f samples[8];
        for (const Barb& barb : barbs) {
            if (!(std::abs(barb.side) >= 0.5f)) continue;
            const int vane = barb.side > 0.0f ? 0 : 1;
            const float sign = vane == 0 ? 1.0f : -1.0f;
            resampleInto(barb.points, barb.count, samples, 8, 1.0f);
            // Sample 0 is the barb's root at the shaft, where an angle means little. The weight w
            // is the squared distance, so samples further out dominate the sums.
            for (int k = 1; k < 8; ++k) {
                const std::size_t i = shape.nearestStation(samples[k]);
                const Vec3f d = withoutAlong(samples[k] - shape.spine[i], shape.tangent[i]);
                // The sign makes x positive outward on both vanes, so an equal rise gives both the
                // same fold.
                const float x = sign * dot(d, shape.side[i]);
                const float y = dot(d, shape.normal[i]);
                const float w = x * x + y * y;
                X[vane][i] += x * w;
                Y[vane][i] += y * w;
            }
        }
        for (int vane = 0; vane < 2; ++vane) {
            std::vector<float> angle(kN, 0.0f);
            for (std::size_t i = 0; i < kN; ++i) {
                const float x = X[vane][i], y = Y[vane][i];
                // A station without samples keeps angle 0 and takes on part of its neighbours'
                // angles in the smoothing.
                if (x * x + y * y > 0.0f) {
                    angle[i] = std::min(std::max(std::atan2(y, x), -kMaxFoldAngle), kMaxFoldAngle);
                }
            }
            for (int pass = 0; pass < 3; ++pass) {
                const std::vector<float> a = angle;
                for (std::size_t i = 0; i < kN; ++i) {
                    const float prev = a[i > 0 ? i - 1 : i];
                    const float next = a[i + 1 < kN ? i + 1 : i];
                    angle[i] = (0.25f * prev + 0.5f * a[i]) + 0.25f * next;
                }
            }
            // Blending is done on angles, before the tangent is taken. Both it and the smoothing
            // are averages, so the angle limit still holds.
            if (f > 0.0f) {
                float sum = 0.0f;
                for (const float a : angle) sum += a;
                const float mean = sum / static_cast<float>(kN);
                for (float& a : angle) a = f * mean + (1.0f - f) * a;
            }
            std::vector<float>& fold = vane == 0 ? shape.plusFold : shape.minusFold;
            for (std::size_t i = 0; i < kN; ++i) fold[i] = std::tan(angle[i]);
        }
    }

    if (!barbs.empty()) {
        for (const Barb& barb : barbs) {
            const std::size_t i = shape.nearestStation(barb.points[0]);
            const Vec3f a = (barb.points[1] - barb.points[0]).normalized();
            const Vec3f z = (barb.points[barb.count - 1] - barb.points[barb.count - 2]).normalized();
            // Rounding can push the dot product of two unit vectors just past 1, where acos gives
            // NaN, hence the clamp. Both angles are measured against the tangent at the barb's
            // root.
            shape.rootAngle += std::acos(std::min(std::max(dot(a, shape.tangent[i]), -1.0f), 1.0f));
            shape.tipAngle += std::acos(std::min(std::max(dot(z, shape.tangent[i]), -1.0f), 1.0f));
        }
        shape.rootAngle /= static_cast<float>(barbs.size());
        shape.tipAngle /= static_cast<float>(barbs.size());
    }

    const std::vector<float>& widths = strands.widths();
    float meanWidth = 0.0f;
    if (!widths.empty()) {
        // In double, a long run of ones adds up exactly, which the comparison with 1 below depends
        // on.
        double sum = 0.0;
        std::size_t count = 0;
        for (const uint64_t s : group.strands) {
            if (s >= strandCount) continue;
            for (uint64_t j = offsets[s]; j < offsets[s + 1]; ++j) {
                sum += j < widths.size() ? widths[j] : 1.0f;  // a missing width counts as 1
                ++count;
            }
        }
        if (count > 0) meanWidth = static_cast<float>(sum / static_cast<double>(count));
        if (meanWidth == 1.0f) meanWidth = 0.0f;  // widths never set
    }
    shape.barbWidth = meanWidth > 0.0f ? meanWidth : 0.002f * shape.length;
    // Set last: a valid shape has all its per-station arrays filled with kN entries.
    shape.valid = true;
    return shape;
}

}  // namespace quorvane

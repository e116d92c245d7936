/*
 * Turns a group of hair strands into card strips: each card gets a 33-point path, side and normal
 * directions, and widths. Every usable member is resampled once into a cache, and the group's
 * centre line, frames and strand samples are then derived from that cache in this order, since
 * each step reads the one before. The reject split repeats the derivation whenever it drops
 * members, so the ribbon code works on a shape that matches the strands left. The path of each
 * ribbon is then turned, widened, pushed and lifted off the scalp before it is resampled to the
 * card's stations. Fixed indices such as 16 (the middle) and 24 (three quarters) rely on the
 * 33-point length.
 */
#include <quorvane/cards/card_builder.h>

#include <quorvane/cards/card_geometry.h>
#include <quorvane/foundation/frame.h>
#include <quorvane/foundation/polyline.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace quorvane {
namespace {

// 33 points make 32 equal intervals, which is why positions along the line are computed as s / 32.
constexpr std::size_t kLine = 33;
constexpr std::size_t kLast = kLine - 1;
constexpr std::size_t kSamples = 16;
constexpr float kPi = 3.14159265f;

using Line = std::array<Vec3f, kLine>;

Vec3f unitOrZero(const Vec3f& v) {
    const float len = v.length();
    return len > 0.0f ? v / len : Vec3f(0.0f, 0.0f, 0.0f);
}

// NaN orders last, so selection stays defined on damaged strands.
bool lessNanLast(float a, float b) {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
}

// Partially reorders the caller's vector, so pass a copy when the element order still matters. The
// index must be below the size.
float selectAt(std::vector<float>& values, std::size_t index) {
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end(), lessNanLast);
    return values[index];
}

// Gives minus infinity for an empty vector. One NaN among the values makes the result NaN, because
// NaN orders above every number and nothing orders above NaN.
float largest(const std::vector<float>& values) {
    float best = -std::numeric_limits<float>::infinity();
    for (float v : values) {
        if (lessNanLast(best, v)) best = v;
    }
    return best;
}

// A strand resampled once for every round of the reject split.
struct MemberCache {
    uint64_t strand = 0;
    std::size_t points = 0;
    Line line{};                          // 33 points by arc length
    std::array<Vec3f, kSamples> samples;  // 16 points by arc length
    // Both end points are filled in only when points is above zero, so check points before reading
    // them.
    Vec3f first;
    Vec3f last;
};

MemberCache cacheMember(const StrandSet& strands, uint64_t strand) {
    MemberCache m;
    m.strand = strand;
    // The length comes from the start of the next strand, so the index must be below
    // strandCount().
    const std::size_t n = strands.strandBegin(strand + 1) - strands.strandBegin(strand);
    m.points = n;
    // A strand without points keeps its place as a member with zeroed curves; points == 0 is what
    // later steps test to pass over it.
    if (n == 0) {
        m.line.fill(Vec3f(0.0f, 0.0f, 0.0f));
        m.samples.fill(Vec3f(0.0f, 0.0f, 0.0f));
        return m;
    }
    const Vec3f* p = strands.strandPoints(strand);
    resampleInto(p, n, m.line.data(), kLine, 1.0f);
    resampleInto(p, n, m.samples.data(), kSamples, 1.0f);
    m.first = p[0];
    m.last = p[n - 1];
    return m;
}

// A total order (NaN last, then by bits) so that every way of reaching the
// median picks the same value to the bit.
bool orderedBefore(float a, float b) {
    if (lessNanLast(a, b)) return true;
    if (lessNanLast(b, a)) return false;
    // Reached for equal numbers with different bits, or for two NaNs. For example 0.0 (bits 0)
    // sorts ahead of -0.0 (bits 0x80000000), where a plain < would leave their order open.
    uint32_t x, y;
    std::memcpy(&x, &a, 4);
    std::memcpy(&y, &b, 4);
    return x < y;
}

float axisOf(const Vec3f& p, int axis) { return axis == 0 ? p.x : axis == 1 ? p.y : p.z; }

// The members' values per line point and axis, sorted, so that dropping one
// member keeps the medians without selecting them again.
struct SortedLines {
    // Indexed as point * 3 + axis, so the y values of point 2 are in values[7].
    std::array<std::vector<float>, kLine * 3> values;

    void build(const std::vector<MemberCache>& members) {
        for (std::size_t s = 0; s < kLine; ++s) {
            for (int axis = 0; axis < 3; ++axis) {
                std::vector<float>& v = values[s * 3 + static_cast<std::size_t>(axis)];
                v.clear();
                for (const MemberCache& m : members) v.push_back(axisOf(m.line[s], axis));
                std::sort(v.begin(), v.end(), orderedBefore);
            }
        }
    }

    // The member must have been part of build(). Its coordinates are found by binary search under
    // the same total order that sorted them; entries that tie have identical bits, so it does not
    // matter whose copy is erased.
    void remove(const MemberCache& member) {
        for (std::size_t s = 0; s < kLine; ++s) {
            for (int axis = 0; axis < 3; ++axis) {
                std::vector<float>& v = values[s * 3 + static_cast<std::size_t>(axis)];
                const auto at = std::lower_bound(v.begin(), v.end(), axisOf(member.line[s], axis), orderedBefore);
                if (at != v.end()) v.erase(at);
            }
        }
    }
};

// Takes the median of each axis separately, so a centre point need not lie on any strand, then
// lengthens the line past its tip to cover the members' ends. The sorted values must hold exactly
// the given members, or mid would point at the wrong rank.
std::vector<Vec3f> medianOf(const std::vector<MemberCache>& members, const SortedLines& sorted) {
    const std::size_t n = members.size();
    std::vector<Vec3f> curve(kLine, Vec3f(0.0f, 0.0f, 0.0f));
    if (n == 0) return curve;
    // Rounds half up, so an even count takes the upper median: 2 members give round(0.5) = 1 and 4
    // give round(1.5) = 2.
    const std::size_t mid = static_cast<std::size_t>(std::round(static_cast<double>(n - 1) * 0.5));
    for (std::size_t s = 0; s < kLine; ++s) {
        curve[s] = Vec3f(sorted.values[s * 3][mid], sorted.values[s * 3 + 1][mid], sorted.values[s * 3 + 2][mid]);
    }
    const float length = polylineLength(curve.data(), curve.size());
    // Written as a negated comparison so that a NaN length also returns here, before a direction
    // is taken from the line.
    if (!(length > 1e-9f)) return curve;
    const Vec3f d = unitOrZero(curve[kLast] - curve[kLast - 1]);
    std::vector<float> reach;
    reach.reserve(n);
    for (const MemberCache& m : members) {
        // How far each tip lies beyond the centre's end, measured along the end direction;
        // negative when the strand stops short. Members without points have no tip to measure.
        if (m.points > 0) reach.push_back(dot(m.last - curve[kLast], d));
    }
    if (reach.empty()) return curve;
    const float a = reach.size() >= 10 ? quantile(reach, 0.9f) : largest(reach);
    // The bound keeps the added piece pointing forwards: with a above -0.005 of the length, a plus
    // 0.01 of the length is still above 0.005 of it. A NaN reach fails the test and leaves the
    // line as it is.
    if (a > -0.005f * length) {
        curve.push_back(curve[kLast] + d * (a + 0.01f * length));
        // The extra point makes 34, so the line is resampled to 33 evenly spaced points.
        curve = resampleUniform(curve.data(), curve.size(), kLine);
    }
    return curve;
}

std::vector<Vec3f> medianOf(const std::vector<MemberCache>& members) {
    SortedLines sorted;
    sorted.build(members);
    return medianOf(members, sorted);
}

// Pairs each cached sample with a nearby centre point and stores the offset from it. Output is in
// blocks of 16 per member, in member order, and other methods index it as m * kSamples + k. The
// centre must not be empty.
void samplesOf(const std::vector<MemberCache>& members, const std::vector<Vec3f>& centre,
               std::vector<StrandSample>& out) {
    out.clear();
    out.reserve(members.size() * kSamples);
    for (const MemberCache& m : members) {
        // The index starts over for each member but is not reset between samples, so the matches
        // only move from root to tip. The walk stops at the first centre point that is nearer than
        // its successor, which need not be the nearest of the whole line.
        std::size_t i = 0;
        for (const Vec3f& q : m.samples) {
            while (i + 1 < centre.size()) {
                const Vec3f a = centre[i] - q;
                const Vec3f b = centre[i + 1] - q;
                // Ties move on, so coincident centre points cannot hold the walk back, while a NaN
                // distance ends it.
                if (!(dot(a, a) >= dot(b, b))) break;
                ++i;
            }
            out.push_back({i, q - centre[i]});
        }
    }
}

// Averages the stored widths over all points of the members. No widths, a mean of exactly 1, a
// mean that is not finite or, with positive set, a mean of zero or less falls back to 0.5 percent
// of the length, such as 0.005 for length 1.
float meanPointWidth(const StrandSet& strands, const std::vector<MemberCache>& members, float length, bool positive) {
    const std::vector<float>& widths = strands.widths();
    double sum = 0.0;
    std::size_t count = 0;
    if (!widths.empty()) {
        for (const MemberCache& m : members) {
            const std::size_t begin = strands.strandBegin(m.strand);
            for (std::size_t k = 0; k < m.points && begin + k < widths.size(); ++k) {
                sum += widths[begin + k];
                ++count;
            }
        }
    }
    if (count > 0) {
        const float mean = static_cast<float>(sum / static_cast<double>(count));
        if (mean != 1.0f && (!positive || mean > 0.0f) && std::isfinite(mean)) return mean;
    }
    return 0.005f * length;
}

void smoothTwice(std::array<float, kLine>& g) {
    for (int pass = 0; pass < 2; ++pass) {
        // Each pass reads from a copy so that already smoothed neighbours do not feed into the
        // next value. The two end values stay put. Away from the ends, a lone 1 becomes 0.0625,
        // 0.25, 0.375, 0.25, 0.0625 after both passes.
        const std::array<float, kLine> prev = g;
        for (std::size_t s = 1; s < kLast; ++s) g[s] = 0.25f * prev[s - 1] + 0.5f * prev[s] + 0.25f * prev[s + 1];
    }
}

// The group's shape after the reject split: members, centre line, frames, samples.
struct Group {
    // Everything below is derived from the members, so after changing them shapeGroup() has to run
    // again before frames, samples or length are read.
    std::vector<MemberCache> members;
    SortedLines sorted;
    std::vector<Vec3f> centre;
    std::vector<Frame> frames;
    std::vector<StrandSample> samples;
    float length = 1e-9f;
};

void shapeGroup(Group& g, const ScalpMesh* scalp, const CardRequest& request) {
    // A guide replaces the median line, and the sorted values are then not read; buildGroupCards()
    // leaves them unbuilt in that case.
    if (request.guide) {
        g.centre = resampleSmooth(request.guide->data(), request.guide->size(), kLine);
    } else {
        g.centre = medianOf(g.members, g.sorted);
    }
    // Guarantees 33 points whatever the resampling returned, repeating the last one if it is
    // short, because later code reads fixed positions without checking.
    g.centre.resize(kLine, g.centre.empty() ? Vec3f(0.0f, 0.0f, 0.0f) : g.centre.back());
    g.frames = scalpSeededFrames(g.centre, scalp);
    samplesOf(g.members, g.centre, g.samples);
    g.length = std::max(polylineLength(g.centre.data(), kLine), 1e-9f);
}

// Largest sample offset of each member.
std::vector<float> spreads(const Group& g) {
    std::vector<float> out(g.members.size(), 0.0f);
    for (std::size_t m = 0; m < g.members.size(); ++m) {
        for (std::size_t k = 0; k < kSamples; ++k) {
            // With this argument order std::max keeps the old value when the offset is NaN, so
            // damaged samples do not count towards the spread.
            out[m] = std::max(out[m], g.samples[m * kSamples + k].offset.length());
        }
    }
    return out;
}

// Finds, per centre point, the direction in which the strands spread widest, then fits a straight
// line through those angles by weighted least squares. The result is an angle per point in
// radians, all zero when the setting is off or the group is too round to show a direction.
std::array<float, kLine> fitTwist(const Group& g, float fitTwistSetting) {
    std::array<float, kLine> fit{};
    if (!(fitTwistSetting > 0.0f)) return fit;
    std::array<float, kLine> A{}, B{}, X{};
    for (const StrandSample& s : g.samples) {
        // Each sample also counts for two points on either side, which steadies the estimate where
        // a point has few samples of its own.
        const std::size_t lo = s.index >= 2 ? s.index - 2 : 0;
        const std::size_t hi = std::min(kLast, s.index + 2);
        for (std::size_t j = lo; j <= hi; ++j) {
            const float a = dot(s.offset, g.frames[j].normal);
            const float c = dot(s.offset, g.frames[j].binormal);
            A[j] += a * a;
            B[j] += c * c;
            X[j] += a * c;
        }
    }
    double sw = 0.0, swx = 0.0, swy = 0.0, swxx = 0.0, swxy = 0.0;
    float last = 0.0f;
    for (std::size_t s = 0; s < kLine; ++s) {
        const float sum = A[s] + B[s];
        // The difference of the two principal spreads over their sum: 0 for a round cross-section,
        // 1 for a perfectly flat one.
        const float anisotropy =
            sum > 1e-20f ? std::sqrt(4.0f * X[s] * X[s] + (B[s] - A[s]) * (B[s] - A[s])) / sum : 0.0f;
        // Flatness up to 0.15 gets no weight and 0.65 or more gets full weight; 0.4 gives (0.4 -
        // 0.15) * 2 = 0.5.
        const float w = std::min(std::max((anisotropy - 0.15f) * 2.0f, 0.0f), 1.0f);
        if (!(w > 0.0f)) continue;
        // The angle runs from the binormal towards the normal. A spread direction has no sign, so
        // angles half a turn apart mean the same; the loops below pick the one within 90 degrees
        // of the last weighted point, otherwise the fit would see jumps.
        float angle = 0.5f * std::atan2(2.0f * X[s], B[s] - A[s]);
        while (angle - last > 0.5f * kPi) angle -= kPi;
        while (last - angle > 0.5f * kPi) angle += kPi;
        last = angle;
        const double x = static_cast<double>(s);
        sw += w;
        swx += w * x;
        swy += w * angle;
        swxx += w * x * x;
        swxy += w * x * angle;
    }
    // Too little evidence over the whole line, less than about half of one fully flat point,
    // leaves the card untwisted.
    if (!(sw > 0.5)) return fit;
    const double det = swxx * sw - swx * swx;
    // With weight at a single point the determinant is zero and no slope can be found; the
    // intercept then becomes that point's angle.
    double slope = det > 1e-9 ? (swxy * sw - swy * swx) / det : 0.0;
    // 100 degrees over the 32 intervals at most.
    slope = std::min(std::max(slope, -0.054541540625), 0.054541540625);
    // Computed after the slope is limited, so the line still passes through the weighted mean of
    // the angles.
    const double intercept = (swy - swx * slope) / sw;
    const double scale = std::min(static_cast<double>(fitTwistSetting), 1.0);
    for (std::size_t s = 0; s < kLine; ++s)
        fit[s] = static_cast<float>((intercept + slope * static_cast<double>(s)) * scale);
    return fit;
}

}  // namespace

// Nearest-rank selection without interpolation, where the result is one of the values, or 0 when
// there are none. The vector is reordered.
float quantile(std::vector<float>& values, float q) {
    if (values.empty()) return 0.0f;
    const std::size_t n = values.size();
    const double at = std::round(static_cast<double>(n - 1) * static_cast<double>(q));
    const std::size_t index = static_cast<std::size_t>(std::min(std::max(at, 0.0), static_cast<double>(n - 1)));
    return selectAt(values, index);
}

std::vector<Vec3f> medianCurve(const StrandSet& strands, const std::vector<uint64_t>& members) {
    std::vector<MemberCache> cache;
    for (uint64_t m : members) {
        // Indices past the set are dropped. With none left the result is 33 points at the origin.
        if (m < strands.strandCount()) cache.push_back(cacheMember(strands, m));
    }
    return medianOf(cache);
}

// The same forward walk as samplesOf(), with a sample count chosen by the caller. Skipped members
// leave no block in the output, so with invalid indices a block's position differs from the
// position in members.
std::vector<StrandSample> sampleAlongCentre(const StrandSet& strands, const std::vector<uint64_t>& members,
                                            const std::vector<Vec3f>& centre, std::size_t count) {
    std::vector<StrandSample> out;
    std::vector<Vec3f> q(count);
    for (uint64_t m : members) {
        if (m >= strands.strandCount()) continue;
        const std::size_t n = strands.strandBegin(m + 1) - strands.strandBegin(m);
        if (n == 0) {
            std::fill(q.begin(), q.end(), Vec3f(0.0f, 0.0f, 0.0f));
        } else {
            resampleInto(strands.strandPoints(m), n, q.data(), count, 1.0f);
        }
        std::size_t i = 0;
        for (const Vec3f& p : q) {
            while (i + 1 < centre.size()) {
                const Vec3f a = centre[i] - p;
                const Vec3f b = centre[i + 1] - p;
                if (!(dot(a, a) >= dot(b, b))) break;
                ++i;
            }
            // Without a centre line the offset is the sample's own position, with index 0.
            out.push_back({i, centre.empty() ? p : p - centre[i]});
        }
    }
    return out;
}

// Takes away half of the normal's part along the path, which tilts it towards perpendicular
// without getting there. For normal (0, 1, 0) and a tangent at 45 degrees in x and y, this leaves
// (-0.25, 0.75, 0) before normalizing. The line must not be empty and the index must lie on it.
Vec3f volumeNormalAt(const Vec3f& normal, const std::vector<Vec3f>& centre, std::size_t index) {
    const std::size_t last = centre.size() - 1;
    const Vec3f t = unitOrZero(centre[std::min(index + 1, last)] - centre[index > 0 ? index - 1 : 0]);
    const Vec3f v = normal - t * (0.5f * dot(t, normal));
    return v.length() > 1e-4f ? v.normalized() : normal;
}

// Rejected strand indices are appended to rejects, which is not cleared first. With a null list an
// ordinary group is not split, while a flyaway group still drops strands without reporting them.
std::vector<CardMesh::Card> buildGroupCards(const StrandSet& strands, const std::vector<uint64_t>& members,
                                            const ScalpMesh* scalp, const CardSettings& settings,
                                            const CardRequest& request, std::vector<uint64_t>* rejects) {
    std::vector<CardMesh::Card> cards;
    if (members.empty()) return cards;
    // A mesh without triangles is treated as no scalp, so the checks below need only test the
    // pointer.
    if (scalp && scalp->triangles.empty()) scalp = nullptr;
    Group g;
    g.members.reserve(members.size());
    for (uint64_t m : members) {
        // Indices past the set are skipped, as the atlas does.
        if (m < strands.strandCount()) g.members.push_back(cacheMember(strands, m));
    }
    if (g.members.empty()) return cards;
    if (!request.guide) g.sorted.build(g.members);

    // The reject split, as a loop: a flyaway group drops its farthest strand
    // and is shaped again until none stands out, however many that takes.
    bool splitting = rejects != nullptr;
    // Each exit from the loop comes after shapeGroup() and before members change, so the code
    // below sees a matching shape. It ends because a flyaway round removes one strand and an
    // ordinary split happens at most once.
    for (;;) {
        shapeGroup(g, scalp, request);
        const std::size_t n = g.members.size();
        const bool run = (splitting && n >= 4) || (request.flyaway && n >= 2);
        if (!run) break;
        const float w = meanPointWidth(strands, g.members, g.length, false);
        std::vector<float> spread = spreads(g);
        // Selection reorders its input, and spread must stay in member order for the comparisons
        // below, hence the copy.
        std::vector<float> sorted = spread;
        // A median spread of 0.02 with width 0.001 gives 2.5 * 0.02 + 3 * 0.001 = 0.053. Flyaway
        // groups cap the limit further by length, at 0.12 for length 1 and that width.
        float threshold = 2.5f * selectAt(sorted, n / 2) + 3.0f * w;
        if (request.flyaway) threshold = std::min(threshold, std::max(3.0f * w, 0.12f * g.length));
        std::size_t outliers = 0, farthest = 0;
        for (std::size_t m = 0; m < n; ++m) {
            if (spread[m] > threshold) ++outliers;
            if (lessNanLast(spread[farthest], spread[m])) farthest = m;
        }
        if (outliers == 0) break;
        if (request.flyaway) {
            if (rejects) rejects->push_back(g.members[farthest].strand);
            // The sorted values must give up the strand before it is erased from members, since
            // its cached line is needed to find them.
            if (!request.guide) g.sorted.remove(g.members[farthest]);
            g.members.erase(g.members.begin() + static_cast<std::ptrdiff_t>(farthest));
            continue;
        }
        const std::size_t inliers = n - outliers;
        // Too few strands would remain, so the group stays whole and nothing is reported as
        // rejected.
        if (inliers < static_cast<std::size_t>(std::max(1, settings.minStrands))) break;
        std::vector<MemberCache> kept;
        kept.reserve(inliers);
        for (std::size_t m = 0; m < n; ++m) {
            if (spread[m] > threshold) {
                rejects->push_back(g.members[m].strand);
            } else {
                kept.push_back(std::move(g.members[m]));
            }
        }
        g.members = std::move(kept);
        // Members were moved into a new list, so the sorted values are built again; the next round
        // then reshapes the group once for the strands kept.
        if (!request.guide) g.sorted.build(g.members);
        splitting = false;  // the inliers are built without a reject list
    }

    const std::size_t count = g.members.size();
    const float twistRad = settings.twist * 0.017453292f;
    std::array<float, kLine> fit = fitTwist(g, settings.fitTwist);

    // Ribbons.
    const int32_t crossCount = std::min(std::max(settings.crossCount, 2), 6);
    // Later cases override earlier ones: the style setting, then flyaway, then braid, and a set
    // size above all of them.
    int32_t ribbons = 1;
    bool chooseAuto = false;
    if (settings.crossStyle == CardSettings::CrossStyle::Single) {
        ribbons = 1;
    } else if (settings.crossStyle == CardSettings::CrossStyle::Cross) {
        ribbons = crossCount;
    } else {
        chooseAuto = true;
    }
    if (request.flyaway) {
        ribbons = 1;
        chooseAuto = false;
    }
    if (request.braid >= 0) {
        ribbons = std::min(std::max(request.crossCount, 1), 6);
        chooseAuto = false;
    }
    if (request.setSize > 0) {
        ribbons = request.setSize;
        chooseAuto = false;
    }
    if (chooseAuto) {
        float P = 0.0f, Q = 0.0f;
        for (const StrandSample& s : g.samples) {
            // Only samples within two points of the middle decide how round the group is.
            if (s.index < 14 || s.index > 18) continue;
            const float b = dot(s.offset, g.frames[16].binormal);
            const float nn = dot(s.offset, g.frames[16].normal);
            P += b * b;
            Q += nn * nn;
        }
        const float divisor = std::max(std::max(P, Q), 1e-20f);
        // Ratio of the smaller to the larger root-mean-square spread: P = 4 and Q = 1 give 0.5,
        // which passes the 0.45 test. A group without any spread gives 0 and gets one ribbon.
        const float roundness = std::sqrt(std::min(P, Q) / divisor);
        const Vec3f chord = unitOrZero(g.centre[kLast] - g.centre[0]);
        Vec3f up(0.0f, 1.0f, 0.0f);
        if (scalp) up = unitOrZero(scalp->closestPoint(g.centre[0]).normal);
        // Crossed ribbons also need the chord to be within 60 degrees of the up axis, in either
        // direction.
        ribbons = roundness > 0.45f && std::fabs(dot(chord, up)) > 0.5f ? crossCount : 1;
    }
    // Crossed and braided cards keep to the plain frames, so the fitted turn is discarded.
    if (ribbons > 1 || request.braid >= 0) fit.fill(0.0f);

    const float w = meanPointWidth(strands, g.members, g.length, true);
    std::size_t rootMember = 0;
    float rootDistance = std::numeric_limits<float>::max();
    for (std::size_t m = 0; m < count; ++m) {
        if (g.members[m].points == 0) continue;
        const float d = (g.members[m].first - g.centre[0]).length();
        if (d < rootDistance) {
            rootDistance = d;
            rootMember = m;
        }
    }
    // The root point belongs to the member starting nearest the centre line; when no member has
    // points, the centre's own start stands in.
    const Vec3f rootPoint = g.members[rootMember].points > 0 ? g.members[rootMember].first : g.centre[0];
    // Odd and even sub-groups lean and shift to opposite sides. At full ruffle, sub-group 1 turns
    // by -0.26 radians, about 15 degrees.
    const float sign = request.subGroup % 2 != 0 ? -1.0f : 1.0f;
    const float ruffle = request.ruffled && !request.flyaway ? std::min(std::max(settings.ruffle, 0.0f), 1.0f) : 0.0f;
    const float ruffleAngle = ruffle * sign * 0.26f;
    const Vec3f rootT = unitOrZero(g.centre[1] - g.centre[0]);
    const Vec3f tipT = unitOrZero(g.centre[kLast] - g.centre[kLast - 1]);
    // The cap keeps the divisor 1 - 2 * margin at 0.1 or more, so the margin widens a card at most
    // tenfold.
    const float margin = std::min(std::max(settings.margin, 0.0f), 0.45f);
    const float floor = count < 3 ? 4.0f * w : 2.0f * w;
    std::vector<uint64_t> memberIndices;
    memberIndices.reserve(count);
    for (const MemberCache& m : g.members) memberIndices.push_back(m.strand);

    // With a set size only the one requested ribbon is built, yet its angle still depends on the
    // full size, so separate calls for each index form one evenly turned set.
    const int32_t firstRibbon = request.setSize > 0 ? request.setIndex : 0;
    const int32_t endRibbon = request.setSize > 0 ? request.setIndex + 1 : ribbons;
    for (int32_t k = firstRibbon; k < endRibbon; ++k) {
        CardMesh::Card card;
        card.strands = memberIndices;
        card.clump = request.clump;
        card.layer = request.layer;
        card.flyaway = request.flyaway;
        card.braid = request.braid;
        card.stations = std::max(1, settings.segments) + 1;
        card.across = std::min(std::max(settings.widthSegments, 1), 16);
        card.curvature = std::min(std::max(settings.curvature, 0.0f), 1.0f);
        // Ribbons share half a turn, not a full one, because a ribbon turned by 180 degrees lies
        // in the same plane again.
        float base = static_cast<float>(k) * kPi / static_cast<float>(std::max(ribbons, 1));
        if (ribbons <= 1) base += ruffleAngle;
        card.path.resize(kLine);
        card.pathSide.resize(kLine);
        card.pathNormal.resize(kLine);
        for (std::size_t s = 0; s < kLine; ++s) {
            // The fitted angle is subtracted because side and normal turn the other way from how
            // fitTwist() measures; this lays the card's side along the widest spread.
            const float a = static_cast<float>(s) / 32.0f * twistRad + base - fit[s];
            const float ca = std::cos(a), sa = std::sin(a);
            card.pathNormal[s] = g.frames[s].normal * ca + g.frames[s].binormal * sa;
            card.pathSide[s] = g.frames[s].binormal * ca - g.frames[s].normal * sa;
            card.path[s] = g.centre[s];
        }

        // Half-widths: per point the 0.9 quantile (the largest below 10
        // members) of each member's reach across.
        std::array<float, kLine> hw{};
        {
            std::vector<std::vector<float>> collected(kLine);
            std::array<float, kLine> value;
            for (std::size_t m = 0; m < count; ++m) {
                // -1 marks points this member does not reach, keeping them apart from a true reach
                // of zero.
                value.fill(-1.0f);
                for (std::size_t q = 0; q < kSamples; ++q) {
                    const StrandSample& s = g.samples[m * kSamples + q];
                    // Samples lying beyond the tip or before the root are left out, since no part
                    // of the line runs beside them.
                    if (s.index == kLast && dot(s.offset, tipT) > 0.0f) continue;
                    if (s.index == 0 && dot(s.offset, rootT) < 0.0f) continue;
                    const float d = std::fabs(dot(s.offset, card.pathSide[s.index]));
                    // 16 samples over 32 intervals lie about two points apart, so each also covers
                    // its neighbours to avoid gaps.
                    const std::size_t lo = s.index > 0 ? s.index - 1 : 0;
                    const std::size_t hi = std::min(kLast, s.index + 1);
                    for (std::size_t j = lo; j <= hi; ++j) value[j] = std::max(value[j], d);
                }
                for (std::size_t j = 0; j < kLine; ++j) {
                    if (value[j] >= 0.0f) collected[j].push_back(value[j]);
                }
            }
            for (std::size_t j = 0; j < kLine; ++j) {
                if (collected[j].empty()) continue;
                hw[j] = count >= 10 ? quantile(collected[j], 0.9f) : largest(collected[j]);
            }
        }
        std::array<float, kLine> closed;
        for (std::size_t s = 0; s < kLine; ++s) {
            // Fills dips that have wider points within three steps on both sides: 5, 1, 5 becomes
            // 5, 5, 5, while the outer 1 in 1, 1, 5 stays.
            float before = hw[s], after = hw[s];
            for (std::size_t j = s >= 3 ? s - 3 : 0; j <= s; ++j) before = std::max(before, hw[j]);
            for (std::size_t j = s; j <= std::min(kLast, s + 3); ++j) after = std::max(after, hw[j]);
            closed[s] = std::min(before, after);
        }
        smoothTwice(closed);
        // Smoothing can lower peaks, so the measured reach remains the lower bound.
        for (std::size_t s = 0; s < kLine; ++s) hw[s] = std::max(hw[s], closed[s]);
        float M = 0.0f;
        for (std::size_t s = 0; s <= 24; ++s) M = std::max(M, hw[s]);
        // From point 25 on the card may not widen again, nor exceed the widest of the first 25
        // points.
        for (std::size_t s = 25; s < kLine; ++s) hw[s] = std::min({hw[s], M, hw[s - 1]});
        // Limits how fast the width falls, by 4M / 33 per point. With M = 33 a sudden drop to 0
        // after point 24 becomes 29, 25, 21 and so on, down to 1 at the tip.
        for (std::size_t s = 1; s < kLine; ++s) hw[s] = std::max(hw[s], hw[s - 1] - 4.0f * M / 33.0f);
        card.pathWidth.resize(kLine);
        for (std::size_t s = 0; s < kLine; ++s) {
            const float profile = std::max(settings.widthProfile.evaluate(static_cast<float>(s) / 32.0f), 0.0f);
            // Reach 0.05, strand width 0.001, margin 0.1 and scale and profile of 1 give 0.102 /
            // 0.8 = 0.1275. The minimum applies last, so a profile of zero still leaves minWidth.
            card.pathWidth[s] = std::max(
                settings.widthScale * std::max(2.0f * hw[s] + 2.0f * w, floor) / (1.0f - 2.0f * margin) * profile,
                settings.minWidth);
            card.maxWidth = std::max(card.maxWidth, card.pathWidth[s]);
        }

        if (ruffle > 0.0f) {
            float meanW = 0.0f;
            for (float x : card.pathWidth) meanW += x;
            meanW /= static_cast<float>(kLine);
            std::vector<float> across;
            across.reserve(g.samples.size());
            for (const StrandSample& s : g.samples)
                across.push_back(std::fabs(dot(s.offset, card.pathNormal[s.index])));
            // Shifts the whole path along its normals by the strands' own thickness, but at least
            // by 15 percent of the mean width at full ruffle. This happens before the scalp step
            // so that a shift towards the scalp is corrected there.
            const float push = std::max(quantile(across, 0.9f), ruffle * 0.15f * meanW) * sign;
            for (std::size_t s = 0; s < kLine; ++s) card.path[s] += card.pathNormal[s] * push;
        }
        if (scalp) {
            const SurfacePoint hit = scalp->closestPoint(card.path[16]);
            Vec3f v = card.path[16] - hit.position;
            if (v.length() < 1e-6f) v = hit.normal;
            // Tells whether the card's normal at the middle points away from the scalp or into it.
            const float out = dot(v, card.pathNormal[16]) >= 0.0f ? 1.0f : -1.0f;
            if (ribbons == 1 && request.braid < 0 && !request.flyaway && !request.guide && g.samples.size() > 7) {
                std::vector<float> lift;
                lift.reserve(g.samples.size());
                for (const StrandSample& s : g.samples) lift.push_back(dot(s.offset, card.pathNormal[s.index]) * out);
                // Raises a lone card towards its outer strands; the lower bound of zero keeps this
                // step from pulling it inwards.
                const float q75 = std::max(quantile(lift, 0.75f), 0.0f);
                for (std::size_t s = 0; s < kLine; ++s) card.path[s] += card.pathNormal[s] * (q75 * out);
            }
            const float clearance = 0.01f * std::max(polylineLength(card.path.data(), kLine), 1e-6f);
            std::array<float, kLine> lift{};
            std::array<Vec3f, kLine> up;
            for (std::size_t s = 0; s < kLine; ++s) {
                // The default matters even where no surface is found, because smoothing can spread
                // a neighbour's lift to this point.
                up[s] = Vec3f(0.0f, 1.0f, 0.0f);
                float distance = 0.0f;
                const SurfacePoint near = scalp->closestPoint(card.path[s], 4.0f * clearance, &distance);
                if (near.root.face < 0) continue;
                up[s] = unitOrZero(near.normal);
                // Signed height, negative below the surface: with clearance 0.01, a point 0.02
                // deep is lifted by 0.03.
                const float h = dot(card.path[s] - near.position, up[s]);
                lift[s] = h < clearance ? clearance - h : 0.0f;
            }
            // Spreads the lift over neighbouring points so the path rises gradually instead of
            // with a kink.
            smoothTwice(lift);
            for (std::size_t s = 0; s < kLine; ++s) {
                if (lift[s] > 0.0f) card.path[s] += up[s] * lift[s];
            }
            if (settings.volumeNormals) {
                Vec3f sum(0.0f, 0.0f, 0.0f);
                const std::vector<StrandRoot>& roots = strands.roots();
                for (const MemberCache& m : g.members) {
                    if (m.strand < roots.size() && scalp->contains(roots[m.strand]))
                        sum += scalp->normalAt(roots[m.strand]);
                }
                // If no member has a usable root, or their normals cancel out, the card's own root
                // normal is used.
                const Vec3f nbar = sum.length() > 1e-6f ? sum.normalized() : card.pathNormal[0];
                card.pathShadeNormal.resize(kLine);
                for (std::size_t s = 0; s < kLine; ++s) card.pathShadeNormal[s] = volumeNormalAt(nbar, card.path, s);
            }
        }
        // Path, directions, widths and shading normals must all be final here, and the root is
        // fitted to the scalp only afterwards.
        card.resample();
        if (scalp) card.conformRootToScalp(*scalp, rootPoint, w, 0.0f);
        cards.push_back(std::move(card));
    }
    return cards;
}

}  // namespace quorvane

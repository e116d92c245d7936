/*
 * Measures where points lie relative to cards and finds nearby points quickly. cardCoordinates is
 * the core: it picks the centre line segment a point belongs to and expresses the point in that
 * segment's frame. distanceToCard turns this into one distance, and the strand and fit functions
 * average or pool such distances over resampled strands. A segment hint is handed from sample to
 * sample, so neighbouring points search a few segments instead of the whole line. CardPointGrid is
 * separate and answers radius queries through hashed cells.
 */
#include <quorvane/cards/card_geometry.h>

#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/polyline.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvane {
namespace {

// A zero or NaN length gives the zero vector, so no division by zero reaches the callers.
Vec3f unitOrZero(const Vec3f& v) {
    const float len = v.length();
    return len > 0.0f ? v / len : Vec3f(0.0f, 0.0f, 0.0f);
}

// Hand-made cards may hold shorter side, normal or width lists than centres.
template <class T>
T entry(const std::vector<T>* values, std::size_t i, const T& fallback) {
    return values && i < values->size() ? (*values)[i] : fallback;
}

// floor(x / cell) as int64, NaN as 0 and clamped to the int32 range, so no
// position converts undefined.
int64_t cellCoordinate(float x, float cell) {
    // Double holds both int32 limits exactly, so the later casts of the result to int32_t keep its
    // value.
    const double c = std::floor(static_cast<double>(x) / static_cast<double>(cell));
    if (!(c == c)) return 0;
    return static_cast<int64_t>(std::min(std::max(c, -2147483648.0), 2147483647.0));
}

}  // namespace

// Only the first frame's normal is chosen here, from the scalp near the first point or from +y;
// rotationMinimizingFrames carries it along the rest.
std::vector<Frame> scalpSeededFrames(const std::vector<Vec3f>& points, const ScalpMesh* scalp) {
    if (points.empty()) return {};
    Vec3f up(0.0f, 1.0f, 0.0f);
    if (scalp && !scalp->triangles.empty()) up = scalp->closestPoint(points[0]).normal;
    if (points.size() >= 2) {
        const Vec3f t = (points[1] - points[0]).normalized();
        // Removes the part of up along the first segment, so that the seed normal is perpendicular
        // to the curve.
        up = up - t * dot(t, up);
        // The curve starts almost parallel to up, so nothing usable is left of it and any
        // perpendicular has to do.
        if (up.length() < 0.0001f) up = anyPerpendicular(t);
    }
    return rotationMinimizingFrames(points.data(), points.size(), unitOrZero(up));
}

Vec3f meanRootNormal(const std::vector<uint64_t>& members, const StrandSet& strands, const ScalpMesh* scalp,
                     const Vec3f& fallback) {
    if (!scalp) return fallback;
    const std::vector<StrandRoot>& roots = strands.roots();
    Vec3f sum(0.0f, 0.0f, 0.0f);
    for (uint64_t m : members) {
        // Members past the root list and roots that are not on this scalp are skipped, not counted
        // as zero normals.
        if (m < roots.size() && scalp->contains(roots[m])) sum += scalp->normalAt(roots[m]);
    }
    // Opposing normals can cancel out; normalizing such a tiny sum would give an arbitrary
    // direction.
    return sum.length() > 1e-6f ? sum.normalized() : fallback;
}

// Uses the neighbours on both sides, and one side at the ends. last is the index of the last
// segment: with 5 points it is 3, so a = 0 gives p1 - p0, a = 2 gives p3 - p1 and a = 4 gives p4 -
// p3. At least two points are required.
Vec3f polylineTangentAt(const Vec3f* points, std::size_t last, std::size_t a) {
    return (points[std::min(a, last) + 1] - points[a > 0 ? a - 1 : 0]).normalized();
}

uint64_t cellKey(int32_t x, int32_t y, int32_t z) {
    // Going through uint32_t stops a negative coordinate from being sign-extended over the other
    // fields.
    const uint64_t ux = static_cast<uint32_t>(x);
    const uint64_t uy = static_cast<uint32_t>(y);
    const uint64_t uz = static_cast<uint32_t>(z);
    // The fields are 21 bits apart but up to 32 bits wide, so far cells can share a key: (0, 1, 0)
    // and (0, 0, 2097152) both give 2097152. A match is therefore only a candidate, and queries
    // must test the real distance.
    return (((ux << 21) ^ uy) << 21) ^ uz;
}

CardPointGrid::CardPointGrid(const std::vector<Vec3f>& points, float cell)
    : points_(points), cell_(cell >= 1e-6f ? cell : 1e-6f) {
    cells_.max_load_factor(1.0f);
    cells_.rehash(8);
    for (std::size_t i = 0; i < points.size(); ++i) {
        const Vec3f& p = points[i];
        const uint64_t key =
            cellKey(static_cast<int32_t>(cellCoordinate(p.x, cell_)), static_cast<int32_t>(cellCoordinate(p.y, cell_)),
                    static_cast<int32_t>(cellCoordinate(p.z, cell_)));
        // Indices within a cell stay in ascending order, which the order of query results depends
        // on.
        cells_[key].push_back(i);
    }
}

// Hands over the content of the cells around position, including points beyond the radius; the
// caller filters by distance. Cells are walked by z, then y, then x.
template <class Visit>
void CardPointGrid::visit(const Vec3f& position, float radius, Visit&& fn) const {
    // A NaN or negative radius reaches the position's own cell only.
    const double reachD = radius > 0.0f ? std::ceil(static_cast<double>(radius) / cell_) : 0.0;
    // A radius of 2.5 with cell 1 reaches 3 cells each way. The cap bounds the conversion, and
    // 64-bit loop variables let c + reach pass the int32 limits without overflow.
    const int64_t reach = static_cast<int64_t>(std::min(reachD, 1048576.0));
    const int64_t cx = cellCoordinate(position.x, cell_);
    const int64_t cy = cellCoordinate(position.y, cell_);
    const int64_t cz = cellCoordinate(position.z, cell_);
    for (int64_t z = cz - reach; z <= cz + reach; ++z) {
        for (int64_t y = cy - reach; y <= cy + reach; ++y) {
            for (int64_t x = cx - reach; x <= cx + reach; ++x) {
                const auto it =
                    cells_.find(cellKey(static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(z)));
                if (it == cells_.end()) continue;
                for (uint64_t i : it->second) fn(i);
            }
        }
    }
}

std::pair<int64_t, float> CardPointGrid::nearest(const Vec3f& position, float radius) const {
    // Serves as both limit and record. The strict comparison below keeps the first of equally near
    // points and leaves out a point exactly at the radius.
    float best = radius * radius;
    int64_t found = -1;
    visit(position, radius, [&](uint64_t i) {
        const Vec3f d = points_[i] - position;
        const float d2 = dot(d, d);
        if (d2 < best) {
            best = d2;
            found = static_cast<int64_t>(i);
        }
    });
    // Without a hit the index is -1 and the distance is the search radius itself.
    return {found, found < 0 ? radius : std::sqrt(best)};
}

// Includes points exactly at the radius. Results come in cell order, not sorted by index or
// distance.
std::vector<uint64_t> CardPointGrid::within(const Vec3f& position, float radius) const {
    std::vector<uint64_t> out;
    const float r2 = radius * radius;
    visit(position, radius, [&](uint64_t i) {
        const Vec3f d = points_[i] - position;
        if (dot(d, d) <= r2) out.push_back(i);
    });
    return out;
}

SpineFold spineFold(const CardMesh::Curves& line, float spineOffset, float across, std::size_t segment, float parameter,
                    const Vec3f& side, const Vec3f& normal) {
    // A point exactly on the spine belongs to the right half.
    const bool right = spineOffset <= across;
    const std::vector<float>* list = right ? line.foldRight : line.foldLeft;
    SpineFold out;
    if (list && segment + 1 < list->size()) {
        out.fold = (*list)[segment] + ((*list)[segment + 1] - (*list)[segment]) * parameter;
    }
    // The fold is a slope: 1 turns the frame by 45 degrees. The sign flips on the left, so a
    // positive fold raises either half towards the normal as it leaves the spine.
    const float signedFold = right ? out.fold : -out.fold;
    out.side = unitOrZero(side + normal * signedFold);
    out.normal = unitOrZero(normal - side * signedFold);
    return out;
}

CardPoint cardCoordinates(const CardMesh::Card& card, const Vec3f& point, int32_t& hint) {
    CardPoint q;
    const CardMesh::Curves line = card.curves();
    const std::vector<Vec3f>& c = *line.center;
    const std::size_t n = c.size();
    // With fewer than two centres there is no segment; the default point is returned and hint
    // stays as it was.
    if (n < 2) return q;
    const std::size_t last = n - 2;  // the last segment
    struct State {
        bool inside = false;
        float d2 = std::numeric_limits<float>::max();
        std::size_t segment = 0;
        float f = 0.0f;
    } state;
    const auto search = [&](std::size_t lo, std::size_t hi) {
        for (std::size_t j = lo; j <= hi; ++j) {
            const Vec3f t0 = unitOrZero(c[std::min(j + 1, n - 1)] - c[j > 0 ? j - 1 : 0]);
            const Vec3f t1 = unitOrZero(c[std::min(j + 2, n - 1)] - c[j]);
            const float a = dot(point - c[j], t0);
            const float b = dot(point - c[j + 1], t1);
            // a and b are signed distances to the planes through the segment's two ends. On a
            // straight segment of length 1, a point at 0.25 has a = 0.25 and b = -0.75, so f =
            // 0.25. The 0.5 covers planes that give no usable crossing.
            float f = a - b > 1e-20f ? a / (a - b) : 0.5f;
            // The first and last segments may extend outwards, so points before the root or past
            // the tip still get a parameter outside 0 to 1.
            const float flo = j == 0 ? -10.0f : 0.0f;
            const float fhi = j == last ? 10.0f : 1.0f;
            const float clamped = std::min(std::max(f, flo), fhi);
            const bool inside = clamped == f;
            f = clamped;
            const Vec3f d = point - (c[j] + (c[j + 1] - c[j]) * f);
            const float d2 = dot(d, d);
            // A segment whose planes enclose the point beats one that had to be clamped, whatever
            // the distances. Among equals the nearer wins, and a tie keeps the earlier segment.
            if ((inside && !state.inside) || (inside == state.inside && d2 < state.d2)) {
                state = {inside, d2, j, f};
            }
        }
    };
    std::size_t lo = 0, hi = last;
    if (hint >= 0) {
        const std::size_t h = static_cast<std::size_t>(hint);
        lo = h >= 3 ? std::min(h - 3, last) : 0;
        hi = std::min(h + 3, last);
    }
    state.segment = lo;
    search(lo, hi);
    const bool partial = lo > 0 || hi < last;
    // A winner on the window's edge may only be the closest one allowed, so the whole line is
    // searched, starting from the state found so far.
    if (hint >= 0 && partial && (state.segment == lo || state.segment == hi)) search(0, last);

    const std::size_t j = state.segment;
    const float f = state.f;
    hint = static_cast<int32_t>(j);
    // The base point follows the extended f, but side, normal and width use the clamped one, so
    // they are not extrapolated beyond the ends.
    const float fc = std::min(std::max(f, 0.0f), 1.0f);
    const Vec3f base = c[j] + (c[j + 1] - c[j]) * f;
    const Vec3f zero(0.0f, 0.0f, 0.0f);
    const Vec3f s0 = entry(line.side, j, zero), s1 = entry(line.side, j + 1, zero);
    const Vec3f n0 = entry(line.normal, j, zero), n1 = entry(line.normal, j + 1, zero);
    const float w0 = entry(line.width, j, 0.0f), w1 = entry(line.width, j + 1, 0.0f);
    q.side = unitOrZero(s0 + (s1 - s0) * fc);
    q.normal = unitOrZero(n0 + (n1 - n0) * fc);
    q.tangent = unitOrZero(c[j + 1] - c[j]);
    // The floor lets distanceToCard divide by the width even where a card tapers to nothing.
    q.width = std::max(w0 + (w1 - w0) * fc, 1e-9f);
    q.textureWidth = card.textureWidth();
    q.across = dot(point - base, q.side);
    q.depth = dot(point - base, q.normal);
    // u is relative to the card's one texture width, not to the local width used for edge
    // distances.
    q.u = q.across / q.textureWidth + 0.5f;
    q.v = (static_cast<float>(j) + f) / static_cast<float>(n - 1);
    if (card.spine) {
        const float o = card.spineOffset;
        const SpineFold fold = spineFold(line, o, q.across, j, fc, q.side, q.normal);
        // Depth is measured from the spine, not the centre line, and needs the unfolded side, so
        // it comes before q.side is replaced. across and u stay unfolded.
        q.depth = dot(point - base - q.side * o, fold.normal);
        q.side = fold.side;
        q.normal = fold.normal;
    }
    return q;
}

float distanceToCard(const CardMesh::Card& card, float length, const Vec3f& point, int32_t& hint) {
    const CardPoint q = cardCoordinates(card, point, hint);
    const float d = q.across / q.width;
    const float edge = std::max(std::fabs(d) - 0.5f, 0.0f) * q.width;
    float along = q.v < 0.0f ? -q.v : (q.v > 1.0f ? q.v - 1.0f : 0.0f);
    // v is a fraction of the card, so length turns the overshoot back into scene units.
    along *= length;
    // A parabola over the width that vanishes at both edges. With width 0.5 and curvature 0.2 it
    // is 0.05 at the centre and 0.0375 at d = 0.25.
    const float bow = std::fabs(d) <= 0.5f ? (1.0f - 4.0f * d * d) * card.curvature * 0.5f * q.width : 0.0f;
    const float h = q.depth - bow;
    return std::sqrt(along * along + edge * edge + h * h);
}

float strandDistanceToCard(const StrandSet& strands, std::size_t strand, const CardMesh::Card& card) {
    const std::size_t n = strands.strandBegin(strand + 1) - strands.strandBegin(strand);
    if (n == 0) return std::numeric_limits<float>::max();
    const std::vector<Vec3f> points = resampleUniform(strands.strandPoints(strand), n, 8);
    const std::vector<Vec3f>& centre = *card.curves().center;
    const float length = polylineLength(centre.data(), centre.size());
    int32_t hint = -1;
    float sum = 0.0f;
    // hint goes from one sample to the next, as consecutive samples tend to fall on nearby
    // segments.
    for (const Vec3f& p : points) sum += distanceToCard(card, length, p, hint);
    return sum / static_cast<float>(points.size());
}

// Returns one sorted list of sample distances, each to the nearest candidate card: the strand's
// own cards, or all cards with everyCard. Strands with fewer than two points or without candidates
// add nothing.
std::vector<float> cardFitDistances(const StrandSet& strands, const std::vector<CardMesh::Card>& cards,
                                    std::size_t samples, bool everyCard) {
    samples = std::max<std::size_t>(2, samples);
    const std::size_t m = strands.strandCount();
    std::vector<std::vector<std::size_t>> own(m);
    for (std::size_t c = 0; c < cards.size(); ++c) {
        for (uint64_t s : cards[c].strands) {
            if (s < m) own[s].push_back(c);
        }
    }
    std::vector<float> lengths(cards.size());
    for (std::size_t c = 0; c < cards.size(); ++c) {
        const std::vector<Vec3f>& centre = *cards[c].curves().center;
        lengths[c] = polylineLength(centre.data(), centre.size());
    }
    std::vector<std::vector<float>> perStrand(m);
    parallelRange(
        0, m,
        [&](std::size_t s) {
            const std::size_t n = strands.strandBegin(s + 1) - strands.strandBegin(s);
            if (n < 2) return;
            std::vector<std::size_t> all;
            const std::vector<std::size_t>* candidates = &own[s];
            if (everyCard) {
                all.resize(cards.size());
                for (std::size_t c = 0; c < cards.size(); ++c) all[c] = c;
                candidates = &all;
            }
            if (candidates->empty()) return;
            const std::vector<Vec3f> points = resampleUniform(strands.strandPoints(s), n, samples);
            // Each task writes only its own strand's entry, so the parallel loop needs no lock.
            std::vector<float>& best = perStrand[s];
            best.assign(points.size(), std::numeric_limits<float>::max());
            for (std::size_t c : *candidates) {
                if (cards[c].curves().center->size() < 2) continue;
                // A segment index means nothing on another card, so the hint starts afresh for
                // each.
                int32_t hint = -1;
                for (std::size_t k = 0; k < points.size(); ++k) {
                    best[k] = std::min(best[k], distanceToCard(cards[c], lengths[c], points[k], hint));
                }
            }
        },
        64);
    std::vector<float> out;
    for (const std::vector<float>& d : perStrand) out.insert(out.end(), d.begin(), d.end());
    std::sort(out.begin(), out.end(), [](float a, float b) {
        // Plain < is not a valid sort order once NaN is present; here NaN goes last.
        if (std::isnan(a)) return false;
        if (std::isnan(b)) return true;
        return a < b;
    });
    return out;
}

}  // namespace quorvane

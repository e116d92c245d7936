// The Interpolate node's guide rows: the strands' point budget, which guides
// moved since the last run, and every guide resampled to the budget relative
// to its root, as the interpolate stage reads them; with fillTubes, each
// guide's tube swept along the same points.

#include "growth_ops/interpolate_steps.h"

#include <quorvane/guides/guide.h>
#include <quorvane/ops/interpolate_entries.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/growth/point_grid.h>
#include <quorvane/foundation/polyline.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/growth/tube_filling.h>

#include <algorithm>
#include <cstring>

namespace quorvane {
namespace {

constexpr std::size_t kBudgetBlock = 4096;

// The largest point count among the strands every preview keeps, at least 32.
std::size_t strandPointBudget(const StrandSet& strands) {
    const std::vector<float>* preview = strands.strandChannel("_preview");
    const std::size_t n = strands.strandCount();
    // Rounds up, so a part block counts: 10000 strands make 3 blocks, the last with 1808.
    const std::size_t blocks = (n + kBudgetBlock - 1) / kBudgetBlock;
    std::vector<std::size_t> largest(blocks, 0);
    parallelRange(
        0, blocks,
        [&](std::size_t b) {
            // Kept locally: neighbouring blocks' maxima share cache lines.
            const std::size_t end = std::min(n, (b + 1) * kBudgetBlock);
            std::size_t most = 0;
            for (std::size_t i = b * kBudgetBlock; i < end; ++i)
                if (previewKept(preview, i)) most = std::max(most, strands.strandPointCount(i));
            largest[b] = most;
        },
        1);
    // The floor also covers an empty set, and keeps budget - 1 and budget - 2 from wrapping where
    // carryGuideAttributes reads the samples.
    std::size_t budget = 32;
    for (std::size_t v : largest) budget = std::max(budget, v);
    return budget;
}

// A guide resampled evenly by arc length to n points, after a smooth
// refinement when it has more than two; length receives the length of the
// line resampled.
std::vector<Vec3f> resampledGuide(const Guide& g, std::size_t n, float& length) {
    std::vector<Vec3f> line = g.points;
    if (line.size() > 2) {
        const std::size_t count = line.size();
        // At least 4 pieces per span, or 2n shared over the spans and rounded up if that is more,
        // so the refined line has at least twice as many pieces as samples wanted: 5 points and n
        // = 32 give 16 per span, 64 in all. Lines of one or two points skip this, which also keeps
        // count - 1 from being 0.
        const int32_t perSpan = std::max<int32_t>(4, static_cast<int32_t>((count + 2 * n - 2) / (count - 1)));
        line = refinePolyline(g.points.data(), count, perSpan);
    }
    // Measured on the refined line, so it can differ from the summed straight spans of the guide's
    // own points.
    length = polylineLength(line.data(), line.size());
    return resampleUniform(line.data(), line.size(), n);
}

// The points are compared bit for bit, so 0 against -0 counts as a change, which costs no more
// than a rebuilt row. The empty test keeps a null pointer out of memcmp.
bool sameGuide(const Guide& a, const Guide& b) {
    if (a.id != b.id || a.root != b.root || a.points.size() != b.points.size()) return false;
    if (!a.points.empty() && std::memcmp(a.points.data(), b.points.data(), a.points.size() * sizeof(Vec3f)) != 0)
        return false;
    return a.attributes == b.attributes && a.pointAttributes == b.pointAttributes;
}

}  // namespace

// Guides are paired by position, so last needs at least as many entries as usable; a reordered
// guide shows up as changed through its id. Bytes rather than vector<bool> let the workers write
// neighbouring flags without racing on packed bits.
std::vector<uint8_t> changedGuides(const std::vector<const Guide*>& usable, const std::vector<const Guide*>& last) {
    const std::size_t G = usable.size();
    std::vector<uint8_t> changedGuide(G, 1);
    parallelRange(
        0, G, [&](std::size_t g) { changedGuide[g] = sameGuide(*usable[g], *last[g]) ? 0 : 1; }, 256);
    return changedGuide;
}

// When old rows are at hand their point count is kept, since buildGuideRows copies unchanged rows
// over whole and that needs the same stride.
std::size_t guideRowPoints(const StrandSet& strands, const GuideRows* lastRows) {
    return lastRows ? static_cast<std::size_t>(lastRows->n) : strandPointBudget(strands);
}

// Usable guides take entries 0 to G - 1 and related ones follow from G, the order buildGuideRows
// stores the sweeps in: with 5 usable and 2 related, the second related guide is entry 6. Ids and
// depths are final here; an entry that is not swept keeps a default sweep and an ease share of 1.
std::unique_ptr<TubeTable> makeTubeTable(const std::vector<const Guide*>& usable, const std::vector<Guide>* related) {
    const std::size_t G = usable.size();
    auto tubes = std::make_unique<TubeTable>();
    const std::size_t entries = G + (related ? related->size() : 0);
    tubes->tubes.resize(entries);
    tubes->easeShare.assign(entries, 1.0f);
    tubes->depths.resize(entries);
    tubes->ids.resize(entries);
    for (std::size_t k = 0; k < entries; ++k) {
        const Guide& g = k < G ? *usable[k] : (*related)[k - G];
        tubes->depths[k] = g.level;
        tubes->ids[k] = g.id;
    }
    return tubes;
}

// Related guides get a tube but no row. Rows taken over from lastRows bring their rest root and
// normal along, so lastRows must have been built with this budget, this guide order and the same
// scalp; changedGuide says nothing about the scalp.
std::shared_ptr<const GuideRows> buildGuideRows(const std::vector<const Guide*>& usable,
                                                const std::vector<Guide>* related, std::size_t budget,
                                                const std::vector<uint8_t>& changedGuide,
                                                const std::shared_ptr<const GuideRows>& lastRows,
                                                const std::shared_ptr<const ScalpMesh>& scalp, TubeTable* tubes) {
    const std::size_t G = usable.size();
    const bool scalpUsable = scalp && !scalp->triangles.empty();
    const GuideRows* oldRows = lastRows.get();
    // Sweeps a guide's tube along its resampled points and lays its root
    // section on the scalp.
    auto sweepInto = [&](std::size_t entry, const Guide& g, const std::vector<Vec3f>& pts, float length) {
        if (!tubes || !g.hasTube || budget < 2) return;
        TubeSweep sweep = sweepTube(pts.data(), pts.size(), g.frameUp, g.tube, 1.0f);
        if (scalpUsable) {
            Vec3f normal = rootNormalOrZero(scalp.get(), g.root);
            // A root the scalp does not hold takes its normal from the surface nearest the first
            // point; if that finds no face, the normal from g.root stays.
            if (!scalp->contains(g.root)) {
                const SurfacePoint hit = scalp->closestPoint(pts[0]);
                if (hit.root.face >= 0) normal = hit.normal;
            }
            sweep.alignRoot(normal);
        }
        // Taken after alignRoot, so it sees the aligned sweep, and before the move, which gives
        // the sweep away.
        tubes->easeShare[entry] = tubeEaseShare(sweep, length);
        tubes->tubes[entry] = std::move(sweep);
    };
    auto resampled = [&](const Guide& g, float& length) { return resampledGuide(g, budget, length); };
    if (tubes && related)
        parallelRange(
            0, related->size(),
            [&](std::size_t k) {
                const Guide& g = (*related)[k];
                if (g.points.size() < 2) return;
                float length = 0.0f;
                sweepInto(G + k, g, resampled(g, length), length);
            },
            8);

    // Nothing moved: the last rows serve as they are.
    const bool anyChanged = std::find(changedGuide.begin(), changedGuide.end(), 1) != changedGuide.end();
    if (oldRows && !anyChanged && !tubes) return lastRows;
    auto built = std::make_shared<GuideRows>();
    // The stride is asked of this same object, so n has to be set first.
    built->n = budget;
    const std::size_t stride = built->stride();
    built->restRoots.resize(G);
    built->rootNormals.resize(G);
    built->lengths.resize(G);
    // Each guide has three planes, x then y then z, of stride floats each: with a stride of 32,
    // guide 2 starts at 192 and its y values at 224. Floats in a plane beyond budget stay 0.
    built->offsets.assign(G * 3 * stride, 0.0f);
    parallelRange(
        0, G,
        [&](std::size_t r) {
            float* planes = built->offsets.data() + r * 3 * stride;
            if (oldRows && !changedGuide[r]) {
                built->restRoots[r] = oldRows->restRoots[r];
                built->rootNormals[r] = oldRows->rootNormals[r];
                built->lengths[r] = oldRows->lengths[r];
                std::copy_n(oldRows->offsets.data() + r * 3 * stride, 3 * stride, planes);
                return;
            }
            const Guide& g = *usable[r];
            // The call also fills lengths[r]. Its first point is read below without a test, so a
            // usable guide has to have points.
            const std::vector<Vec3f> pts = resampled(g, built->lengths[r]);
            sweepInto(r, g, pts, built->lengths[r]);
            built->restRoots[r] = scalpUsable ? scalp->restPositionOr(g.root, pts[0]) : pts[0];
            built->rootNormals[r] = scalpUsable ? rootNormalOrZero(scalp.get(), g.root) : Vec3f(0.0f, 0.0f, 0.0f);
            for (std::size_t j = 0; j < budget; ++j) {
                const Vec3f o = pts[j] - pts[0];
                planes[j] = o.x;
                planes[stride + j] = o.y;
                planes[2 * stride + j] = o.z;
            }
        },
        8);
    return built;
}

// Uses the same resampling and offsets from the first point as buildGuideRows, but stores whole
// vectors, n to a guide with no padding: with n = 32, point 5 of guide 2 is offsets[69].
void buildHostGuideRows(const std::vector<Guide>& guides, const ScalpMesh* scalp, std::size_t n,
                        InterpolateGuideRows& rows) {
    const std::size_t G = guides.size();
    rows.n = n;
    rows.offsets.assign(G * n, Vec3f(0.0f, 0.0f, 0.0f));
    rows.restRoots.assign(G, Vec3f(0.0f, 0.0f, 0.0f));
    rows.rootNormals.assign(G, Vec3f(0.0f, 0.0f, 0.0f));
    rows.lengths.assign(G, 0.0f);
    const bool scalpUsable = scalp && !scalp->triangles.empty();
    parallelRange(
        0, G,
        [&](std::size_t r) {
            const Guide& g = guides[r];
            // An empty guide keeps its zeroed row, so row r still belongs to guides[r].
            if (g.points.empty() || n == 0) return;
            const std::vector<Vec3f> pts = resampledGuide(g, n, rows.lengths[r]);
            if (pts.empty()) return;
            rows.restRoots[r] = scalpUsable ? scalp->restPositionOr(g.root, pts[0]) : pts[0];
            rows.rootNormals[r] = scalpUsable ? rootNormalOrZero(scalp, g.root) : Vec3f(0.0f, 0.0f, 0.0f);
            for (std::size_t j = 0; j < n && j < pts.size(); ++j) rows.offsets[r * n + j] = pts[j] - pts[0];
        },
        8);
}

}  // namespace quorvane

/*
 * Builds what the hair grid stage needs on the CPU side and runs that stage on a strand set.
 * splatHairGrid asks buildHairGridInputs for a layout and a scalp band, checks the memory the run
 * will take, runs the stage on a copy and hands back either the result or the input itself. The
 * band is a flat word table of the scalp's signed distance and normal at the grid nodes near it,
 * which gridWall reads in the kernels. A ScalpBandCache keeps the last whole-scalp band between
 * calls, under its own mutex.
 */
#include <quorvane/graph/eval_context.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/collision/hair_grid.h>
#include <quorvane/look/look_engine.h>
#include <quorvane/look/look_stage_run.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/polyline.h>
#include <quorvane/foundation/memory_refusal.h>
#include <quorvane/foundation/size_arithmetic.h>
#include <quorvane/foundation/step_memory_ask.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include "hair_grid_bounds.h"

#include <atomic>
#include <cmath>
#include <cstring>

namespace quorvane {

namespace {

// Caps each side of a band as well as its product. At 2^24 cells the table's cell words alone take
// 64 MB, before four more words for each record.
constexpr int64_t kMaxBandCells = 16777216;

uint32_t bitsOf(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

}  // namespace

// Returns null when there is no surface, no positive cell, or more cells than the cap; callers
// take null as "no band" and not as an empty one. The optional box holds three minima, then three
// maxima, and clips the band to that region.
gpu::ScalpBand buildScalpBand(const ScalpMesh& scalp, double cell, double marginCells,
                              const std::optional<std::array<float, 6>>& box) {
    if (scalp.triangles.empty() || scalp.points.empty() || !(cell > 0.0)) return nullptr;
    Vec3f lo = scalp.points[0], hi = scalp.points[0];
    for (const Vec3f& p : scalp.points) {
        lo = componentMin(lo, p);
        hi = componentMax(hi, p);
    }
    // One sum tests all six bounds, since an infinity or NaN in any of them leaves the sum
    // non-finite.
    if (!std::isfinite(lo.x + lo.y + lo.z + hi.x + hi.y + hi.z)) return nullptr;
    const float margin = static_cast<float>(cell * marginCells);
    int64_t origin[3], size[3];
    const float mins[3] = {lo.x, lo.y, lo.z};
    const float maxs[3] = {hi.x, hi.y, hi.z};
    for (int a = 0; a < 3; ++a) {
        float l = mins[a] - margin;
        float h = maxs[a] + margin;
        if (box) {
            l = std::max(l, (*box)[a]);
            // Where the box misses the scalp the upper bound would fall below the lower; raising
            // it to l keeps a thin band instead of a negative size.
            h = std::max(std::min(h, (*box)[3 + a]), l);
        }
        // Written negated so that NaN fails too; the bound keeps the casts to int64 below in
        // range.
        if (!(std::fabs(l / cell) < 1e15) || !(std::fabs(h / cell) < 1e15)) return nullptr;
        // One spare node is kept beyond the margin on each side. For a scalp from 0 to 2, a cell
        // of 0.5 and a margin of 1.5 cells, l is -0.75 and h is 2.75, so the origin is -2 - 1 = -3
        // and the size 6 + 3 + 2 = 11: nodes -3 to 7.
        origin[a] = static_cast<int64_t>(std::floor(l / cell)) - 1;
        size[a] = static_cast<int64_t>(std::ceil(h / cell)) - origin[a] + 2;
        if (size[a] < 1 || size[a] > kMaxBandCells) return nullptr;
    }
    // Each side alone may reach the cap, so the three can pass 64 bits.
    const uint64_t product = sizeProduct(static_cast<uint64_t>(size[0]), static_cast<uint64_t>(size[1]),
                                         static_cast<uint64_t>(size[2]));
    if (product > static_cast<uint64_t>(kMaxBandCells)) return nullptr;
    const int64_t cells = static_cast<int64_t>(product);
    // Triangles that share nodes mark them from several threads at once, hence atomics. Relaxed
    // order is enough, as every thread stores the same 1.
    std::vector<std::atomic<uint8_t>> marks(static_cast<std::size_t>(cells));
    for (auto& m : marks) m.store(0, std::memory_order_relaxed);
    parallelRange(
        0, scalp.triangles.size(),
        [&](std::size_t t) {
            const auto& tri = scalp.triangles[t];
            Vec3f a = scalp.points[tri[0]], b = a;
            for (int k = 1; k < 3; ++k) {
                a = componentMin(a, scalp.points[tri[k]]);
                b = componentMax(b, scalp.points[tri[k]]);
            }
            const float tmin[3] = {a.x, a.y, a.z};
            const float tmax[3] = {b.x, b.y, b.z};
            int64_t from[3], to[3];
            for (int k = 0; k < 3; ++k) {
                // Clamped to the band, because a box may have cut away the part this triangle lies
                // in; from then exceeds to and the loops do nothing.
                from[k] =
                    std::max<int64_t>(0, static_cast<int64_t>(std::floor((tmin[k] - margin) / cell)) - origin[k] - 1);
                to[k] = std::min<int64_t>(size[k] - 1,
                                          static_cast<int64_t>(std::ceil((tmax[k] + margin) / cell)) - origin[k] + 1);
            }
            // Marks the triangle's whole widened box, which is more than the nodes near it. The
            // closest-point query below drops the excess.
            for (int64_t z = from[2]; z <= to[2]; ++z)
                for (int64_t y = from[1]; y <= to[1]; ++y)
                    for (int64_t x = from[0]; x <= to[0]; ++x)
                        marks[x + size[0] * (y + size[1] * z)].store(1, std::memory_order_relaxed);
        },
        64);
    struct Record {
        uint32_t cell;
        float distance;
        Vec3f normal;
    };
    // Each z layer fills its own list, so threads need no lock, and joining the lists in order
    // gives records that follow cell order however the work was split.
    std::vector<std::vector<Record>> slabs(static_cast<std::size_t>(size[2]));
    const int64_t slabCells = size[0] * size[1];
    parallelRange(
        0, slabs.size(),
        [&](std::size_t z) {
            for (int64_t i = 0; i < slabCells; ++i) {
                const int64_t index = static_cast<int64_t>(z) * slabCells + i;
                if (!marks[index].load(std::memory_order_relaxed)) continue;
                const int64_t x = i % size[0];
                const int64_t y = i / size[0];
                const Vec3f position(static_cast<float>((x + origin[0]) * cell),
                                     static_cast<float>((y + origin[1]) * cell),
                                     static_cast<float>((static_cast<int64_t>(z) + origin[2]) * cell));
                const SurfacePoint hit = scalp.closestPoint(position, margin);
                // A cell without a hit keeps the 0xffffffff it gets in the table, which gridWall
                // reads as no floor there.
                if (hit.root.face < 0) continue;
                slabs[z].push_back(
                    {static_cast<uint32_t>(index), dot(position - hit.position, hit.normal), hit.normal});
            }
        },
        1);
    // Eight header words (origin, size, record count, zero), one word a cell, then four words a
    // record. With 847 cells, record 2 starts at word 8 + 847 + 4 * 2 = 863. gridWall relies on
    // this layout, so change both together.
    auto table = std::make_shared<std::vector<uint32_t>>(8 + static_cast<std::size_t>(cells), 0xffffffffu);
    std::vector<uint32_t>& w = *table;
    for (int a = 0; a < 3; ++a) {
        w[a] = static_cast<uint32_t>(static_cast<int32_t>(origin[a]));
        w[3 + a] = static_cast<uint32_t>(size[a]);
    }
    uint32_t records = 0;
    for (const auto& slab : slabs)
        for (const Record& r : slab) {
            w[8 + r.cell] = records++;
            w.push_back(bitsOf(r.distance));
            w.push_back(bitsOf(r.normal.x));
            w.push_back(bitsOf(r.normal.y));
            w.push_back(bitsOf(r.normal.z));
        }
    w[6] = records;
    w[7] = 0;
    return table;
}

gpu::ScalpBand cachedScalpBand(ScalpBandCache& cache, const std::shared_ptr<const ScalpMesh>& scalp, double cell,
                               double marginCells) {
    std::lock_guard<std::mutex> lock(cache.mutex);
    // The scalp is compared by pointer, so an equal mesh in another object builds again. A null
    // band never matches, so a refused build is tried afresh on each call. The lock is held
    // through the build, which makes callers with the same key wait for one band.
    if (cache.band && cache.scalp == scalp && cache.cell == cell && cache.margin == marginCells) return cache.band;
    cache.band = scalp ? buildScalpBand(*scalp, cell, marginCells) : nullptr;
    cache.scalp = scalp;
    cache.cell = cell;
    cache.margin = marginCells;
    return cache.band;
}

// Sets out only when it returns Built. NoLayout means there is no grid to run and the caller
// passes its strands on; NoBand means a grid or band that is too large, with the reason in
// message.
HairGridBuild buildHairGridInputs(const std::string& nodeType, const std::shared_ptr<const StrandSet>& strands,
                                  const std::shared_ptr<const ScalpMesh>& scalp, ScalpBandCache& cache, double unit,
                                  std::shared_ptr<const gpu::HairGridInputs>& out, std::string& message) {
    auto layout = std::make_shared<HairGridLayout>();
    bool tooLarge = false;
    if (!strands || !buildHairGridLayout(nodeType, *strands, scalp, *layout, message, unit, &tooLarge))
        return tooLarge ? HairGridBuild::NoBand : HairGridBuild::NoLayout;
    // A grid past what a look engine holds (a point far from the rest over
    // a fine cell) is refused here, as one past the sampling's cap is.
    if (!gpu::hairGridExtent(*layout, nodeType == "Static").fits) {
        message = "its strands reach too far for its grid's cell";
        return HairGridBuild::NoBand;
    }
    auto inputs = std::make_shared<gpu::HairGridInputs>();
    gpu::ScalpBand band;
    if (scalp) {
        // The whole scalp's band comes first because it can be reused as the hair moves. The
        // clipped one below depends on the strands' positions and so stays out of the cache.
        band = cachedScalpBand(cache, scalp, layout->cell, layout->bandMarginCells);
        if (!band) {
            // Starts inside out, so the first finite strand sets every side. With no such strand
            // it stays inverted, the test before the build fails and the node gets NoBand.
            std::array<float, 6> box = {3.4028235e38f,  3.4028235e38f,  3.4028235e38f,
                                        -3.4028235e38f, -3.4028235e38f, -3.4028235e38f};
            float longest = 0.0f;
            for (std::size_t s = 0; s < strands->strandCount(); ++s) {
                const Vec3f* p = strands->strandPoints(s);
                const std::size_t n = strands->strandPointCount(s);
                bool finite = true;
                for (std::size_t j = 0; j < n && finite; ++j) finite = isFinite(p[j]);
                // One bad point drops the whole strand, so that it cannot spoil the box or the
                // longest length.
                if (!finite || n == 0) continue;
                for (std::size_t j = 0; j < n; ++j) {
                    box[0] = std::min(box[0], p[j].x);
                    box[1] = std::min(box[1], p[j].y);
                    box[2] = std::min(box[2], p[j].z);
                    box[3] = std::max(box[3], p[j].x);
                    box[4] = std::max(box[4], p[j].y);
                    box[5] = std::max(box[5], p[j].z);
                }
                longest = std::max(longest, polylineLength(p, n));
            }
            // Covers the grid's dilation and padding in cells, plus the longest strand, since a
            // strand folded into a small box can reach well outside it. With dilation 1, padding
            // 2, cell 0.5 and a longest strand of 3, grow is (8 + 2 + 4) * 0.5 + 3 = 10.
            const float grow = static_cast<float>(
                ((layout->dilation + 1) * 4.0 + layout->paddingCells + 4.0) * layout->cell + longest);
            for (int a = 0; a < 3; ++a) {
                box[a] -= grow;
                box[3 + a] += grow;
            }
            if (box[0] <= box[3]) band = buildScalpBand(*scalp, layout->cell, layout->bandMarginCells, box);
            if (!band) {
                message = "its scalp is too large for its grid's cell";
                return HairGridBuild::NoBand;
            }
        }
    }
    // Points at the set's own roots while sharing ownership of the set, so nothing is copied and
    // the roots live as long as the inputs do.
    if (layout->floorCollider.mesh)
        inputs->roots = std::shared_ptr<const std::vector<StrandRoot>>(strands, &strands->roots());
    inputs->layout = layout;
    inputs->scalpBand = band;
    out = std::move(inputs);
    return HairGridBuild::Built;
}

// kind picks the stage that runs, while nodeType picks the layout and names the node in errors.
// Null strands come back as they are; a grid or band too large, or a refused memory ask, throws
// GraphError.
std::shared_ptr<const StrandSet> splatHairGrid(int32_t kind, const std::string& nodeType, const ParamSet& params,
                                               const EvalContext& context,
                                               const std::shared_ptr<const StrandSet>& strands,
                                               const std::shared_ptr<const ScalpMesh>& scalp, ScalpBandCache& cache,
                                               uint32_t* overflow) {
    // Cleared before any return or throw, so a caller never reads a count left from an earlier
    // run.
    if (overflow) *overflow = 0;
    if (!strands) return strands;
    std::shared_ptr<const gpu::HairGridInputs> inputs;
    std::string message;
    const HairGridBuild built =
        buildHairGridInputs(nodeType, strands, scalp, cache, context.groomScale, inputs, message);
    if (built == HairGridBuild::NoLayout) return strands;
    if (built == HairGridBuild::NoBand) throw GraphError(nodeType + ": " + message);
    // The ask counts only the grid's buffers this thread's engine does not
    // hold already, so the engine keeps them until the run is over.
    const gpu::ThreadCpuLookEngineUse use;
    // The engine's buffers of the grid, sized by the grid's extent and not
    // the strands (17 to 26 MB at every count the walk takes), its copies
    // of the segments, floor and scalp band, and the run, asked for before
    // the run takes any; what the engine holds from a run before and keeps
    // for this one is not asked again.
    const std::string refusal = stepMemoryRefusal(
        nodeType + ": the hair grid of " + std::to_string(strands->strandCount()) + " strands",
        sizeSum(gpu::hairGridEngineBytes(*inputs, kind == static_cast<int32_t>(gpu::StageKind::Static),
                                         strands->pointCount(), gpu::threadCpuLookEngine()),
                gpu::stageRunOnCopyBytes(*strands)));
    if (!refusal.empty()) throw GraphError(refusal);
    gpu::StageInputs stageInputs;
    stageInputs.hairGrid = inputs;
    std::shared_ptr<const StrandSet> result =
        gpu::runStageOnCopy(static_cast<gpu::StageKind>(kind), params, strands, scalp.get(), stageInputs);
    // The count belongs to this thread's engine, so it is read here, before another run on the
    // thread can replace it.
    if (overflow) *overflow = gpu::threadCpuLookEngine()->hairGridOverflow();
    // If no position changed, the input pointer itself is returned, so callers can tell by
    // identity that nothing moved. The comparison is bitwise: a zero that only changed sign counts
    // as a move.
    if (result && result->pointCount() == strands->pointCount() &&
        std::memcmp(result->positions().data(), strands->positions().data(), strands->pointCount() * sizeof(Vec3f)) ==
            0)
        return strands;
    return result;
}

}  // namespace quorvane

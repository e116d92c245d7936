// The Interpolate node's binding of strands to guides: the per-strand root
// data and the key of everything the binding reads, the guides' weights and
// part sides, a fresh build or a rebinding to moved guides, and which
// strands two bindings bind differently.

#include "growth_ops/interpolate_steps.h"

#include "foundation/strands/touched_arrays.h"

#include <quorvane/guides/guide.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/session/part_lines.h>
#include <quorvane/growth/point_grid.h>
#include <quorvane/graph/scalar_field.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/growth/surface_graph.h>

#include <algorithm>

namespace quorvane {
namespace {

// A root array of n points for one evaluation, every element of which the
// caller writes, going back to the work-array pool when let go: a million
// strands' two arrays would otherwise take 24 MB of page faults at every
// full evaluation.
std::shared_ptr<std::vector<Vec3f>> rootArray(std::size_t n) {
    // A unique_ptr holds the array until the shared_ptr takes it over; should allocating the
    // control block throw, shared_ptr calls the deleter itself, so the array still goes back.
    auto array = std::make_unique<std::vector<Vec3f>>(detail::workVector<Vec3f>(n));
    return std::shared_ptr<std::vector<Vec3f>>(array.release(), detail::ToWorkArrays<Vec3f>());
}

uint64_t mixFloat(uint64_t h, float f) { return hashCombineFloat(h, f); }

// The part sides of guides at these positions, and of any strand root.
PartSides partSidesOf(const PartLines& parts, const std::vector<Vec3f>& positions) {
    PartSides sides;
    sides.guides.resize(positions.size());
    parallelRange(
        0, positions.size(),
        [&](std::size_t g) {
            const PartLines::Side s = parts.sideAt(positions[g]);
            sides.guides[g] = PartSide{s.side, s.part};
        },
        256);
    // The guides' sides are worked out here, but a strand's only when asked for. The function
    // captures parts by reference, so the part lines must outlive the returned sides.
    sides.strandSide = [&parts](const Vec3f& p) {
        const PartLines::Side s = parts.sideAt(p);
        return PartSide{s.side, s.part};
    };
    return sides;
}

// The binding's strands bound again to guides at new positions and roots;
// null when the moved guides would take strands out of their regions.
std::shared_ptr<const Binding> bindMovedGuides(const std::shared_ptr<const Binding>& binding,
                                               const BindSettings& settings, const PartLines* parts,
                                               const std::vector<Vec3f>& positions,
                                               const std::vector<StrandRoot>& roots) {
    const BindingBuildData* build = binding->build.get();
    const bool hasFronts = build && build->fronts;
    BindingInputs in;
    // The strands did not move, so their positions and modes are shared with the old binding, not
    // computed again. A binding that kept neither cannot be rebuilt here, and the null makes
    // rebindToMovedGuides report failure.
    in.strandPositions = binding->strandPositions;
    in.strandModes = binding->strandModes;
    if (!in.strandPositions || !in.strandModes) return nullptr;
    in.guidePositions = positions;
    if (build && build->regions && build->regionColors && build->strandColors) {
        // Moved guides may root in other colours; the strands must keep their regions.
        std::shared_ptr<const RegionSplit> split =
            buildRegionSplit(build->regionColors(roots), *build->strandColors, build->regions.get());
        // The same pointer, or null on both sides, counts as equal without a look at the contents.
        // One null against one list is a difference, as is a single strand in another region.
        if (split->strandRegions != build->regions->strandRegions &&
            !(split->strandRegions && build->regions->strandRegions &&
              *split->strandRegions == *build->regions->strandRegions))
            return nullptr;
        in.regions = split;
        in.regionColors = build->regionColors;
        in.strandColors = build->strandColors;
    }
    // The surface and the strands' roots come from the old build; only the guides' roots are new.
    if (hasFronts && settings.followSurface) {
        in.surface = build->surface;
        in.strandRoots = build->strandRoots;
        in.guideRoots = roots;
    }
    // Declared outside the branch because in.parts points at it until buildBinding returns.
    PartSides sides;
    if (parts) {
        sides = partSidesOf(*parts, positions);
        in.parts = &sides;
    }
    // The old key is passed on unchanged: it covers the strands and settings but not the guides'
    // positions, which rebindToMovedGuides mixes in for the cache.
    return buildBinding(in, settings, binding->key, binding);
}

}  // namespace

// Two passes, so that an exact match further back wins over a newer entry that merely shares the
// guide key. Only when there is no exact match is start set, to the newest binding with the same
// guide key; with neither, start is left as the caller had it.
std::shared_ptr<const Binding> BindingCache::find(uint64_t bindingKey, uint64_t guideKey,
                                                  std::shared_ptr<const Binding>& start) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& e : bindings_)
        if (e.first == bindingKey) return e.second;
    for (const auto& e : bindings_)
        if (e.second->key == guideKey) {
            start = e.second;
            break;
        }
    return nullptr;
}

// Entries leave in the order they were stored, not by last use, since find does not move them.
// With A and B held, storing C drops A even if A was just found.
void BindingCache::store(uint64_t bindingKey, std::shared_ptr<const Binding> binding) {
    std::lock_guard<std::mutex> lock(mutex_);
    bindings_.emplace_front(bindingKey, std::move(binding));
    while (bindings_.size() > 2) bindings_.pop_back();
}

// The two locks are taken one after the other, never together, so two caches adopting from each
// other cannot deadlock. Entries this cache already has win over the previous one's.
void BindingCache::adopt(BindingCache& previous) {
    std::list<std::pair<uint64_t, std::shared_ptr<const Binding>>> bindings;
    {
        std::lock_guard<std::mutex> lock(previous.mutex_);
        bindings = previous.bindings_;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (bindings_.empty()) bindings_ = std::move(bindings);
}

// Gives null when there is nothing to weigh by: no map, no usable scalp, no guides, or the same
// weight for every guide. Weights 0.5, 0.5, 0.5 give null, while 1, 0.5 are returned. A guide
// whose root is off the scalp keeps the weight 1.
std::shared_ptr<const std::vector<float>> mappedGuideWeights(const ParamSet& params, const ScalpMesh* scalp,
                                                             bool scalpUsable, const GuideSet& guideSet,
                                                             const std::vector<const Guide*>& usable) {
    const std::size_t G = usable.size();
    std::vector<float> weights;
    const ScalarField field(params, "guideWeight", scalp, &guideSet);
    if (field.isMapped() && scalpUsable) {
        weights.assign(G, 1.0f);
        for (std::size_t g = 0; g < G; ++g)
            if (scalp->contains(usable[g]->root)) {
                const float v = field.atSurfacePoint(usable[g]->root);
                // Negative values become 0, and so does NaN, because it fails the comparison.
                weights[g] = v > 0.0f ? v : 0.0f;
            }
        if (std::all_of(weights.begin(), weights.end(), [&](float w) { return w == weights[0]; })) weights.clear();
    }
    if (weights.empty()) return nullptr;
    return std::make_shared<const std::vector<float>>(std::move(weights));
}

// The key made here leaves out the guides' positions and weights on purpose. Bindings that differ
// in those alone then share it, which lets BindingCache::find offer one as the start for another.
StrandRootData strandRootData(const StrandSet& strands, const ScalpMesh* scalp, bool scalpUsable,
                              const BindSettings& settings, const PartLines* parts, std::size_t guideCount,
                              const std::vector<Vec3f>* strandColors, uint64_t regionStamp) {
    const std::size_t n = strands.strandCount();
    std::shared_ptr<std::vector<Vec3f>> positions = rootArray(n);
    auto strandModes = std::make_shared<std::vector<uint8_t>>(n);
    std::shared_ptr<std::vector<Vec3f>> fullNormals = rootArray(n);
    // Null is ordinary here: Scatter adds this channel only when its kept strands do not all weigh
    // 1.
    const std::vector<float>* preview = strands.strandChannel("_preview");
    parallelRange(
        0, n,
        [&](std::size_t i) {
            (*fullNormals)[i] = scalpUsable ? rootNormalOrZero(scalp, strands.roots()[i]) : Vec3f(0.0f, 0.0f, 0.0f);
            // A strand without points must leave before its first point is read. It gets mode 0
            // and a position at the origin; its normal is already written, so all three arrays are
            // filled.
            if (strands.strandPointCount(i) == 0) {
                (*strandModes)[i] = 0;
                (*positions)[i] = Vec3f(0.0f, 0.0f, 0.0f);
                return;
            }
            const Vec3f first = strands.strandPoints(i)[0];
            const StrandRoot& root = strands.roots()[i];
            (*positions)[i] = scalpUsable && scalp->contains(root) ? scalp->restPositionOr(root, first) : first;
            (*strandModes)[i] = previewKept(preview, i) ? 2 : 1;
        },
        256);
    // A strand at the origin and one without points look alike in the positions, which is why the
    // empty strands' indices are mixed in below.
    uint64_t h = guidePositionsKey(hash64(45485), *positions);
    // Strands without points, in order; a block holding none is passed over.
    constexpr std::size_t kModeBlock = 65536;
    // Rounded up: 100000 strands make 2 blocks, the second one short, and no strands make none.
    const std::size_t blocks = (n + kModeBlock - 1) / kModeBlock;
    // Bytes rather than vector<bool>, whose packed bits could not be written from several threads
    // at once.
    std::vector<uint8_t> holdsEmpty(blocks, 0);
    parallelRange(
        0, blocks,
        [&](std::size_t b) {
            const uint8_t* first = strandModes->data() + b * kModeBlock;
            const uint8_t* last = strandModes->data() + std::min(n, (b + 1) * kModeBlock);
            holdsEmpty[b] = std::find(first, last, uint8_t(0)) != last ? 1 : 0;
        },
        1);
    // This runs serially because the hash depends on the order of mixing; a block without empty
    // strands ends its inner loop at the first test.
    for (std::size_t b = 0; b < blocks; ++b)
        for (std::size_t i = b * kModeBlock; holdsEmpty[b] && i < std::min(n, (b + 1) * kModeBlock); ++i)
            if ((*strandModes)[i] == 0) h = hashCombine(h, i + 224);
    h = hashCombine(h, settings.nearestCount);
    h = hashCombine(h, settings.nearestOnly ? 1 : 0);
    h = hashCombine(h, settings.candidateCount);
    h = mixFloat(h, settings.reach);
    h = mixFloat(h, settings.exponent);
    h = hashCombine(h, parts ? parts->contentHash : 0);
    h = hashCombine(h, guideCount);
    // Without a usable scalp these settings stay out of the key, so changing them there does not
    // call for a new binding.
    if (scalpUsable) {
        h = hashCombine(h, scalp->shapeKey());
        h = hashCombine(h, settings.followSurface ? 1 : 0);
        h = mixFloat(h, settings.limitDistance);
    }
    if (strandColors) {
        h = hashCombine(h, regionStamp);
        h = hashCombine(h, guidePositionsKey(0, *strandColors));
    }
    StrandRootData data;
    data.guideKey = h;
    data.positions = positions;
    data.modes = strandModes;
    data.normals = fullNormals;
    return data;
}

// Gathers the inputs for buildBinding, which may begin from start when the cache had one. Guide g
// must be the same guide in usable and in rows.restRoots, since roots are taken from one and
// positions from the other.
std::shared_ptr<const Binding> bindStrandsToGuides(
    const BindSettings& settings, uint64_t guideKey, const std::shared_ptr<const Binding>& start,
    const StrandRootData& rootData, const StrandSet& strands, const ScalpMesh* scalp,
    const std::vector<const Guide*>& usable, const GuideRows& rows, const PartLines* parts,
    const std::shared_ptr<const RegionMap>& regionMap, const std::shared_ptr<const std::vector<Vec3f>>& strandColors,
    const std::shared_ptr<const RegionSplit>& split, const std::shared_ptr<const SurfaceFronts>& previousFronts,
    std::shared_ptr<const SurfaceFronts>& builtFronts) {
    const std::size_t G = usable.size();
    PartSides sides;
    BindingInputs in;
    in.strandPositions = rootData.positions;
    in.strandModes = rootData.modes;
    in.guidePositions = rows.restRoots;
    in.regions = split;
    if (regionMap) {
        // The map is captured by its shared pointer because the binding keeps this function:
        // bindMovedGuides calls it later, long after this call has returned.
        in.regionColors = [regionMap](const std::vector<StrandRoot>& roots) { return regionMap->colorsAt(roots); };
        in.strandColors = strandColors;
    }
    // Surface following: distances along the scalp from each guide's front.
    if (settings.followSurface) {
        // The scalp is dereferenced here, so followSurface may be set only with a scalp present.
        in.surface = sharedSurfaceGraph(*scalp);
        // The input set is immutable: its roots serve without a copy.
        in.strandRoots = strands.rootsStorage();
        in.guideRoots.resize(G);
        for (std::size_t g = 0; g < G; ++g) in.guideRoots[g] = usable[g]->root;
        in.previousFronts = previousFronts;
        // Without surface following builtFronts is not handed over and keeps the caller's value.
        in.frontsOut = &builtFronts;
    }
    if (parts) {
        sides = partSidesOf(*parts, rows.restRoots);
        in.parts = &sides;
    }
    return buildBinding(in, settings, guideKey, start);
}

// Returns false, with the state and the cache's contents as they were, when the strands cannot
// keep their regions or the old binding lacks its strand data. The caller then needs a full build.
bool rebindToMovedGuides(BindingCache& cache, const BindSettings& settings, const PartLines* parts,
                         const std::vector<Vec3f>& positions, const std::vector<StrandRoot>& roots,
                         const std::vector<float>& weights, InterpolateState& state) {
    const std::shared_ptr<const Binding> binding = state.binding;
    // The weights in the key are those in settings; the weights argument only goes into the state,
    // so the two must agree.
    const uint64_t key = guideWeightsKey(guidePositionsKey(binding->key, positions), settings.guideWeights.get());
    std::shared_ptr<const Binding> start;
    std::shared_ptr<const Binding> rebound = cache.find(key, binding->key, start);
    if (!rebound) {
        rebound = bindMovedGuides(binding, settings, parts, positions, roots);
        if (!rebound) return false;
        cache.store(key, rebound);
    }
    // The binding, positions and weights change together and only after success, so the state
    // never pairs a new binding with old guides.
    state.binding = rebound;
    state.restRoots = positions;
    state.guideWeights = weights;
    return true;
}

// Lists, in ascending order, the strands of b that differ from a or hang on a changed guide. Both
// bindings must cover the same strands in the same order, as rows are compared at equal indices.
std::vector<uint32_t> strandsWithChangedBinding(const Binding& a, const Binding& b,
                                                const std::vector<uint8_t>& changedGuide) {
    std::vector<uint32_t> changed;
    // The flags must be 0 or 1, since this looks for exactly 1.
    const bool anyGuideChanged = std::find(changedGuide.begin(), changedGuide.end(), 1) != changedGuide.end();
    std::vector<std::vector<uint32_t>> perChunk(b.chunks.size());
    parallelRange(
        0, b.chunks.size(),
        [&](std::size_t c) {
            // A chunk that a does not have leaves x null, and every strand in it counts as
            // changed.
            const BindingChunk* x = c < a.chunks.size() ? a.chunks[c].get() : nullptr;
            const BindingChunk& y = *b.chunks[c];
            const std::size_t first = c * bindingChunkSize();
            // rowStart holds one entry more than there are strands, the last being the end of the
            // last strand's rows.
            const std::size_t count = y.rowStart.size() - 1;
            // A shared chunk whose guides all kept their shapes holds no change.
            if (x == &y && !anyGuideChanged) return;
            for (std::size_t local = 0; local < count; ++local) {
                // A chunk that is not shared starts as different and has to be shown equal; a
                // shared one starts as equal, and only its guides can still mark a strand.
                bool differs = !x || x != &y;
                const uint32_t yb = y.rowStart[local], ye = y.rowStart[local + 1];
                if (differs && x) {
                    const uint32_t xb = x->rowStart[local], xe = x->rowStart[local + 1];
                    // Equal row counts must be settled before the rows are walked, or the loop
                    // would read into another strand's. The distances are compared by their bits,
                    // so a NaN equals itself.
                    differs = x->bound[local] != y.bound[local] || xe - xb != ye - yb ||
                              floatBits(x->nearestSq[local]) != floatBits(y.nearestSq[local]);
                    for (uint32_t r = 0; !differs && r < ye - yb; ++r) {
                        // Each chunk stores its guide indices in 16 or 32 bits; widening both lets
                        // chunks of different widths compare equal.
                        const uint32_t gx = x->wideGuides ? x->guides32[xb + r] : x->guides16[xb + r];
                        const uint32_t gy = y.wideGuides ? y.guides32[yb + r] : y.guides16[yb + r];
                        differs = gx != gy || x->weights[xb + r] != y.weights[yb + r];
                    }
                    // Turns: compare the sparse lists over the strand's rows.
                    if (!differs) {
                        // turnRows holds ascending row numbers within the chunk, and turns the
                        // value for each, so a binary search finds the strand's first turn.
                        auto tx = std::lower_bound(x->turnRows.begin(), x->turnRows.end(), xb);
                        auto ty = std::lower_bound(y.turnRows.begin(), y.turnRows.end(), yb);
                        for (; !differs; ++tx, ++ty) {
                            const bool endX = tx == x->turnRows.end() || *tx >= xe;
                            const bool endY = ty == y.turnRows.end() || *ty >= ye;
                            if (endX || endY) {
                                // Both lists ending together means equal turns; one ending first
                                // means a turn the other lacks.
                                differs = endX != endY;
                                break;
                            }
                            // Rows are compared relative to the strand's start, as earlier strands
                            // may have shifted them: row 41 of a strand starting at 40 matches row
                            // 53 of one starting at 52.
                            differs = *tx - xb != *ty - yb ||
                                      floatBits(x->turns[static_cast<std::size_t>(tx - x->turnRows.begin())]) !=
                                          floatBits(y.turns[static_cast<std::size_t>(ty - y.turnRows.begin())]);
                        }
                    }
                }
                // A strand bound just as before still changes when one of its guides did.
                for (uint32_t r = yb; !differs && r < ye; ++r) {
                    const uint32_t g = y.wideGuides ? y.guides32[r] : y.guides16[r];
                    differs = g < changedGuide.size() && changedGuide[g];
                }
                if (differs) perChunk[c].push_back(static_cast<uint32_t>(first + local));
            }
        },
        1);
    // Each chunk filled its own list without a lock; joining them in chunk order gives ascending
    // indices.
    for (const auto& list : perChunk) changed.insert(changed.end(), list.begin(), list.end());
    return changed;
}

}  // namespace quorvane

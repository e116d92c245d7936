/*
 * Reads how densely clumps are spaced, lists the centres they form around, and gives each centre
 * an axis of kAxis samples, stored centre after centre in one flat array. axesFromNearestStrands
 * fills that array and returns each centre's strand; shareCenters blends finished axes and can
 * take such a list to leave out centres without a strand. planTubeCenters edits centres already
 * placed, held as three parallel vectors that must stay in step. Work split over threads writes to
 * its own slot, so results do not hang on timing.
 */
#include "clump_centers.h"

#include <quorvane/ops/clump_neighbours.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/point_index.h>
#include <quorvane/foundation/polyline.h>
#include <quorvane/graph/preview_marks.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <utility>

namespace quorvane {
namespace clump_ops {

ClumpSpacing readClumpSpacing(const ParamSet& params) {
    ClumpSpacing s;
    // Only the chosen measure is read and the other stays 0, which lets ClumpSpacing::none() test
    // both fields without knowing the mode.
    if (params.getText("clumpBy", "") == "size")
        s.size = params.getFloat("size", 0.0);
    else
        s.count = params.getInt("count", 0);
    const float r = params.getFloat("randomness", 0.3);
    s.randomness = r < 0.0f ? 0.0f : (r > 2.0f ? 2.0f : r);
    return s;
}

ClumpCenterList ClumpCenterList::fromGuides(std::shared_ptr<const GuideSet> guides, const std::string& regionChannel) {
    ClumpCenterList list;
    // The list takes its share of the guide set before any pointer is taken: c.points below points
    // into the guides' own storage, so it holds only while the list, or a copy of it, keeps the
    // set alive.
    list.guides = std::move(guides);
    for (const Guide& g : list.guides->guides) {
        ClumpCenter c;
        c.id = g.id;
        c.root = g.root;
        c.points = g.points.data();
        c.count = g.points.size();
        if (!regionChannel.empty()) {
            const auto it = g.attributes.find(regionChannel);
            if (it != g.attributes.end()) c.region = it->second;
        }
        const auto feather = g.attributes.find("featherId");
        if (feather != g.attributes.end()) c.featherId = feather->second;
        const auto side = g.attributes.find("side");
        if (side != g.attributes.end()) c.side = side->second;
        list.entries.push_back(c);
    }
    return list;
}

// Each value in indices must be a strand of the set, and ids, when given, must be as long as
// indices. Strands past the end of a short channel keep NaN.
ClumpCenterList ClumpCenterList::fromStrands(std::shared_ptr<const StrandSet> strands,
                                             const std::vector<uint64_t>& indices, const std::vector<uint64_t>* ids,
                                             const std::string& regionChannel) {
    ClumpCenterList list;
    list.strands = std::move(strands);
    list.fromStrandSource = true;
    const StrandSet& s = *list.strands;
    const std::vector<float>* region = regionChannel.empty() ? nullptr : s.strandChannel(regionChannel);
    const std::vector<float>* feather = s.strandChannel("featherId");
    const std::vector<float>* side = s.strandChannel("side");
    // Sized before the loop so that each k writes its own entry without a lock; entry k answers to
    // indices[k], not to strand k.
    list.entries.resize(indices.size());
    parallelRange(
        0, indices.size(),
        [&](std::size_t k) {
            const std::size_t i = static_cast<std::size_t>(indices[k]);
            ClumpCenter& c = list.entries[k];
            c.id = ids ? (*ids)[k] : s.ids()[i];
            c.root = s.roots()[i];
            c.points = s.strandPoints(i);
            c.count = s.strandPointCount(i);
            c.sourceStrand = i;
            if (region && i < region->size()) c.region = (*region)[i];
            if (feather && i < feather->size()) c.featherId = (*feather)[i];
            if (side && i < side->size()) c.side = (*side)[i];
        },
        1024);
    return list;
}

// Of each strand only the id, root, point count and first point are hashed, so bending a strand
// past its first point keeps the key.
uint64_t planCacheKey(const StrandSet& strands, const ScalpMesh* scalp, const ClumpSpacing& spacing, float weightBound,
                      uint64_t seed) {
    const std::size_t n = strands.strandCount();
    // Blocks of a fixed size give the same key however many threads run. With 5000 strands this is
    // (5000 + 4095) / 4096 = 2 blocks, the second covering strands 4096 to 4999.
    const std::size_t blocks = (n + 4095) / 4096;
    std::vector<uint64_t> blockHash(blocks);
    auto hashBlock = [&](std::size_t b) {
        uint64_t h = hash64(b);
        const std::size_t end = std::min(n, (b + 1) * 4096);
        for (std::size_t i = b * 4096; i < end; ++i) {
            const StrandRoot& root = strands.roots()[i];
            h = hashCombine(h, strands.ids()[i]);
            h = hashCombine(h, static_cast<uint64_t>(static_cast<int64_t>(root.face)));
            h = combineFloat(h, root.u);
            h = combineFloat(h, root.v);
            const std::size_t points = strands.strandPointCount(i);
            h = hashCombine(h, points);
            if (points > 0) {
                const Vec3f& p = strands.strandPoints(i)[0];
                h = combineFloat(combineFloat(combineFloat(h, p.x), p.y), p.z);
            }
        }
        blockHash[b] = h;
    };
    if (blocks >= 2)
        parallelRange(0, blocks, hashBlock, 1);
    else if (blocks == 1)
        hashBlock(0);
    uint64_t k = hashCombine(0xa822caac709e4a9ull, scalp ? scalp->shapeKey() : 0);
    // Tells no scalp at all from a scalp whose shapeKey is 0.
    k = hashCombine(k, scalp ? 1 : 0);
    k = hashCombine(k, static_cast<uint64_t>(spacing.count));
    k = combineFloat(k, spacing.size);
    k = combineFloat(k, weightBound);
    k = hashCombine(k, seed);
    k = hashCombine(k, n);
    for (uint64_t h : blockHash) k = hashCombine(k, h);
    return k;
}

void shareCenters(float copyAmount, const std::vector<Vec3f>& roots, std::vector<Vec3f>& axes,
                  const std::vector<uint32_t>* axisStrands) {
    const std::size_t count = roots.size();
    // The negated test makes a NaN amount leave the axes alone too; a lone centre has no neighbour
    // to copy.
    if (!(copyAmount > 0.0f) || count < 2) return;
    const PointIndex index(roots);
    // Neighbours are read from this snapshot: centres are written in parallel, so reading axes
    // itself would mix shared and unshared shapes.
    const std::vector<Vec3f> before = axes;
    auto excluded = [&](std::size_t c) { return axisStrands && (*axisStrands)[c] == kNone; };
    const std::function<bool(std::size_t)> skip = [&](std::size_t c) { return excluded(c); };
    auto one = [&](std::size_t c) {
        if (excluded(c)) return;
        // Word 0 holds how many neighbours were found, their indices start at word 1 and the bits
        // of their float weights at word 5, hence the memcpy below.
        uint32_t record[kClumpNeighbourWords];
        clumpNeighbourEntries(index, roots, c, skip, record);
        const std::size_t taken = record[0];
        if (taken == 0) return;
        const Vec3f* mine = before.data() + c * kAxis;
        Vec3f* out = axes.data() + c * kAxis;
        for (std::size_t s = 0; s < kAxis; ++s) {
            Vec3f acc(0.0f, 0.0f, 0.0f);
            for (std::size_t j = 0; j < taken; ++j) {
                const Vec3f* theirs = before.data() + std::size_t(record[1 + j]) * kAxis;
                float weight;
                std::memcpy(&weight, &record[5 + j], sizeof weight);
                acc += weight * (theirs[s] - theirs[0]);
            }
            const Vec3f off = mine[s] - mine[0];
            // Moves the offset from its own shape towards the neighbours' weighted one: with off
            // 1, acc 3 and copyAmount 0.25 it becomes 1 + 0.25 * 2 = 1.5. Sample 0 has offset 0 on
            // both sides, so the centre's start stays put.
            out[s] = mine[0] + off + copyAmount * (acc - off);
        }
    };
    if (count > 16)
        parallelRange(0, count, one, 16);
    else
        for (std::size_t c = 0; c < count; ++c) one(c);
}

bool planTubeCenters(const StrandSet& strands, const SubdividedScalp& sub, const CenterPlan& plan,
                     const ScalarField& weight, uint64_t seed, float randomness, double groomScale,
                     std::vector<uint64_t>& axisStrands, std::vector<uint64_t>& ids, std::vector<Vec3f>& positions) {
    const std::size_t n = strands.strandCount();
    const std::vector<float>* tubeId = strands.strandChannel("tubeId");
    // These tests come before anything is changed, so on false the caller's three vectors are as
    // they were. Strands with both featherId and side are turned away, as is a set where no tubeId
    // is 0 or more.
    if (!strands.strandChannel("tubeU") || !strands.strandChannel("tubeV")) return false;
    if (strands.strandChannel("featherId") && strands.strandChannel("side")) return false;
    if (!tubeId || tubeId->size() != n) return false;
    if (std::none_of(tubeId->begin(), tubeId->end(), [](float v) { return v >= 0.0f; })) return false;
    std::vector<uint64_t> keptAxes, keptIds;
    std::vector<Vec3f> keptPositions;
    for (std::size_t c = 0; c < axisStrands.size(); ++c)
        if (!((*tubeId)[axisStrands[c]] >= 0.0f)) {
            keptAxes.push_back(axisStrands[c]);
            keptIds.push_back(ids[c]);
            keptPositions.push_back(positions[c]);
        }
    axisStrands = std::move(keptAxes);
    ids = std::move(keptIds);
    positions = std::move(keptPositions);
    // Without a usable spacing the tubes get no new centres, yet the old ones on tube strands are
    // already dropped and the answer is still true.
    if (!(std::isfinite(plan.spacing) && plan.spacing > 0.0f)) return true;

    const bool test = weight.isMapped() || weight.upperBound() < 1.0f;
    const std::vector<float>* marks = previewChannel(strands);
    std::map<float, std::vector<std::size_t>> tubes;
    for (std::size_t i = 0; i < n; ++i) {
        const float t = (*tubeId)[i];
        if (!(t >= 0.0f) || strands.strandPointCount(i) < 2) continue;
        if (marks && i < marks->size() && !((*marks)[i] >= 0.5f)) continue;
        // The draw hangs on the strand's id and the seed alone, so it stays the same when other
        // strands come or go: a draw of 0.4 passes at weight 0.5 and fails at 0.3.
        if (test && !(weight.at(strands, i) > unitFromHash(hashCombine(strands.ids()[i], seed ^ 0xc3e7)))) continue;
        tubes[t].push_back(i);
    }
    std::vector<const std::vector<std::size_t>*> groups;
    for (const auto& entry : tubes) groups.push_back(&entry.second);
    struct Placed {
        std::vector<uint64_t> axes, ids;
        std::vector<Vec3f> positions;
    };
    std::vector<Placed> placed(groups.size());
    ParamSet one;
    one.set("weight", ParamValue{1.0});
    // The weight has already thinned the members above; a constant 1 keeps the tube's plan from
    // applying it a second time.
    const ScalarField unit(one, "weight", nullptr, nullptr);
    parallelRange(
        0, groups.size(),
        [&](std::size_t g) {
            const std::vector<std::size_t>& members = *groups[g];
            // Strand k of this temporary set is members[k], which is how axes[c] is turned back
            // into a strand of the full set below.
            StrandSet roots;
            for (std::size_t i : members) {
                const Vec3f at = sub.cageRestPositionOr(strands.roots()[i], strands.strandPoints(i)[0]);
                roots.addStrand(strands.ids()[i], {at, at});
            }
            const CenterPlan local = planCenters(roots, nullptr, 0, plan.spacing, unit, seed, groomScale);
            std::vector<Vec3f> at;
            const std::vector<std::size_t> axes = placeCenters(local, randomness, &at);
            for (std::size_t c = 0; c < axes.size(); ++c) {
                placed[g].axes.push_back(members[axes[c]]);
                placed[g].ids.push_back(local.centerIds[c]);
                placed[g].positions.push_back(at[c]);
            }
        },
        1);
    for (const Placed& p : placed) {
        axisStrands.insert(axisStrands.end(), p.axes.begin(), p.axes.end());
        ids.insert(ids.end(), p.ids.begin(), p.ids.end());
        positions.insert(positions.end(), p.positions.begin(), p.positions.end());
    }
    return true;
}

std::vector<uint32_t> axesFromNearestStrands(const StrandSet& strands, const std::vector<uint32_t>& assignment,
                                             const std::vector<Vec3f>& rootPositions, const std::vector<Vec3f>& roots,
                                             const std::vector<Vec3f>& axisStart, bool byFirstPoint,
                                             const std::vector<float>* marks, std::vector<Vec3f>& axes) {
    const std::size_t K = roots.size();
    const std::size_t n = strands.strandCount();
    std::vector<uint32_t> axisStrands(K, kNone);
    std::vector<float> best(K, std::numeric_limits<float>::infinity());
    for (std::size_t i = 0; i < n; ++i) {
        const uint32_t c = assignment[i];
        if (c == kNone || strands.strandPointCount(i) < 2 || !isShown(marks, i)) continue;
        const Vec3f d = byFirstPoint ? strands.strandPoints(i)[0] - axisStart[c] : rootPositions[i] - roots[c];
        const float d2 = dot(d, d);
        // Strict, so of two strands equally near, the one with the lower index wins.
        if (d2 < best[c]) {
            best[c] = d2;
            axisStrands[c] = static_cast<uint32_t>(i);
        }
    }
    // Built only when some centre is left without a strand of its own, then kept for the rest;
    // anyStrand turns its point numbers back into strand indices, which differ once a strand is
    // skipped.
    std::unique_ptr<PointIndex> anyIndex;
    std::vector<uint32_t> anyStrand;
    for (std::size_t c = 0; c < K; ++c) {
        if (axisStrands[c] == kNone) {
            if (!anyIndex) {
                std::vector<Vec3f> at;
                for (std::size_t i = 0; i < n; ++i)
                    if (strands.strandPointCount(i) >= 2 && isShown(marks, i)) {
                        at.push_back(rootPositions[i]);
                        anyStrand.push_back(static_cast<uint32_t>(i));
                    }
                anyIndex = std::make_unique<PointIndex>(std::move(at));
            }
            // This search ignores the assignment, so a centre may borrow a strand that follows
            // another centre, and several may share one.
            const std::size_t near = anyIndex->nearestOne(roots[c], nullptr);
            if (near != SIZE_MAX) axisStrands[c] = anyStrand[near];
        }
        Vec3f* axis = axes.data() + c * kAxis;
        if (axisStrands[c] == kNone) {
            std::fill(axis, axis + kAxis, axisStart[c]);
        } else {
            const std::vector<Vec3f> samples = resampleUniform(strands.strandPoints(axisStrands[c]),
                                                               strands.strandPointCount(axisStrands[c]), kAxis, 1.0f);
            std::copy(samples.begin(), samples.end(), axis);
        }
    }
    return axisStrands;
}

}  // namespace clump_ops
}  // namespace quorvane

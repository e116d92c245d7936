// Clump: pulls each strand toward the axis of the clump it belongs to. One
// evaluation gets the centres (picked by a blue-noise plan, or from the
// centers input), assigns every strand to one, builds each centre's axis and
// hands strands, assignment and axes to the look engine's "clump" stage,
// which moves the points, so the preview draws the same clumps.

#include <quorvane/builtin_registration.h>
#include <quorvane/center_plan.h>
#include <quorvane/clump_assignment_reader.h>
#include <quorvane/clump_cache.h>
#include <quorvane/clump_neighbours.h>
#include <quorvane/eval_context.h>
#include <quorvane/graph_error.h>
#include <quorvane/guide.h>
#include <quorvane/hash.h>
#include <quorvane/look_inputs.h>
#include <quorvane/look_stage.h>
#include <quorvane/look_stage_run.h>
#include <quorvane/operator.h>
#include <quorvane/operator_registry.h>
#include <quorvane/parallel.h>
#include <quorvane/part_lines.h>
#include <quorvane/point_grid.h>
#include <quorvane/point_index.h>
#include <quorvane/polyline.h>
#include <quorvane/preview_marks.h>
#include <quorvane/ramp.h>
#include <quorvane/scalar_field.h>
#include <quorvane/scalp_mesh.h>
#include <quorvane/stage_inputs.h>
#include <quorvane/strand_set.h>
#include <quorvane/subdivision.h>

#include "clump_plans.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr std::size_t kAxis = kClumpAxisSamples;
const float kNaN = std::numeric_limits<float>::quiet_NaN();

std::atomic<uint64_t> gPlansBuilt{0};

const char* const kNoClumpsConnect =
    "no clumps: connect centers (guides or strands) or set centersFrom to pick; the strands pass through";
const char* const kPickIgnoresCenters =
    "centers are connected but centersFrom is pick (it picks its own): set centersFrom to inputPoints or "
    "inputCurves to clump by them";
const char* const kNoClumpsCount =
    "no clumps: set a count or size above 0 (or centersFrom inputPoints with centers connected); the strands pass "
    "through";
const char* const kPartsAroundStrands =
    "parts the strands around the strands nearest its centers (centersFrom inputPoints); inputCurves parts them "
    "around the center curves themselves (whiskers, horns)";

std::shared_ptr<const ScalpMesh> scalpOf(const EvalContext& context) {
    const ExternalInputs::Entry* entry = context.external("scalp");
    return entry ? scalpFromValue(&entry->value) : nullptr;
}

ParamSpec choice(const char* name, const char* value, const char* help, std::vector<std::string> choices) {
    ParamSpec s(name, ParamValue{std::string(value)}, help);
    s.choices = std::move(choices);
    return s;
}

Ramp smoothRamp(std::vector<std::pair<float, float>> keys) {
    Ramp r;
    r.keys = std::move(keys);
    r.straight = false;
    return r;
}

struct ClumpSpacing {
    int64_t count = 0;
    float size = 0.0f;
    float randomness = 0.3f;
    bool none() const { return count == 0 && !(std::isfinite(size) && size > 0.0f); }
};

ClumpSpacing readClumpSpacing(const ParamSet& params) {
    ClumpSpacing s;
    if (params.getText("clumpBy", "") == "size")
        s.size = static_cast<float>(params.getNumber("size", 0.0));
    else
        s.count = params.getInt("count", 0);
    const float r = static_cast<float>(params.getNumber("randomness", 0.3));
    s.randomness = r < 0.0f ? 0.0f : (r > 2.0f ? 2.0f : r);
    return s;
}

struct ClumpCenter {
    uint64_t id = 0;
    StrandRoot root;
    const Vec3f* points = nullptr;
    uint64_t count = 0;
    float region = kNaN;
    float featherId = kNaN;
    float side = kNaN;
    bool placed = false;
    Vec3f position;             // the placed spot (pick)
    uint64_t sourceStrand = 0;  // strand sources only
};

// The centres and what keeps their points alive.
struct ClumpCenterList {
    std::vector<ClumpCenter> entries;
    std::shared_ptr<const StrandSet> strands;
    std::shared_ptr<const GuideSet> guides;
    bool fromStrandSource = false;

    static ClumpCenterList fromGuides(std::shared_ptr<const GuideSet> guides, const std::string& regionChannel) {
        ClumpCenterList list;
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

    static ClumpCenterList fromStrands(std::shared_ptr<const StrandSet> strands, const std::vector<uint64_t>& indices,
                                       const std::vector<uint64_t>* ids, const std::string& regionChannel) {
        ClumpCenterList list;
        list.strands = std::move(strands);
        list.fromStrandSource = true;
        const StrandSet& s = *list.strands;
        const std::vector<float>* region = regionChannel.empty() ? nullptr : s.strandChannel(regionChannel);
        const std::vector<float>* feather = s.strandChannel("featherId");
        const std::vector<float>* side = s.strandChannel("side");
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
};

struct ClumpCache {
    std::weak_ptr<const StrandSet> output;
    std::vector<Vec3f> centerRoots;
    std::shared_ptr<const PointIndex> centerIndex;
    std::shared_ptr<const std::vector<Vec3f>> axes;
    std::shared_ptr<const std::vector<Vec3f>> surfaceNormals;
    std::shared_ptr<const std::vector<uint32_t>> assignment;
    std::shared_ptr<const std::vector<Vec3f>> rootPositions;
    uint64_t assignmentKey = 0;
    std::vector<uint64_t> keptCenters;
    std::vector<uint64_t> localPlanStrands;
    std::vector<uint32_t> axisStrands;
    std::vector<uint64_t> centerIds;
    std::shared_ptr<const std::vector<float>> clumpNumbers;
    std::vector<uint64_t> placedStrands;
    uint64_t regionHash = 0;
    std::vector<float> centerRegions;
    bool nearestRegion = false;
};

uint64_t combineFloat(uint64_t h, float f) { return hashCombine(h, floatBits(f)); }

// Everything a plan hangs on but the randomness, which only places it.
uint64_t planCacheKey(const StrandSet& strands, const ScalpMesh* scalp, const ClumpSpacing& spacing, float weightBound,
                      uint64_t seed) {
    const std::size_t n = strands.strandCount();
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
    k = hashCombine(k, scalp ? 1 : 0);
    k = hashCombine(k, static_cast<uint64_t>(spacing.count));
    k = combineFloat(k, spacing.size);
    k = combineFloat(k, weightBound);
    k = hashCombine(k, seed);
    k = hashCombine(k, n);
    for (uint64_t h : blockHash) k = hashCombine(k, h);
    return k;
}

uint64_t regionHash(const std::vector<float>& values) {
    const std::size_t blocks = (values.size() + 4095) / 4096;
    std::vector<uint64_t> blockHash(blocks);
    parallelRange(
        0, blocks,
        [&](std::size_t b) {
            uint64_t h = hash64(b + 1);
            const std::size_t end = std::min(values.size(), (b + 1) * 4096);
            for (std::size_t i = b * 4096; i < end; ++i) h = combineFloat(h, values[i]);
            blockHash[b] = h;
        },
        1);
    uint64_t h = hashCombine(0x5fbc5f29b015b087ull, values.size());
    for (uint64_t b : blockHash) h = hashCombine(h, b);
    return h;
}

// Each centre takes copyAmount of its nearest neighbours' shapes, relative to
// their first samples. Every centre reads the axes as they were before.
void shareCenters(float copyAmount, const std::vector<Vec3f>& roots, std::vector<Vec3f>& axes,
                  const std::vector<uint32_t>* axisStrands) {
    const std::size_t count = roots.size();
    if (!(copyAmount > 0.0f) || count < 2) return;
    const PointIndex index(roots);
    const std::vector<Vec3f> before = axes;
    auto excluded = [&](std::size_t c) { return axisStrands && (*axisStrands)[c] == kNone; };
    const std::function<bool(std::size_t)> skip = [&](std::size_t c) { return excluded(c); };
    auto one = [&](std::size_t c) {
        if (excluded(c)) return;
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
            out[s] = mine[0] + off + copyAmount * (acc - off);
        }
    };
    if (count > 16)
        parallelRange(0, count, one, 16);
    else
        for (std::size_t c = 0; c < count; ++c) one(c);
}

bool acrossPart(const PartLines::Side& strand, const PartLines::Side& center) {
    return strand.side != 0 && center.side != 0 && strand.part >= 0 && strand.part == center.part &&
           strand.side != center.side;
}

// Strands filling tube guides get centres of their own tube: the plan's
// centres on tube strands are dropped and each tube is planned again among
// its strands' roots at the plan's spacing. False when it does not apply.
bool planTubeCenters(const StrandSet& strands, const SubdividedScalp& sub, const CenterPlan& plan,
                     const ScalarField& weight, uint64_t seed, float randomness, double groomScale,
                     std::vector<uint64_t>& axisStrands, std::vector<uint64_t>& ids, std::vector<Vec3f>& positions) {
    const std::size_t n = strands.strandCount();
    const std::vector<float>* tubeId = strands.strandChannel("tubeId");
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
    if (!(std::isfinite(plan.spacing) && plan.spacing > 0.0f)) return true;

    const bool test = weight.isMapped() || weight.upperBound() < 1.0f;
    const std::vector<float>* marks = previewChannel(strands);
    std::map<float, std::vector<std::size_t>> tubes;
    for (std::size_t i = 0; i < n; ++i) {
        const float t = (*tubeId)[i];
        if (!(t >= 0.0f) || strands.strandPointCount(i) < 2) continue;
        if (marks && i < marks->size() && !((*marks)[i] >= 0.5f)) continue;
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
    const ScalarField unit(one, "weight", nullptr, nullptr);
    parallelRange(
        0, groups.size(),
        [&](std::size_t g) {
            const std::vector<std::size_t>& members = *groups[g];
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

bool hasFeatherChannels(const StrandSet& strands) {
    return strands.strandChannel("featherId") && strands.strandChannel("side");
}

int64_t roundHalfAway(float x) { return static_cast<int64_t>(std::round(x)); }

using VaneKey = std::pair<int64_t, int64_t>;

VaneKey featherKeyOf(const StrandSet& strands, std::size_t i) {
    return {roundHalfAway((*strands.strandChannel("featherId"))[i]),
            roundHalfAway((*strands.strandChannel("side"))[i])};
}

// Centre barbs per vane, at jittered even places along its rachis.
std::shared_ptr<const GuideSet> pickCenterBarbs(const StrandSet& strands, int64_t count, float size,
                                                const ScalarField& weight, uint64_t seed) {
    auto guides = std::make_shared<GuideSet>();
    const std::vector<float>* shaft = strands.strandChannel("isShaft");
    const std::vector<float>* marks = previewChannel(strands);
    const std::vector<float>* barbIndex = strands.strandChannel("barbIndex");
    std::map<VaneKey, std::size_t> vaneOf;
    std::vector<VaneKey> keys;
    std::vector<std::vector<std::size_t>> members;
    std::size_t total = 0;
    for (std::size_t i = 0; i < strands.strandCount(); ++i) {
        if (shaft && i < shaft->size() && (*shaft)[i] > 0.5f) continue;
        if (strands.strandPointCount(i) < 2) continue;
        if (marks && i < marks->size() && !((*marks)[i] >= 0.5f)) continue;
        const VaneKey key = featherKeyOf(strands, i);
        auto it = vaneOf.find(key);
        if (it == vaneOf.end()) {
            it = vaneOf.emplace(key, keys.size()).first;
            keys.push_back(key);
            members.emplace_back();
        }
        members[it->second].push_back(i);
        ++total;
    }
    const bool test = weight.isMapped() || weight.upperBound() < 1.0f;
    const int64_t wanted = count == 0 ? 1 : count;
    for (std::size_t v = 0; v < keys.size(); ++v) {
        std::vector<std::size_t>& list = members[v];
        std::vector<float> values(list.size());
        float Y = 0.0f;
        if (barbIndex) {
            std::stable_sort(list.begin(), list.end(),
                             [&](std::size_t a, std::size_t b) { return (*barbIndex)[a] < (*barbIndex)[b]; });
            for (std::size_t k = 0; k < list.size(); ++k) values[k] = (*barbIndex)[list[k]];
            Y = values.back() + 1.0f;
        } else {
            for (std::size_t k = 0; k < list.size(); ++k) values[k] = static_cast<float>(k);
            Y = static_cast<float>(list.size());
        }
        int64_t m = 1;
        if (size > 0.0f) {
            const float d = (strands.strandPoints(list.back())[0] - strands.strandPoints(list.front())[0]).length();
            m = std::isfinite(d) ? std::min<int64_t>(std::max<int64_t>(roundHalfAway(d / size), 1), 1000000) : 1;
        } else {
            m = std::max<int64_t>(
                roundHalfAway(static_cast<float>(list.size()) * static_cast<float>(wanted) / static_cast<float>(total)),
                1);
        }
        const uint64_t stream = hashCombine(
            hashCombine(hash64(static_cast<uint64_t>(keys[v].first)), static_cast<uint64_t>(keys[v].second + 2)),
            seed ^ 0xfea7c);
        std::size_t lastPick = SIZE_MAX;
        for (int64_t n = 0; n < m; ++n) {
            const float r = unitFromHash(hashCombine(stream, static_cast<uint64_t>(n)));
            const float target = (static_cast<float>(n) + 0.5f + (r - 0.5f) * 0.8f) * Y / static_cast<float>(m);
            std::size_t k =
                static_cast<std::size_t>(std::lower_bound(values.begin(), values.end(), target) - values.begin());
            if (k >= values.size()) k = values.size() - 1;
            if (k > 0 && std::fabs(values[k - 1] - target) <= std::fabs(values[k] - target)) --k;
            if (k == lastPick) continue;
            lastPick = k;
            const std::size_t i = list[k];
            if (test && !(weight.at(strands, i) > unitFromHash(hashCombine(strands.ids()[i], seed ^ 0xc3e7)))) continue;
            const Vec3f* points = strands.strandPoints(i);
            Guide& g =
                guides->addGuide(strands.ids()[i], std::vector<Vec3f>(points, points + strands.strandPointCount(i)));
            g.root = strands.roots()[i];
            g.attributes["featherId"] = static_cast<float>(keys[v].first);
            g.attributes["side"] = static_cast<float>(keys[v].second);
        }
    }
    return guides;
}

// The centres grouped by vane, so a barb finds only its own vane's centres.
struct FeatherCenterIndex {
    const std::vector<float>* featherIds = nullptr;
    const std::vector<float>* sides = nullptr;
    const std::vector<float>* shafts = nullptr;
    bool valid = false;
    std::map<VaneKey, std::size_t> vaneOf;
    std::vector<std::vector<std::size_t>> vaneCenters;
    std::vector<std::unique_ptr<PointIndex>> vaneIndexes;

    FeatherCenterIndex(const StrandSet& strands, const std::vector<std::pair<float, float>>& centers,
                       const std::vector<Vec3f>& positions) {
        featherIds = strands.strandChannel("featherId");
        sides = strands.strandChannel("side");
        shafts = strands.strandChannel("isShaft");
        if (!featherIds || !sides || centers.empty()) return;
        std::vector<std::vector<Vec3f>> at;
        for (std::size_t c = 0; c < centers.size(); ++c) {
            if (std::isnan(centers[c].first) || std::isnan(centers[c].second)) return;
            const VaneKey key{roundHalfAway(centers[c].first), roundHalfAway(centers[c].second)};
            auto it = vaneOf.find(key);
            if (it == vaneOf.end()) {
                it = vaneOf.emplace(key, vaneCenters.size()).first;
                vaneCenters.emplace_back();
                at.emplace_back();
            }
            vaneCenters[it->second].push_back(c);
            at[it->second].push_back(positions[c]);
        }
        for (std::vector<Vec3f>& points : at) vaneIndexes.push_back(std::make_unique<PointIndex>(std::move(points)));
        valid = true;
    }

    int64_t nearestCenter(std::size_t s, const Vec3f& p) const {
        if (shafts && s < shafts->size() && (*shafts)[s] > 0.5f) return -1;
        const auto it = vaneOf.find({roundHalfAway((*featherIds)[s]), roundHalfAway((*sides)[s])});
        if (it == vaneOf.end()) return -1;
        const std::size_t j = vaneIndexes[it->second]->nearestOne(p, nullptr);
        return j == SIZE_MAX ? -1 : static_cast<int64_t>(vaneCenters[it->second][j]);
    }
};

class ClumpOp final : public Operator {
public:
    std::string typeName() const override { return "Clump"; }
    std::vector<PortSpec> inputs() const override {
        return {PortSpec{"strands", PortType::Strands, false, ValueKind::Any},
                PortSpec{"centers", PortType::Curves, true, ValueKind::Any}};
    }
    std::vector<std::string> externalInputs() const override { return {"scalp", "parts"}; }
    std::string role() const override { return "look"; }

    std::vector<ParamSpec> paramSpecs() const override;

    NodeValue evaluate(const EvalContext& context, const std::vector<NodeValue>& inputs) override {
        NodeValue out;
        run(context, inputs, nullptr, out, nullptr);
        return out;
    }

    bool evaluateIncremental(const EvalContext& context, const std::vector<NodeValue>& inputs,
                             IncrementalInputs* incremental, NodeValue& out, StrandChanges& changes) override {
        if (!incremental) return false;
        return run(context, inputs, incremental, out, &changes);
    }

    void adoptCache(Operator& previous) override {
        auto* other = dynamic_cast<ClumpOp*>(&previous);
        if (!other || other == this) return;
        ClumpCache cache;
        {
            std::lock_guard<std::mutex> lock(other->cacheMutex_);
            cache = other->cache_;
        }
        {
            std::lock_guard<std::mutex> lock(cacheMutex_);
            if (!cache_.assignment) cache_ = std::move(cache);
        }
        std::vector<std::pair<uint64_t, std::shared_ptr<const CenterPlan>>> plans;
        {
            std::lock_guard<std::mutex> lock(other->planMutex_);
            plans = other->plans_;
        }
        std::lock_guard<std::mutex> lock(planMutex_);
        if (plans_.empty()) plans_ = std::move(plans);
    }

    void reuseCache(const std::shared_ptr<const StrandSet>& oldOutput,
                    const std::shared_ptr<const StrandSet>& replacement) override {
        std::lock_guard<std::mutex> lock(cacheMutex_);
        const std::shared_ptr<const StrandSet> held = cache_.output.lock();
        if (held && oldOutput && held.get() == oldOutput.get()) cache_.output = replacement;
    }

    bool cachedClumps(const std::shared_ptr<const StrandSet>& strands, ClumpAssignment& out) const {
        std::lock_guard<std::mutex> lock(cacheMutex_);
        const std::shared_ptr<const StrandSet> last = cache_.output.lock();
        if (!strands || !last || !samePreview(last, strands) || !cache_.assignment || !cache_.axes) return false;
        out.axes = *cache_.axes;
        out.surfaceNormals = cache_.surfaceNormals ? *cache_.surfaceNormals : std::vector<Vec3f>();
        out.assignment = cache_.assignment;
        out.keptCenters = cache_.keptCenters;
        out.localPlanStrands = cache_.localPlanStrands;
        out.axisStrands = cache_.axisStrands;
        out.centerIds = cache_.centerIds;
        out.centerRoots = cache_.centerRoots;
        out.placedStrands = cache_.placedStrands;
        return true;
    }

    std::size_t planCount() const {
        std::lock_guard<std::mutex> lock(planMutex_);
        return plans_.size();
    }

private:
    NodeValue passThrough(const std::shared_ptr<const StrandSet>& strands) const {
        const std::string channel = params().getText("clumpChannel", "");
        if (channel.empty()) return NodeValue{strands};
        auto out = std::make_shared<StrandSet>(*strands);
        out->addStrandChannel(channel, -1.0f);
        return NodeValue{std::shared_ptr<const StrandSet>(std::move(out))};
    }

    std::shared_ptr<const CenterPlan> findPlan(uint64_t key) const {
        std::lock_guard<std::mutex> lock(planMutex_);
        for (const auto& entry : plans_)
            if (entry.first == key) return entry.second;
        return nullptr;
    }

    void keepPlan(uint64_t key, std::shared_ptr<const CenterPlan> plan) {
        std::lock_guard<std::mutex> lock(planMutex_);
        plans_.insert(plans_.begin(), {key, std::move(plan)});
        if (plans_.size() > 2) plans_.resize(2);
    }

    // Incremental runs return false whenever they cannot match a full one;
    // nothing is written then.
    bool run(const EvalContext& context, const std::vector<NodeValue>& inputs, IncrementalInputs* incremental,
             NodeValue& out, StrandChanges* changes);

    mutable std::mutex cacheMutex_;
    ClumpCache cache_;
    mutable std::mutex planMutex_;
    std::vector<std::pair<uint64_t, std::shared_ptr<const CenterPlan>>> plans_;
};

std::vector<ParamSpec> ClumpOp::paramSpecs() const {
    const std::vector<std::string> pick = {"pick"};
    return {
        ParamSpec("strength", ParamValue{0.7},
                  "Overall pull toward the clump center, -1 to 1 (mappable, per point). Negative pushes strands away "
                  "from the centers (part fur around whiskers, horns, eyes): those within repelRadius, out toward it")
            .softRange(-1, 1),
        ParamSpec("profile", ParamValue{smoothRamp({{0.0f, 0.0f}, {0.4f, 0.5f}, {1.0f, 1.0f}})},
                  "Pull along the length, root to tip"),
        choice("centersFrom", "pick",
               "Where the clumps' centers come from: pick: it picks them among the strands (clumpBy), each axis the "
               "picked strand, and a centers input is ignored; inputPoints: the centers input (guides or strands: a "
               "Scatter, guides, single points) only says where the clumps are (their roots), each axis the strand "
               "it gathers nearest its center's root (the hair as grown there); inputCurves: each axis is the center "
               "curve itself (groomed clump curves, a Noise on the centers waving each clump as one). Connecting "
               "centers in the Graph Editor sets inputPoints (a Guides node: inputCurves)",
               {"pick", "inputPoints", "inputCurves"}),
        choice("clumpBy", "count",
               "The clumps it picks among the strands: count: about `count` of them, whatever the scalp's size "
               "(re-fitted to the scalp's area: an edit that changes it by more than 1% moves every clump); size: "
               "clumps about `size` apart, as many as the scalp holds (a whole body gets more than a head, of the "
               "same size; an edit of the scalp changes the clumps only near it)",
               {"count", "size"})
            .activeWhen("centersFrom", pick),
        ParamSpec("count", ParamValue{int64_t(300)},
                  "About how many clumps (clumpBy count); 0: none (the strands as they came)")
            .minimum(0)
            .softRange(0, 1000)
            .notAnimatable()
            .activeWhen("clumpBy", {"count"}),
        ParamSpec("size", ParamValue{1.0},
                  "Clump size (clumpBy size): about how far apart the centers are, so the count follows the scalp's "
                  "area; 0: none",
                  "length")
            .minimum(0)
            .softRange(0, 5)
            .notAnimatable()
            .activeWhen("clumpBy", {"size"}),
        ParamSpec("randomness", ParamValue{0.3},
                  "How random the centers it picks are: 0 evenly spread (blue noise, every one about the average "
                  "spacing from its neighbors), 1 at random (some side by side); in between each center moves "
                  "smoothly from its even spot toward its random one (the same clumps, their borders shifting), past "
                  "1 on beyond it, up to 2. As Scatter's",
                  "fraction")
            .range(0, 2)
            .softRange(0, 1)
            .notAnimatable()
            .activeWhen("centersFrom", pick),
        ParamSpec("centerWeight", ParamValue{1.0},
                  "Chance each strand can be a center it picks, 0-1 (mappable: e.g. an Expression favoring long "
                  "strands, or guideInfluence)",
                  "fraction")
            .softRange(0, 1)
            .activeWhen("centersFrom", pick)
            .asAdvanced(),
        choice("pastTip", "gather",
               "A strand longer than its clump's axis: gather: its points past the axis's tip gather at the tip; "
               "extend: they go on past it, along the axis's last direction, so long hair keeps its length",
               {"gather", "extend"}),
        ParamSpec("clumpChannel", ParamValue{std::string("clumpId")},
                  "Per-strand channel receiving the clump's number, from its center's ID (the same while that center "
                  "is; empty: none). Chained Clumps each want their own (lockId, then clumpId), for a Twist, Cards or "
                  "HairColor's clumpShare to follow the one it names")
            .writesChannel(),
        ParamSpec("seed", ParamValue{int64_t(0)}, "Random seed for the centers it picks and the per-clump variation")
            .notAnimatable()
            .asAdvanced(),
        ParamSpec("respectParts", ParamValue{true}, "Never clump toward a center on the other side of a part"),
        ParamSpec("regionChannel", ParamValue{std::string("region")},
                  "Channel numbering each strand's region (an Interpolate's regionMap writes region): strands clump "
                  "only toward centers of their own region (a center's region is its strand's, its own value of the "
                  "channel, or else the nearest strand's), and a region without a center stays unclumped; empty, or "
                  "a channel the strands lack: across regions")
            .readsChannel(true)
            .asAdvanced(),
        ParamSpec("followTubes", ParamValue{true},
                  "Strands filling tube guides (an Interpolate's fillTubes: tubeId, tubeU and tubeV) clump inside "
                  "their own tube: each tube's centers are picked among its strands (as far apart as clumpBy says for "
                  "the whole scalp) and a strand gathers toward its tube's nearest, so the clumps flatten, twist and "
                  "taper with the tube; strands in no tube clump as ever. Off: by root across tubes. Strands without "
                  "those channels clump as ever either way")
            .activeWhen("centersFrom", pick),
        ParamSpec("lockRadius", ParamValue{0.0},
                  "Lock radius: strands gather into a round lock this thick around the center (dreads, wet strings; "
                  "a Twist node after it turns them into ropes); 0: onto the center",
                  "length")
            .minimum(0)
            .softRange(0, 1),
        ParamSpec("repelRadius", ParamValue{0.5},
                  "With a negative strength: how far from its center a strand is pushed out to at least (the part's "
                  "half width): those within twice it move out, the nearest to it, keeping their order; those "
                  "farther away stay as they are",
                  "length")
            .minimum(0)
            .softRange(0, 2)
            .asAdvanced(),
        ParamSpec("flatness", ParamValue{0.0},
                  "Squashes each clump across into a ribbon, 0-1, as much as it clumps there (wet hair)", "fraction")
            .range(0, 1),
        choice("flatAlong", "surface",
               "Which way a flat clump lies: surface: flat along the scalp; random: turned at random per clump; "
               "direction: its width along flatDirection",
               {"surface", "random", "direction"}),
        ParamSpec("flatDirection", ParamValue{Vec3f(1.0f, 0.0f, 0.0f)},
                  "Flatten direction: the way a ribbon's width runs (world space)")
            .asWorldDirection()
            .activeWhen("flatAlong", {"direction"}),
        ParamSpec("volumize", ParamValue{0.0},
                  "Pushes each clump's strands out from its axis by this share of how far they are from it, most "
                  "near the root, filling the clump's volume (mappable)")
            .softRange(0, 1)
            .inGroup("Shape"),
        ParamSpec("volumizeProfile", ParamValue{smoothRamp({{0.0f, 1.0f}, {1.0f, 0.0f}})},
                  "Volumize along the length, root to tip")
            .inGroup("Shape"),
        ParamSpec("strengthRandom", ParamValue{0.0},
                  "Each clump's strength scaled down by up to this share, at random per clump", "fraction")
            .range(0, 1)
            .inGroup("Random"),
        ParamSpec("strandStrengthRandom", ParamValue{0.0},
                  "Each strand's strength scaled down by up to this share, at random per strand: some hug the clump, "
                  "some hang loose",
                  "fraction")
            .range(0, 1)
            .inGroup("Random"),
        ParamSpec("lockRadiusRandom", ParamValue{0.0},
                  "Each clump's lock radius up to this share bigger or smaller, at random per clump", "fraction")
            .range(0, 1)
            .asAdvanced()
            .inGroup("Random"),
        ParamSpec("copyAmount", ParamValue{0.0},
                  "Each clump takes on this share of its neighbouring clumps' shape (their center curves, from their "
                  "roots), so clumps share one flow",
                  "fraction")
            .range(0, 1)
            .inGroup("Shape"),
    };
}

bool ClumpOp::run(const EvalContext& context, const std::vector<NodeValue>& inputs, IncrementalInputs* incremental,
                  NodeValue& result_, StrandChanges* changes) {
    const std::shared_ptr<const StrandSet> strands = requireStrands(inputs, 0, "Clump");
    const std::string centersFrom = params().getText("centersFrom", "");
    if (centersFrom != "pick" && centersFrom != "inputPoints" && centersFrom != "inputCurves")
        throw GraphError("Clump: unknown centersFrom '" + centersFrom + "' (pick, inputPoints or inputCurves)");
    const bool pick = centersFrom == "pick";
    const bool inputPoints = centersFrom == "inputPoints";
    // Input points take their axes from the strands they gather: re-run in full.
    if (incremental && inputPoints) return false;
    const std::string regionChannel = params().getText("regionChannel", "");
    const std::shared_ptr<const ScalpMesh> scalp = scalpOf(context);
    const SubdividedScalp sub = scalp ? SubdividedScalp(scalp) : SubdividedScalp();
    const NodeValue* centersValue = inputs.size() > 1 ? &inputs[1] : nullptr;
    const std::shared_ptr<const GuideSet> centerGuides = centersValue ? guidesFromValue(centersValue) : nullptr;
    const std::shared_ptr<const StrandSet> centerStrands = centersValue ? strandsFromValue(centersValue) : nullptr;
    const uint64_t seed = static_cast<uint64_t>(params().getInt("seed", 0));

    ClumpCenterList list;
    std::vector<uint64_t> placedStrands;
    std::vector<uint64_t> localPlanStrands;
    bool tubesApplied = false;
    const ClumpSpacing spacing = readClumpSpacing(params());
    if (!pick) {
        if (centerGuides)
            list = ClumpCenterList::fromGuides(centerGuides, regionChannel);
        else if (centerStrands)
            list = ClumpCenterList::fromStrands(centerStrands, previewStrands(*centerStrands), nullptr, regionChannel);
        else
            context.note(kNoClumpsConnect);
    } else {
        if (centerGuides || centerStrands) context.note(kPickIgnoresCenters);
        if (strands->strandCount() > 0 && !spacing.none()) {
            ScalarField weight(params(), "centerWeight", scalp.get(), nullptr);
            weight.prepare(*strands);
            if (hasFeatherChannels(*strands)) {
                // Barbs clump within their own vane, centres spread along its rachis.
                if (incremental) return false;
                list = ClumpCenterList::fromGuides(pickCenterBarbs(*strands, spacing.count, spacing.size, weight, seed),
                                                   regionChannel);
            }
        }
        if (strands->strandCount() > 0 && !spacing.none() && !hasFeatherChannels(*strands)) {
            ScalarField weight(params(), "centerWeight", scalp.get(), nullptr);
            weight.prepare(*strands);
            std::shared_ptr<const CenterPlan> plan;
            uint64_t key = 0;
            if (!weight.isMapped()) {
                key = planCacheKey(*strands, scalp.get(), spacing, weight.upperBound(), seed);
                plan = findPlan(key);
            }
            // An incremental run never plans, and reuses only plans that
            // hang on the scalp alone.
            if (incremental && (!plan || !plan->scalpSampled)) return false;
            if (!plan) {
                plan = std::make_shared<const CenterPlan>(
                    planCenters(*strands, scalp, static_cast<uint64_t>(std::max<int64_t>(spacing.count, 0)),
                                spacing.size, weight, seed, context.groomScale));
                gPlansBuilt.fetch_add(1, std::memory_order_relaxed);
                if (!weight.isMapped()) keepPlan(key, plan);
            }
            std::vector<Vec3f> positions;
            const std::vector<std::size_t> axes = placeCenters(*plan, spacing.randomness, &positions);
            placedStrands.assign(axes.begin(), axes.end());
            std::vector<uint64_t> ids = plan->centerIds;
            if (params().getBool("followTubes", false))
                tubesApplied = planTubeCenters(*strands, sub, *plan, weight, seed, spacing.randomness,
                                               context.groomScale, placedStrands, ids, positions);
            if (plan->scalpSampled && !tubesApplied) localPlanStrands = placedStrands;
            list = ClumpCenterList::fromStrands(strands, placedStrands, &ids, "");
            for (std::size_t c = 0; c < list.entries.size(); ++c) {
                list.entries[c].placed = true;
                list.entries[c].position = positions[c];
                list.entries[c].region = list.entries[c].featherId = list.entries[c].side = kNaN;
            }
        }
    }
    if (list.entries.empty() || strands->strandCount() == 0) {
        if (incremental) return false;
        if (pick && spacing.none()) context.note(kNoClumpsCount);
        result_ = passThrough(strands);
        return true;
    }

    ScalarField strength(params(), "strength", scalp.get(), nullptr);
    strength.prepare(*strands);
    const std::string clumpChannel = params().getText("clumpChannel", "");
    if (inputPoints && !strength.isMapped() && strength.upperBound() < 0.0f) context.note(kPartsAroundStrands);

    // Kept centres, their roots and axes.
    std::vector<uint64_t> keptCenters;
    for (std::size_t e = 0; e < list.entries.size(); ++e)
        if (list.entries[e].count >= 2 || (inputPoints && list.entries[e].count >= 1)) keptCenters.push_back(e);
    const std::size_t K = keptCenters.size();
    if (K == 0) {
        if (incremental) return false;
        result_ = passThrough(strands);
        return true;
    }
    std::vector<Vec3f> roots(K), axisStart(K), axes(K * kAxis);
    parallelRange(
        0, K,
        [&](std::size_t c) {
            const ClumpCenter& e = list.entries[keptCenters[c]];
            if (inputPoints) {
                axisStart[c] = e.points[0];
            } else {
                resampleInto(e.points, e.count, axes.data() + c * kAxis, kAxis, 1.0f);
                axisStart[c] = axes[c * kAxis];
            }
            roots[c] = e.placed ? e.position : sub.cageRestPositionOr(e.root, axisStart[c]);
        },
        256);
    const float copyAmount = static_cast<float>(params().getNumber("copyAmount", 0.0));
    if (!inputPoints) shareCenters(copyAmount, roots, axes, nullptr);
    std::unique_ptr<FeatherCenterIndex> feathers;
    if (hasFeatherChannels(*strands)) {
        std::vector<std::pair<float, float>> vanes(K);
        for (std::size_t c = 0; c < K; ++c)
            vanes[c] = {list.entries[keptCenters[c]].featherId, list.entries[keptCenters[c]].side};
        feathers = std::make_unique<FeatherCenterIndex>(*strands, vanes, axisStart);
        if (!feathers->valid) feathers.reset();
    }
    if (incremental && feathers) return false;

    // Per-strand rest roots and regions.
    const std::size_t n = strands->strandCount();
    auto rootPositions = std::make_shared<std::vector<Vec3f>>(n);
    parallelRange(
        0, n,
        [&](std::size_t i) {
            const std::size_t points = strands->strandPointCount(i);
            (*rootPositions)[i] = points == 0
                                      ? Vec3f(kNaN, 0.0f, 0.0f)
                                      : sub.cageRestPositionOr(strands->roots()[i], strands->strandPoints(i)[0]);
        },
        1024);
    const std::vector<float>* regions = nullptr;
    if (!regionChannel.empty() && !feathers) {
        const std::vector<float>* channel = strands->strandChannel(regionChannel);
        if (channel && channel->size() == n) regions = channel;
    }
    // Strands in a tube clump only toward their tube's centres.
    std::vector<float> tubeRegions;
    if (tubesApplied && !placedStrands.empty()) {
        const std::vector<float>& tubeId = *strands->strandChannel("tubeId");
        tubeRegions.resize(n);
        parallelRange(
            0, n,
            [&](std::size_t i) {
                tubeRegions[i] = tubeId[i] >= 0.0f ? tubeId[i] + 8388608.0f : (regions ? (*regions)[i] : 0.0f);
            },
            4096);
        regions = &tubeRegions;
    }
    const std::vector<float>* marks = previewChannel(*strands);
    auto shown = [&](std::size_t i) { return !marks || (i < marks->size() && (*marks)[i] >= 0.5f); };
    std::vector<float> centerRegions;
    bool nearestRegion = false;
    struct RegionGroup {
        std::vector<uint32_t> centers;
        std::unique_ptr<PointIndex> index;
    };
    std::map<float, RegionGroup> groups;
    if (regions) {
        centerRegions.resize(K, kNaN);
        std::unique_ptr<PointIndex> strandIndex;
        std::vector<std::size_t> strandOf;
        for (std::size_t c = 0; c < K; ++c) {
            const ClumpCenter& e = list.entries[keptCenters[c]];
            if (e.placed) {
                centerRegions[c] = (*regions)[e.sourceStrand];
                continue;
            }
            centerRegions[c] = e.region;
            if (!std::isnan(e.region)) continue;
            if (!strandIndex) {
                std::vector<Vec3f> at;
                for (std::size_t i = 0; i < n; ++i)
                    if (strands->strandPointCount(i) > 0 && shown(i)) {
                        at.push_back((*rootPositions)[i]);
                        strandOf.push_back(i);
                    }
                strandIndex = std::make_unique<PointIndex>(std::move(at));
            }
            const std::size_t near = strandIndex->nearestOne(roots[c], nullptr);
            if (near != SIZE_MAX) {
                centerRegions[c] = (*regions)[strandOf[near]];
                nearestRegion = true;
            }
        }
        for (std::size_t c = 0; c < K; ++c)
            if (!std::isnan(centerRegions[c])) groups[centerRegions[c]].centers.push_back(static_cast<uint32_t>(c));
        for (auto& entry : groups) {
            std::vector<Vec3f> at;
            for (uint32_t c : entry.second.centers) at.push_back(roots[c]);
            entry.second.index = std::make_unique<PointIndex>(std::move(at));
        }
    }

    // Assignment: the nearest centre (of the strand's region), never across a part.
    const auto centerIndex = std::make_shared<const PointIndex>(roots);
    std::shared_ptr<const PartLines> parts;
    if (params().getBool("respectParts", false)) {
        const ExternalInputs::Entry* entry = context.external("parts");
        if (entry) parts = partLinesFromValue(&entry->value);
        if (parts && parts->empty()) parts.reset();
    }
    std::vector<PartLines::Side> centerSides;
    if (parts) {
        centerSides.resize(K);
        for (std::size_t c = 0; c < K; ++c) {
            const ClumpCenter& e = list.entries[keptCenters[c]];
            const Vec3f at = sub.plan && scalp ? scalp->restPositionOr(e.root, roots[c]) : roots[c];
            centerSides[c] = parts->sideAt(at);
        }
    }
    const uint64_t assignmentKey = [&] {
        uint64_t key = parts ? hashCombine(parts->contentHash, 1) : 0;
        if (regions) {
            key = hashCombine(key, regionHash(*regions));
            key = hashCombine(key, K);
            for (float r : centerRegions) key = combineFloat(key, r);
        }
        return key;
    }();
    // A full run whose strand roots, centre roots, regions and parts are the
    // cached ones takes the cached assignment: no nearest-centre searches.
    std::shared_ptr<const std::vector<uint32_t>> reusedAssignment;
    std::shared_ptr<const std::vector<Vec3f>> keptRootPositions = rootPositions;
    if (!incremental && !feathers) {
        std::lock_guard<std::mutex> lock(cacheMutex_);
        const ClumpCache& c = cache_;
        if (c.assignment && c.rootPositions && c.assignmentKey == assignmentKey && c.assignment->size() == n &&
            c.rootPositions->size() == n && c.centerRoots.size() == K &&
            std::memcmp(c.centerRoots.data(), roots.data(), K * sizeof(Vec3f)) == 0 &&
            std::memcmp(c.rootPositions->data(), rootPositions->data(), n * sizeof(Vec3f)) == 0) {
            reusedAssignment = c.assignment;
            keptRootPositions = c.rootPositions;
        }
    }
    auto fresh = std::make_shared<std::vector<uint32_t>>(reusedAssignment ? 0 : n, kNone);
    std::shared_ptr<const std::vector<uint32_t>> assignment = reusedAssignment ? reusedAssignment : fresh;
    auto assignStrand = [&](std::size_t i) {
        if (strands->strandPointCount(i) == 0) return;
        if (feathers) {
            const int64_t c = feathers->nearestCenter(i, strands->strandPoints(i)[0]);
            if (c >= 0) (*fresh)[i] = static_cast<uint32_t>(c);
            return;
        }
        const Vec3f q = (*rootPositions)[i];
        const PointIndex* index = centerIndex.get();
        const std::vector<uint32_t>* group = nullptr;
        if (regions) {
            const float r = (*regions)[i];
            if (std::isnan(r)) return;
            const auto it = groups.find(r);
            if (it == groups.end()) return;
            index = it->second.index.get();
            group = &it->second.centers;
        }
        auto centreOf = [&](std::size_t k) { return group ? (*group)[k] : static_cast<uint32_t>(k); };
        if (parts) {
            std::size_t found[16];
            float d2[16];
            const std::size_t k = index->nearest(q, 16, found, d2);
            if (k == 0) return;
            const StrandRoot& root = strands->roots()[i];
            const Vec3f at = sub.plan && scalp ? scalp->restPositionOr(root, q) : q;
            const PartLines::Side side = parts->sideAt(at);
            uint32_t chosen = centreOf(found[0]);
            for (std::size_t j = 0; j < k; ++j)
                if (!acrossPart(side, centerSides[centreOf(found[j])])) {
                    chosen = centreOf(found[j]);
                    break;
                }
            (*fresh)[i] = chosen;
            return;
        }
        const std::size_t near = index->nearestOne(q, nullptr);
        if (near != SIZE_MAX) (*fresh)[i] = centreOf(near);
    };
    if (!incremental && !reusedAssignment) {
        if (n > 1024)
            parallelRange(0, n, assignStrand, 1024);
        else
            for (std::size_t i = 0; i < n; ++i) assignStrand(i);
    }

    // Input points: each axis is the assigned strand rooted nearest its centre.
    std::vector<uint32_t> axisStrands;
    if (inputPoints) {
        axisStrands.assign(K, kNone);
        std::vector<float> best(K, std::numeric_limits<float>::infinity());
        for (std::size_t i = 0; i < n; ++i) {
            const uint32_t c = (*assignment)[i];
            if (c == kNone || strands->strandPointCount(i) < 2 || !shown(i)) continue;
            const Vec3f d = feathers ? strands->strandPoints(i)[0] - axisStart[c] : (*rootPositions)[i] - roots[c];
            const float d2 = dot(d, d);
            if (d2 < best[c]) {
                best[c] = d2;
                axisStrands[c] = static_cast<uint32_t>(i);
            }
        }
        std::unique_ptr<PointIndex> anyIndex;
        std::vector<uint32_t> anyStrand;
        for (std::size_t c = 0; c < K; ++c) {
            if (axisStrands[c] == kNone) {
                if (!anyIndex) {
                    std::vector<Vec3f> at;
                    for (std::size_t i = 0; i < n; ++i)
                        if (strands->strandPointCount(i) >= 2 && shown(i)) {
                            at.push_back((*rootPositions)[i]);
                            anyStrand.push_back(static_cast<uint32_t>(i));
                        }
                    anyIndex = std::make_unique<PointIndex>(std::move(at));
                }
                const std::size_t near = anyIndex->nearestOne(roots[c], nullptr);
                if (near != SIZE_MAX) axisStrands[c] = anyStrand[near];
            }
            Vec3f* axis = axes.data() + c * kAxis;
            if (axisStrands[c] == kNone) {
                std::fill(axis, axis + kAxis, axisStart[c]);
            } else {
                const std::vector<Vec3f> samples = resampleUniform(
                    strands->strandPoints(axisStrands[c]), strands->strandPointCount(axisStrands[c]), kAxis, 1.0f);
                std::copy(samples.begin(), samples.end(), axis);
            }
        }
        shareCenters(copyAmount, roots, axes, &axisStrands);
    }

    // Normals, ids and clump numbers.
    auto normals = std::make_shared<std::vector<Vec3f>>(K);
    std::vector<uint64_t> centerIds(K);
    for (std::size_t c = 0; c < K; ++c) {
        const ClumpCenter& e = list.entries[keptCenters[c]];
        (*normals)[c] = rootNormalOrZero(scalp.get(), e.root);
        centerIds[c] = e.id;
    }
    std::shared_ptr<std::vector<float>> clumpNumbers;
    if (!clumpChannel.empty()) clumpNumbers = std::make_shared<std::vector<float>>(idHashOrder(centerIds));

    const uint64_t regionsHash = regions ? regionHash(*regions) : 0;

    if (incremental) {
        const StrandChanges* record = incremental->changesOf(0);
        std::shared_ptr<const StrandSet> previous = record ? reusableOutput(incremental->previous, *strands) : nullptr;
        if (!previous) return false;
        ScalarField volumize(params(), "volumize", scalp.get(), nullptr);
        volumize.prepare(*strands);
        if (!strength.isUniform() || !volumize.isUniform()) return false;
        ClumpCache cached;
        {
            std::lock_guard<std::mutex> lock(cacheMutex_);
            cached = cache_;
        }
        // Not kept: one more holder would stop the previous points from moving.
        const bool sameOutput = cached.output.lock() == previous;
        if (!sameOutput || !cached.assignment || cached.assignment->size() != n || !cached.axes ||
            cached.axes->size() != axes.size() || cached.centerRoots.size() != K ||
            std::memcmp(cached.centerRoots.data(), roots.data(), K * sizeof(Vec3f)) != 0 ||
            cached.regionHash != regionsHash || cached.centerRegions.size() != centerRegions.size() ||
            cached.assignmentKey != assignmentKey || !cached.rootPositions || cached.rootPositions->size() != n)
            return false;
        // Strands listed, and every strand of a centre whose axis moved.
        std::vector<uint8_t> moved(K, 0);
        bool anyMoved = false;
        for (std::size_t c = 0; c < K; ++c)
            if (std::memcmp(axes.data() + c * kAxis, cached.axes->data() + c * kAxis, kAxis * sizeof(Vec3f)) != 0)
                moved[c] = 1, anyMoved = true;
        std::vector<uint8_t> listed(n, 0);
        for (uint32_t i : record->strands) {
            if (i >= n) return false;
            listed[i] = 1;
        }
        if (anyMoved)
            parallelRange(
                0, n,
                [&](std::size_t i) {
                    const uint32_t c = (*cached.assignment)[i];
                    if (c != kNone && moved[c]) listed[i] = 1;
                },
                4096);
        std::vector<uint32_t> changed;
        for (std::size_t i = 0; i < n; ++i)
            if (listed[i]) changed.push_back(static_cast<uint32_t>(i));
        if (changed.empty()) {
            result_ = NodeValue{std::move(previous)};
            *changes = StrandChanges{};
            return true;
        }
        for (uint32_t i : changed)
            if (cached.nearestRegion &&
                std::memcmp(&(*rootPositions)[i], &(*cached.rootPositions)[i], sizeof(Vec3f)) != 0)
                return false;
        if (!clumpChannel.empty() && !previous->strandChannel(clumpChannel)) return false;

        auto patched = std::make_shared<StrandSet>(*strands);
        if (!clumpChannel.empty()) patched->copyStrandChannelFrom(clumpChannel, *previous);
        {
            // Decided and moved under the cache lock, and the cache let go of
            // the emptied output before unlocking: a cachedClumpsOf caller
            // either holds it (and so it is copied) or cannot reach it.
            std::lock_guard<std::mutex> lock(cacheMutex_);
            if (incremental->hasPrevious && previous.use_count() == 2) {
                patched->takePositionsFrom(const_cast<StrandSet&>(*previous));
                cache_.output.reset();
            } else {
                patched->copyPositionsFrom(*previous);
            }
        }
        previous.reset();
        *fresh = *cached.assignment;
        auto again = [&](std::size_t k) { assignStrand(changed[k]); };
        for (uint32_t i : changed) (*fresh)[i] = kNone;
        if (changed.size() > 128)
            parallelRange(0, changed.size(), again, 128);
        else
            for (std::size_t k = 0; k < changed.size(); ++k) again(k);
        auto clumpOfChanged = std::make_shared<std::vector<int32_t>>(changed.size());
        for (std::size_t k = 0; k < changed.size(); ++k) {
            const uint32_t c = (*assignment)[changed[k]];
            (*clumpOfChanged)[k] = c == kNone ? -1 : static_cast<int32_t>(c);
        }
        std::vector<float> curves(3 * axes.size());
        std::memcpy(curves.data(), axes.data(), axes.size() * sizeof(Vec3f));
        std::vector<float> normalWords(3 * K);
        std::memcpy(normalWords.data(), normals->data(), K * sizeof(Vec3f));
        gpu::StageInputs stageInputs;
        stageInputs.clump =
            gpu::clumpInputs(clumpOfChanged, std::move(curves), std::move(normalWords), centerIds, seed);
        gpu::runStageOnSelection(gpu::StageKind::Clump, params(), strands, changed, scalp.get(), *patched, stageInputs);
        if (clumpNumbers) {
            std::vector<float>& channel = *patched->mutableStrandChannel(clumpChannel);
            for (uint32_t i : changed) {
                const uint32_t c = (*assignment)[i];
                channel[i] = c == kNone ? -1.0f : (*clumpNumbers)[c];
            }
        }
        std::shared_ptr<const StrandSet> result = std::move(patched);
        ClumpCache cache = std::move(cached);
        cache.output = result;
        cache.axes = std::make_shared<const std::vector<Vec3f>>(std::move(axes));
        cache.surfaceNormals = normals;
        cache.assignment = assignment;
        cache.rootPositions = rootPositions;
        cache.keptCenters = std::move(keptCenters);
        cache.centerIds = std::move(centerIds);
        cache.clumpNumbers = clumpNumbers;
        cache.placedStrands = std::move(placedStrands);
        cache.localPlanStrands = std::move(localPlanStrands);
        {
            std::lock_guard<std::mutex> lock(cacheMutex_);
            cache_ = std::move(cache);
        }
        *changes = StrandChanges{};
        changes->strands = std::move(changed);
        result_ = NodeValue{std::move(result)};
        return true;
    }

    // The stage moves the points.
    auto clumpOf = std::make_shared<std::vector<int32_t>>(n);
    for (std::size_t i = 0; i < n; ++i)
        (*clumpOf)[i] = (*assignment)[i] == kNone ? -1 : static_cast<int32_t>((*assignment)[i]);
    std::vector<float> curves(3 * axes.size());
    std::memcpy(curves.data(), axes.data(), axes.size() * sizeof(Vec3f));
    std::vector<float> normalWords(3 * K);
    std::memcpy(normalWords.data(), normals->data(), K * sizeof(Vec3f));
    gpu::StageInputs stageInputs;
    stageInputs.clump = gpu::clumpInputs(clumpOf, std::move(curves), std::move(normalWords), centerIds, seed);
    auto out = std::make_shared<StrandSet>(*strands);
    gpu::runStageInPlace(gpu::StageKind::Clump, params(), strands, scalp.get(), *out, stageInputs);
    if (clumpNumbers) {
        std::vector<float>& channel = out->addStrandChannel(clumpChannel, -1.0f);
        parallelRange(
            0, n,
            [&](std::size_t i) {
                const uint32_t c = (*assignment)[i];
                if (c != kNone) channel[i] = (*clumpNumbers)[c];
            },
            4096);
    }
    std::shared_ptr<const StrandSet> result = std::move(out);

    ClumpCache cache;
    cache.output = result;
    cache.centerRoots = std::move(roots);
    cache.centerIndex = centerIndex;
    cache.axes = std::make_shared<const std::vector<Vec3f>>(std::move(axes));
    cache.surfaceNormals = normals;
    cache.assignment = assignment;
    cache.rootPositions = keptRootPositions;
    cache.keptCenters = std::move(keptCenters);
    cache.axisStrands = std::move(axisStrands);
    cache.centerIds = std::move(centerIds);
    cache.clumpNumbers = clumpNumbers;
    cache.placedStrands = std::move(placedStrands);
    cache.localPlanStrands = std::move(localPlanStrands);
    cache.regionHash = regionsHash;
    cache.assignmentKey = assignmentKey;
    cache.centerRegions = std::move(centerRegions);
    cache.nearestRegion = nearestRegion;
    {
        std::lock_guard<std::mutex> lock(cacheMutex_);
        cache_ = std::move(cache);
    }
    result_ = NodeValue{std::move(result)};
    return true;
}

}  // namespace

uint64_t clumpPlansBuilt() { return gPlansBuilt.load(std::memory_order_relaxed); }

bool cachedClumpsOf(const Operator& op, const std::shared_ptr<const StrandSet>& strands, ClumpAssignment& out) {
    const auto* clump = dynamic_cast<const ClumpOp*>(&op);
    return clump && clump->cachedClumps(strands, out);
}

void registerClumpOperator(OperatorRegistry& registry) {
    // The session shows picked centres through the family's cache reader.
    setClumpAssignmentReader(&cachedClumpsOf);
    registry.add("Clump",
                 OperatorInfo{"look",
                              "Pulls strands toward their clump's center (or into round locks; Twist after it for "
                              "ropes).",
                              "clumps groups locks", "", false},
                 [] { return std::make_unique<ClumpOp>(); });
}

}  // namespace quorvane

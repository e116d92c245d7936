// The Interpolate node: every strand takes the shape of the guides rooted
// around it. The node binds strands to guides (cached by everything the
// binding reads), prepares the guides' rows and hands the strand math to the
// look engine's interpolate stage; guide attributes ride the same weights.

#include "foundation/touched_arrays.h"

#include <quorvane/builtin_registration.h>
#include <quorvane/collision_surface.h>
#include <quorvane/eval_context.h>
#include <quorvane/graph_error.h>
#include <quorvane/guide.h>
#include <quorvane/guide_binding.h>
#include <quorvane/hash.h>
#include <quorvane/interpolate_binding.h>
#include <quorvane/interpolate_clearance.h>
#include <quorvane/interpolate_entries.h>
#include <quorvane/look_params.h>
#include <quorvane/map_catalog.h>
#include <quorvane/paths.h>
#include <quorvane/texture.h>
#include <quorvane/tube_filling.h>
#include <quorvane/look_stage.h>
#include <quorvane/look_stage_run.h>
#include <quorvane/operator.h>
#include <quorvane/operator_registry.h>
#include <quorvane/parallel.h>
#include <quorvane/part_lines.h>
#include <quorvane/point_grid.h>
#include <quorvane/polyline.h>
#include <quorvane/ramp.h>
#include <quorvane/scalar_field.h>
#include <quorvane/scalp_mesh.h>
#include <quorvane/stage_inputs.h>
#include <quorvane/strand_set.h>
#include <quorvane/surface_fronts.h>
#include <quorvane/surface_graph.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorvane {
namespace {

constexpr const char* kNoGuides = "no guides: place some with the guide tools; the strands keep their incoming shape";
constexpr std::size_t kBudgetBlock = 4096;

bool previewKept(const std::vector<float>* preview, std::size_t i) { return !preview || (*preview)[i] >= 0.5f; }

// The largest point count among the strands every preview keeps, at least 32.
std::size_t strandPointBudget(const StrandSet& strands) {
    const std::vector<float>* preview = strands.strandChannel("_preview");
    const std::size_t n = strands.strandCount();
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
        const int32_t perSpan = std::max<int32_t>(4, static_cast<int32_t>((count + 2 * n - 2) / (count - 1)));
        line = refinePolyline(g.points.data(), count, perSpan);
    }
    length = polylineLength(line.data(), line.size());
    return resampleUniform(line.data(), line.size(), n);
}

// A root array of n points for one evaluation, every element of which the
// caller writes, going back to the work-array pool when let go: a million
// strands' two arrays would otherwise take 24 MB of page faults at every
// full evaluation.
std::shared_ptr<std::vector<Vec3f>> rootArray(std::size_t n) {
    auto array = std::make_unique<std::vector<Vec3f>>(detail::workVector<Vec3f>(n));
    return std::shared_ptr<std::vector<Vec3f>>(array.release(), detail::ToWorkArrays<Vec3f>());
}

// Equal "_preview" channels; both absent counts as equal.
bool samePreviewChannel(const StrandSet* a, const StrandSet* b) {
    const std::vector<float>* x = a ? a->strandChannel("_preview") : nullptr;
    const std::vector<float>* y = b ? b->strandChannel("_preview") : nullptr;
    if (!x || !y) return !x && !y;
    return x->size() == y->size() && std::memcmp(x->data(), y->data(), x->size() * sizeof(float)) == 0;
}

// The rows of one evaluation, one per usable guide.
struct GuideRows {
    uint64_t n = 0;
    std::vector<Vec3f> restRoots;
    std::vector<Vec3f> rootNormals;
    std::vector<float> offsets;  // rows x 3 planes of s floats, s = n rounded up to 4
    std::vector<float> lengths;
    std::size_t stride() const { return static_cast<std::size_t>((n + 3) / 4 * 4); }
};

bool sameGuide(const Guide& a, const Guide& b) {
    if (a.id != b.id || a.root != b.root || a.points.size() != b.points.size()) return false;
    if (!a.points.empty() && std::memcmp(a.points.data(), b.points.data(), a.points.size() * sizeof(Vec3f)) != 0)
        return false;
    return a.attributes == b.attributes && a.pointAttributes == b.pointAttributes;
}

// Guide attributes carried as strand and point channels (names in the order
// first met, guides in order, each guide's names ascending).
struct GuideAttributes {
    std::vector<std::string> strandNames;
    std::vector<std::string> pointNames;
    std::vector<std::vector<float>> strandValues;  // per name, per usable guide
    std::vector<std::vector<float>> pointSamples;  // per name, usable guides x budget
};

GuideAttributes gatherAttributes(const GuideSet& set, const std::vector<const Guide*>& usable, std::size_t budget) {
    GuideAttributes a;
    auto addName = [](std::vector<std::string>& names, const std::string& name) {
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    };
    for (const Guide& g : set.guides) {
        for (const auto& entry : g.attributes) addName(a.strandNames, entry.first);
        for (const auto& entry : g.pointAttributes)
            if (!entry.second.empty()) addName(a.pointNames, entry.first);
    }
    for (const std::string& name : a.strandNames) {
        std::vector<float> values(usable.size(), 0.0f);
        for (std::size_t g = 0; g < usable.size(); ++g) {
            auto it = usable[g]->attributes.find(name);
            if (it != usable[g]->attributes.end()) values[g] = it->second;
        }
        a.strandValues.push_back(std::move(values));
    }
    a.pointSamples.assign(a.pointNames.size(), std::vector<float>(usable.size() * budget, 0.0f));
    parallelRange(
        0, usable.size(),
        [&](std::size_t g) {
            const Guide& guide = *usable[g];
            for (std::size_t k = 0; k < a.pointNames.size(); ++k) {
                float* out = a.pointSamples[k].data() + g * budget;
                auto layer = guide.pointAttributes.find(a.pointNames[k]);
                if (layer != guide.pointAttributes.end() && !layer->second.empty()) {
                    resamplePointValues(guide.points.data(), guide.points.size(), layer->second.data(),
                                        layer->second.size(), out, budget);
                    continue;
                }
                auto single = guide.attributes.find(a.pointNames[k]);
                if (single != guide.attributes.end()) std::fill(out, out + budget, single->second);
            }
        },
        8);
    return a;
}

uint64_t mixFloat(uint64_t h, float f) { return hashCombineFloat(h, f); }

// The colour source a regionMap names: an image at the scalp's UVs or a
// colour set of the scalp. Throws GraphError naming the map and the reason.
struct RegionMap {
    std::shared_ptr<const ScalpMesh> scalp;
    std::shared_ptr<const Texture> texture;
    std::string colorSet;

    RegionMap(const EvalContext& context, const std::string& name, std::shared_ptr<const ScalpMesh> scalpIn)
        : scalp(std::move(scalpIn)) {
        const std::string prefix = "Interpolate: regionMap '" + name + "': ";
        auto fail = [&](const std::string& reason) { throw GraphError(prefix + reason); };
        if (!scalp || scalp->triangles.empty()) fail("regions are painted on the scalp: connect the scalp input");
        const MapCatalogEntry* entry = context.findMap(name);
        std::string kind = entry ? entry->kind : std::string();
        if (kind.empty()) {
            if (scalp->hasColorSet(name))
                kind = "vertices";
            else if (isTexturePath(name))
                kind = "image";
        }
        if (kind == "texture" || kind == "image") {
            const std::string path = kind == "image" ? name : entry->path;
            if (path.empty()) fail("the texture map has no image file yet");
            if (!scalp->hasUvs()) fail("an image needs a scalp with UVs");
            try {
                texture = loadTexture(resolvePath(path));
            } catch (const TextureError& e) {
                fail(e.what());
            }
        } else if (kind == "vertices") {
            if (!scalp->hasColorSet(name))
                fail("the vertex map does not fit this scalp (paint it again, or convert it)");
            colorSet = name;
        } else if (kind == "guides") {
            fail("a guide layer lies on the guides: paint the regions on the scalp (a vertex or texture map)");
        } else {
            fail("no map, color set or image of that name (Groom Tools > Paint > New... makes a color map)");
        }
    }

    // False, leaving out untouched, for a root off the scalp.
    bool colorAt(const StrandRoot& root, Vec3f& out) const {
        if (!scalp->contains(root)) return false;
        if (texture) {
            const ScalpMesh::Uv uv = scalp->uvAt(root);
            const Rgba c = texture->sample(uv.x, uv.y);
            out = Vec3f(c.r, c.g, c.b);
            return true;
        }
        const Rgba c = scalp->colorAt(colorSet, root);
        out = Vec3f(c.r, c.g, c.b);
        return true;
    }

    std::vector<Vec3f> colorsAt(const std::vector<StrandRoot>& roots) const {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        std::vector<Vec3f> colors(roots.size(), Vec3f(nan, nan, nan));
        parallelRange(
            0, roots.size(), [&](std::size_t i) { colorAt(roots[i], colors[i]); }, 4096);
        return colors;
    }
};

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
    sides.strandSide = [&parts](const Vec3f& p) {
        const PartLines::Side s = parts.sideAt(p);
        return PartSide{s.side, s.part};
    };
    return sides;
}

class InterpolateOp : public Operator {
public:
    struct LastRun {
        std::weak_ptr<const StrandSet> output;
        std::weak_ptr<const StrandSet> input;
        std::shared_ptr<const GuideSet> guides;
        std::vector<const Guide*> usable;
        std::shared_ptr<const Binding> binding;
        std::vector<std::string> strandNames;
        std::vector<std::string> pointNames;
        uint64_t scalpHash = 0;
        uint64_t guideKey = 0;
        std::shared_ptr<const GuideRows> rows;
        // The region source: the map's name and stamp, the colours at the
        // strands' roots, and the split made from them.
        std::string regionName;
        uint64_t regionStamp = 0;
        std::shared_ptr<const std::vector<Vec3f>> strandColors;
        std::shared_ptr<const RegionSplit> split;
    };

    std::string typeName() const override { return "Interpolate"; }
    std::vector<PortSpec> inputs() const override {
        return {PortSpec{"strands", PortType::Strands, false, ValueKind::Any},
                PortSpec{"guides", PortType::Guides, true, ValueKind::Any},
                PortSpec{"scalp", PortType::Mesh, true, ValueKind::Any}};
    }
    std::string role() const override { return "grow"; }
    int32_t version() const override { return 2; }
    uint64_t contextHash(const EvalContext& context) const override {
        const std::string name = params().getText("regionMap", "");
        return name.empty() ? 0 : context.mapStamp(name);
    }
    bool inputRequired(std::size_t index) const override { return index < 2; }
    std::vector<std::string> externalInputs() const override {
        std::vector<std::string> names;
        if (params().getBool("respectParts", true)) names.push_back("parts");
        if (!params().getText("regionMap", "").empty()) {
            names.push_back("scalp");
            names.push_back("maps");
        }
        return names;
    }
    bool fillsTubes() const {
        return params().getBool("fillTubes", false) && params().getText("take", "shape") == "shape";
    }
    std::vector<ChannelWrite> channelWrites() const override {
        std::vector<ChannelWrite> out;
        const std::string influence = params().getText("influenceChannel", "guideInfluence");
        if (params().getNumber("limitDistance", 0.0) > 0.0 && !influence.empty())
            out.push_back({influence, "influenceChannel", false});
        const std::string region = params().getText("regionChannel", "region");
        if (!params().getText("regionMap", "").empty() && !region.empty())
            out.push_back({region, "regionChannel", false});
        if (fillsTubes()) {
            out.push_back({"tubeId", "", false});
            out.push_back({"tubeU", "", false});
            out.push_back({"tubeV", "", false});
        }
        return out;
    }

    std::vector<ParamSpec> paramSpecs() const override;

    void adoptCache(Operator& previous) override {
        auto* prev = dynamic_cast<InterpolateOp*>(&previous);
        if (!prev || prev == this) return;
        LastRun run;
        {
            std::lock_guard<std::mutex> lock(prev->runMutex_);
            run = prev->lastRun_;
        }
        std::list<std::pair<uint64_t, std::shared_ptr<const Binding>>> bindings;
        {
            std::lock_guard<std::mutex> lock(prev->bindingMutex_);
            bindings = prev->bindings_;
        }
        {
            std::lock_guard<std::mutex> lock(runMutex_);
            if (!lastRun_.binding) lastRun_ = std::move(run);
        }
        std::lock_guard<std::mutex> lock(bindingMutex_);
        if (bindings_.empty()) bindings_ = std::move(bindings);
    }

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

    // The binding settings of the params for a guide count.
    BindSettings bindSettings(uint64_t guideCount, bool parts, bool scalpUsable) const {
        const float limitDistance = static_cast<float>(params().getNumber("limitDistance", 0.0));
        const bool followSurface = scalpUsable && params().getBool("followSurface", true);
        return makeBindSettings(params().getInt("neighbors", 3), params().getNumber("smoothness", 0.5), guideCount,
                                parts, followSurface, followSurface ? limitDistance : 0.0f);
    }

    bool stateForHost(const NodeValue* output, InterpolateState& state) {
        LastRun run;
        {
            std::lock_guard<std::mutex> lock(runMutex_);
            run = lastRun_;
        }
        if (!output) return false;
        const std::shared_ptr<const StrandSet> given = strandsFromValue(output);
        const std::shared_ptr<const StrandSet> made = run.output.lock();
        if (!given || !made || !samePreviewChannel(made.get(), given.get()) || !run.binding || !run.guides)
            return false;
        state = InterpolateState();
        state.binding = run.binding;
        state.bindingKey = run.binding->key;
        state.strandCount = run.binding->strandCount;
        state.restRoots = run.binding->guidePositions;
        state.guides = run.guides;
        state.inputStrands = run.input.lock();
        state.hasGuideAttributes = !run.strandNames.empty() || !run.pointNames.empty();
        state.guideWeights = run.binding->guideWeights;
        return true;
    }

    bool rebindGuides(const PartLines* parts, const std::vector<Vec3f>& positions, const std::vector<StrandRoot>& roots,
                      const std::vector<float>& weights, InterpolateState& state);

private:
    bool run(const EvalContext& context, const std::vector<NodeValue>& inputs, IncrementalInputs* incremental,
             NodeValue& out, StrandChanges* changes);

    NodeValue passThrough(const std::shared_ptr<const StrandSet>& strands) const {
        const std::string influence = params().getText("influenceChannel", "guideInfluence");
        if (params().getNumber("limitDistance", 0.0) <= 0.0 || influence.empty()) return NodeValue{strands};
        auto copy = std::make_shared<StrandSet>(*strands);
        std::vector<float>& channel = copy->addStrandChannel(influence, 0.0f);
        std::fill(channel.begin(), channel.end(), 0.0f);
        return NodeValue{std::shared_ptr<const StrandSet>(copy)};
    }

    void resetLastRun() {
        std::lock_guard<std::mutex> lock(runMutex_);
        lastRun_ = LastRun();
        state_.reset();
    }

    std::shared_ptr<const Binding> findBinding(uint64_t bindingKey, uint64_t guideKey,
                                               std::shared_ptr<const Binding>& start) {
        std::lock_guard<std::mutex> lock(bindingMutex_);
        for (const auto& e : bindings_)
            if (e.first == bindingKey) return e.second;
        for (const auto& e : bindings_)
            if (e.second->key == guideKey) {
                start = e.second;
                break;
            }
        return nullptr;
    }
    void storeBinding(uint64_t bindingKey, std::shared_ptr<const Binding> binding) {
        std::lock_guard<std::mutex> lock(bindingMutex_);
        bindings_.emplace_front(bindingKey, std::move(binding));
        while (bindings_.size() > 2) bindings_.pop_back();
    }

    std::shared_ptr<const InterpolateState> stateFor(const std::shared_ptr<const Binding>& binding, uint64_t key,
                                                     uint64_t strandCount, const GuideRows& rows, bool hasAttributes) {
        std::lock_guard<std::mutex> lock(runMutex_);
        if (state_ && state_->binding == binding && state_->strandCount == strandCount) return state_;
        auto state = std::make_shared<InterpolateState>();
        state->binding = binding;
        state->bindingKey = key;
        state->strandCount = strandCount;
        state->restRoots = rows.restRoots;
        state->hasGuideAttributes = hasAttributes;
        state_ = state;
        return state_;
    }

    ClearanceSettings cachedClearance(const std::shared_ptr<const ScalpMesh>& scalp) {
        std::lock_guard<std::mutex> lock(clearanceMutex_);
        if (clearanceScalp_.lock() != scalp || !clearanceMade_) {
            clearance_ = clearanceSettings(scalp);
            clearanceScalp_ = scalp;
            clearanceMade_ = true;
        }
        return clearance_;
    }

    std::mutex bindingMutex_;
    std::list<std::pair<uint64_t, std::shared_ptr<const Binding>>> bindings_;
    std::mutex runMutex_;
    LastRun lastRun_;
    std::shared_ptr<const InterpolateState> state_;
    std::shared_ptr<const SurfaceFronts> fronts_;  // the last built, for the next build to reuse
    std::mutex clearanceMutex_;
    std::weak_ptr<const ScalpMesh> clearanceScalp_;
    ClearanceSettings clearance_;
    bool clearanceMade_ = false;
};

std::vector<ParamSpec> InterpolateOp::paramSpecs() const {
    std::vector<std::string> twoUp;
    for (int k = 2; k <= 16; ++k) twoUp.push_back(std::to_string(k));
    ParamSpec blend("blend", ParamValue{std::string("directions")},
                    "How the guides' shapes combine: offsets: their points averaged (guides pointing different ways "
                    "pull the strand in, preserveLength scales it back); directions: each segment along their "
                    "segments' average way, at their average length (no pulling in; a strand between two parted "
                    "guides keeps their length)");
    blend.choices = {"offsets", "directions"};
    ParamSpec take("take", ParamValue{std::string("shape")},
                   "shape: the guides' shape and length; length: each strand keeps its own shape and takes the guides' "
                   "length");
    take.choices = {"shape", "length"};
    ParamSpec influence("influenceChannel", ParamValue{std::string("guideInfluence")},
                        "With limitDistance above 0: per-strand channel receiving the guides' influence, 0-1 (empty: "
                        "none)");
    influence.channel = ChannelUse::Writes;
    ParamSpec region("regionChannel", ParamValue{std::string("region")},
                     "With a regionMap: per-strand channel receiving each strand's region number (-1: none), which "
                     "Clump, BlendNeighbors and Tangle keep within (empty: none)");
    region.channel = ChannelUse::Writes;
    return {
        ParamSpec("smoothness", ParamValue{0.5},
                  "How softly the guides blend into one another: 0 sharp (each strand mostly its nearest guide: crisp "
                  "locks, soft edges), 1 soft (each guide reaching twice as far, its neighbours blended evenly); 0.5 "
                  "between (2 neighbors or more)",
                  "fraction")
            .range(0, 1)
            .activeWhen("neighbors", twoUp),
        ParamSpec("neighbors", ParamValue{int64_t(3)},
                  "How far each guide reaches: to its neighbors-th nearest guide (times 1.5, scaled by smoothness). 1: "
                  "every strand takes its nearest guide alone, with hard edges")
            .range(1, 16)
            .softRange(1, 8)
            .asAdvanced(),
        ParamSpec("guideWeight", ParamValue{1.0},
                  "How strongly each guide pulls the strands around it against its neighbours, read at its root, 0 or "
                  "more (mappable: paint where guides pull more or less; a number alone changes nothing, every guide "
                  "weighed alike: paint it, Groom Tools > Paint > + New Map > Guide weight). 0: a guide that shapes "
                  "only strands no other guide reaches (2 neighbors or more)")
            .minimum(0)
            .softRange(0, 1)
            .activeWhen("neighbors", twoUp),
        blend.changedSince(2, ParamValue{std::string("offsets")}).activeWhen("take", {"shape"}),
        ParamSpec("preserveLength", ParamValue{true},
                  "Scale each blended strand to its guides' blended length (blending guides that point different ways "
                  "would shorten it; take shape; blend directions keeps it already)")
            .asAdvanced()
            .activeWhen("blend", {"offsets"}),
        ParamSpec("keepClearance", ParamValue{true},
                  "Keep strands out of the skin: where the skin under a strand bulges more than under its guides (an "
                  "ear, a cheek, the neck), the part that would sink in is lifted just onto the skin, its length kept, "
                  "and past the bulge the strand eases back to its groomed path, so hair drapes over an ear instead "
                  "of standing off it (take shape; needs the scalp input)")
            .activeWhen("take", {"shape"}),
        ParamSpec("respectParts", ParamValue{true}, "Never blend guides from the other side of a part").asAdvanced(),
        ParamSpec("followSurface", ParamValue{true},
                  "Measure how far guides reach along the scalp (the scalp input), not in a straight line, so they do "
                  "not reach across an ear, a fold or a thin shell (the same on a smooth scalp)")
            .asAdvanced(),
        ParamSpec("limitDistance", ParamValue{0.0},
                  "How far guides reach: strands farther from every guide root keep their incoming shape (e.g. from "
                  "Flow); 0: every strand follows the guides (and falloff and influenceChannel do nothing)",
                  "length")
            .minimum(0)
            .softRange(0, 10)
            .inGroup("Limit"),
        ParamSpec("falloff", ParamValue{Ramp::linear(1.0f, 0.0f)},
                  "With limitDistance above 0: the guides' influence over it, at the guide to limitDistance away")
            .inGroup("Limit"),
        take.asAdvanced(),
        influence.inGroup("Limit").asAdvanced(),
        ParamSpec("regionMap", ParamValue{std::string()},
                  "Regions painted on the scalp in colors (empty: none): a strand blends only the guides rooted in its "
                  "own region, with a hard edge between regions, like a part. Each color guides are rooted on is a "
                  "region (soft paint between two joins the nearer); a strand in a color no guide is rooted on blends "
                  "the nearest guides of any region. A map painted in Groom Tools > Paint by name, a color set of "
                  "that name on the scalp, or an image file at the scalp's UVs")
            .inGroup("Regions"),
        region.inGroup("Regions").asAdvanced(),
        ParamSpec("fillTubes", ParamValue{false},
                  "Fill the guides' tubes (tube guides: a hierarchy's guides with their sections and shape): a strand "
                  "rooted inside a guide's tube takes its place in the tube's section there and keeps it to the tip, "
                  "so it stays inside the tube as it flattens, twists and tapers, and is as long as the guide, instead "
                  "of blending the nearest guides. Where tubes overlap, the one it lies most centrally in; strands "
                  "rooted in no tube blend as ever. Writes tubeId, tubeU and tubeV, which Clump's followTubes clumps "
                  "inside each tube by (take shape)")
            .inGroup("Tubes")
            .activeWhen("take", {"shape"}),
        ParamSpec("tubeBlend", ParamValue{0.25},
                  "With fillTubes: the tubes' soft edge, as a share of each tube's half-width at its root. Strands "
                  "rooted outside a tube but within this of its outline lean from the guides' blend toward riding the "
                  "tube, all the way at the outline and not at all at the edge, so no seam shows round a tube; 0: a "
                  "hard edge",
                  "fraction")
            .range(0, 1)
            .inGroup("Tubes")
            .activeWhen("fillTubes", {"true"}),
    };
}

bool InterpolateOp::run(const EvalContext& context, const std::vector<NodeValue>& inputs,
                        IncrementalInputs* incremental, NodeValue& out, StrandChanges* changes) {
    const std::shared_ptr<const StrandSet> strands = requireStrands(inputs, 0, "Interpolate");
    const std::shared_ptr<const GuideSet> guideSet = inputs.size() > 1 ? guidesFromValue(&inputs[1]) : nullptr;
    if (!guideSet || guideSet->guides.empty()) {
        if (incremental) return false;
        context.note(kNoGuides);
        resetLastRun();
        out = passThrough(strands);
        return true;
    }
    // Tubes are rebuilt in full.
    if (incremental && fillsTubes()) return false;
    const float limitDistance = static_cast<float>(params().getNumber("limitDistance", 0.0));
    const Ramp falloff = params().getRamp("falloff", Ramp::constant(1.0f));
    const std::string take = params().getText("take", "shape");
    const std::string influenceName = params().getText("influenceChannel", "guideInfluence");
    if (take != "shape" && take != "length") throw GraphError("Interpolate: take must be shape or length");
    const std::shared_ptr<const ScalpMesh> scalp = inputs.size() > 2 ? scalpFromValue(&inputs[2]) : nullptr;
    const bool scalpUsable = scalp && !scalp->triangles.empty();
    const std::string regionMapName = params().getText("regionMap", "");
    std::shared_ptr<const RegionMap> regionMap;
    if (!regionMapName.empty()) regionMap = std::make_shared<const RegionMap>(context, regionMapName, scalp);

    // The same input strands as the last run have the same budget.
    std::shared_ptr<const GuideRows> lastRows;
    if (incremental) {
        std::lock_guard<std::mutex> lock(runMutex_);
        if (lastRun_.input.lock() == strands) lastRows = lastRun_.rows;
    }
    const std::size_t budget = lastRows ? static_cast<std::size_t>(lastRows->n) : strandPointBudget(*strands);
    std::vector<const Guide*> usable;
    for (const Guide& g : guideSet->guides)
        if (g.points.size() >= 2) usable.push_back(&g);
    if (usable.empty()) {
        if (incremental) return false;
        resetLastRun();
        out = passThrough(strands);
        return true;
    }
    const std::size_t G = usable.size();

    // Incremental: the same strands, scalp and guide ids as the last run;
    // only guide shapes may have moved.
    LastRun last;
    std::vector<uint8_t> changedGuide(G, 1);
    std::shared_ptr<const StrandSet> previousOut;
    if (incremental) {
        {
            std::lock_guard<std::mutex> lock(runMutex_);
            last = lastRun_;
        }
        previousOut = reusableOutput(incremental->previous, *strands);
        const uint64_t scalpHash = scalp ? scalp->contentHash : 0;
        if (!previousOut || previousOut != last.output.lock() || strands != last.input.lock() ||
            scalpHash != last.scalpHash || last.usable.size() != G || !last.binding)
            return false;
        for (std::size_t g = 0; g < G; ++g)
            if (usable[g]->id != last.usable[g]->id) return false;
        parallelRange(
            0, G, [&](std::size_t g) { changedGuide[g] = sameGuide(*usable[g], *last.usable[g]) ? 0 : 1; }, 256);
    }
    const GuideRows* oldRows = incremental && last.rows && last.rows->n == budget ? last.rows.get() : nullptr;

    // Tubes: one entry per row, then one per guide of the second list.
    std::unique_ptr<TubeTable> tubes;
    const std::vector<Guide>* related = guideSet->relatedGuides.get();
    if (fillsTubes()) {
        tubes = std::make_unique<TubeTable>();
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
    }
    // Sweeps a guide's tube along its resampled points and lays its root
    // section on the scalp.
    auto sweepInto = [&](std::size_t entry, const Guide& g, const std::vector<Vec3f>& pts, float length) {
        if (!tubes || !g.hasTube || budget < 2) return;
        TubeSweep sweep = sweepTube(pts.data(), pts.size(), g.frameUp, g.tube, 1.0f);
        if (scalpUsable) {
            Vec3f normal = rootNormalOrZero(scalp.get(), g.root);
            if (!scalp->contains(g.root)) {
                const SurfacePoint hit = scalp->closestPoint(pts[0]);
                if (hit.root.face >= 0) normal = hit.normal;
            }
            sweep.alignRoot(normal);
        }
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

    // Guide rows: each guide resampled to the budget, relative to its root.
    // Nothing moved: the last rows serve as they are.
    const bool anyChanged = std::find(changedGuide.begin(), changedGuide.end(), 1) != changedGuide.end();
    std::shared_ptr<const GuideRows> rows;
    if (oldRows && !anyChanged && !tubes) {
        rows = last.rows;
    } else {
        auto built = std::make_shared<GuideRows>();
        built->n = budget;
        const std::size_t stride = built->stride();
        built->restRoots.resize(G);
        built->rootNormals.resize(G);
        built->lengths.resize(G);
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
        rows = built;
    }
    const std::size_t stride = rows->stride();

    // Clearance: settings and collider per scalp object; the CPU engine asks
    // the collider where the skin is, walking a deformed scalp from each
    // strand's cursor.
    std::shared_ptr<const InterpolateClearance> clearance;
    std::shared_ptr<const std::vector<int32_t>> walk;
    if (keepsClearance(params(), scalp.get())) {
        std::string reason;
        clearance = makeInterpolateClearance(cachedClearance(scalp), scalp, reason, true);
        if (!clearance) throw GraphError("Interpolate: " + reason);
        if (clearance->collider && clearance->collider->restPose) {
            walk = clearanceWalk(*clearance, *strands, reason);
            if (!walk) throw GraphError("Interpolate: " + reason);
        }
    }

    GuideAttributes attributes = gatherAttributes(*guideSet, usable, budget);
    if (incremental && (attributes.strandNames != last.strandNames || attributes.pointNames != last.pointNames))
        return false;

    std::shared_ptr<const PartLines> parts;
    if (params().getBool("respectParts", true))
        if (const ExternalInputs::Entry* entry = context.external("parts")) parts = partLinesFromValue(&entry->value);

    // Regions: colours at the guide roots and the strand roots.
    std::shared_ptr<const RegionSplit> split;
    std::shared_ptr<const std::vector<Vec3f>> strandColors;
    uint64_t regionStamp = 0;
    if (regionMap) {
        regionStamp = context.mapStamp(regionMapName);
        std::vector<StrandRoot> guideRoots(G);
        for (std::size_t g = 0; g < G; ++g) guideRoots[g] = usable[g]->root;
        if (incremental) {
            // The same map at the same stamp over the same strands: the
            // recorded colours serve, and moved guides must leave every region as it was.
            if (!last.strandColors || !last.split || last.regionName != regionMapName ||
                last.regionStamp != regionStamp)
                return false;
            strandColors = last.strandColors;
            split = buildRegionSplit(regionMap->colorsAt(guideRoots), *strandColors, last.split.get());
            if (!sameRegions(split.get(), last.split.get())) return false;
        } else {
            strandColors = std::make_shared<const std::vector<Vec3f>>(regionMap->colorsAt(strands->roots()));
            split = buildRegionSplit(regionMap->colorsAt(guideRoots), *strandColors, nullptr);
        }
    }

    // Binding settings and per-guide weights.
    BindSettings settings = bindSettings(G, parts != nullptr, scalpUsable);
    {
        std::vector<float> weights;
        const ScalarField field(params(), "guideWeight", scalp.get(), guideSet.get());
        if (field.isMapped() && scalpUsable) {
            weights.assign(G, 1.0f);
            for (std::size_t g = 0; g < G; ++g)
                if (scalp->contains(usable[g]->root)) {
                    const float v = field.atSurfacePoint(usable[g]->root);
                    weights[g] = v > 0.0f ? v : 0.0f;
                }
            if (std::all_of(weights.begin(), weights.end(), [&](float w) { return w == weights[0]; })) weights.clear();
        }
        if (!weights.empty()) settings.guideWeights = std::make_shared<const std::vector<float>>(std::move(weights));
    }

    // Per-strand root data and the keys.
    const std::size_t n = strands->strandCount();
    std::shared_ptr<const std::vector<Vec3f>> rootPositions;
    std::shared_ptr<const std::vector<uint8_t>> modes;
    // A full run's root normals for the stage, made in the same pass.
    std::shared_ptr<std::vector<Vec3f>> fullNormals;
    uint64_t guideKey = 0;
    if (incremental) {
        rootPositions = last.binding->strandPositions;
        modes = last.binding->strandModes;
        guideKey = last.guideKey;
    } else {
        std::shared_ptr<std::vector<Vec3f>> positions = rootArray(n);
        auto strandModes = std::make_shared<std::vector<uint8_t>>(n);
        fullNormals = rootArray(n);
        const std::vector<float>* preview = strands->strandChannel("_preview");
        parallelRange(
            0, n,
            [&](std::size_t i) {
                (*fullNormals)[i] =
                    scalpUsable ? rootNormalOrZero(scalp.get(), strands->roots()[i]) : Vec3f(0.0f, 0.0f, 0.0f);
                if (strands->strandPointCount(i) == 0) {
                    (*strandModes)[i] = 0;
                    (*positions)[i] = Vec3f(0.0f, 0.0f, 0.0f);
                    return;
                }
                const Vec3f first = strands->strandPoints(i)[0];
                const StrandRoot& root = strands->roots()[i];
                (*positions)[i] = scalpUsable && scalp->contains(root) ? scalp->restPositionOr(root, first) : first;
                (*strandModes)[i] = previewKept(preview, i) ? 2 : 1;
            },
            256);
        uint64_t h = guidePositionsKey(hash64(45485), *positions);
        // Strands without points, in order; a block holding none is passed over.
        constexpr std::size_t kModeBlock = 65536;
        const std::size_t blocks = (n + kModeBlock - 1) / kModeBlock;
        std::vector<uint8_t> holdsEmpty(blocks, 0);
        parallelRange(
            0, blocks,
            [&](std::size_t b) {
                const uint8_t* first = strandModes->data() + b * kModeBlock;
                const uint8_t* last = strandModes->data() + std::min(n, (b + 1) * kModeBlock);
                holdsEmpty[b] = std::find(first, last, uint8_t(0)) != last ? 1 : 0;
            },
            1);
        for (std::size_t b = 0; b < blocks; ++b)
            for (std::size_t i = b * kModeBlock; holdsEmpty[b] && i < std::min(n, (b + 1) * kModeBlock); ++i)
                if ((*strandModes)[i] == 0) h = hashCombine(h, i + 224);
        h = hashCombine(h, settings.nearestCount);
        h = hashCombine(h, settings.nearestOnly ? 1 : 0);
        h = hashCombine(h, settings.candidateCount);
        h = mixFloat(h, settings.reach);
        h = mixFloat(h, settings.exponent);
        h = hashCombine(h, parts ? parts->contentHash : 0);
        h = hashCombine(h, G);
        if (scalpUsable) {
            h = hashCombine(h, scalp->shapeKey());
            h = hashCombine(h, settings.followSurface ? 1 : 0);
            h = mixFloat(h, settings.limitDistance);
        }
        if (regionMap) {
            h = hashCombine(h, regionStamp);
            h = hashCombine(h, guidePositionsKey(0, *strandColors));
        }
        guideKey = h;
        rootPositions = positions;
        modes = strandModes;
    }
    const uint64_t bindingKey =
        guideWeightsKey(guidePositionsKey(guideKey, rows->restRoots), settings.guideWeights.get());

    std::shared_ptr<const Binding> start;
    std::shared_ptr<const Binding> binding = findBinding(bindingKey, guideKey, start);
    if (!binding) {
        PartSides sides;
        BindingInputs in;
        in.strandPositions = rootPositions;
        in.strandModes = modes;
        in.guidePositions = rows->restRoots;
        in.regions = split;
        if (regionMap) {
            in.regionColors = [regionMap](const std::vector<StrandRoot>& roots) { return regionMap->colorsAt(roots); };
            in.strandColors = strandColors;
        }
        // Surface following: distances along the scalp from each guide's front.
        std::shared_ptr<const SurfaceFronts> builtFronts;
        if (settings.followSurface) {
            in.surface = sharedSurfaceGraph(*scalp);
            // The input set is immutable: its roots serve without a copy.
            in.strandRoots = strands->rootsStorage();
            in.guideRoots.resize(G);
            for (std::size_t g = 0; g < G; ++g) in.guideRoots[g] = usable[g]->root;
            {
                std::lock_guard<std::mutex> lock(runMutex_);
                in.previousFronts = fronts_;
            }
            in.frontsOut = &builtFronts;
        }
        if (parts) {
            sides = partSidesOf(*parts, rows->restRoots);
            in.parts = &sides;
        }
        binding = buildBinding(in, settings, guideKey, start);
        storeBinding(bindingKey, binding);
        if (builtFronts) {
            std::lock_guard<std::mutex> lock(runMutex_);
            fronts_ = builtFronts;
        }
    }

    if (tubes) {
        const float blend = static_cast<float>(params().getNumber("tubeBlend", 0.25));
        assignTubes(*strands, *tubes, std::min(std::max(blend, 0.0f), 1.0f));
    }

    // Which strands changed: their rows, or one of their guides.
    std::vector<uint32_t> changed;
    if (incremental) {
        const Binding& a = *last.binding;
        const Binding& b = *binding;
        const bool anyGuideChanged = std::find(changedGuide.begin(), changedGuide.end(), 1) != changedGuide.end();
        std::vector<std::vector<uint32_t>> perChunk(b.chunks.size());
        parallelRange(
            0, b.chunks.size(),
            [&](std::size_t c) {
                const BindingChunk* x = c < a.chunks.size() ? a.chunks[c].get() : nullptr;
                const BindingChunk& y = *b.chunks[c];
                const std::size_t first = c * bindingChunkSize();
                const std::size_t count = y.rowStart.size() - 1;
                // A shared chunk whose guides all kept their shapes holds no change.
                if (x == &y && !anyGuideChanged) return;
                for (std::size_t local = 0; local < count; ++local) {
                    bool differs = !x || x != &y;
                    const uint32_t yb = y.rowStart[local], ye = y.rowStart[local + 1];
                    if (differs && x) {
                        const uint32_t xb = x->rowStart[local], xe = x->rowStart[local + 1];
                        differs = x->bound[local] != y.bound[local] || xe - xb != ye - yb ||
                                  floatBits(x->nearestSq[local]) != floatBits(y.nearestSq[local]);
                        for (uint32_t r = 0; !differs && r < ye - yb; ++r) {
                            const uint32_t gx = x->wideGuides ? x->guides32[xb + r] : x->guides16[xb + r];
                            const uint32_t gy = y.wideGuides ? y.guides32[yb + r] : y.guides16[yb + r];
                            differs = gx != gy || x->weights[xb + r] != y.weights[yb + r];
                        }
                        // Turns: compare the sparse lists over the strand's rows.
                        if (!differs) {
                            auto tx = std::lower_bound(x->turnRows.begin(), x->turnRows.end(), xb);
                            auto ty = std::lower_bound(y.turnRows.begin(), y.turnRows.end(), yb);
                            for (; !differs; ++tx, ++ty) {
                                const bool endX = tx == x->turnRows.end() || *tx >= xe;
                                const bool endY = ty == y.turnRows.end() || *ty >= ye;
                                if (endX || endY) {
                                    differs = endX != endY;
                                    break;
                                }
                                differs = *tx - xb != *ty - yb ||
                                          floatBits(x->turns[static_cast<std::size_t>(tx - x->turnRows.begin())]) !=
                                              floatBits(y.turns[static_cast<std::size_t>(ty - y.turnRows.begin())]);
                            }
                        }
                    }
                    for (uint32_t r = yb; !differs && r < ye; ++r) {
                        const uint32_t g = y.wideGuides ? y.guides32[r] : y.guides16[r];
                        differs = g < changedGuide.size() && changedGuide[g];
                    }
                    if (differs) perChunk[c].push_back(static_cast<uint32_t>(first + local));
                }
            },
            1);
        for (const auto& list : perChunk) changed.insert(changed.end(), list.begin(), list.end());
    }

    auto storeLastRun = [&](const std::shared_ptr<const StrandSet>& output) {
        LastRun record;
        record.output = output;
        record.input = strands;
        record.guides = guideSet;
        record.usable = usable;
        record.binding = binding;
        record.strandNames = attributes.strandNames;
        record.pointNames = attributes.pointNames;
        record.scalpHash = scalp ? scalp->contentHash : 0;
        record.guideKey = guideKey;
        record.rows = rows;
        if (regionMap) {
            record.regionName = regionMapName;
            record.regionStamp = regionStamp;
            record.strandColors = strandColors;
            record.split = split;
        }
        std::lock_guard<std::mutex> lock(runMutex_);
        lastRun_ = std::move(record);
    };

    if (incremental && changed.empty()) {
        out = NodeValue{previousOut};
        *changes = StrandChanges();
        storeLastRun(previousOut);
        return true;
    }

    // The output: a copy sharing the input's arrays until written.
    auto output = std::make_shared<StrandSet>(*strands);
    const bool influence = limitDistance > 0.0f && !influenceName.empty();
    if (incremental) {
        for (const std::string& name : attributes.strandNames)
            if (name == influenceName && influence) return false;
        adoptPreviousPositions(*output, previousOut, *incremental);
        auto copyStrand = [&](const std::string& name) {
            const std::vector<float>* from = previousOut->strandChannel(name);
            if (!from || from->size() != n) return false;
            output->addStrandChannel(name, 0.0f) = *from;
            return true;
        };
        auto copyPoint = [&](const std::string& name) {
            const std::vector<float>* from = previousOut->pointChannel(name);
            if (!from || from->size() != output->pointCount()) return false;
            output->addPointChannel(name, 0.0f) = *from;
            return true;
        };
        for (const std::string& name : attributes.strandNames)
            if (!copyStrand(name)) return false;
        for (const std::string& name : attributes.pointNames)
            if (!copyPoint(name)) return false;
        if (influence && !copyStrand(influenceName)) return false;
    } else {
        for (const std::string& name : attributes.strandNames) output->addStrandChannel(name, 0.0f);
        for (const std::string& name : attributes.pointNames) output->addPointChannel(name, 0.0f);
        if (influence) output->addStrandChannel(influenceName, 0.0f);
    }

    // The stage: the strands' shapes from their guides' rows.
    auto interpolate = std::make_shared<gpu::InterpolateInputs>();
    interpolate->state =
        stateFor(binding, bindingKey, n, *rows, !attributes.strandNames.empty() || !attributes.pointNames.empty());
    auto guideRows = std::make_shared<InterpolateGuideRows>();
    guideRows->n = budget;
    guideRows->offsets.resize(G * budget);
    for (std::size_t r = 0; r < G; ++r) {
        const float* planes = rows->offsets.data() + r * 3 * stride;
        for (std::size_t j = 0; j < budget; ++j)
            guideRows->offsets[r * budget + j] = Vec3f(planes[j], planes[stride + j], planes[2 * stride + j]);
    }
    guideRows->restRoots = rows->restRoots;
    guideRows->rootNormals = rows->rootNormals;
    guideRows->lengths = rows->lengths;
    interpolate->guideRows = guideRows;
    std::shared_ptr<std::vector<Vec3f>> normals = fullNormals;
    if (incremental) {
        normals = std::make_shared<std::vector<Vec3f>>(changed.size());
        parallelRange(
            0, changed.size(),
            [&](std::size_t k) {
                const StrandRoot& root = strands->roots()[changed[k]];
                (*normals)[k] = scalpUsable ? rootNormalOrZero(scalp.get(), root) : Vec3f(0.0f, 0.0f, 0.0f);
            },
            4096);
    }
    interpolate->rootNormals = normals;
    interpolate->clearance = clearance;
    if (walk && incremental) {
        auto picked = std::make_shared<std::vector<int32_t>>(changed.size());
        for (std::size_t k = 0; k < changed.size(); ++k) (*picked)[k] = (*walk)[changed[k]];
        walk = picked;
    }
    interpolate->walk = walk;
    if (tubes)
        interpolate->tubes = std::make_shared<const std::vector<uint32_t>>(
            packTubeWords(*tubes, incremental ? &changed : nullptr, n, budget));
    gpu::StageInputs stageInputs;
    if (incremental) interpolate->state = restrictState(*interpolate->state, changed);
    stageInputs.interpolate = interpolate;
    gpu::StageParamReader reader(params(), "Interpolate");
    reader.time = 0.0;
    reader.framesPerSecond = 24.0;
    reader.maxGuideRows = static_cast<int32_t>(budget);
    reader.takesLength = true;
    reader.fillsTubes = true;
    if (incremental)
        gpu::runStageOnSelectionWith(gpu::StageKind::Interpolate, reader, strands, changed, scalp.get(), *output,
                                     stageInputs);
    else
        gpu::runStageOnCpu(gpu::StageKind::Interpolate, reader, strands, scalp.get(), *output, stageInputs);

    // Guide attributes and influence, with the binding's weights.
    std::vector<std::vector<float>*> strandChannels;
    for (const std::string& name : attributes.strandNames)
        strandChannels.push_back(&output->addStrandChannel(name, 0.0f));
    std::vector<std::vector<float>*> pointChannels;
    for (const std::string& name : attributes.pointNames) pointChannels.push_back(&output->addPointChannel(name, 0.0f));
    std::vector<float>* influenceChannel = influence ? &output->addStrandChannel(influenceName, 0.0f) : nullptr;
    // Nothing carried: no pass over the strands.
    const bool carries = !strandChannels.empty() || !pointChannels.empty() || influenceChannel;
    const std::size_t count = !carries ? 0 : incremental ? changed.size() : n;
    parallelRange(
        0, count,
        [&](std::size_t k) {
            const std::size_t i = incremental ? changed[k] : k;
            const BindingChunk& chunk = *binding->chunks[i / bindingChunkSize()];
            const std::size_t local = i % bindingChunkSize();
            for (auto* c : strandChannels) (*c)[i] = 0.0f;
            if (influenceChannel) (*influenceChannel)[i] = 0.0f;
            const std::size_t begin = output->strandBegin(i), points = output->strandPointCount(i);
            for (auto* c : pointChannels) std::fill_n(c->data() + begin, points, 0.0f);
            if (!chunk.bound[local]) return;
            const uint32_t rb = chunk.rowStart[local], re = chunk.rowStart[local + 1];
            auto guideOf = [&](uint32_t r) { return chunk.wideGuides ? chunk.guides32[r] : chunk.guides16[r]; };
            for (std::size_t a = 0; a < strandChannels.size(); ++a) {
                float sum = 0.0f;
                for (uint32_t r = rb; r < re; ++r)
                    sum +=
                        static_cast<float>(chunk.weights[r] + 1u) * 0x1p-16f * attributes.strandValues[a][guideOf(r)];
                (*strandChannels[a])[i] = sum;
            }
            if (influenceChannel && tubes && tubes->strandTube[i] >= 0) {
                (*influenceChannel)[i] = 1.0f;
            } else if (influenceChannel) {
                const float f = std::sqrt(chunk.nearestSq[local]) / limitDistance;
                float v = 0.0f;
                if (f < 1.0f)
                    v = std::min(std::max(falloff.evaluate(f), 0.0f), 1.0f) * std::min(1.0f, 20.0f * (1.0f - f));
                (*influenceChannel)[i] = v;
            }
            if (pointChannels.empty()) return;
            thread_local std::vector<float> shares;
            thread_local std::vector<float> profile;
            shares.resize(std::max<std::size_t>(points, 1));
            profile.resize(budget);
            const Vec3f* pts = output->strandPoints(i);
            if (points) arcShares(pts, points, shares.data());
            for (std::size_t a = 0; a < pointChannels.size(); ++a) {
                std::fill(profile.begin(), profile.end(), 0.0f);
                for (uint32_t r = rb; r < re; ++r) {
                    const float w = static_cast<float>(chunk.weights[r] + 1u) * 0x1p-16f;
                    const float* samples = attributes.pointSamples[a].data() + guideOf(r) * budget;
                    for (std::size_t j = 0; j < budget; ++j) profile[j] += w * samples[j];
                }
                for (std::size_t p = 0; p < points; ++p) {
                    const float x = static_cast<float>(budget - 1) * shares[p];
                    const std::size_t kk = std::min(static_cast<std::size_t>(x), budget - 2);
                    const float t = x - static_cast<float>(kk);
                    (*pointChannels[a])[begin + p] = (1.0f - t) * profile[kk] + t * profile[kk + 1];
                }
            }
        },
        incremental ? 128 : 1024);

    const std::string regionChannel = params().getText("regionChannel", "region");
    if (split && !regionChannel.empty()) {
        std::vector<float>& channel = output->addStrandChannel(regionChannel, -1.0f);
        const std::vector<int32_t>& regions = *split->strandRegions;
        parallelRange(
            0, n, [&](std::size_t i) { channel[i] = static_cast<float>(i < regions.size() ? regions[i] : -1); }, 4096);
    }

    if (tubes) writeTubeChannels(*output, *tubes);

    std::shared_ptr<const StrandSet> result = output;
    storeLastRun(result);
    out = NodeValue{result};
    if (changes) {
        *changes = StrandChanges();
        changes->strands = changed;
        changes->pointsKept = true;
    }
    return true;
}

bool InterpolateOp::rebindGuides(const PartLines* parts, const std::vector<Vec3f>& positions,
                                 const std::vector<StrandRoot>& roots, const std::vector<float>& weights,
                                 InterpolateState& state) {
    const std::shared_ptr<const Binding> binding = state.binding;
    const std::size_t G = positions.size();
    if (!binding || G == 0 || G != binding->guidePositions.size() || roots.size() != G ||
        (!weights.empty() && weights.size() != G))
        return false;
    const BindingBuildData* build = binding->build.get();
    const bool hasFronts = build && build->fronts;
    const PartLines* usedParts = params().getBool("respectParts", true) ? parts : nullptr;
    BindSettings settings = bindSettings(G, usedParts != nullptr, hasFronts);
    if (!weights.empty()) settings.guideWeights = std::make_shared<const std::vector<float>>(weights);
    const uint64_t key = guideWeightsKey(guidePositionsKey(binding->key, positions), settings.guideWeights.get());
    std::shared_ptr<const Binding> start;
    std::shared_ptr<const Binding> rebound = findBinding(key, binding->key, start);
    if (!rebound) {
        BindingInputs in;
        in.strandPositions = binding->strandPositions;
        in.strandModes = binding->strandModes;
        if (!in.strandPositions || !in.strandModes) return false;
        in.guidePositions = positions;
        if (build && build->regions && build->regionColors && build->strandColors) {
            // Moved guides may root in other colours; the strands must keep their regions.
            std::shared_ptr<const RegionSplit> split =
                buildRegionSplit(build->regionColors(roots), *build->strandColors, build->regions.get());
            if (split->strandRegions != build->regions->strandRegions &&
                !(split->strandRegions && build->regions->strandRegions &&
                  *split->strandRegions == *build->regions->strandRegions))
                return false;
            in.regions = split;
            in.regionColors = build->regionColors;
            in.strandColors = build->strandColors;
        }
        if (hasFronts && settings.followSurface) {
            in.surface = build->surface;
            in.strandRoots = build->strandRoots;
            in.guideRoots = roots;
        }
        PartSides sides;
        if (usedParts) {
            sides = partSidesOf(*usedParts, positions);
            in.parts = &sides;
        }
        rebound = buildBinding(in, settings, binding->key, binding);
        storeBinding(key, rebound);
    }
    state.binding = rebound;
    state.restRoots = positions;
    state.guideWeights = weights;
    return true;
}

}  // namespace

bool interpolateStateOf(const Operator& op, const NodeValue* output, InterpolateState& state) {
    auto* node = dynamic_cast<const InterpolateOp*>(&op);
    if (!node) return false;
    return const_cast<InterpolateOp*>(node)->stateForHost(output, state);
}

bool rebindInterpolate(Operator& op, const PartLines* parts, const std::vector<Vec3f>& guidePositions,
                       const std::vector<StrandRoot>& guideRoots, const std::vector<float>& guideWeights,
                       InterpolateState& state) {
    auto* node = dynamic_cast<InterpolateOp*>(&op);
    if (!node) return false;
    return node->rebindGuides(parts, guidePositions, guideRoots, guideWeights, state);
}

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
            if (g.points.empty() || n == 0) return;
            const std::vector<Vec3f> pts = resampledGuide(g, n, rows.lengths[r]);
            if (pts.empty()) return;
            rows.restRoots[r] = scalpUsable ? scalp->restPositionOr(g.root, pts[0]) : pts[0];
            rows.rootNormals[r] = scalpUsable ? rootNormalOrZero(scalp, g.root) : Vec3f(0.0f, 0.0f, 0.0f);
            for (std::size_t j = 0; j < n && j < pts.size(); ++j) rows.offsets[r * n + j] = pts[j] - pts[0];
        },
        8);
}

void registerInterpolateOperator(OperatorRegistry& registry) {
    registry.add("Interpolate",
                 OperatorInfo{"grow", "Grows each root into a strand shaped like the guides around it.",
                              "children guides blend strands", "", false},
                 [] { return std::make_unique<InterpolateOp>(); });
}

}  // namespace quorvane

// Clump, curl and part stage inputs: the centres a Clump (or a Wet level)
// chose in its last evaluation, the clumps a curl follows, the part lines.

#include <algorithm>
#include <cstring>
#include <limits>

#include "look_inputs_entries.h"
#include "quorvane/ops/card_operators.h"
#include "quorvane/ops/clump_cache.h"
#include "quorvane/ops/deform_operators.h"
#include "quorvane/look/dragged_runs.h"
#include "quorvane/graph/graph.h"
#include "quorvane/graph/graph_document.h"
#include "quorvane/guides/guide.h"
#include "quorvane/graph/node_value.h"
#include "quorvane/foundation/polyline.h"
#include "quorvane/look/look_chain.h"
#include "quorvane/look/look_inputs.h"
#include "quorvane/look/look_node_role.h"
#include "quorvane/look/look_plan_passes.h"
#include "quorvane/graph/operator.h"
#include "quorvane/session/part_lines.h"
#include "quorvane/graph/scalar_field.h"
#include "quorvane/look/stage_maps.h"
#include "quorvane/foundation/strand_set.h"

namespace quorvane::gpu {
namespace {

// Stands for no centre in a strand's assignment and for no strand in the lists of picks. Being the
// largest 32-bit value, it leaves 0xFFFFFFFE as the last index that can be used.
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr std::size_t kCentreGrain = 16;

// The centres the CPU chose, as the Clump node hands them to its own stage:
// each kept centre's axis and normal, each strand's centre.
std::shared_ptr<const ClumpInputs> keptCentres(const ClumpAssignment& choice) {
    // A choice without an assignment gives an empty list of strands, not a failure; the centres'
    // own data are still filled in.
    const std::size_t n = choice.assignment ? choice.assignment->size() : 0;
    auto clumpOf = std::make_shared<std::vector<int32_t>>(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Strands without a centre become -1, so {2, kNone, 0} turns into {2, -1, 0}.
        const uint32_t c = (*choice.assignment)[i];
        (*clumpOf)[i] = c == kNone ? -1 : static_cast<int32_t>(c);
    }
    // The axes are laid out as plain floats, three a sample, centre after centre. The copy relies
    // on Vec3f being exactly three packed floats, so a field added to it would break this and the
    // copy of the normals below.
    std::vector<float> curves(3 * choice.axes.size());
    std::memcpy(curves.data(), choice.axes.data(), choice.axes.size() * sizeof(Vec3f));
    std::vector<float> normals(3 * choice.surfaceNormals.size());
    std::memcpy(normals.data(), choice.surfaceNormals.data(), choice.surfaceNormals.size() * sizeof(Vec3f));
    auto inputs = std::make_shared<ClumpInputs>();
    inputs->clumpOfStrand = std::move(clumpOf);
    inputs->clumpCount = choice.centerIds.size();
    inputs->centreCurves = std::make_shared<const std::vector<float>>(std::move(curves));
    inputs->normals = std::make_shared<const std::vector<float>>(std::move(normals));
    return inputs;
}

// The run strand each kept centre's axis follows, or false when some centre
// has none: its input point's strand, else the strand it picked. Picks
// sampled on the scalp alone come first; else the strands its centerWeight
// picked, which weightPicked reports.
bool centreStrands(const ClumpAssignment& choice, bool inputPoints, std::vector<uint32_t>& out, bool& weightPicked) {
    const std::size_t K = choice.centerIds.size();
    // The kept centres index into this list of picks. With picks {10, 20, 30, 40} and kept centres
    // {1, 3}, the result is the strands {20, 40}. Input points skip this step: their strand is
    // read from axisStrands at the centre's own position.
    const std::vector<uint64_t>& picked =
        choice.localPlanStrands.empty() ? choice.placedStrands : choice.localPlanStrands;
    weightPicked = !inputPoints && choice.localPlanStrands.empty() && !choice.placedStrands.empty();
    out.assign(K, 0);
    for (std::size_t c = 0; c < K; ++c) {
        // Begins as no strand, so a centre whose index falls outside its list is refused by the
        // same test as one that has none. That test also refuses strands past 32 bits, which the
        // narrower result could not hold.
        uint64_t strand = kNone;
        if (inputPoints) {
            if (c < choice.axisStrands.size()) strand = choice.axisStrands[c];
        } else if (c < choice.keptCenters.size() && choice.keptCenters[c] < picked.size()) {
            strand = picked[choice.keptCenters[c]];
        }
        if (strand == kNone || strand > std::numeric_limits<uint32_t>::max()) return false;
        out[c] = static_cast<uint32_t>(strand);
    }
    // No centres at all counts as a failure, so a caller that gets true has at least one strand.
    return K > 0;
}

// The strands at the centres node's first output that the kept centres are:
// the k-th kept centre is the strand its centre entry names among the
// strands the preview shows.
bool curveStrands(const Graph& graph, uint32_t source, const ClumpAssignment& choice, std::vector<uint32_t>& out) {
    const std::shared_ptr<const StrandSet> curves = cachedStrands(graph, source);
    if (!curves) return false;
    // A strand is hidden only when the channel has a value for it below 0.5. Without the channel,
    // or past its end, strands count as shown. With a channel of {1, 0, 1, 1} the shown strands
    // are {0, 2, 3}, and a centre entry of 1 means strand 2.
    const std::vector<float>* preview = curves->strandChannel("_preview");
    std::vector<uint32_t> shown;
    for (std::size_t s = 0; s < curves->strandCount(); ++s)
        if (!preview || s >= preview->size() || (*preview)[s] >= 0.5f) shown.push_back(static_cast<uint32_t>(s));
    const std::size_t K = choice.centerIds.size();
    if (choice.keptCenters.size() != K) return false;
    out.assign(K, 0);
    for (std::size_t k = 0; k < K; ++k) {
        const uint64_t index = choice.keptCenters[k];
        // An entry past the shown strands refuses the whole list, and so does a strand with fewer
        // than two points, which has no length for an axis to follow.
        if (index >= shown.size() || curves->strandPointCount(shown[index]) < 2) return false;
        out[k] = shown[index];
    }
    return K > 0;
}

// The centres the CPU picked stay the run's picks only while the weight
// that picked them reads nothing the run's stages before the Clump change.
bool weightFollowsRun(ReadContext& c, std::size_t i, const StrandSet* arriving) {
    if (!arriving) return false;
    try {
        const ParamSet params = nodeParams(c.graph, c.chain.stages[i].node);
        ScalarField field(params, "centerWeight", c.request.scalp, nullptr);
        field.prepare(*arriving);
        const FieldReads reads = fieldReads(c.graph, c.chain, i, field);
        return !(reads.refused || reads.readsInterpolatedPoints || reads.readsStrands ||
                 (reads.readsInterpolatedChannel && c.rebound) || (reads.readsInfluence && !c.interpolateAsBound));
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

// Fills the record in layers: the centres the CPU chose are cached once per result, replaced by
// moved guides or by strands of the run when an earlier stage moves them, and given their random
// variation last. Each layer copies the inputs before changing them, because the cached ones are
// shared with later plans. A pass of 0 or more is a level of a Wet node; a negative pass is a
// Clump.
bool readClumpInputs(ReadContext& c, std::size_t i, StageInputs& record) {
    const LookStage& stage = c.chain.stages[i];
    const uint32_t node = stage.node;
    const std::string name = c.doc.nodeName(node);
    const Operator& op = c.graph.operatorOf(node);
    const std::shared_ptr<const StrandSet> strands = cachedInputStrands(c.graph, node, 0);
    const std::shared_ptr<const StrandSet> made = cachedStrands(c.graph, node);

    LookInputs::Entries::Clump& e = c.entries.clumps[{node, stage.pass}];
    const uint64_t serial = c.graph.resultSerialOf(node);
    // A new result or serial empties the whole entry, including the lists and the variation
    // derived from the old centres. madeFrom is set only once the inputs are complete, so after a
    // failed attempt the next call starts over as well.
    if (e.madeFrom != made || e.serial != serial) {
        e = LookInputs::Entries::Clump();
        e.serial = serial;
    }

    // The level's params and the centres it chose.
    const ParamSet* level = &op.params();
    // Must live to the end of the function: for a Wet level, both the params and the choice below
    // point into it.
    std::shared_ptr<const WetState> wet;
    if (stage.pass >= 0) {
        if (!wetStateOf(op, made, wet) || !wet || static_cast<std::size_t>(stage.pass) >= wet->levelParams.size() ||
            static_cast<std::size_t>(stage.pass) >= wet->levelClumps.size())
            return c.fail(name + " keeps no center choice for its result");
        level = &wet->levelParams[static_cast<std::size_t>(stage.pass)];
    }
    // Holds the Clump's choice for the pointer that the lambda returns. The lambda is called only
    // where a choice is needed, so a plan that finds everything cached does not fetch it.
    ClumpAssignment own;
    auto choice = [&]() -> const ClumpAssignment* {
        if (wet) return &wet->levelClumps[static_cast<std::size_t>(stage.pass)];
        return cachedClumpsOf(op, made, own) ? &own : nullptr;
    };

    const float copyAmount = level->getFloat("copyAmount", 0.0);
    if (!e.inputs) {
        const ClumpAssignment* chosen = choice();
        if (!chosen) return c.fail(name + " keeps no center choice for its result");
        const std::size_t K = chosen->centerIds.size();
        // Every centre needs a full axis, a normal and a root. Code further down indexes the axes
        // by centre, k * kClumpAxisSamples, without checking again, so an incomplete choice has to
        // be refused here.
        if (chosen->axes.size() != K * kClumpAxisSamples || chosen->surfaceNormals.size() != K ||
            chosen->centerRoots.size() != K)
            return c.fail(name + " keeps no centers' IDs");
        std::shared_ptr<const ClumpInputs> inputs = keptCentres(*chosen);
        e.centreIds = chosen->centerIds;
        e.madeFrom = made;
        e.inputs = std::move(inputs);
    }

    const std::string centersFrom = level->getText("centersFrom", "");
    uint32_t source = 0;
    uint64_t sourceOutput = 0;
    // Picked centres need no second input, and for them source stays 0. Every other mode takes its
    // centres from input 1, where node 0 means that nothing is connected.
    if (centersFrom != "pick" && (!c.graph.inputSource(node, 1, &source, &sourceOutput) || source == 0))
        return c.fail(name + " has no centers connected");

    std::shared_ptr<const ClumpInputs> slot = e.inputs;
    // The node whose change would move the centres: for picks and input points the one that feeds
    // the strands, otherwise the one that supplies the centres.
    const uint32_t maker =
        centersFrom == "pick" || centersFrom == "inputPoints" ? upstreamNode(c.graph, node, 0) : source;
    // Passes -1 and 0 can have moving centres, that is a Clump or the first Wet level. Later
    // levels keep the centres as the CPU chose them.
    const bool moves = stage.pass < 1 && maker != 0 && dependsOnAny(c.graph, maker, c.done);
    const NodeValue centresValue =
        source != 0 ? c.graph.cachedOutput(source, static_cast<std::size_t>(sourceOutput)) : NodeValue{};
    const std::shared_ptr<const GuideSet> centreGuides =
        centersFrom == "inputCurves" && stage.pass < 1 ? guidesFromValue(&centresValue) : nullptr;
    if (moves && centreGuides) {
        // Guides as centre curves: their shapes as they are now, when the CPU
        // took them at their roots and shared none of them.
        const std::string moved =
            name +
            "'s centers are guides the run moves at their roots, adds or removes, or shares by copyAmount (the CPU's)";
        const ClumpAssignment* chosen = choice();
        // Sharing between centres by copyAmount is left to the CPU here, because this path
        // replaces only the curves and leaves everything else in the inputs as it was.
        if (copyAmount > 0.0f || !chosen || !e.inputs->centreCurves) return c.fail(moved);
        const std::size_t K = chosen->centerIds.size();
        if (chosen->keptCenters.size() != K) return c.fail(moved);
        auto curves = std::make_shared<std::vector<float>>(3 * kClumpAxisSamples * K);
        std::vector<Vec3f> samples(kClumpAxisSamples);
        for (std::size_t k = 0; k < K; ++k) {
            const uint64_t index = chosen->keptCenters[k];
            if (index >= centreGuides->guides.size()) return c.fail(moved);
            const Guide& guide = centreGuides->guides[index];
            if (guide.points.empty()) return c.fail(moved);
            resampleInto(guide.points.data(), guide.points.size(), samples.data(), kClumpAxisSamples, 1.0f);
            const Vec3f kept = chosen->axes[k * kClumpAxisSamples];
            // The strands were assigned to centres by the old choice, so a guide may change its
            // shape but not its root. The tolerance grows with the distance from the origin: a
            // root 20 units away may differ by 2e-4, one 0.3 away by 1e-5.
            if ((samples[0] - kept).length() > 1e-5f * std::max(kept.length(), 1.0f)) return c.fail(moved);
            std::memcpy(curves->data() + 3 * kClumpAxisSamples * k, samples.data(), kClumpAxisSamples * sizeof(Vec3f));
        }
        // This copy is not stored in the entry, so the guides' shapes are read again at each call
        // and the cached curves stay those of the CPU's choice.
        auto withCurves = std::make_shared<ClumpInputs>(*e.inputs);
        withCurves->centreCurves = std::move(curves);
        slot = std::move(withCurves);
    } else if (moves) {
        const bool curves = centersFrom == "inputCurves";
        // Centre curves can be followed as strands only from the first output of their node, and
        // only while the centres' branch is enabled.
        const bool fromBranch = curves && sourceOutput == 0 && centersBranchEnabled();
        if (centersFrom != "pick" && centersFrom != "inputPoints" && !fromBranch)
            return c.fail(name +
                          "'s centers are guides the run moves at their roots, adds or removes, or shares by "
                          "copyAmount (the CPU's)");
        // The list is tried once per result, and the attempt is marked before it is made. A
        // failure is thus remembered too: runInputs stays empty, and later calls refuse the stage
        // without searching again.
        if (!e.centresDone) {
            e.centresDone = true;
            const ClumpAssignment* chosen = choice();
            std::vector<uint32_t> list;
            bool weightPicked = false;
            const bool listed =
                chosen && (fromBranch ? curveStrands(c.graph, source, *chosen, list)
                                      : centreStrands(*chosen, centersFrom == "inputPoints", list, weightPicked));
            if (listed) {
                auto run = std::make_shared<ClumpInputs>(*e.inputs);
                // The CPU's curves are dropped because these axes are to follow the chosen
                // strands, which the run moves.
                run->centreCurves.reset();
                // Sharing needs a second centre, so a single one gets no list of neighbours. The
                // size is read here because the list is moved away just below.
                if (copyAmount > 0.0f && list.size() > 1) {
                    const std::vector<Vec3f>& roots = chosen->centerRoots;
                    run->extraList =
                        std::make_shared<const std::vector<uint32_t>>(nearestCentres(roots, nullptr, kCentreGrain));
                }
                run->chosenCentres = std::make_shared<const std::vector<uint32_t>>(std::move(list));
                e.runInputs = std::move(run);
                e.fromBranch = fromBranch;
                e.weightPicked = weightPicked;
            }
        }
        if (!e.runInputs)
            return c.fail(name + "'s centers move with the strands the run moves, and are not strands it takes");
        // Tested at each call and not cached with the list, since the answer depends on the run
        // being planned as well as on the result.
        if (e.weightPicked && stage.pass < 0 && !weightFollowsRun(c, i, strands.get()))
            return c.fail(name + " picks its centers by a centerWeight the run changes (the CPU's)");
        slot = e.runInputs;
        if (e.fromBranch) {
            std::shared_ptr<const BranchRun> centresRun;
            if (!readCentersRun(c, node, source, centresRun)) return false;
            // A branch without strands counts as 0, which refuses every centre. With 50 strands
            // the last centre accepted is strand 49.
            const std::size_t count = centresRun->strands ? centresRun->strands->strandCount() : 0;
            for (uint32_t strand : *e.runInputs->chosenCentres)
                if (strand >= count)
                    return c.fail(name + "'s centers are other strands than its centers' branch makes");
            auto withRun = std::make_shared<ClumpInputs>(*e.runInputs);
            withRun->centresRun = std::move(centresRun);
            slot = std::move(withRun);
        }
    }

    const Stage* constants = c.constants(i);
    const int64_t seed = constants ? constants->seed : 0;
    // The variation depends on the centres' IDs and the seed alone, so a changed seed redoes only
    // this and leaves the centres cached. Without constants the seed is taken as 0.
    if (!e.variation || e.seed != seed) {
        e.variation =
            std::make_shared<const std::vector<float>>(clumpVariation(e.centreIds, static_cast<uint64_t>(seed)));
        e.seed = seed;
    }
    auto withRandom = std::make_shared<ClumpInputs>(*slot);
    withRandom->variation = e.variation;
    record.clump = std::move(withRandom);
    return true;
}

// Caches the curl's inputs by the strands that arrive, the seed and the result's serial. The entry
// is written only after they were made, so a missing channel leaves it as it was and the next call
// tries again.
bool readCurlInputs(ReadContext& c, std::size_t i, StageInputs& record) {
    const uint32_t node = c.chain.stages[i].node;
    const std::shared_ptr<const StrandSet> strands = cachedInputStrands(c.graph, node, 0);
    if (!strands) return c.fail("not evaluated");
    const Stage* constants = c.constants(i);
    const int64_t seed = constants ? constants->seed : 0;
    LookInputs::Entries::Curl& e = c.entries.curls[node];
    const uint64_t serial = c.graph.resultSerialOf(node);
    if (e.strands != strands || e.seed != seed || !e.inputs || e.serial != serial) {
        const std::string channel = c.graph.operatorOf(node).params().getText("clumpChannel", "");
        std::shared_ptr<const CurlInputs> inputs =
            curlInputs(*strands, c.request.scalp, channel, static_cast<uint64_t>(seed));
        if (!inputs)
            return c.fail(c.doc.nodeName(node) + ": coherence clump needs a Clump before it (no '" + channel +
                          "' channel)");
        e.strands = strands;
        e.seed = seed;
        e.inputs = std::move(inputs);
        e.serial = serial;
    }
    record.curl = e.inputs;
    return true;
}

// Takes the part lines either from the request or, in automatic mode, from what the node found for
// its cached result. The inputs are made again when the strands, the lines, the scalp or the
// serial differ from those in the entry.
bool readPartInputs(ReadContext& c, std::size_t i, StageInputs& record) {
    const uint32_t node = c.chain.stages[i].node;
    const std::string name = c.doc.nodeName(node);
    const Operator& op = c.graph.operatorOf(node);
    const std::shared_ptr<const StrandSet> strands = cachedInputStrands(c.graph, node, 0);
    if (!strands) return c.fail("not evaluated");
    const bool automatic = op.params().getText("partsFrom", "") == "auto";
    std::shared_ptr<const PartLines> found;
    if (automatic && !cachedAutoPartLines(op, cachedStrands(c.graph, node), found))
        return c.fail(name + " keeps no parts found in the hair's flow for its result");
    // A plain pointer, compared by address below. For lines found by the node, the entry also
    // keeps the shared pointer, so their memory cannot be freed and given to other lines at the
    // same address.
    const PartLines* lines = automatic ? found.get() : c.request.parts;
    LookInputs::Entries::Part& e = c.entries.parts[node];
    const uint64_t serial = c.graph.resultSerialOf(node);
    if (e.strands != strands || e.lines != lines || e.found != found || e.scalp != c.request.scalp || !e.inputs ||
        e.serial != serial) {
        // Checked only when the inputs have to be made: an entry that has inputs was made with
        // lines and a scalp, so a match implies both.
        if (!lines || !c.request.scalp) return c.fail(name + ": no part lines or no scalp at hand (the CPU's)");
        // Lines found automatically are passed with an empty part name; the node's own part
        // setting applies only to lines that come from the request.
        const std::string part = automatic ? std::string() : op.params().getText("part", "");
        std::shared_ptr<const PartInputs> made =
            partInputs(*strands, lines, c.request.scalp, part, std::numeric_limits<float>::infinity());
        e.strands = strands;
        e.lines = lines;
        e.found = found;
        e.scalp = c.request.scalp;
        e.inputs = std::move(made);
        e.serial = serial;
    }
    record.part = e.inputs;
    return true;
}

}  // namespace quorvane::gpu

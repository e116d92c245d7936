/*
 * Plans and writes mesh copies along strands (Instance) or one plate at each strand's root
 * (Scales); a single operator class serves both, switched by a flag. A full evaluation resolves
 * parameters into settings and scalar fields, counts every strand's instances in parallel, turns
 * the counts into offsets, and then fills each strand's own slice of one record array. All
 * randomness comes from hashing strand ID, seed and candidate number, so results don't depend on
 * thread order or on a strand's index. Incremental evaluation tries progressively costlier
 * shortcuts: keep the previous instances, or regenerate the listed strands and splice them in, or
 * decline by returning false. Those shortcuts rely on a mutex-guarded cache of the last output and
 * its offsets, which must be recorded together after each evaluation.
 */
#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/memory_refusal.h>
#include <quorvane/foundation/size_arithmetic.h>
#include <quorvane/foundation/step_memory_ask.h>
#include <quorvane/foundation/instance_set.h>
#include <quorvane/ops/last_input_memo.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/graph/scalar_field.h>
#include <quorvane/scales/scale_plates.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/graph/stage_inputs.h>
#include <quorvane/foundation/strand_set.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorvane {

namespace {

// Feeds every instance key, so changing it re-rolls which candidates survive, their IDs and all
// their draws.
constexpr uint64_t kKeySalt = 0x1257a9ce;
// Gives the random prototype pick its own hash of the key, separate from the keep test and the
// numbered draws.
constexpr uint64_t kVariantSalt = 0x7a21a47;
constexpr float kDegreesToRadians = 0.017453292f;
constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
// Strands per parallel chunk. Each strand's result depends only on its index and writes only its
// own slots, so this value affects speed and not output.
constexpr std::size_t kStrandGrain = 256;

// hash_combine without the finaliser.
constexpr uint64_t combine(uint64_t a, uint64_t b) { return a ^ (b + kHashGoldenIncrement + (a << 6) + (a >> 2)); }

// The key doubles as the record's ID. It uses the strand's ID rather than its index, so an
// instance keeps its key when strands are reordered, and candidate 3 keeps the same key whether
// count is 4 or 40.
uint64_t instanceKey(uint64_t strandId, uint64_t seed, uint64_t candidate) {
    return hash64(combine(hash64(combine(strandId, seed ^ kKeySalt)), candidate));
}

// Draw j (1 to 5) of a candidate whose stream is r = hash64(key).
float draw(uint64_t r, uint64_t j) { return unitFromHash(hash64(r + j * kHashGoldenIncrement)); }

using Offsets = std::vector<uint64_t>;

// The defaults mean "place nothing". count must equal the number of candidates that pass
// Placement::kept with this probability, because it sizes the slice that Placement::write fills.
struct StrandPlan {
    float probability = 0.0f;
    float size = 0.0f;
    float aspect = 1.0f;
    float variant = 0.0f;
    uint64_t count = 0;
};

// Everything an evaluation reads once, before the per-strand passes.
struct Settings {
    // The node kind. When it is set, the fields from orient down to deformAxis keep their
    // defaults, since readSettings returns before reading them.
    bool scales = false;
    bool fitStrand = false;
    bool usesAspect = false;
    bool variantMap = false;
    // Candidates tried per strand, before the probability test; one for scales.
    uint64_t candidates = 1;
    float tMin = 0.0f;
    float tMax = 0.0f;
    float scaleRandom = 0.0f;
    float spinRandom = 0.0f;
    float offset = 0.0f;
    uint64_t seed = 0;
    uint8_t preview = 0;
    // Radians, converted from the parameter's degrees.
    float lift = 0.0f;
    float tile = 0.0f;
    float stack = 0.0f;
    bool conform = true;
    bool followStrand = false;
    bool aimRoot = false;
    std::string material;
    bool showStrands = false;
    InstanceOrient orient = InstanceOrient::Strand;
    bool scaleByWidth = false;
    bool pinToRest = false;
    bool deform = false;
    uint8_t deformAxis = 1;
};

// The node's mappable params, resolved and checked for one evaluation.
struct Fields {
    std::unique_ptr<ScalarField> keep;  // Instance only
    std::unique_ptr<ScalarField> size;
    std::unique_ptr<ScalarField> aspect;
    std::unique_ptr<ScalarField> variant;

    // The fields an evaluation reads, which decide what may be reused.
    std::vector<const ScalarField*> used(const Settings& s) const {
        // The list must match what Placement::plan reads under the same flags. A field read there
        // but absent here would let a stale output pass the reuse checks; an unused field listed
        // here would only cost needless regeneration.
        std::vector<const ScalarField*> list;
        if (keep) list.push_back(keep.get());
        list.push_back(size.get());
        if (s.usesAspect) list.push_back(aspect.get());
        if (s.variantMap) list.push_back(variant.get());
        return list;
    }
};

// True when the field gives every strand the same value: a connected input decides by being
// uniform, otherwise the parameter must not be mapped.
bool plainNumber(const ScalarField& field) { return field.input ? field.input->isUniform() : !field.mapped; }

std::shared_ptr<const ScalpMesh> evaluationScalp(const EvalContext& context) {
    // A null result is valid: scales then fall back to a straight-up normal, and the fields are
    // built with a null scalp pointer.
    const ExternalInputs::Entry* entry = context.external("scalp");
    return entry ? scalpFromValue(&entry->value) : nullptr;
}

// The choices of step 7, read and checked in their fixed order.
void readSettings(const ParamSet& p, Settings& s) {
    // Scales have no count or t range of their own: one candidate, sitting at the root.
    if (s.scales) {
        s.candidates = 1;
        s.tMin = s.tMax = 0.0f;
    } else {
        const int64_t count = p.getInt("count", 0);
        // A negative count becomes 0 instead of wrapping to a huge unsigned number, so the
        // candidate loops don't run.
        s.candidates = count > 0 ? static_cast<uint64_t>(count) : 0;
        s.tMin = p.getFloat("tMin", 0.0);
        // An inverted range collapses onto tMin: tMin 0.6 with tMax 0.3 gives 0.6 to 0.6, so every
        // instance sits at 0.6.
        s.tMax = std::max(p.getFloat("tMax", 0.0), s.tMin);
    }
    s.scaleRandom = p.getFloat("scaleRandom", 0.0);
    s.spinRandom = p.getFloat("spinRandom", 0.0);
    s.offset = p.getFloat("offset", 0.0);
    s.seed = static_cast<uint64_t>(p.getInt("seed", 0));
    if (s.scales) {
        // The text choices fall back to an empty string, which matches no branch, so a missing
        // parameter throws just as a misspelled one does. A choice added to the specs needs a
        // branch here too.
        const std::string preview = p.getText("preview", "");
        if (preview == "auto")
            s.preview = 0;
        else if (preview == "meshes")
            s.preview = 1;
        else if (preview == "quads")
            s.preview = 2;
        else
            throw GraphError("Scales: preview must be auto, meshes or quads");
        // For example 90 degrees becomes about 1.5708.
        s.lift = p.getFloat("lift", 0.0) * kDegreesToRadians;
        s.tile = p.getFloat("tile", 0.0);
        s.stack = p.getFloat("stack", 0.0);
        s.conform = p.getBool("conform", false);
        const std::string follow = p.getText("follow", "");
        if (follow != "skin" && follow != "strand") throw GraphError("Scales: follow must be skin or strand");
        s.followStrand = follow == "strand";
        const std::string aim = p.getText("aim", "");
        if (aim != "tip" && aim != "root") throw GraphError("Scales: aim must be tip or root");
        s.aimRoot = aim == "root";
        s.material = p.getText("material", "");
        s.showStrands = p.getBool("showStrands", false);
        return;
    }
    const std::string orient = p.getText("orient", "");
    if (orient == "strand")
        s.orient = InstanceOrient::Strand;
    else if (orient == "up")
        s.orient = InstanceOrient::Up;
    else if (orient == "root")
        s.orient = InstanceOrient::Root;
    else if (orient == "random")
        s.orient = InstanceOrient::Random;
    else
        throw GraphError("Instance: orient must be strand, up, root or random");
    s.scaleByWidth = p.getBool("scaleByWidth", false);
    s.pinToRest = p.getBool("pinToRest", false);
    const std::string deform = p.getText("deform", "");
    if (deform != "none" && deform != "alongStrand") throw GraphError("Instance: deform must be none or alongStrand");
    s.deform = deform == "alongStrand";
    const std::string axis = p.getText("deformAxis", "");
    if (axis == "x")
        s.deformAxis = 0;
    else if (axis == "y")
        s.deformAxis = 1;
    else if (axis == "z")
        s.deformAxis = 2;
    else
        throw GraphError("Instance: deformAxis must be x, y or z");
}

// The per-evaluation inputs of planning and writing.
struct Placement {
    // References into the caller's locals, so a Placement must not outlive the evaluation that
    // built it. It is read by many threads at once through const methods, and is complete before
    // the parallel passes start.
    const Settings& settings;
    const Fields& fields;
    const StrandSet& strands;
    const ScalpMesh* scalp;
    std::vector<uint32_t> variants;  // the variant table: prototype index per name
    // Index into the set's material table; it stays -1 when no material is named, and for
    // Instance.
    int32_t material = -1;

    // plan counts with this test and write repeats it, so it must depend on nothing that could
    // differ between the two passes. With probability 0.1 a candidate hashing to 0.07 is kept and
    // one hashing to 0.4 is dropped. The hash ignores the probability, so raising it to 0.5 adds
    // the second candidate without moving or re-rolling the first.
    bool kept(const StrandPlan& plan, uint64_t strandId, uint64_t k) const {
        return settings.scales || plan.probability > unitFromHash(hash64(instanceKey(strandId, settings.seed, k)));
    }

    // Reads the strand's fields and counts survivors without storing which ones they are; write
    // finds them again from the hashes. The count is needed first so that all slices can be laid
    // out before any record is written.
    StrandPlan plan(std::size_t i) const {
        StrandPlan p;
        // No prototype name: nothing to place (no variant entry to point at).
        if (variants.empty()) return p;
        p.probability = settings.scales ? 1.0f : fields.keep->at(strands, i);
        // Written as a negated comparison so that NaN also stops here with a count of 0, along
        // with zero and negative probabilities.
        if (!(p.probability > 0.0f)) return p;
        p.size = fields.size->at(strands, i);
        // Negative aspects are clamped to 0; without an aspect in use, width equals length.
        p.aspect = settings.usesAspect ? std::max(fields.aspect->at(strands, i), 0.0f) : 1.0f;
        p.variant = settings.variantMap ? fields.variant->at(strands, i) : 0.0f;
        const uint64_t id = strands.ids()[i];
        for (uint64_t k = 0; k < settings.candidates; ++k)
            if (kept(p, id, k)) ++p.count;
        return p;
    }

    // Fills the plan's count of records from out onward, in candidate order.
    void write(std::size_t i, const StrandPlan& plan, InstanceSet::Instance* out) const {
        // out must have room for plan.count records, and nothing beyond them is touched, which is
        // what lets strands be written in parallel. The plan must come from the same strand and
        // settings.
        const Settings& s = settings;
        const uint64_t id = strands.ids()[i];
        const std::size_t n = variants.size();
        // Stands in when there is no scalp, or when the root does not lie on it.
        Vec3f skinNormal(0.0f, 1.0f, 0.0f);
        if (s.scales && scalp) {
            const StrandRoot& root = strands.roots()[i];
            if (scalp->contains(root)) skinNormal = scalp->normalAt(root);
        }
        for (uint64_t k = 0; k < s.candidates; ++k) {
            // Skipped candidates leave no gap: out advances only for survivors, so the slice is
            // dense and stays in candidate order.
            if (!kept(plan, id, k)) continue;
            const uint64_t key = instanceKey(id, s.seed, k);
            const uint64_t r = hash64(key);
            uint32_t v = 0;
            // With a single prototype the pick is always 0 and nothing is hashed for it.
            if (n >= 2) {
                // The map value is clamped to 0 to 1 before it is scaled to an index.
                const float x = s.variantMap ? std::min(std::max(plan.variant, 0.0f), 1.0f)
                                             : unitFromHash(hash64(key ^ kVariantSalt));
                // Splits 0 to 1 into n equal bins. With three prototypes, 0.5 gives trunc(1.5) =
                // 1, and exactly 1.0 gives 3, which the min pulls back to 2, the last valid index.
                v = static_cast<uint32_t>(
                    std::min<float>(static_cast<float>(n - 1), std::trunc(static_cast<float>(n) * x)));
            }
            InstanceSet::Instance record;
            // variants maps a name's place in the parameter to its index in the set's prototype
            // table. The two differ when the set already held prototypes from upstream; the record
            // keeps both numbers.
            record.prototype = variants[v];
            record.variant = static_cast<uint16_t>(v);
            record.id = key;
            record.strand = id;
            record.offset = s.offset;
            record.aspect = plan.aspect;
            if (s.scales) {
                record.t = 0.0f;
                record.direction = skinNormal;
                // The draw is recentred to run from -1 to 1, then scaled to at most half a turn: a
                // draw of 0.75 at spinRandom 1 gives a quarter turn, about 1.57 radians. Draw
                // numbers are fixed per quantity and differ between the two node kinds;
                // renumbering them changes existing layouts.
                record.spin = (2.0f * draw(r, 1) - 1.0f) * s.spinRandom * kPi;
                // A multiplier around 1: with scaleRandom 0.1 and a draw of 0.75 it is 1.05, so a
                // size of 1 becomes 1.05.
                record.scale = ((2.0f * draw(r, 2) - 1.0f) * s.scaleRandom + 1.0f) * plan.size;
                record.onSkin = true;
                record.conform = s.conform;
                record.preview = s.preview;
                record.material = material;
                record.lift = s.lift;
                record.tile = s.tile;
                record.stack = s.stack;
                record.followStrand = s.followStrand;
                record.aimRoot = s.aimRoot;
            } else {
                // Spreads positions evenly over the range: from 0.6 to 1.0, a draw of 0.5 lands at
                // 0.8.
                record.t = s.tMin + draw(r, 1) * (s.tMax - s.tMin);
                record.orient = s.orient;
                if (s.orient == InstanceOrient::Random) {
                    // Evenly distributed directions on the unit sphere come from a uniform height
                    // z and a uniform angle around it. For z = 0.6 the circle at that height has
                    // radius 0.8.
                    const float z = 2.0f * draw(r, 4) - 1.0f;
                    // Rounding could push 1 - z * z just below zero near the poles, where sqrt
                    // would return NaN.
                    const float sxy = std::sqrt(std::max(0.0f, 1.0f - z * z));
                    const float theta = draw(r, 5) * kTwoPi;
                    record.direction = Vec3f(static_cast<float>(std::cos(static_cast<double>(theta))) * sxy,
                                             static_cast<float>(std::sin(static_cast<double>(theta))) * sxy, z);
                }
                record.spin = (2.0f * draw(r, 2) - 1.0f) * s.spinRandom * kPi;
                record.scale = ((2.0f * draw(r, 3) - 1.0f) * s.scaleRandom + 1.0f) * plan.size;
                record.scaleByWidth = s.scaleByWidth;
                record.pinToRest = s.pinToRest;
                record.fitStrand = s.fitStrand;
                if (s.deform) {
                    record.deform = true;
                    record.deformAxis = s.deformAxis;
                }
            }
            *out++ = record;
        }
    }
};

// What the node keeps between evaluations for its shortcuts.
struct InstanceNodeCache {
    // Guards every other member of this struct.
    std::mutex mutex;
    // The set most recently made, kept alive so that an equal later result can hand out the same
    // object.
    std::shared_ptr<const InstanceSet> lastSet;
    uint64_t lastHash = 0;
    // False after a splice, which skips hashing its new set; lastHash then belongs to an older set
    // and must not be compared until keepEqualSet recomputes it.
    bool lastHashKnown = true;
    // Retired buffers whose memory the next splice may take over, but only once nobody else holds
    // them.
    std::shared_ptr<InstanceSet> recycledSet;
    std::shared_ptr<Offsets> recycledOffsets;
    // Weak, so the cache does not keep old strands alive. It names the output that offsets
    // describes; a splice is allowed only from that output.
    std::weak_ptr<const StrandSet> lastOutput;
    // For n strands, n + 1 entries: strand i owns records offsets[i] up to offsets[i + 1] of the
    // last output's instance array.
    std::shared_ptr<const Offsets> offsets;
};

const char* const kDeformHelp =
    "none (each copy stays rigid, placed by its own frame) or alongStrand (each copy bends along its strand: the "
    "axis deformAxis names is laid onto the strand from where the copy sits, facing a feather's vane or the skin; "
    "leaves on vines, feather meshes that follow a shaft, ribbons)";

// The choices listed here are only declared; readSettings and run compare the text again and throw
// on anything else.
ParamSpec choice(const char* name, const char* value, std::vector<std::string> choices, const char* help,
                 const char* unit = "") {
    ParamSpec definition(name, ParamValue{std::string(value)}, help, unit);
    definition.choices = std::move(choices);
    return definition;
}

// The names here are the keys that run and readSettings look up, so a rename must be made in both
// places. At the default count of 1 and probability of 0.1, about 100 of 1000 strands receive a
// copy.
std::vector<ParamSpec> instanceSpecs() {
    const std::vector<std::string> map = {"map"}, fixed = {"fixed"}, fit = {"fitStrand"}, along = {"alongStrand"};
    return {
        ParamSpec("prototype", ParamValue{std::string("instance")},
                  "The mesh to instance (its name in the scene); several separated by spaces are variants, one per "
                  "instance (variantBy)"),
        choice("variantBy", "random", {"random", "map"},
               "With several prototypes: random (by each instance's ID and the seed) or map (the variant param, 0-1 "
               "over the list)")
            .inGroup("Variants"),
        ParamSpec("variant", ParamValue{0.0}, "variantBy map: which prototype, 0 the first to 1 the last (mappable)")
            .range(0, 1)
            .inGroup("Variants")
            .activeWhen("variantBy", map),
        ParamSpec("count", ParamValue{int64_t(1)}, "Instances tried per strand")
            .range(0, 64)
            .softRange(0, 8)
            .notAnimatable(),
        ParamSpec("probability", ParamValue{0.1}, "Chance each one is kept, per strand (mappable)", "fraction")
            .softRange(0, 1)
            .notAnimatable(),
        ParamSpec("tMin", ParamValue{0.6}, "Nearest the root they sit, 0 root to 1 tip").range(0, 1),
        ParamSpec("tMax", ParamValue{1.0}, "Nearest the tip they sit").range(0, 1),
        choice("sizeMode", "fixed", {"fixed", "fitStrand"},
               "fixed (scale: a size in scene units) or fitStrand (each spans its strand: fitScale of the strand's "
               "rest length along its +Y, aspect of that across; stable while strands stretch)"),
        ParamSpec("scale", ParamValue{0.02}, "Size, scene units (mappable)", "length")
            .softRange(0, 0.2)
            .activeWhen("sizeMode", fixed),
        ParamSpec("fitScale", ParamValue{1.0},
                  "Length along +Y, a fraction of the strand's rest length (1: the whole strand) (mappable)")
            .softRange(0, 2)
            .activeWhen("sizeMode", fit),
        ParamSpec("aspect", ParamValue{0.1}, "Width across (X and Z) over the length along +Y (mappable)")
            .minimum(0)
            .softRange(0, 1)
            .activeWhen("sizeMode", fit),
        ParamSpec("scaleByWidth", ParamValue{true},
                  "Scale each one by the strand's width where it sits over its root width (the Width node's "
                  "profile): smaller toward thin tips")
            .inGroup("Placement"),
        choice("deform", "none", {"none", "alongStrand"}, kDeformHelp).inGroup("Placement"),
        choice("deformAxis", "y", {"x", "y", "z"},
               "deform alongStrand: the prototype's axis laid along the strand (its length); the next two "
               "(cyclically) face up and across")
            .inGroup("Placement")
            .notAnimatable()
            .activeWhen("deform", along),
        choice("orient", "strand", {"strand", "up", "root", "random"},
               "strand (along it), up (world up), root (the root direction) or random")
            .inGroup("Placement"),
        ParamSpec("offset", ParamValue{0.0}, "Distance off the strand, scene units", "length")
            .softRange(0, 0.5)
            .inGroup("Placement"),
        ParamSpec("pinToRest", ParamValue{false},
                  "Keep each one at a fixed distance from the root, measured on the strand's rest pose, instead of "
                  "a fraction of its length now: strands that stretch (simulated guides) don't slide them")
            .inGroup("Placement"),
        ParamSpec("scaleRandom", ParamValue{0.3}, "Each one's size up to this share more or less, at random",
                  "fraction")
            .range(0, 1)
            .inGroup("Random"),
        ParamSpec("spinRandom", ParamValue{1.0},
                  "Random turn about their axis, either way, 0-1 (1: up to half a turn either way: any roll)",
                  "fraction")
            .range(0, 1)
            .inGroup("Random"),
        ParamSpec("seed", ParamValue{int64_t(0)}, "Random seed").inGroup("Random").notAnimatable().asAdvanced(),
    };
}

// Count, probability and the t range are absent on purpose: readSettings fixes one candidate at
// the root, and the keep test passes every scale, so each strand gets exactly one plate as long as
// a prototype is named.
std::vector<ParamSpec> scalesSpecs() {
    const std::vector<std::string> map = {"map"}, skin = {"skin"};
    return {
        ParamSpec("prototype", ParamValue{std::string("quorvane:scale")},
                  "The plate (a mesh's name in the scene); several separated by spaces are variants, one per scale "
                  "(variantBy). Built in: quorvane:scale, quorvane:scaleRound, quorvane:scaleShield"),
        choice("variantBy", "random", {"random", "map"},
               "With several prototypes: random (by each scale's ID and the seed) or map (the variant param, 0-1 "
               "over the list)")
            .inGroup("Variants"),
        ParamSpec("variant", ParamValue{0.0}, "variantBy map: which prototype, 0 the first to 1 the last (mappable)")
            .range(0, 1)
            .inGroup("Variants")
            .activeWhen("variantBy", map),
        ParamSpec("size", ParamValue{1.0},
                  "Each scale's size: times its strand's length along and its root width across (mappable)")
            .softRange(0, 2),
        ParamSpec("aspect", ParamValue{0.1}, "Width over length for strands without widths (mappable)")
            .minimum(0)
            .softRange(0, 1),
        ParamSpec("lift", ParamValue{0.0},
                  "Degrees each tip turns up off the skin, along the flow (on top of tile's rise)", "angle")
            .softRange(-90, 90),
        ParamSpec("tile", ParamValue{1.0},
                  "How far each tip rises over the next scale's base, in plate heights (1: by its own height, as "
                  "roof tiles; 0: flat; lift turns it further). Overlap comes from the density and the strands' "
                  "length")
            .minimum(0)
            .softRange(0, 2),
        ParamSpec("stack", ParamValue{0.02},
                  "A random height of their own, a fraction of the plate's: overlapping scales never share a depth "
                  "(no z-fighting)",
                  "fraction")
            .range(0, 1)
            .softRange(0, 0.2),
        ParamSpec("conform", ParamValue{true},
                  "Bend each onto the skin, every vertex at its height above the surface under it"),
        choice("follow", "skin", {"skin", "strand"},
               "skin (flat on the skin, tilted by lift and tile) or strand (the base on the skin, the rest bent "
               "along the strand's curve over the plate's length: swept scales, spikes and quills that follow the "
               "groom)"),
        choice("aim", "tip", {"tip", "root"},
               "Flat on the skin: which way each points, toward its strand's tip (root to tip) or root (the "
               "strand's direction near its root: strands that curl back). follow strand always aims by the root")
            .activeWhen("follow", skin),
        ParamSpec("offset", ParamValue{0.0}, "Their height above the skin, scene units", "length").softRange(0, 0.5),
        ParamSpec("showStrands", ParamValue{false},
                  "The strands draw and render too (off: they only lay the scales out)"),
        ParamSpec("material", ParamValue{std::string()},
                  "The shading group or shader they render with (empty: the prototype mesh's own; the built-in "
                  "plates a surface reading the scaleColor user data)"),
        choice("preview", "auto", {"auto", "meshes", "quads"},
               "In the viewport: auto (their meshes, flat quads past the viewport's budget), meshes or quads (fast "
               "while grooming); renders always take the meshes")
            .asAdvanced(),
        ParamSpec("scaleRandom", ParamValue{0.1}, "Each scale's size up to this share more or less, at random",
                  "fraction")
            .range(0, 1)
            .inGroup("Random"),
        ParamSpec("spinRandom", ParamValue{0.0},
                  "Random turn about the skin's normal, either way, 0-1 (1: half a turn)", "fraction")
            .range(0, 1)
            .inGroup("Random"),
        ParamSpec("seed", ParamValue{int64_t(0)}, "Random seed").inGroup("Random").notAnimatable().asAdvanced(),
    };
}

// One operator for both node kinds. The public entry points funnel into run; cache_ and memo_
// together decide when an earlier output may be built upon, and each is locked on its own.
class InstanceOp final : public Operator {
public:
    explicit InstanceOp(bool scales) : scales_(scales) {}
    ~InstanceOp() override = default;

    std::string typeName() const override { return scales_ ? "Scales" : "Instance"; }
    std::vector<PortSpec> inputs() const override {
        return {PortSpec{"strands", PortType::Strands, false, ValueKind::Any}};
    }
    NodeValue evaluate(const EvalContext& context, const std::vector<NodeValue>& inputs) override {
        NodeValue out;
        // Without incremental inputs run takes the full path, which either succeeds or throws, so
        // its return value carries nothing here.
        run(context, inputs, nullptr, out, nullptr);
        return out;
    }
    bool evaluateIncremental(const EvalContext& context, const std::vector<NodeValue>& inputs,
                             IncrementalInputs* incremental, NodeValue& out, StrandChanges& changes) override {
        return run(context, inputs, incremental, out, &changes);
    }
    void reuseCache(const std::shared_ptr<const StrandSet>& oldOutput,
                    const std::shared_ptr<const StrandSet>& replacement) override {
        // Done before taking the node's mutex, so the memo's lock and this one are never held
        // together.
        memo_.retarget(oldOutput, replacement);
        std::lock_guard<std::mutex> lock(cache_.mutex);
        if (cache_.lastOutput.lock() != oldOutput) return;
        // The cached offsets index the instance array, so they carry over only if the replacement
        // shares that very array. Otherwise the link is dropped and the next splice declines.
        if (replacement && oldOutput && replacement->instances() == oldOutput->instances())
            cache_.lastOutput = replacement;
        else
            cache_.lastOutput.reset();
    }
    std::vector<ParamSpec> paramSpecs() const override { return scales_ ? scalesSpecs() : instanceSpecs(); }
    std::vector<std::string> externalInputs() const override { return {"scalp"}; }
    std::string role() const override { return "look"; }

private:
    bool run(const EvalContext& context, const std::vector<NodeValue>& inputs, IncrementalInputs* incremental,
             NodeValue& out, StrandChanges* changes);
    std::shared_ptr<const InstanceSet> keepEqualSet(std::shared_ptr<const InstanceSet> made);
    void remember(const std::shared_ptr<const StrandSet>& output, const StrandSet& input,
                  std::shared_ptr<const Offsets> offsets, const std::vector<const ScalarField*>& used);
    bool regenerate(const Placement& placement, const std::shared_ptr<const StrandSet>& strands,
                    const std::shared_ptr<const StrandSet>& previous, const StrandChanges& listed,
                    const std::vector<const ScalarField*>& used, NodeValue& out, StrandChanges& changes);

    const bool scales_;
    InstanceNodeCache cache_;
    LastInputMemo memo_;
};

// Equal content keeps the object handed out before, so downstream caches
// that compare objects see nothing changed.
std::shared_ptr<const InstanceSet> InstanceOp::keepEqualSet(std::shared_ptr<const InstanceSet> made) {
    // Hashed before locking, to keep the work on a possibly large array outside the mutex.
    const uint64_t h = made->contentHash();
    std::lock_guard<std::mutex> lock(cache_.mutex);
    if (cache_.lastSet) {
        if (!cache_.lastHashKnown) {
            // Pays for the hash that the splice path skipped, and only now that a comparison needs
            // it.
            cache_.lastHash = cache_.lastSet->contentHash();
            cache_.lastHashKnown = true;
        }
        // Equality is judged by hash and record count, not record by record.
        if (cache_.lastHash == h && cache_.lastSet->instances.size() == made->instances.size()) return cache_.lastSet;
    }
    cache_.lastSet = made;
    cache_.lastHash = h;
    cache_.lastHashKnown = true;
    return made;
}

void InstanceOp::remember(const std::shared_ptr<const StrandSet>& output, const StrandSet& input,
                          std::shared_ptr<const Offsets> offsets, const std::vector<const ScalarField*>& used) {
    {
        std::lock_guard<std::mutex> lock(cache_.mutex);
        // When the input already carried instances, this node's records follow them in the array.
        // A splice rebuilds an array holding this node's records alone, so such an output must not
        // become a base for one.
        if (input.instances())
            cache_.lastOutput.reset();
        else
            cache_.lastOutput = output;
        if (offsets != cache_.offsets) {
            // The replaced table is only parked here; a reader may still hold it, so the reference
            // count is checked before it is reused.
            if (cache_.offsets) cache_.recycledOffsets = std::const_pointer_cast<Offsets>(cache_.offsets);
            cache_.offsets = std::move(offsets);
        }
    }
    // Never under the node's mutex: the two locks are not held together.
    memo_.remember(output, used);
}

// Regenerates the listed strands' instances and splices them into a copy of
// the previous instance array; false declines.
bool InstanceOp::regenerate(const Placement& placement, const std::shared_ptr<const StrandSet>& strands,
                            const std::shared_ptr<const StrandSet>& previous, const StrandChanges& listed,
                            const std::vector<const ScalarField*>& used, NodeValue& out, StrandChanges& changes) {
    // Every check up to the old[n] comparison proves that the cached offsets describe previous and
    // that the fields allow reuse. Declining is harmless at this point: neither the cache nor the
    // outputs have been touched.
    const std::size_t n = strands->strandCount();
    std::shared_ptr<const Offsets> oldOffsets;
    {
        std::lock_guard<std::mutex> lock(cache_.mutex);
        if (cache_.lastOutput.lock() != previous) return false;
        oldOffsets = cache_.offsets;
    }
    if (!oldOffsets || oldOffsets->size() != n + 1 || strands->instances() || !previous->instances()) return false;
    if (!memo_.allowsReuse(previous, used)) return false;
    const std::vector<uint32_t>& list = listed.strands;
    for (uint32_t w : list)
        if (w >= n) return false;
    const InstanceSet& oldSet = *previous->instances();
    const Offsets& old = *oldOffsets;
    // The last offset is the total record count; a mismatch means the table belongs to another
    // array.
    if (old[n] != oldSet.instances.size()) return false;

    // From here on k counts listed strands and c indexes them, while list[c] is the strand's index
    // in the full set.
    const std::size_t k = list.size();
    std::vector<StrandPlan> plans(k);
    parallelRange(
        std::size_t(0), k, [&](std::size_t c) { plans[c] = placement.plan(list[c]); }, kStrandGrain);
    std::vector<uint64_t> scratchOffsets(k + 1, 0);
    // Running sum of the counts: listed strands with 2, 0 and 3 instances get offsets 0, 2, 2, 5,
    // and scratch holds 5 records.
    for (std::size_t c = 0; c < k; ++c) scratchOffsets[c + 1] = scratchOffsets[c] + plans[c].count;
    std::vector<InstanceSet::Instance> scratch(scratchOffsets[k]);
    std::atomic<int> differs{0};
    parallelRange(
        std::size_t(0), k,
        [&](std::size_t c) {
            const uint32_t w = list[c];
            // The records are written before any early return below, because if one strand
            // differs, all the listed strands are spliced from scratch, including those that
            // compare equal.
            if (plans[c].count > 0) placement.write(w, plans[c], scratch.data() + scratchOffsets[c]);
            const uint64_t span = old[w + 1] - old[w];
            if (span != plans[c].count) {
                // Relaxed order is enough: the flag only ever goes from 0 to 1, and it is read
                // after the parallel pass is over.
                differs.store(1, std::memory_order_relaxed);
                return;
            }
            for (uint64_t r = 0; r < span; ++r)
                if (hashInstance(0, scratch[scratchOffsets[c] + r]) != hashInstance(0, oldSet.instances[old[w] + r])) {
                    differs.store(1, std::memory_order_relaxed);
                    return;
                }
        },
        kStrandGrain);

    // If every listed strand came out the same, the previous set object itself is handed on, so
    // anything comparing objects sees no change.
    std::shared_ptr<const InstanceSet> chosen = previous->instances();
    std::shared_ptr<const Offsets> offsets = oldOffsets;
    if (differs.load() != 0) {
        auto set = std::make_shared<InstanceSet>();
        // The records hold indices into these tables. run has already checked that the current
        // names produce the same tables, so the copied records keep their meaning.
        set->prototypes = oldSet.prototypes;
        set->materials = oldSet.materials;
        set->hideStrands = oldSet.hideStrands;
        std::shared_ptr<Offsets> fresh;
        {
            std::lock_guard<std::mutex> lock(cache_.mutex);
            // A count of 1 means the cache is the sole owner, so moving the array out cannot
            // disturb an output still in use.
            if (cache_.recycledSet && cache_.recycledSet.use_count() == 1)
                set->instances = std::move(cache_.recycledSet->instances);
            if (cache_.recycledOffsets && cache_.recycledOffsets.use_count() == 1)
                fresh = std::move(cache_.recycledOffsets);
            // Dropped whether or not they were taken, so retired memory is not kept beyond this
            // splice.
            cache_.recycledSet.reset();
            cache_.recycledOffsets.reset();
        }
        if (!fresh) fresh = std::make_shared<Offsets>();
        fresh->assign(n + 1, 0);
        std::vector<uint8_t> changed(n, 0);
        std::vector<uint64_t> counts(n);
        // Start from the old counts, then overwrite those of the listed strands. Example: old
        // offsets 0, 2, 3, 6 give counts 2, 1, 3; if strand 1 now has 2 instances, the new offsets
        // are 0, 2, 4, 7.
        for (std::size_t i = 0; i < n; ++i) counts[i] = old[i + 1] - old[i];
        for (std::size_t c = 0; c < k; ++c) {
            changed[list[c]] = 1;
            counts[list[c]] = plans[c].count;
        }
        for (std::size_t i = 0; i < n; ++i) (*fresh)[i + 1] = (*fresh)[i] + counts[i];
        // A recycled array may still hold old records here. They need no clearing, since the two
        // copy passes below cover every slot between them.
        set->instances.resize((*fresh)[n]);
        // Runs of unchanged strands, copied block by block.
        std::vector<std::pair<std::size_t, std::size_t>> runs;
        for (std::size_t i = 0; i < n;) {
            if (changed[i]) {
                ++i;
                continue;
            }
            // Neighbouring unchanged strands are contiguous in both arrays and shift by the same
            // amount, so one copy moves them all. In the example above the runs are strand 0 and
            // strand 2, and the latter's records move from 3..5 to 4..6.
            std::size_t end = i;
            while (end < n && !changed[end]) ++end;
            runs.emplace_back(i, end);
            i = end;
        }
        InstanceSet::Instance* target = set->instances.data();
        const Offsets& now = *fresh;
        parallelRange(
            std::size_t(0), runs.size(),
            [&](std::size_t r) {
                // Runs and listed strands occupy separate slices of the target, so the copies need
                // no locking.
                const std::size_t a = runs[r].first, b = runs[r].second;
                std::copy(oldSet.instances.begin() + static_cast<std::ptrdiff_t>(old[a]),
                          oldSet.instances.begin() + static_cast<std::ptrdiff_t>(old[b]), target + now[a]);
            },
            16);
        // A smaller grain above suits runs, which may span many strands; here each item is a
        // single strand.
        parallelRange(
            std::size_t(0), k,
            [&](std::size_t c) {
                std::copy(scratch.begin() + static_cast<std::ptrdiff_t>(scratchOffsets[c]),
                          scratch.begin() + static_cast<std::ptrdiff_t>(scratchOffsets[c + 1]), target + now[list[c]]);
            },
            kStrandGrain);
        {
            std::lock_guard<std::mutex> lock(cache_.mutex);
            // The new set becomes the one that later results are compared with, its hash left for
            // keepEqualSet to compute on demand.
            cache_.lastSet = set;
            cache_.lastHashKnown = false;
        }
        chosen = std::move(set);
        offsets = std::move(fresh);
    }

    // A new strand set is made even when the instances are unchanged, because the input strands
    // themselves have changed.
    auto result = std::make_shared<StrandSet>(*strands);
    result->setInstances(chosen);
    std::shared_ptr<const StrandSet> published = result;
    changes.all = false;
    changes.strands = list;
    changes.pointsKept = false;
    // Compares objects, not contents: the chosen set differs from the previous one exactly when
    // the splice ran.
    changes.instancesChanged = chosen != previous->instances();
    remember(published, *strands, offsets, used);
    if (changes.instancesChanged) {
        std::lock_guard<std::mutex> lock(cache_.mutex);
        // The old array becomes the next splice's buffer. previous still refers to it now, so it
        // becomes usable only after its other holders let go.
        cache_.recycledSet = std::const_pointer_cast<InstanceSet>(previous->instances());
    }
    out = NodeValue{published};
    return true;
}

bool InstanceOp::run(const EvalContext& context, const std::vector<NodeValue>& inputs, IncrementalInputs* incremental,
                     NodeValue& out, StrandChanges* changes) {
    const char* type = scales_ ? "Scales" : "Instance";
    const std::shared_ptr<const StrandSet> strands = requireStrands(inputs, type);
    const std::shared_ptr<const ScalpMesh> scalpShared = evaluationScalp(context);
    const ScalpMesh* scalp = scalpShared.get();
    const ParamSet& p = params();

    Settings settings;
    settings.scales = scales_;
    if (!scales_) {
        const std::string mode = p.getText("sizeMode", "");
        if (mode != "fixed" && mode != "fitStrand") throw GraphError("Instance: sizeMode must be fixed or fitStrand");
        settings.fitStrand = mode == "fitStrand";
    }
    // Scales always carry an aspect; Instance needs one only when each copy is fitted to its
    // strand.
    settings.usesAspect = scales_ || settings.fitStrand;

    Fields fields;
    if (!scales_) fields.keep = std::make_unique<ScalarField>(p, "probability", scalp, nullptr);
    fields.size = std::make_unique<ScalarField>(p, scales_ ? "size" : (settings.fitStrand ? "fitScale" : "scale"),
                                                scalp, nullptr);
    // Built regardless of mode, but prepared below only when used. The same flags guard preparing,
    // listing in Fields::used and reading in Placement::plan, and they must stay in step.
    fields.aspect = std::make_unique<ScalarField>(p, "aspect", scalp, nullptr);
    const std::string variantBy = p.getText("variantBy", "");
    if (variantBy != "random" && variantBy != "map")
        throw GraphError(std::string(type) + ": variantBy must be random or map");
    const std::vector<std::string> prototypeNames = splitPrototypeNames(p.getText("prototype", ""));
    const std::vector<std::string>& names = prototypeNames;
    // With fewer than two prototypes there is nothing to choose, so the variant field is neither
    // prepared nor tracked for reuse.
    settings.variantMap = variantBy == "map" && names.size() >= 2;
    fields.variant = std::make_unique<ScalarField>(p, "variant", scalp, nullptr);
    if (fields.keep) fields.keep->prepare(*strands);
    fields.size->prepare(*strands);
    if (settings.usesAspect) fields.aspect->prepare(*strands);
    if (settings.variantMap) fields.variant->prepare(*strands);
    const std::vector<const ScalarField*> used = fields.used(settings);

    // Shortcuts run from cheapest to costliest. Returning false means no incremental result was
    // produced; out and changes are then left as they were.
    if (incremental) {
        if (!changes) return false;
        const StrandChanges* listed = incremental->changesOf(0);
        std::shared_ptr<const StrandSet> previous = listed ? reusableOutput(incremental->previous, *strands) : nullptr;
        if (!previous) return false;
        // Only channels changed and no field reads one: the instances stand.
        if (listed->pointsKept &&
            std::none_of(used.begin(), used.end(), [](const ScalarField* f) { return f->readsChannels(); })) {
            // The new strands carry the changed channels, paired with the previous instance
            // object.
            auto result = std::make_shared<StrandSet>(*strands);
            result->setInstances(previous->instances());
            std::shared_ptr<const StrandSet> published = result;
            // Moves the cache's link to the new output, so a later splice still recognises its
            // base even though this path never calls remember.
            reuseCache(previous, published);
            out = NodeValue{published};
            *changes = *listed;
            return true;
        }
        // Constant fields give every strand the same plan inputs, so beyond them placement takes
        // only the strand's ID and, for scales, its root. The previous instances are handed on
        // without planning.
        if (std::all_of(used.begin(), used.end(), [](const ScalarField* f) { return plainNumber(*f); })) {
            if (listed->strands.empty()) {
                // With no strand listed, the previous output object itself is returned.
                out = NodeValue{previous};
            } else {
                auto result = std::make_shared<StrandSet>(*strands);
                result->setInstances(previous->instances());
                out = NodeValue{std::shared_ptr<const StrandSet>(result)};
            }
            *changes = *listed;
            return true;
        }
        // Settings are read this late because the shortcuts above don't need them.
        readSettings(p, settings);
        Placement placement{settings, fields, *strands, scalp, {}, -1};
        // A scratch set used only to assign table indices in the same order a full evaluation with
        // no upstream instances would, so its tables can be compared with the previous set's.
        InstanceSet names;
        for (const std::string& name : prototypeNames) placement.variants.push_back(names.prototypeIndex(name));
        if (scales_ && !settings.material.empty()) placement.material = names.materialIndex(settings.material);
        // The new set starts empty, so its names must be the previous set's.
        const bool hide = scales_ && !settings.showStrands;
        // A difference in names, materials or strand visibility affects more than the listed
        // strands, so the splice declines.
        if (!previous->instances() || names.prototypes != previous->instances()->prototypes ||
            names.materials != previous->instances()->materials || previous->instances()->hideStrands != hide)
            return false;
        return regenerate(placement, strands, previous, *listed, used, out, *changes);
    }

    readSettings(p, settings);

    // Instances already on the input are copied and kept, and this node's records are appended
    // after them.
    auto set =
        strands->instances() ? std::make_shared<InstanceSet>(*strands->instances()) : std::make_shared<InstanceSet>();
    // Only ever set, never cleared, so strands hidden upstream stay hidden.
    if (scales_ && !settings.showStrands) set->hideStrands = true;
    Placement placement{settings, fields, *strands, scalp, {}, -1};
    // Indices come from the set being built, so names are resolved after any upstream tables have
    // been copied in.
    for (const std::string& name : names) placement.variants.push_back(set->prototypeIndex(name));
    if (scales_ && !settings.material.empty()) placement.material = set->materialIndex(settings.material);

    const std::size_t n = strands->strandCount();
    // Each strand's plan and the offsets of its instances first; then, once
    // they are counted, the instances' records too.
    const uint64_t planned = sizeSum(heapBlockBytes(sizeProduct(n, sizeof(StrandPlan))),
                                     heapBlockBytes(sizeProduct(sizeSum(n, 1), sizeof(Offsets::value_type))));
    // Throws with the instance and strand counts when the step's memory is refused, so that
    // happens before the large allocations it covers.
    const auto refuse = [&](uint64_t instances, uint64_t bytes) {
        const std::string refusal =
            stepMemoryRefusal(std::string(type) + ": " + std::to_string(instances) + " instances on " +
                                  std::to_string(n) + " strands",
                              bytes);
        if (!refusal.empty()) throw GraphError(refusal);
    };
    // First check, before the plans are allocated; it knows only the upstream instances. The
    // second check repeats it with the real total.
    refuse(set->instances.size(), sizeSum(planned, heapBlockBytes(sizeProduct(set->instances.size(),
                                                                              sizeof(InstanceSet::Instance)))));
    std::vector<StrandPlan> plans(n);
    parallelRange(
        std::size_t(0), n, [&](std::size_t i) { plans[i] = placement.plan(i); }, kStrandGrain);
    auto offsets = std::make_shared<Offsets>(n + 1);
    (*offsets)[0] = set->instances.size();
    // Offsets start after the upstream records: with 2 inherited and strand counts 1, 0 and 2,
    // they are 2, 3, 3, 5.
    for (std::size_t i = 0; i < n; ++i) (*offsets)[i + 1] = (*offsets)[i] + plans[i].count;
    refuse((*offsets)[n], sizeSum(planned, heapBlockBytes(sizeProduct((*offsets)[n], sizeof(InstanceSet::Instance)))));
    // Must come before taking the data pointer, as resizing can move the array; upstream records
    // at the front are kept.
    set->instances.resize((*offsets)[n]);
    InstanceSet::Instance* records = set->instances.data();
    parallelRange(
        std::size_t(0), n,
        [&](std::size_t i) {
            if (plans[i].count > 0) placement.write(i, plans[i], records + (*offsets)[i]);
        },
        kStrandGrain);

    auto result = std::make_shared<StrandSet>(*strands);
    // May swap the new set for an equal earlier one. The offsets computed above are still
    // recorded, as equal content has the same layout.
    result->setInstances(keepEqualSet(std::move(set)));
    std::shared_ptr<const StrandSet> published = result;
    remember(published, *strands, std::move(offsets), used);
    out = NodeValue{published};
    return true;
}

}  // namespace

// The factory's false selects Instance behaviour; the name given here matches what typeName
// returns for that flag.
void registerInstanceOperator(OperatorRegistry& registry) {
    registry.add("Instance",
                 OperatorInfo{"look", "Copies a mesh (leaves, feathers, beads) along the strands.",
                              "copy mesh leaves beads", "", false},
                 [] { return std::make_unique<InstanceOp>(false); });
}

// The same class with the flag set, which switches parameters, placement and error messages to
// those of Scales.
void registerScalesOperator(OperatorRegistry& registry) {
    registry.add("Scales",
                 OperatorInfo{"look",
                              "A scale at each strand's root, lying on the skin along the strand: reptile skin, armor "
                              "plates.",
                              "reptile armor plates skin", "", false},
                 [] { return std::make_unique<InstanceOp>(true); });
}

}  // namespace quorvane

/*
 * Gives Operator its default behaviour, so that a node type overrides only what it does
 * differently, and assembles the list of params that the rest draws on. That list starts with the
 * type's own specs, followed by the common affect param and, where asked for, the dynamic ones;
 * defaults, limits and channel writes are read from it. For affect, the code decides whether a
 * node can be mixed with its input at all and then how its current value is to be treated.
 */
#include <quorvane/graph/operator.h>
#include <quorvane/foundation/built_once.h>

#include <quorvane/foundation/hash.h>

#include <algorithm>
#include <iterator>
#include <mutex>
#include <set>
#include <string_view>

namespace quorvane {

const char* evaluationName(Evaluation mode) {
    switch (mode) {
        case Evaluation::ViewportOnly:
            return "viewportOnly";
        case Evaluation::RenderOnly:
            return "renderOnly";
        default:
            return "always";
    }
}

// The inverse of evaluationName. An unknown word throws, so a misspelt mode is not quietly taken
// as always.
Evaluation evaluationFromName(const std::string& word) {
    if (word == "always") return Evaluation::Always;
    if (word == "viewportOnly") return Evaluation::ViewportOnly;
    if (word == "renderOnly") return Evaluation::RenderOnly;
    throw GraphError("unknown evaluation '" + word + "' (always, viewportOnly or renderOnly)");
}

// True for clumpId but not for Id alone, which has nothing before the suffix. The length test must
// come first, or size() - 2 would wrap around on a shorter name.
bool isIdChannel(const std::string& name) { return name.size() >= 3 && name.compare(name.size() - 2, 2, "Id") == 0; }

const ParamSpec& affectParamSpec() {
    static BuiltOnce<const ParamSpec> affect;
    return affect.get([] {
        ParamSpec s("affect", ParamValue{1.0},
                    "Where the node works, 0-1 per strand (mappable, per point): 1 its whole result, 0 the strands "
                    "as they came in, between a mix of the two. Map it to a Group node's group (an attribute map of "
                    "the group's name), a painted map or an expression. IDs (clumpId...) switch at 0.5. A node that "
                    "adds, removes or resamples strands leaves it alone",
                    "fraction");
        return s.range(0.0, 1.0).inGroup("Common");
    });
}

Operator::~Operator() = default;

PortSpec Operator::output() const { return PortSpec{"out", PortType::Strands, false, ValueKind::Any}; }

std::vector<PortSpec> Operator::outputs() const { return {output()}; }

// Wraps the single value of evaluate, so a type that declares two or more outputs has to override
// this.
std::vector<NodeValue> Operator::evaluateOutputs(const EvalContext& context, const std::vector<NodeValue>& in) {
    return {evaluate(context, in)};
}

// False says that no incremental result was made; the out arguments are left untouched.
bool Operator::evaluateIncremental(const EvalContext&, const std::vector<NodeValue>&, IncrementalInputs*, NodeValue&,
                                   StrandChanges&) {
    return false;
}

bool Operator::evaluateOutputsIncremental(const EvalContext&, const std::vector<NodeValue>&, IncrementalInputs*,
                                          std::vector<NodeValue>&, std::vector<StrandChanges>&) {
    return false;
}

void Operator::adoptCache(Operator&) {}
void Operator::reuseCache(const std::shared_ptr<const StrandSet>&, const std::shared_ptr<const StrandSet>&) {}
std::vector<ParamSpec> Operator::paramSpecs() const { return {}; }
std::vector<ParamSpec> Operator::dynamicParamSpecs() const { return {}; }
std::vector<std::string> Operator::externalInputs() const { return {}; }
uint64_t Operator::externalInputHash(const std::string&, const ExternalInputs::Entry& entry) const {
    return entry.hash;
}
uint64_t Operator::cacheSalt() const { return 0; }
// EvalContext::hash leaves the time out, so an operator whose own code reads the time has to
// override this for its cache key to move along.
uint64_t Operator::contextHash(const EvalContext&) const { return 0; }
bool Operator::providesScalp() const { return false; }
std::string Operator::note(const EvalContext&) const { return std::string(); }
bool Operator::holdsPlacement() const { return false; }
bool Operator::inputActive(std::size_t) const { return true; }
bool Operator::forEachInnerNode(const std::string&, const NodeVisitor&) const { return true; }
bool Operator::inputRequired(std::size_t index) const { return index == 0; }
std::optional<CurvesOutput> Operator::curvesOutput(std::size_t) const { return std::nullopt; }
std::string Operator::role() const { return std::string(); }
int32_t Operator::version() const { return 1; }

std::vector<ChannelWrite> Operator::channelWrites() const {
    std::vector<ChannelWrite> out;
    for (const ParamSpec& spec : allParamSpecs()) {
        if (spec.channel != ChannelUse::Writes) continue;
        // The channel name is whatever text the param holds now, so the list changes when a user
        // renames the channel, and a param left empty writes none.
        const std::string text = params_.getText(spec.name, std::string());
        if (text.empty() || text[0] == '_') continue;  // '_' marks a private channel
        out.push_back(ChannelWrite{text, spec.name, false});
    }
    return out;
}

namespace {
// The first spec of a name wins and later ones are dropped, so a type that declares its own affect
// keeps it in place of the common one.
void appendNew(std::vector<ParamSpec>& list, const std::vector<ParamSpec>& more) {
    std::set<std::string> names;
    for (const ParamSpec& spec : list) names.insert(spec.name);
    for (const ParamSpec& spec : more) {
        if (names.insert(spec.name).second) list.push_back(spec);
    }
}
}  // namespace

std::vector<ParamSpec> Operator::allParamSpecs() const {
    std::vector<ParamSpec> list = paramSpecs();
    appendNew(list, commonParamSpecs());
    return list;
}

std::vector<ParamSpec> Operator::allParamSpecsWithDynamic() const {
    std::vector<ParamSpec> list = allParamSpecs();
    appendNew(list, dynamicParamSpecs());
    return list;
}

std::vector<ParamSpec> Operator::commonParamSpecs() const {
    if (!supportsAffect()) return {};
    return {affectParamSpec()};
}

bool Operator::supportsAffect() const {
    // Types that add, remove, resample or merge strands cannot be mixed back.
    static constexpr std::string_view kExcluded[] = {
        "Output",     "Resample", "Cull",   "Merge", "Switch",      "Blend",    "Mirror", "Cards",
        "StrandMesh", "Instance", "Scales", "Split", "Interpolate", "Compound", "Input",  "Group"};
    if (std::find(std::begin(kExcluded), std::end(kExcluded), typeName()) != std::end(kExcluded)) return false;
    const std::vector<PortSpec> in = inputs();
    if (in.empty()) return false;
    if (in[0].type != PortType::Strands && in[0].type != PortType::Curves) return false;
    const std::vector<PortSpec> out = outputs();
    // Mixing needs one result of the same kind as the strands that came in, so a second output or
    // a change of type rules it out.
    return out.size() == 1 && out[0].type == in[0].type;
}

// Sorts the affect value into three cases: 1 or more is Full, 0 or less is Off, and what lies
// between, or varies over the strands, is Mix. With neither a shared field nor a stored value the
// node works in full.
AffectMode Operator::affectMode() const {
    const std::shared_ptr<const FieldValue> field = params_.findShared("affect");
    const ParamValue* stored = params_.values().count("affect") ? &params_.values().at("affect") : nullptr;
    if (!field && !stored) return AffectMode::Full;
    const ParamValue v = stored ? *stored : ParamValue{1.0};
    const ParamKind kind = paramKindOf(v);
    const bool number = kind == ParamKind::Int || kind == ParamKind::Float;
    bool whole = false;
    // A connected field can vary over the strands, so the stored number is not consulted when
    // there is one.
    if (!field) {
        // These kinds cannot serve as a weight, so they count as full effect.
        if (kind == ParamKind::Bool || kind == ParamKind::String || kind == ParamKind::Vec3 || kind == ParamKind::Ramp)
            whole = true;
        else if (number && params_.getNumber("affect", 0.0) >= 1.0)
            whole = true;
    }
    // whole is tested first because supportsAffect has to build the port lists, and a node left at
    // 1 does not need them.
    if (whole || !supportsAffect()) return AffectMode::Full;
    if (field || kind == ParamKind::Map) return AffectMode::Mix;
    // Values of 1 and above have returned already, so 0.5 gives Mix, while 0 and -0.2 both give
    // Off.
    return params_.getNumber("affect", 0.0) <= 0.0 ? AffectMode::Off : AffectMode::Mix;
}

// Fills in the params that are not set and leaves the others alone, but records defaults and
// limits for set ones too. It reads the specs through virtual methods, so it sees a type's own
// params only once the derived object is constructed.
void Operator::applyDefaults() {
    auto defaults = std::make_shared<ParamSet::ValueMap>();
    auto limits = std::make_shared<ParamSet::LimitMap>();
    for (const ParamSpec& spec : allParamSpecs()) {
        if (!params_.has(spec.name)) params_.setEffective(spec.name, spec.defaultValue);
        defaults->emplace(spec.name, spec.defaultValue);
        // A spec with only one bound still gets an entry, and one with neither gets none.
        if (spec.min || spec.max) limits->emplace(spec.name, ParamSet::Limits{spec.min, spec.max});
    }
    params_.setDefaults(std::move(defaults), std::move(limits));
}

}  // namespace quorvane

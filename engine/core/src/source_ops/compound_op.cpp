// Compound and Input nodes: a subgraph held as JSON in the Compound's
// "definition", run as one node (several passes with "repeat"), whose Input
// nodes read the values the Compound binds under "__input:" keys.

#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/definitions.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/graph/field_value.h>
#include <quorvane/graph/graph.h>
#include <quorvane/graph/graph_document.h>
#include <quorvane/graph/graph_json.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>

#include <quorvane/platform/json.h>

#include "foundation/text/json_nesting.h"
#include <quorvane/platform/json_parse.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorvane {
namespace {

// InputOp reads under this prefix, CompoundOp::evaluate() binds under it, and
// buildCompoundDefinition() filters it out of what the Compound asks from outside. The three must
// agree on it.
const std::string kInputPrefix = "__input:";
// Replaces the build error in fallBack() when a library node's text has no "graph".
const char* const kMissingLibraryNode =
    "this groom holds no copy of it and the library has none: install the node, then Update it";

uint64_t combine(uint64_t seed, uint64_t value) { return hashCombine(seed, value); }

// Identity, not content: the same shared object always gives the same hash.
uint64_t boundValueHash(const NodeValue& value, uint64_t k) {
    const void* address = std::visit(
        [](const auto& held) -> const void* {
            using T = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                return nullptr;
            else
                return held.get();
        },
        value);
    // k is 0 for the Compound's own inputs and the pass number for a fed-back result, so one
    // object bound again in a later pass still gets a different hash. Empty values have a null
    // address and hash alike for the same k.
    return combine(hash64(reinterpret_cast<uintptr_t>(address)), k + 29);
}

// Has no input ports: its value arrives through the context's externals, where the enclosing
// Compound put it before running the inner graph.
class InputOp : public Operator {
public:
    std::string typeName() const override { return "Input"; }
    std::vector<PortSpec> inputs() const override { return {}; }
    PortSpec output() const override {
        PortType type = PortType::Strands;
        // An unknown type name leaves the port as Strands, so asking for the output does not fail
        // on a bad "type".
        try {
            type = portTypeFromName(params().getText("type", std::string()));
        } catch (const GraphError&) {
        }
        return PortSpec{"out", type, false, ValueKind::Any};
    }
    std::string role() const override { return "source"; }
    std::vector<ParamSpec> paramSpecs() const override {
        ParamSpec name("name", ParamValue{std::string("strands")},
                       "Compound input this node stands for; \"iteration\" with type Field: the repeat pass index");
        // With ParamPort::None, dynamicParamSpecs() does not turn this param into a value port
        // when a Compound exposes it.
        name.port = ParamPort::None;
        ParamSpec type("type", ParamValue{std::string("Strands")},
                       "Port type: Strands, Guides, Curves, Mesh, Field, Curve or Value (one value of any kind)");
        type.choices = {"Strands", "Guides", "Curves", "Mesh", "Field", "Curve", "Value"};
        type.port = ParamPort::None;
        return {name, type};
    }
    // The key follows the "name" param, so renaming the node's input changes what it depends on.
    std::vector<std::string> externalInputs() const override {
        return {kInputPrefix + params().getText("name", std::string())};
    }
    NodeValue evaluate(const EvalContext& context, const std::vector<NodeValue>&) override {
        const ExternalInputs::Entry* entry = context.external(kInputPrefix + params().getText("name", std::string()));
        // An input nobody bound yields an empty value rather than an error; it is up to the nodes
        // downstream to object.
        return entry ? entry->value : NodeValue{};
    }
};

// Target of one exposed param: the inner node's name and the param on it, looked up by name at
// each use.
struct ExposedParam {
    std::string node;
    std::string param;
};

// Overrides from a library node's "params" list. An unset number or an empty description leaves
// the inner param's own value in place.
struct ParamHint {
    std::string description;
    std::optional<double> min, max, softMin, softMax;
};

// Everything built from one definition text. The ports, resolved output, exposed map, hints and
// external inputs are fixed once built, and callers read the ports and external inputs without
// locking. The graph is not: its operators' params, labels and caches change on use, so it is
// touched under the mutex, as are lastInputs and boundValues.
struct Definition {
    GraphDocument document;
    std::vector<PortSpec> inputs;
    PortSpec output;
    // The output as the inner graph resolves it, a Curves output most often
    // to strands or guides.
    CurvesOutput resolvedOutput;
    std::map<std::string, ExposedParam> exposed;
    std::vector<std::string> externalInputs;
    std::map<std::string, ParamHint> paramHints;
    std::vector<NodeValue> lastInputs;
    // Every value bound under an "__input:" key in the last evaluation: inner
    // cache keys hold their addresses, so they must not be freed (and the
    // address reused by another value) while those keys may still hit.
    std::vector<NodeValue> boundValues;
    std::mutex mutex;
};

// A missing key or a value that is not a number leaves the target as it was.
void readHintNumber(const nlohmann::json& object, const char* key, std::optional<double>& out) {
    const auto found = object.find(key);
    if (found != object.end() && found->is_number()) out = found->get<double>();
}

// Library nodes may hold each other in a cycle (a.qvnode's graph holds
// "node:b", b's holds "node:a"); each level loads the next here, so the
// depth is bounded instead of the stack.
constexpr int kCompoundNestingLimit = 32;
// Per thread, because it counts the builds open on this thread's call stack; builds running on
// other threads do not add to it.
thread_local int tCompoundNesting = 0;

// Too deep a nesting is the node's error, never a library node's stand-in
// that hands its input on.
class CompoundNestingError : public GraphError {
public:
    using GraphError::GraphError;
};

// Counts one level for as long as it lives. The check comes before the increment, so a throwing
// constructor, whose destructor never runs, leaves the count balanced. With 32 levels open, the
// 33rd throws.
class CompoundNesting {
public:
    CompoundNesting() {
        if (tCompoundNesting >= kCompoundNestingLimit)
            throw CompoundNestingError("compounds nest deeper than " + std::to_string(kCompoundNestingLimit) +
                                       " levels (a library node that holds itself?)");
        ++tCompoundNesting;
    }
    ~CompoundNesting() { --tCompoundNesting; }
    CompoundNesting(const CompoundNesting&) = delete;
    CompoundNesting& operator=(const CompoundNesting&) = delete;
};

// Turns the text into a runnable Definition or throws; definition() catches the failure, and a
// half-built object is dropped with its pointer.
std::shared_ptr<Definition> buildCompoundDefinition(const std::string& text) {
    // Has to stay alive for the whole function, since loading the graph below may build further
    // Compounds.
    const CompoundNesting nesting;
    const std::string graphText = definitionGraph(text);
    auto d = std::make_shared<Definition>();
    d->document = loadGraphJson(graphText);
    // A document may be saved with no output node; a definition runs its
    // output, so it needs one.
    if (d->document.output == 0) throw GraphError("graph JSON has no 'output' node");
    d->inputs = definitionInputs(text);
    d->output = d->document.graph.operatorOf(d->document.output).output();
    if (d->output.type == PortType::Curves) {
        // Read once here: the inner graph's wiring never changes after, and
        // asking it later would take the definition's lock mid-evaluation.
        uint32_t end = d->document.output;
        try {
            d->resolvedOutput.type = d->document.graph.outputType(d->document.output, 0, &end);
        } catch (const GraphError&) {
            d->resolvedOutput.type = PortType::Curves;  // an inner output past its node's stays Curves
        }
        const Operator& last = d->document.graph.operatorOf(end);
        // Still Curves and ending at an Input node: the output's type is whatever comes in there.
        // The index of that port is recorded; with ports "a" and "b" and an Input named "b",
        // passesInput becomes 1.
        if (d->resolvedOutput.type == PortType::Curves && last.typeName() == "Input") {
            const std::string name = last.params().getText("name", std::string());
            for (std::size_t i = 0; i < d->inputs.size(); ++i)
                if (d->inputs[i].name == name) {
                    d->resolvedOutput.passesInput = i;
                    break;
                }
        }
    } else {
        d->resolvedOutput.type = d->output.type;
    }
    for (const auto& entry : definitionExpose(text)) {
        // Splits at the first dot: "twist.turns" gives node "twist" and param "turns", while
        // "a.b.c" gives "a" and "b.c".
        const std::size_t dot = entry.second.find('.');
        if (dot == std::string::npos) throw GraphError("exposed param '" + entry.first + "' must name node.param");
        ExposedParam exposed{entry.second.substr(0, dot), entry.second.substr(dot + 1)};
        // The id is not kept, as later code looks the node up again by name. The param name is not
        // checked here; if the inner operator has no such param, dynamicParamSpecs() simply lists
        // nothing for it.
        d->document.nodeId(exposed.node);
        d->exposed[entry.first] = std::move(exposed);
    }
    // A set, so a key read by several inner nodes is listed once and the order does not depend on
    // the order of nodes.
    std::set<std::string> keys;
    bool readsMaps = false;
    for (uint32_t id : d->document.graph.nodeIds()) {
        const Operator& op = d->document.graph.operatorOf(id);
        // "__input:" keys are supplied by the Compound itself, so asking the outer graph for them
        // would be wrong; the rest, such as "scalp", must be passed on as its own dependencies.
        for (const std::string& key : op.externalInputs())
            if (key.compare(0, kInputPrefix.size(), kInputPrefix) != 0) keys.insert(key);
        // A map reference in any inner param makes the whole Compound depend on "scalp", which is
        // added below.
        for (const auto& value : op.params().values())
            if (std::holds_alternative<MapRef>(value.second)) readsMaps = true;
    }
    const nlohmann::json parsed = quorvane::platform::parseJsonC<nlohmann::json>(text, nullptr, false);
    // Hints come from library node text alone. Malformed entries are skipped, so a bad hint never
    // stops the node from building.
    if (parsed.is_object() && parsed.contains("qvnode")) {
        const auto params = parsed.find("params");
        if (params != parsed.end() && params->is_array()) {
            for (const nlohmann::json& element : *params) {
                if (!element.is_object()) continue;
                const auto name = element.find("name");
                if (name == element.end() || !name->is_string()) continue;
                // Two entries with one name share a hint: the later one overwrites just the fields
                // it gives.
                ParamHint& hint = d->paramHints[name->get<std::string>()];
                const auto description = element.find("description");
                if (description != element.end() && description->is_string())
                    hint.description = description->get<std::string>();
                readHintNumber(element, "min", hint.min);
                readHintNumber(element, "max", hint.max);
                readHintNumber(element, "softMin", hint.softMin);
                readHintNumber(element, "softMax", hint.softMax);
            }
        }
    }
    for (const std::string& control : d->document.graph.controlInputNames()) keys.insert(control);
    if (readsMaps) keys.insert("scalp");
    d->externalInputs.assign(keys.begin(), keys.end());
    return d;
}

// Runs the inner graph as one node. definition() builds it lazily from the text and caches it
// under mutex_; work on the inner graph is done under the Definition's own mutex. The methods here
// release mutex_ before taking the other, and those holding the Definition's mutex do not call
// definition() on the same operator. If the build fails, a library node keeps its ports and acts
// as a pass-through, while a plain Compound throws when evaluated.
class CompoundOp : public Operator {
public:
    std::string typeName() const override { return "Compound"; }
    std::string role() const override { return "utility"; }

    std::vector<PortSpec> inputs() const override {
        // definition() must come first: it fills libraryInputs_ when the build fails. It has
        // released mutex_ by the time it returns, so the lock is taken again to read them.
        if (auto d = definition()) return d->inputs;
        std::lock_guard<std::mutex> lock(mutex_);
        return libraryInputs_;
    }
    PortSpec output() const override {
        if (auto d = definition()) return d->output;
        std::lock_guard<std::mutex> lock(mutex_);
        return PortSpec{"out", libraryInputs_.empty() ? PortType::Strands : libraryInputs_.front().type, false,
                        ValueKind::Any};
    }
    std::optional<CurvesOutput> curvesOutput(std::size_t) const override {
        if (auto d = definition()) return d->resolvedOutput;
        return std::nullopt;  // a stand-in hands its first input on
    }
    std::vector<ParamSpec> paramSpecs() const override {
        ParamSpec definitionSpec("definition", ParamValue{std::string("{}")},
                                 "The subgraph, its inputs and exposed params (JSON)");
        definitionSpec.port = ParamPort::None;
        return {definitionSpec,
                ParamSpec("repeat", ParamValue{int64_t(1)},
                          "Passes of the subgraph, each fed the previous pass's output as the first strands input "
                          "(1-64); an inner Input named iteration of type Field gives the pass index")
                    .range(1, 64)
                    .softRange(1, 16)
                    .notAnimatable()};
    }
    // Republishes inner params under their exposed names. They are found by asking the inner
    // operator for its specs, dynamic ones included, so a nested Compound's exposed params can be
    // exposed again.
    std::vector<ParamSpec> dynamicParamSpecs() const override {
        std::vector<ParamSpec> out;
        const std::shared_ptr<Definition> d = definition();
        if (!d) return out;
        std::lock_guard<std::mutex> lock(d->mutex);
        for (const auto& entry : d->exposed) {
            const Operator& op = d->document.graph.operatorOf(d->document.nodeId(entry.second.node));
            for (const ParamSpec& spec : op.allParamSpecsWithDynamic()) {
                if (spec.name != entry.second.param) continue;
                ParamSpec copy = spec;
                copy.name = entry.first;
                copy.showWhen = ParamCondition{};
                if (const ParamValue* value = op.params().findValue(entry.second.param)) copy.defaultValue = *value;
                if (spec.port != ParamPort::None) copy.port = ParamPort::Value;
                const auto hint = d->paramHints.find(entry.first);
                // Applied field by field after the copy: a hint giving just "max" changes the
                // upper limit and keeps the inner "min".
                if (hint != d->paramHints.end()) {
                    if (!hint->second.description.empty()) copy.description = hint->second.description;
                    if (hint->second.min) copy.min = hint->second.min;
                    if (hint->second.max) copy.max = hint->second.max;
                    if (hint->second.softMin) copy.softMin = hint->second.softMin;
                    if (hint->second.softMax) copy.softMax = hint->second.softMax;
                }
                out.push_back(std::move(copy));
            }
        }
        return out;
    }
    std::vector<std::string> externalInputs() const override {
        if (auto d = definition()) return d->externalInputs;
        return {};
    }

    // Folds in the salts of all inner nodes, so a change in one of them also changes the salt of
    // the Compound around it.
    uint64_t cacheSalt() const override {
        const std::shared_ptr<Definition> d = definition();
        if (!d) return 0;
        std::lock_guard<std::mutex> lock(d->mutex);
        // The exposed values go in first, because an inner salt may depend on the params it is
        // computed from.
        prepare(*d, true);
        uint64_t h = 0xca75ef6b57049166ull;
        for (uint32_t id : d->document.graph.nodeIds()) h = combine(h, d->document.graph.operatorOf(id).cacheSalt());
        return h;
    }
    uint64_t contextHash(const EvalContext& context) const override {
        const std::shared_ptr<Definition> d = definition();
        if (!d) return 0;
        std::lock_guard<std::mutex> lock(d->mutex);
        prepare(*d, true);
        // What an inner param reads from the context (an expression of $frame,
        // a texture's file, a colour set) is not in the Compound's own params:
        // without it here the outer graph keeps the Compound's result when only
        // that changed.
        uint64_t h = 0x39ce0ad00d95af77ull;
        for (uint32_t id : d->document.graph.nodeIds()) {
            const Operator& op = d->document.graph.operatorOf(id);
            // Takes both what the operator itself reads from the context and what its params read.
            // The fold depends on order, so the same change on another node gives another hash.
            h = combine(combine(h, op.contextHash(context)), paramsContextHash(op.params(), context));
        }
        return h;
    }

    // Visits the active nodes upstream of the output, not all nodes as the hashes do. The visitor
    // runs with the definition's mutex held, so it must not call back into methods of this
    // Compound that lock it, such as evaluate(); the mutex is not recursive.
    bool forEachInnerNode(const std::string& prefix, const NodeVisitor& visitor) const override {
        const std::shared_ptr<Definition> d = definition();
        if (!d) return true;
        std::lock_guard<std::mutex> lock(d->mutex);
        // Exposed values are needed here because they can decide which nodes are active; labels
        // are left as they are.
        prepare(*d, false);
        return d->document.graph.forEachActiveUpstream(d->document.output, visitor, prefix);
    }

    // Hands the inner graph's cached results from a replaced Compound to this one, so that an edit
    // does not recompute the whole subgraph.
    void adoptCache(Operator& previous) override {
        auto* old = dynamic_cast<CompoundOp*>(&previous);
        if (!old) return;
        const std::shared_ptr<Definition> mine = definition();
        const std::shared_ptr<Definition> theirs = old->definition();
        // Besides skipping pointless work, the equality test keeps the two locks below from taking
        // the same mutex twice.
        if (!mine || !theirs || mine == theirs) return;
        std::lock_guard<std::mutex> oldLock(theirs->mutex);
        std::lock_guard<std::mutex> newLock(mine->mutex);
        mine->document.graph.adoptCache(theirs->document.graph);
        mine->lastInputs = theirs->lastInputs;
        // Must travel with the cache: the adopted keys contain these objects' addresses and would
        // go stale if the objects were freed.
        mine->boundValues = theirs->boundValues;
    }

    // Binds the inputs as externals, runs the inner graph once per pass and returns the last
    // pass's result. With "repeat" 3, pass 0 sees the outer strands, pass 1 the result of pass 0
    // and pass 2 the result of pass 1.
    NodeValue evaluate(const EvalContext& context, const std::vector<NodeValue>& inputs) override {
        const std::shared_ptr<Definition> d = definition();
        if (!d) return evaluateWithoutDefinition(context, inputs);
        // Held through every pass; the inner loops run isolated (parallelRange),
        // so a worker waiting here never steals a task that takes this mutex.
        std::lock_guard<std::mutex> lock(d->mutex);
        prepare(*d, true);
        ExternalInputs bound;
        // Keys not bound here, such as "scalp", are still found through the outer context.
        bound.parent = context.externals;
        std::vector<NodeValue> kept;
        // Declared inputs beyond those passed stay unbound, and extra values are ignored.
        const std::size_t count = std::min(d->inputs.size(), inputs.size());
        for (std::size_t j = 0; j < count; ++j) {
            bound.set(kInputPrefix + d->inputs[j].name, inputs[j], boundValueHash(inputs[j], 0));
            kept.push_back(inputs[j]);
        }
        EvalContext inner = context;
        inner.externals = &bound;
        inner.keepPreview = true;
        // The first strand-like input takes the feedback. Not finding one is fine for a single
        // pass; the error comes when a second pass starts.
        std::optional<std::size_t> feed;
        for (std::size_t j = 0; j < count && !feed; ++j)
            if (d->inputs[j].type == PortType::Strands || d->inputs[j].type == PortType::Curves) feed = j;
        const int64_t passes = params().getInt("repeat", 0);
        NodeValue result;
        for (int64_t p = 0; p < passes; ++p) {
            const auto pass = static_cast<uint64_t>(p);
            // Hashed by pass number, not by address: the field is a new object each time, but pass
            // 2 gets the same hash in the next evaluation, so inner results can still be reused.
            // Different passes get different hashes, so nodes reading the index are computed
            // again.
            bound.set(kInputPrefix + "iteration", NodeValue{constantField(static_cast<float>(p))}, hash64(pass + 6114));
            if (p > 0) {
                if (!feed) throw GraphError("Compound: repeat needs a Strands input to feed back");
                // Rebinds just the fed input; the others keep their outer values through all
                // passes.
                bound.set(kInputPrefix + d->inputs[*feed].name, result, boundValueHash(result, pass));
                // Intermediate results are held as well, because their addresses went into the
                // hashes of later passes.
                kept.push_back(result);
            }
            result = d->document.graph.evaluate(d->document.output, inner);
        }
        d->lastInputs = inputs;
        // Replaced after the last pass. Until then the previous evaluation's values stay alive, so
        // a new result cannot land on an address that older cache keys still contain.
        d->boundValues = std::move(kept);
        return result;
    }

private:
    // Reached when the text gives no definition. A library node reports the reason as a note and
    // passes its first input on, or an empty value if it has none; a plain Compound, or one nested
    // too deep, throws.
    NodeValue evaluateWithoutDefinition(const EvalContext& context, const std::vector<NodeValue>& inputs) {
        std::string libraryId;
        {
            // This lock sits in its own scope because definitionError() takes the same
            // non-recursive mutex.
            std::lock_guard<std::mutex> lock(mutex_);
            if (!nestedTooDeep_) libraryId = libraryNodeId_;
        }
        const std::string reason = definitionError();
        if (libraryId.empty()) throw GraphError("Compound: " + reason);
        context.note("Error: library node '" + libraryId + "' cannot run and hands its input on: " + reason);
        return inputs.empty() ? NodeValue{} : inputs.front();
    }

    std::string definitionError() const {
        std::lock_guard<std::mutex> lock(mutex_);
        // No recorded error means the text was empty, so nothing was ever built.
        return error_.empty() ? "no definition" : error_;
    }

    // Writes the exposed values into the inner operators and, when asked,
    // names them by their path; the definition's mutex is held.
    void prepare(Definition& d, bool rename) const {
        for (const auto& entry : d.exposed) {
            const ParamValue* value = params().findValue(entry.first);
            // A param not set on the Compound does not overwrite the inner node's value.
            if (!value) continue;
            d.document.graph.operatorOf(d.document.nodeId(entry.second.node)).params().set(entry.second.param, *value);
        }
        if (!rename) return;
        for (uint32_t id : d.document.graph.nodeIds()) {
            const std::string name = d.document.nodeName(id);
            // A Compound labelled "braid" names its inner node "twist" as "braid/twist". An inner
            // Compound gets its label this way before it names its own nodes, so deeper paths grow
            // level by level.
            d.document.graph.operatorOf(id).setLabel(label().empty() ? name : label() + "/" + name);
        }
    }

    // Returns the definition for the current text, building it when the text changes, or null if
    // there is none. The build runs under mutex_, so callers arriving meanwhile wait and share the
    // result. The caller's pointer keeps a definition alive even if the text changes during its
    // use.
    std::shared_ptr<Definition> definition() const {
        const std::string text = params().getText("definition", std::string());
        std::lock_guard<std::mutex> lock(mutex_);
        if (text == cachedText_) return cachedDefinition_;
        // Stored before the build, so a failure is remembered too: the same broken text returns
        // null at once instead of being built again.
        cachedText_ = text;
        // Clears everything learned from the old text, so an earlier error or library id cannot be
        // reported for the new one.
        cachedDefinition_.reset();
        error_.clear();
        libraryNodeId_.clear();
        libraryInputs_.clear();
        // An empty text is no definition at all, whatever the text was before.
        if (text.empty()) return nullptr;
        nestedTooDeep_ = false;
        try {
            cachedDefinition_ = buildCompoundDefinition(text);
        } catch (const CompoundNestingError& e) {
            // Ports are still recovered so the node keeps its connections; the flag then makes
            // evaluation throw instead of passing the input on.
            fallBack(text, e.what());
            nestedTooDeep_ = true;
        } catch (const std::exception& e) {
            fallBack(text, e.what());
        }
        return cachedDefinition_;
    }

    // A library node that does not build still keeps its ports and hands its
    // input on.
    void fallBack(const std::string& text, const std::string& reason) const {
        // Called with mutex_ held, so it must not call methods that lock it, such as
        // definitionError().
        error_ = reason;
        // Text that fails this check is not parsed again: the reason is kept, no library id is
        // set, and evaluation throws.
        if (!detail::jsonNestsWithin(text)) return;
        const nlohmann::json parsed = quorvane::platform::parseJsonC<nlohmann::json>(text, nullptr, false);
        if (!parsed.is_object() || !parsed.contains("qvnode")) return;
        const auto id = parsed.find("id");
        if (id == parsed.end() || !id->is_string()) return;
        libraryNodeId_ = id->get<std::string>();
        if (!parsed.contains("graph")) error_ = kMissingLibraryNode;
        libraryInputs_ = definitionInputs(text);
        // Guarantees a first port, so output() and the pass-through have something to go by.
        if (libraryInputs_.empty())
            libraryInputs_.push_back(PortSpec{"strands", PortType::Strands, false, ValueKind::Any});
    }

    // Guards the fields below. They are mutable because const queries such as inputs() and
    // output() trigger the build.
    mutable std::mutex mutex_;
    mutable std::string cachedText_;
    mutable std::shared_ptr<Definition> cachedDefinition_;
    mutable std::string error_;
    mutable bool nestedTooDeep_ = false;
    mutable std::string libraryNodeId_;
    mutable std::vector<PortSpec> libraryInputs_;
};

}  // namespace

void registerInputOperator(OperatorRegistry& registry) {
    // The name must match typeName(), which buildCompoundDefinition() compares with "Input" to
    // recognise pass-through outputs.
    registry.add("Input",
                 OperatorInfo{"source", "An input of the compound this node lives in.", "compound input", "", true},
                 [] { return std::make_unique<InputOp>(); });
}

void registerCompoundOperator(OperatorRegistry& registry) {
    // Every operator made here has its own cache and mutex, so two Compounds with the same text
    // build separate inner graphs and do not share params.
    registry.add("Compound",
                 OperatorInfo{"utility", "Nodes grouped into one, with the params that matter exposed.",
                              "group subgraph", "", true},
                 [] { return std::make_unique<CompoundOp>(); });
}

}  // namespace quorvane

// The Script node: a user script run per strand and per point over the
// strands coming in, read from the node file JSON its "definition" holds.
// A definition that does not read, or a script that does not compile, warns
// and hands the strands on; an error while the script runs fails the node.

#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/expr/expression.h>
#include <quorvane/graph/expression_context.h>
#include <quorvane/expr/expression_environment.h>
#include <quorvane/guides/guide.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/graph/scalar_field.h>
#include <quorvane/graph/scalp_history.h>
#include <quorvane/expr/script.h>
#include <quorvane/nodes/script_node.h>
#include <quorvane/graph/stage_inputs.h>
#include <quorvane/foundation/strand_set.h>

#include <quorvane/platform/json.h>

#include "foundation/text/json_nesting.h"
#include <quorvane/platform/json_parse.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorvane {
namespace {

// Runs a user script over the incoming strands, with ports, params and channel writes all taken
// from the JSON text in the "definition" param. That text is parsed when it changes and the
// result, good or bad, is cached under a mutex, so each method can ask for it cheaply. Both
// evaluation entries go through run, which binds the param values and then runs the script on a
// copy of the strands. The incremental path starts from the previous output and runs only the
// changed strands. Whenever it cannot prove that is enough it returns false, leaving the work and
// any warnings to a full run.
const char* const kNoScript = "its definition holds no script";

// `params` and `scriptParams` run in parallel: run reads the kind at index i for the param at
// index i, so both must keep the same length and order. After read() fills it, the definition is
// shared as const, and a run can hold on to it even if the text changes meanwhile.
struct ScriptDefinition {
    std::vector<PortSpec> inputs;
    std::vector<ParamSpec> params;
    std::vector<std::string> paramLabels;
    std::vector<ScriptParam> scriptParams;
    std::vector<std::string> writes;
    std::string script;
    std::string name;
    std::shared_ptr<const Script> compiled;  // null: compiled on every run
};

// Puts the thread's expression environment back on every way out.
class NoEnvironment {
public:
    // The swap returns the environment that was set, which the destructor puts back even when
    // compiling throws. Copying is deleted because a second owner would restore it twice.
    NoEnvironment() : previous_(swapExpressionEnvironment(nullptr)) {}
    ~NoEnvironment() { restoreExpressionEnvironment(previous_); }
    NoEnvironment(const NoEnvironment&) = delete;
    NoEnvironment& operator=(const NoEnvironment&) = delete;

private:
    const ExpressionEnvironment* previous_;
};

// Connects the script runner to ScalarField by plain forwarding: one value for strand i, one for
// point p of strand i, and whether the field differs along a strand at all. The lambdas capture
// nothing, so the sampler can outlive this call.
ScriptFieldSampler fieldSampler() {
    ScriptFieldSampler sampler;
    sampler.at = [](const ScalarField& f, const StrandSet& s, std::size_t i) { return f.at(s, i); };
    sampler.atPoint = [](const ScalarField& f, const StrandSet& s, std::size_t i, std::size_t p) {
        return f.atPoint(s, i, p);
    };
    sampler.variesAlongStrand = [](const ScalarField& f) { return f.variesAlongStrand(); };
    return sampler;
}

// Without a readable definition the node still has a usable form: one strands input, no extra
// params, no channel writes and a context hash of 0.
class ScriptOp : public Operator {
public:
    std::string typeName() const override { return "Script"; }
    std::string role() const override { return "shape"; }
    std::vector<PortSpec> inputs() const override {
        if (auto d = definition()) return d->inputs;
        return {PortSpec{"strands", PortType::Strands, false, ValueKind::Any}};
    }
    std::vector<ParamSpec> paramSpecs() const override {
        ParamSpec declared("definition", ParamValue{std::string("{}")},
                           "The script node's file: its header and its script (JSON)");
        declared.port = ParamPort::None;
        return {declared};
    }
    std::vector<ParamSpec> dynamicParamSpecs() const override {
        if (auto d = definition()) return d->params;
        return {};
    }
    std::vector<std::string> externalInputs() const override { return {"scalp"}; }
    // Hashes the context for this script's text, so that what the script reads from the context
    // can count towards the node's result.
    uint64_t contextHash(const EvalContext& context) const override {
        auto d = definition();
        return d ? expressionContextHash(d->script, context) : 0;
    }
    std::vector<ChannelWrite> channelWrites() const override {
        std::vector<ChannelWrite> out;
        auto d = definition();
        if (!d) return out;
        for (const std::string& write : d->writes) {
            // The prefix is 8 characters long, so "channel.curl" is reported as "curl". "color"
            // stands for three separate channels, and other written names are not reported here.
            if (write.compare(0, 8, "channel.") == 0) {
                out.push_back(ChannelWrite{write.substr(8), std::string(), false});
            } else if (write == "color") {
                for (const char* c : {"colorR", "colorG", "colorB"})
                    out.push_back(ChannelWrite{c, std::string(), false});
            }
        }
        return out;
    }

    // The returned flag can be ignored: without incremental inputs, run either fills `out` and
    // returns true or throws.
    NodeValue evaluate(const EvalContext& context, const std::vector<NodeValue>& inputs) override {
        NodeValue out;
        run(context, inputs, nullptr, out, nullptr);
        return out;
    }
    bool evaluateIncremental(const EvalContext& context, const std::vector<NodeValue>& inputs,
                             IncrementalInputs* incremental, NodeValue& out, StrandChanges& changes) override {
        return run(context, inputs, incremental, out, &changes);
    }

private:
    bool run(const EvalContext& context, const std::vector<NodeValue>& inputs, IncrementalInputs* incremental,
             NodeValue& out, StrandChanges* changesOut) const {
        const std::shared_ptr<const ScriptDefinition> d = definition();
        if (!d) {
            // Returning false before noting anything leaves the warning to the full run, which
            // also decides what is handed on.
            if (incremental) return false;
            context.note("Error: script node '" + displayName() +
                         "' cannot run and hands its strands on: " + definitionError());
            out = inputs.empty() ? NodeValue{} : inputs.front();
            return true;
        }
        const std::shared_ptr<const StrandSet> strands = requireStrands(inputs, d->name);

        std::shared_ptr<const Script> script = d->compiled;
        // Null when the script reads the time or a map; it is then compiled here on each run,
        // under whatever expression environment the thread has now. That compile can fail even
        // though the one in read() passed, so the error is handled again.
        if (!script) {
            try {
                script = std::make_shared<const Script>(d->script, d->scriptParams, d->writes);
            } catch (const ScriptError& e) {
                if (incremental) return false;
                context.note("Error: script node '" + d->name + "' cannot run and hands its strands on: " + e.what());
                out = NodeValue{strands};
                return true;
            }
        }

        // Works on a copy so that filling in declared defaults and limits leaves the node's own
        // params alone. A value already set wins over the declared default, and only params with a
        // min or a max get an entry in the limits.
        ParamSet params(this->params());
        auto limits = std::make_shared<ParamSet::LimitMap>();
        for (const ParamSpec& declared : d->params) {
            if (!params.has(declared.name)) params.set(declared.name, declared.defaultValue);
            if (declared.min || declared.max) (*limits)[declared.name] = ParamSet::Limits{declared.min, declared.max};
        }
        params.setDefaults(params.defaults(), std::move(limits));

        const ScalpMesh* scalp = contextScalp(context);
        std::shared_ptr<const GuideSet> guides = inputs.size() >= 2 ? guidesFromValue(&inputs[1]) : nullptr;
        std::vector<Ramp> ramps;
        // The bindings keep pointers into this vector, so it must never reallocate. Each param
        // adds at most one ramp, which makes the param count enough room. The fields are held by
        // unique_ptr for the same reason, and both must live until the script has run.
        ramps.reserve(d->params.size());
        std::vector<std::unique_ptr<ScalarField>> fields;
        ScriptInputs bindings;
        bindings.scalp = scalp;
        bindings.guides = guides.get();
        bindings.fields = fieldSampler();
        for (std::size_t i = 0; i < d->params.size(); ++i) {
            const ParamSpec& declared = d->params[i];
            ScriptParamValue b;
            switch (d->scriptParams[i].kind) {
                case ScriptParamKind::Number:
                    // A mappable number may differ per strand or point, so it is bound as a field
                    // prepared for these strands. Any other number is read once as a constant.
                    if (declared.mappable()) {
                        fields.push_back(std::make_unique<ScalarField>(params, declared.name, scalp, guides.get()));
                        fields.back()->prepare(*strands);
                        b.field = fields.back().get();
                    } else {
                        b.value[0] = params.getFloat(declared.name, 0.0);
                    }
                    break;
                case ScriptParamKind::Integer:
                    b.value[0] = static_cast<float>(params.getInt(declared.name, 0));
                    break;
                case ScriptParamKind::Bool:
                    b.value[0] = params.getBool(declared.name, false) ? 1.0f : 0.0f;
                    break;
                case ScriptParamKind::Enum: {
                    const std::string text = params.getText(declared.name, std::string());
                    // The script sees the position of the choice, not its text: with the choices
                    // "add", "multiply" and "mix", "mix" becomes 2. Text that matches no choice
                    // leaves the value as constructed.
                    const auto found = std::find(declared.choices.begin(), declared.choices.end(), text);
                    if (found != declared.choices.end())
                        b.value[0] = static_cast<float>(found - declared.choices.begin());
                    break;
                }
                case ScriptParamKind::Color: {
                    const Vec3f c = params.getVec3(declared.name, Vec3f{0.0f, 0.0f, 0.0f});
                    b.value[0] = c.x;
                    b.value[1] = c.y;
                    b.value[2] = c.z;
                    break;
                }
                case ScriptParamKind::Ramp:
                    // A ramp that is not set counts as a constant 1.
                    ramps.push_back(params.getRamp(declared.name, Ramp::constant(1.0f)));
                    b.ramp = &ramps.back();
                    break;
            }
            bindings.params.push_back(b);
        }

        // A null list runs every strand, otherwise only the listed ones. Script errors are
        // rethrown as GraphError with the node's name in front, which fails the node instead of
        // passing the strands on.
        auto runScript = [&](StrandSet& output, const std::vector<uint32_t>* list) {
            try {
                script->run(output, *strands, bindings, list);
            } catch (const ScriptError& e) {
                throw GraphError(d->name + ": " + e.what());
            }
        };

        if (!incremental) {
            // A misspelt name would otherwise just read 0, so each name found neither as a strand
            // channel nor as a point channel is noted. Only full runs do this.
            for (const std::string& name : script->channelsRead())
                if (!strands->strandChannel(name) && !strands->pointChannel(name))
                    context.note(d->name + " reads '" + name +
                                 "', which is no input, param or channel of the strands coming in (it reads 0)");
            // The incoming set is shared and const, so the script writes to a copy; whatever it
            // does not write passes through unchanged.
            auto output = std::make_shared<StrandSet>(*strands);
            runScript(*output, nullptr);
            out = NodeValue{std::shared_ptr<const StrandSet>(std::move(output))};
            return true;
        }

        const StrandChanges* changes = incremental->changesOf(0);
        if (!changes) return false;
        const std::shared_ptr<const StrandSet> previous = reusableOutput(incremental->previous, *strands);
        if (!previous) return false;
        // The longest strand depends on the whole set: editing one strand can change the result of
        // strands that were not edited.
        if (script->readsLongest()) return false;
        // A mapped value may change for strands that did not: run in full.
        for (const auto& field : fields)
            if (field->isMapped()) return false;
        // Only the first input's changes are followed: any other that changed
        // (its ids included, which the record of the first never shows) runs in full.
        for (std::size_t k = 1; k < d->inputs.size(); ++k)
            if (!incremental->unchanged(k)) return false;
        // Nothing changed, so the previous output is handed on itself, without a copy or a script
        // run.
        if (changes->strands.empty()) {
            out = NodeValue{previous};
            *changesOut = *changes;
            return true;
        }
        // Starts from the new strands and lays the previous results over everything the script
        // writes. With 1000 strands and changes in 4 and 9, the other 998 get their results from
        // these copies; without them they would show the raw input, because the script runs only
        // on the two.
        auto output = std::make_shared<StrandSet>(*strands);
        if (script->writesP()) output->copyPositionsFrom(*previous);
        if (script->writesWidth()) {
            // Previous widths are usable only if there is exactly one per point.
            if (previous->widths().size() != previous->pointCount()) return false;
            output->copyWidthsFrom(*previous);
        }
        if (script->writesColor())
            for (const char* c : {"colorR", "colorG", "colorB"})
                if (!output->copyPointChannelFrom(c, *previous) || !output->copyStrandChannelFrom(c, *previous))
                    return false;
        // A channel that cannot be copied would leave unchanged strands without their results, so
        // the incremental run is given up. The partly filled output is local and simply dropped.
        for (const std::string& name : script->strandChannelsWritten())
            if (!output->copyStrandChannelFrom(name, *previous)) return false;
        for (const std::string& name : script->pointChannelsWritten())
            if (!output->copyPointChannelFrom(name, *previous)) return false;
        runScript(*output, &changes->strands);
        *changesOut = *changes;
        out = NodeValue{std::shared_ptr<const StrandSet>(std::move(output))};
        return true;
    }

    // Takes the lock itself, so it must not be called while the mutex is held. A null definition
    // with no recorded error reads as "no definition".
    std::string definitionError() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return error_.empty() ? "no definition" : error_;
    }
    std::string displayName() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return displayName_.empty() ? "Script" : displayName_;
    }

    // Returns the cached result while the text is the same. A failure is cached as well: the text
    // is stored before reading, so a bad definition is not parsed again on each call but returns
    // null with its error kept. The returned pointer stays valid after the lock is released.
    std::shared_ptr<const ScriptDefinition> definition() const {
        const std::string text = params().getText("definition", std::string());
        std::lock_guard<std::mutex> lock(mutex_);
        if (text == cachedText_) return cached_;
        cachedText_ = text;
        cached_.reset();
        error_.clear();
        displayName_.clear();
        try {
            cached_ = read(text);
        } catch (const std::exception& e) {
            error_ = e.what();
        }
        return cached_;
    }

    // Runs with the mutex already held by definition(), so it uses displayName_ directly; calling
    // displayName() here would lock the same mutex twice. Every problem is thrown, and the caller
    // turns it into the stored error text.
    std::shared_ptr<const ScriptDefinition> read(const std::string& text) const {
        if (!detail::jsonNestsWithin(text))
            throw GraphError("its definition nests deeper than " + std::to_string(detail::kJsonNestingLimit) +
                             " levels");
        // Exceptions are switched off for this parse, so broken JSON comes back as a discarded
        // value and gets the same message as a definition that is not an object.
        const nlohmann::json j = quorvane::platform::parseJsonC<nlohmann::json>(text, nullptr, false);
        if (j.is_discarded() || !j.is_object()) throw GraphError(kNoScript);
        const auto label = j.find("label");
        const auto id = j.find("id");
        const std::string labelText = label != j.end() && label->is_string() ? label->get<std::string>() : "";
        const std::string idText = id != j.end() && id->is_string() ? id->get<std::string>() : "";
        // Set before the remaining checks so that a warning about a later failure can still name
        // the node. The label wins over the id, and "Script" is used when both are missing, empty
        // or not text.
        displayName_ = !labelText.empty() ? labelText : !idText.empty() ? idText : "Script";
        if (!j.contains("script")) throw GraphError(kNoScript);
        const auto format = j.find("qvnode");
        if (format != j.end() && (format->is_number_integer() || format->is_number_unsigned())) {
            // Unsigned values are compared as unsigned because a very large one would turn
            // negative as int64_t and pass for an old format. Format 1 is accepted and 2 is
            // refused; a "qvnode" that is not an integer is ignored.
            const bool newer = format->is_number_unsigned() ? format->get<uint64_t>() > 1 : format->get<int64_t>() > 1;
            if (newer)
                throw GraphError("it is of node file format " + format->dump() +
                                 ", newer than this Quorvane reads: update Quorvane");
        }
        ScriptNodeSpec declared = readScriptNode(text);
        auto d = std::make_shared<ScriptDefinition>();
        d->inputs = std::move(declared.inputs);
        d->params = std::move(declared.params);
        d->paramLabels = std::move(declared.labels);
        d->scriptParams = std::move(declared.scriptParams);
        d->writes = std::move(declared.writes);
        d->script = std::move(declared.script);
        d->name = displayName_;
        std::shared_ptr<const Script> compiled;
        {
            // Compiles with no expression environment, so the outcome depends on the definition
            // alone and not on the thread that first asked for it. A script that does not compile
            // throws here and makes the whole definition unreadable.
            NoEnvironment none;
            compiled = std::make_shared<const Script>(d->script, d->scriptParams, d->writes);
        }
        const ExpressionReads reads = Expression::reads(d->script);
        // The compiled script is kept only if it reads neither time nor maps, since what was
        // compiled without an environment would not fit those. Otherwise the compile served as a
        // check, and run compiles again.
        if (!reads.readsTime && reads.maps.empty()) d->compiled = std::move(compiled);
        return d;
    }

    // Guards the four fields below, which change together when the text does. They are mutable
    // because const methods fill the cache on first use.
    mutable std::mutex mutex_;
    mutable std::string cachedText_;
    mutable std::shared_ptr<const ScriptDefinition> cached_;
    mutable std::string error_;
    mutable std::string displayName_;
};

}  // namespace

// Each call of the factory makes its own ScriptOp, so no two nodes share a cached definition or
// its lock.
void registerScriptOperator(OperatorRegistry& registry) {
    registry.add(
        "Script",
        OperatorInfo{"utility", "A script node: a script in the expression language run per strand and per point.",
                     "script custom code", "", true},
        [] { return std::make_unique<ScriptOp>(); });
}

}  // namespace quorvane

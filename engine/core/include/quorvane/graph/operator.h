#pragma once

// The base class of every node type, with the parts every node has in common:
// the "affect" param, the evaluation mode and the channels a node writes.

#include <quorvane/graph/eval_context.h>
#include <quorvane/graph/node_value.h>
#include <quorvane/graph/param.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvane {

class StrandSet;
class ScalarField;

// Which strands of a result changed from the node's previous result. Shared
// and never changed after publication; null means "cannot be told".
struct StrandChanges {
    bool all = false;
    std::vector<uint32_t> strands;  // in the numbering of the new set
    bool pointsKept = false;
    bool instancesChanged = false;

    bool nothingChanged() const { return !all && strands.empty(); }
};

// What an incremental run is given. The previous value is moved in, so an
// operator that is its only holder may write into its arrays.
struct IncrementalInputs {
    NodeValue previous;
    std::vector<std::shared_ptr<const StrandChanges>> inputChanges;
    bool hasPrevious = false;
    std::vector<NodeValue> previousOutputs;  // operators with several outputs

    std::size_t count() const { return inputChanges.size(); }
    // The record of input i, or null when missing or saying all.
    const StrandChanges* changesOf(std::size_t i) const {
        if (i >= inputChanges.size() || !inputChanges[i] || inputChanges[i]->all) return nullptr;
        return inputChanges[i].get();
    }
    bool unchanged(std::size_t i) const {
        return i < inputChanges.size() && inputChanges[i] && inputChanges[i]->nothingChanged();
    }
};

// One strand channel a node writes.
struct ChannelWrite {
    std::string name;
    std::string param;  // empty for a fixed channel
    bool extends = false;
};

// What a node's Curves output gives where the node knows it from within: a
// type, or Curves decided by what feeds input passesInput (none: it stays
// Curves).
struct CurvesOutput {
    PortType type = PortType::Curves;
    std::optional<std::size_t> passesInput;
};

enum class AffectMode : int32_t { Full = 0, Off = 1, Mix = 2 };

enum class Evaluation : int32_t { Always = 0, ViewportOnly = 1, RenderOnly = 2 };
// "always", "viewportOnly", "renderOnly"; any other value gives "always".
const char* evaluationName(Evaluation mode);
// Throws GraphError for any other word.
Evaluation evaluationFromName(const std::string& word);

class Operator {
public:
    // Visits an inner node with its path; false stops the walk.
    using NodeVisitor = std::function<bool(const std::string& path, const Operator& op)>;

    Operator() = default;
    Operator(const Operator&) = delete;
    Operator& operator=(const Operator&) = delete;
    virtual ~Operator();

    virtual std::string typeName() const = 0;
    virtual std::vector<PortSpec> inputs() const = 0;
    virtual PortSpec output() const;
    virtual std::vector<PortSpec> outputs() const;
    virtual NodeValue evaluate(const EvalContext& context, const std::vector<NodeValue>& inputs) = 0;
    virtual std::vector<NodeValue> evaluateOutputs(const EvalContext& context, const std::vector<NodeValue>& inputs);
    virtual bool evaluateIncremental(const EvalContext& context, const std::vector<NodeValue>& inputs,
                                     IncrementalInputs* incremental, NodeValue& out, StrandChanges& changes);
    virtual bool evaluateOutputsIncremental(const EvalContext& context, const std::vector<NodeValue>& inputs,
                                            IncrementalInputs* incremental, std::vector<NodeValue>& out,
                                            std::vector<StrandChanges>& changes);
    // Takes over private caches from this node's operator in a previous graph.
    virtual void adoptCache(Operator& previous);
    // The node's output set was replaced (the affect mix): re-point any
    // memory kept by identity.
    virtual void reuseCache(const std::shared_ptr<const StrandSet>& oldOutput,
                            const std::shared_ptr<const StrandSet>& replacement);
    virtual std::vector<ParamSpec> paramSpecs() const;
    virtual std::vector<ParamSpec> dynamicParamSpecs() const;
    virtual std::vector<std::string> externalInputs() const;
    virtual uint64_t externalInputHash(const std::string& name, const ExternalInputs::Entry& entry) const;
    virtual uint64_t cacheSalt() const;
    virtual uint64_t contextHash(const EvalContext& context) const;
    virtual bool providesScalp() const;
    virtual std::string note(const EvalContext& context) const;
    virtual bool holdsPlacement() const;
    virtual bool inputActive(std::size_t index) const;
    virtual bool forEachInnerNode(const std::string& prefix, const NodeVisitor& visitor) const;
    virtual std::vector<ChannelWrite> channelWrites() const;
    virtual bool inputRequired(std::size_t index) const;
    // How a Curves output resolves; none: by what feeds the first Curves input.
    virtual std::optional<CurvesOutput> curvesOutput(std::size_t output) const;
    // "source", "grow", "shape", "look", "motion", "feathers", "color",
    // "convert", "utility", "field", or empty.
    virtual std::string role() const;
    // The type's newest version.
    virtual int32_t version() const;

    // Own specs, then the common ones not already named.
    std::vector<ParamSpec> allParamSpecs() const;
    std::vector<ParamSpec> allParamSpecsWithDynamic() const;
    std::vector<ParamSpec> commonParamSpecs() const;
    bool supportsAffect() const;
    AffectMode affectMode() const;
    // Fills every declared param that has no value and rebuilds the shared
    // defaults and limits; values already present are kept.
    void applyDefaults();
    int32_t effectiveVersion() const { return storedVersion_ > 0 ? storedVersion_ : version(); }
    // 0 returns the node to the type's newest behaviour.
    void setVersion(int32_t v) { storedVersion_ = v; }
    int32_t storedVersion() const { return storedVersion_; }
    const std::string& label() const { return label_; }
    void setLabel(std::string text) { label_ = std::move(text); }

    ParamSet& params() { return params_; }
    const ParamSet& params() const { return params_; }

private:
    ParamSet params_;
    std::string label_;
    int32_t storedVersion_ = 0;
};

// An operator whose full and incremental evaluations are one run: without
// incremental inputs it evaluates in full; false declines the incremental
// form, and the graph then evaluates in full.
class SingleRunOperator : public Operator {
public:
    NodeValue evaluate(const EvalContext& context, const std::vector<NodeValue>& inputs) override {
        NodeValue out;
        run(context, inputs, nullptr, out, nullptr);
        return out;
    }
    bool evaluateIncremental(const EvalContext& context, const std::vector<NodeValue>& inputs,
                             IncrementalInputs* incremental, NodeValue& out, StrandChanges& changes) override {
        return incremental && run(context, inputs, incremental, out, &changes);
    }

protected:
    virtual bool run(const EvalContext& context, const std::vector<NodeValue>& inputs, IncrementalInputs* incremental,
                     NodeValue& out, StrandChanges* changes) = 0;
};

// The common "affect" param.
const ParamSpec& affectParamSpec();

// Mixes output strands with the input strands by the field, per strand or
// per point; null when the two differ in counts, ids or offsets.
std::shared_ptr<StrandSet> applyAffect(const std::shared_ptr<const StrandSet>& input,
                                       const std::shared_ptr<const StrandSet>& output, ScalarField& affect);

// At least 3 characters ending in "Id": switched, not blended.
bool isIdChannel(const std::string& name);

}  // namespace quorvane

#pragma once

// The evaluable graph of nodes and connections, with its evaluation cache.
// Used by one thread at a time; operators parallelise inside.

#include <quorvane/foundation/id_hash.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/graph/node_value.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/param.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorvane {

class OperatorRegistry;
class GuideSet;
class StrandSet;
class OutputTypeWalk;

// A param written by a binding (a control or a Value param input), with the
// value it had of its own.
struct ParamOverride {
    ParamValue base{false};
    ParamValue written{false};
    bool hasWritten = false;
};

// A cached result taken over from another graph, by cache key.
struct StashedResult {
    std::vector<NodeValue> outputs;
    uint64_t resultSerial = 0;
    std::vector<uint64_t> inputSerials;
    bool passedThrough = false;
    std::string runNotes;  // what the run that made it noted
};

struct GraphNode {
    std::unique_ptr<Operator> op;        // never null
    std::vector<uint32_t> inputSources;  // per slot, 0 = not connected
    std::vector<uint64_t> inputOutputs;  // per slot, the source's output
    std::vector<std::string> paramInputs;
    std::map<std::string, std::vector<std::string>> paramControls;
    std::map<std::string, ParamOverride> controlOverrides;
    std::map<std::string, ParamOverride> paramInputOverrides;
    bool variesOverTime = false;
    bool bypassed = false;
    Evaluation evaluationMode = Evaluation::Always;
    std::string label;
    // What the operator's run of the cached result noted; the node's notes
    // are these and the problems of its params as they are now.
    std::string runNotes;

    // The cache.
    uint64_t cacheKey = 0;
    bool cacheValid = false;
    std::vector<NodeValue> cachedOutputs;
    uint64_t resultSerial = 0;
    uint64_t wiringHash = 0;
    std::vector<uint64_t> inputSerials;
    std::vector<std::shared_ptr<const StrandChanges>> outputChanges;
    uint64_t previousSerial = 0;
    bool passedThrough = false;
    uint64_t lastUsed = 0;
    // The result without preview-only strands and its bookkeeping.
    std::vector<NodeValue> previewFreeOutputs;
    std::vector<std::weak_ptr<const StrandSet>> previewSources;
    std::shared_ptr<const std::vector<int32_t>> previewIndexMap;
    uint64_t stripSerial = 0;
    uint64_t previousStripSerial = 0;
    uint64_t previewHash = 0;
    uint64_t previousPreviewHash = 0;

    // Drops the result; key, serial, wiring hash and lastUsed stay.
    void clearCache();
};

class Graph {
public:
    struct Resolution {
        int32_t segments = 0;   // 0 = none
        uint32_t resample = 0;  // the Resample asking for them, 0 = none
    };

    // Per evaluateOutputs call: keys and wiring hashes computed so far, and
    // the strand resolutions when computed.
    struct EvaluationScratch {
        std::unordered_map<uint32_t, uint64_t> keys;
        std::unordered_map<uint32_t, uint64_t> wiringHashes;
        std::map<uint32_t, Resolution> resolutions;
        bool hasResolutions = false;
    };

    // Without intermediate caching: consumer edges still to serve, and outputs.
    struct ResultStore {
        std::unordered_map<uint32_t, int64_t> consumers;
        std::unordered_map<uint32_t, std::vector<NodeValue>> outputs;
    };

    Graph();
    // A full copy: fresh operators of the same types (from the built-in
    // registry), every cached result shared.
    Graph(const Graph& source);
    Graph& operator=(const Graph&) = delete;
    Graph(Graph&&) noexcept;
    Graph& operator=(Graph&&) noexcept;
    ~Graph();
    static Graph clone(const Graph& source) { return Graph(source); }

    // Nodes and connections.
    uint32_t addNode(std::unique_ptr<Operator> op);
    uint32_t addNode(const std::string& typeName);
    uint32_t addNode(const std::string& typeName, const OperatorRegistry& registry);
    void removeNode(uint32_t id);
    bool hasNode(uint32_t id) const { return nodes_.count(id) != 0; }
    std::vector<uint32_t> nodeIds() const;
    const GraphNode& node(uint32_t id) const;
    GraphNode& node(uint32_t id);
    const Operator& operatorOf(uint32_t id) const { return *node(id).op; }
    Operator& operatorOf(uint32_t id) { return *node(id).op; }
    void connect(uint32_t from, uint32_t to, std::size_t slot, std::size_t outputIndex = 0);
    // Many connections with one cycle check at the end, as a stored graph is
    // read: checking each link walks everything upstream of it, which is
    // quadratic in a long chain. Any failure leaves the graph as it was.
    struct Link {
        uint32_t from = 0;
        uint32_t to = 0;
        std::size_t slot = 0;
        std::size_t outputIndex = 0;
    };
    void connectAll(const std::vector<Link>& links);
    void disconnect(uint32_t id, std::size_t slot);
    bool inputSource(uint32_t id, std::size_t slot, uint32_t* source = nullptr, uint64_t* outputIndex = nullptr) const;
    std::vector<PortSpec> inputSpecs(uint32_t id) const;
    // Curves outputs resolve to what feeds the node's first Curves input, or
    // as the node says (a Compound as its inner output); end, when given, is
    // the node the walk stopped at.
    PortType outputType(uint32_t id, std::size_t outputIndex, uint32_t* end = nullptr) const;
    std::size_t outputIndex(uint32_t id, const std::string& name) const;
    void setBypass(uint32_t id, bool on) { node(id).bypassed = on; }
    bool bypassed(uint32_t id) const { return node(id).bypassed; }
    void setEvaluationMode(uint32_t id, Evaluation mode) { node(id).evaluationMode = mode; }
    Evaluation evaluationMode(uint32_t id) const { return node(id).evaluationMode; }
    void setLabel(uint32_t id, const std::string& text);
    const std::string& label(uint32_t id) const { return node(id).label; }
    // Visits the node and the nodes feeding its active strand inputs, each
    // once; a bypassed node that hands its input on is passed over.
    bool forEachActiveUpstream(uint32_t id, const Operator::NodeVisitor& visitor,
                               const std::string& prefix = std::string()) const;
    std::set<uint32_t> nodesFeedingOutputs() const;
    bool wouldCreateCycle(uint32_t from, uint32_t to) const;
    bool hasCycle() const;

    // Param inputs and controls.
    void setParamInputs(uint32_t id, const std::vector<std::string>& names);
    const std::vector<std::string>& paramInputs(uint32_t id) const { return node(id).paramInputs; }
    void setParamControls(uint32_t id, const std::map<std::string, std::vector<std::string>>& controls);
    const std::map<std::string, std::vector<std::string>>& paramControls(uint32_t id) const {
        return node(id).paramControls;
    }
    std::vector<std::string> controlInputNames() const;
    bool paramInputIsValue(uint32_t id, std::size_t index) const;
    bool paramDriven(uint32_t id, const std::string& param) const;
    // The node's params as the user set them (what bindings wrote undone).
    ParamSet storedParams(uint32_t id) const;
    void bindControls(const EvalContext& context);
    void bindParamInputs(uint32_t id, const EvalContext& context, EvaluationScratch& scratch, ResultStore* store,
                         std::set<uint32_t>& visited);
    void releaseParamInputs(uint32_t id);

    // Evaluation.
    std::vector<NodeValue> evaluateOutputs(uint32_t id, const EvalContext& context);
    NodeValue evaluate(uint32_t id, const EvalContext& context);
    NodeValue evaluateOutput(uint32_t id, std::size_t outputIndex, const EvalContext& context);
    std::shared_ptr<const StrandSet> evaluateStrands(uint32_t id, const EvalContext& context);
    NodeValue cachedOutput(uint32_t id, std::size_t outputIndex = 0) const;
    uint64_t resultSerialOf(uint32_t id) const;
    bool cachedChannels(uint32_t id, std::vector<std::string>& names) const;
    uint64_t evaluationCount() const { return evaluationCount_; }
    uint64_t incrementalCount() const { return incrementalCount_; }
    // Runs counted on another graph whose results this one took over.
    void addRunCounts(uint64_t evaluations, uint64_t incremental) {
        evaluationCount_ += evaluations;
        incrementalCount_ += incremental;
    }
    const std::map<uint32_t, double>& lastEvaluationTimes() const { return lastEvaluationTimes_; }
    const std::map<uint32_t, double>& runTimes() const { return runTimes_; }
    const std::map<uint32_t, std::string>& evaluationWords() const { return evaluationWords_; }
    const std::map<uint32_t, std::string>& notes() const { return notes_; }
    uint64_t cacheKeyOf(uint32_t id, const EvalContext& context, EvaluationScratch& scratch) const;
    // The context a node runs with: strandSegments from the resolutions.
    EvalContext perNodeContext(uint32_t id, const EvalContext& context, const EvaluationScratch& scratch) const;

    // Cache budget and adoption.
    uint64_t cachedBytes() const;
    uint64_t cacheLimit() const { return cacheLimit_; }
    void setCacheLimit(uint64_t bytes) { cacheLimit_ = bytes; }
    uint64_t cacheEvictions() const { return cacheEvictions_; }
    void clearCache();
    void setCacheIntermediates(bool on);
    bool cacheIntermediates() const { return cacheIntermediates_; }
    void adoptCache(const Graph& previous);
    void enforceCacheBudget(uint32_t protectedId);
    void storeCache(GraphNode& node, const StashedResult& entry, uint64_t key, uint64_t wiringHash);
    // The node's notes from its runNotes and its params' problems.
    void setNotes(uint32_t id, const GraphNode& node);

    // Incremental evaluation.
    std::shared_ptr<const StrandChanges> changesForInput(uint32_t id, std::size_t slot, uint32_t source) const;
    // What changed in the node's first output since the result with serial
    // seen, in the numbering the caller sees.
    std::shared_ptr<const StrandChanges> strandChangesSince(uint32_t id, uint64_t seen, bool withPreview) const;
    static std::shared_ptr<const StrandChanges> unchangedRecord();
    static std::shared_ptr<const StrandChanges> compareStrands(const std::shared_ptr<const StrandSet>& previous,
                                                               const std::shared_ptr<const StrandSet>& next);
    static bool keepsPoints(const std::shared_ptr<const StrandSet>& previous,
                            const std::shared_ptr<const StrandSet>& next);
    static std::string verifyIncremental(const NodeValue& incremental, const NodeValue& full, const NodeValue& previous,
                                         const StrandChanges* changes);
    static NodeValue copyValueDeep(const NodeValue& value);

    // Strand resolutions.
    std::map<uint32_t, Resolution> strandResolutions(bool viewport) const;
    Resolution strandResolution(uint32_t id, bool viewport) const;
    std::string quotedNodeLabel(uint32_t id) const;

    // Preview-free results.
    std::vector<NodeValue> previewFreeOutputs(uint32_t id, std::vector<NodeValue> outputs, bool remember);
    NodeValue cachedPreviewFreeOutput(uint32_t id, std::size_t outputIndex) const;

    // Guides on strand-or-guide ports.
    static std::shared_ptr<StrandSet> strandsFromGuides(const GuideSet& guides);
    static std::shared_ptr<GuideSet> guidesFromStrands(const StrandSet& strands);

private:
    struct PendingNode;
    // The port checks of connect (the source's type through walk when
    // given), and the wiring once they pass.
    void checkConnection(uint32_t from, uint32_t to, std::size_t slot, std::size_t outputIndex,
                         OutputTypeWalk* walk = nullptr) const;
    void placeConnection(uint32_t from, uint32_t to, std::size_t slot, std::size_t outputIndex);
    // The node's own Value param inputs, once its sources are bound.
    void bindOwnParamInputs(uint32_t id, const EvalContext& context, EvaluationScratch& scratch, ResultStore* store);
    std::vector<NodeValue> evaluateNode(uint32_t id, const EvalContext& context, EvaluationScratch& scratch,
                                        ResultStore* store);
    // The node's reused outputs (true), or the node pushed to wait for its inputs.
    bool reuseOrBegin(uint32_t id, const EvalContext& context, EvaluationScratch& scratch, ResultStore* store,
                      std::vector<NodeValue>& outputs, std::vector<PendingNode>& pending, const GraphNode*& reached);
    // changesForInput with both nodes at hand.
    static std::shared_ptr<const StrandChanges> changesBetween(const GraphNode& node, std::size_t slot,
                                                               const GraphNode& source);
    // Runs a node whose inputs are all in.
    std::vector<NodeValue> runNode(PendingNode& pending, const EvalContext& context, EvaluationScratch& scratch,
                                   ResultStore* store);
    bool skippedIn(const GraphNode& node, bool viewport) const;
    std::size_t slotCount(const GraphNode& node) const;

    std::map<uint32_t, GraphNode> nodes_;
    uint32_t nextId_ = 1;
    uint64_t evaluationCount_ = 0;
    uint64_t incrementalCount_ = 0;
    std::map<uint32_t, double> lastEvaluationTimes_;
    std::map<uint32_t, double> runTimes_;
    std::map<uint32_t, std::string> evaluationWords_;
    std::map<uint32_t, std::string> notes_;
    std::unordered_map<uint64_t, StashedResult, IdHash> stash_;  // by cache key, made from a file's params
    bool cacheIntermediates_ = true;
    uint64_t cacheLimit_ = 0;
    uint64_t evaluationSerial_ = 0;
    uint64_t cacheEvictions_ = 0;
};

// The cache budget of new graphs: QUORVANE_CACHE_LIMIT_MB read once.
uint64_t defaultCacheLimit();
// The same rule on a given text (null: unset).
uint64_t cacheLimitFromText(const char* text);

// Process-wide switches of incremental evaluation.
void setIncrementalEvaluation(bool on);
bool incrementalEvaluation();
void setChangeDetection(bool on);
bool changeDetection();
void setVerifyIncremental(bool on);
bool verifyIncrementalRuns();

// The param's spec among the operator's specs: its default (spec through
// out); without a spec the stored value (out null); null when neither.
const ParamValue* findParamSpec(const Operator& op, const std::string& param, const ParamSpec** spec);

// Strand resolutions explained for Scatter and Resample nodes.
std::string strandResolutionNotes(const Graph& graph, uint32_t id, bool viewport);
std::string segmentsLabel(int n);

// What a node's param values read from outside the graph.
uint64_t paramsContextHash(const ParamSet& params, const EvalContext& context);

}  // namespace quorvane

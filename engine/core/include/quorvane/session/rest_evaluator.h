#pragma once

// Instances pinned to the rest pose, fitted to their strand or laid on the
// skin need the lengths strands have on the scalp at rest: a second copy of
// the graph evaluated there, memoised by the keys of its inputs.

#include <quorvane/graph/eval_context.h>
#include <quorvane/session/flow.h>
#include <quorvane/graph/map_catalog.h>
#include <quorvane/session/parts.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace quorvane {

class GuideHierarchy;
class GuideSet;
class ScalpMesh;
class StrandSet;
struct GraphDocument;
struct PartLines;

struct RestInputs {
    std::shared_ptr<const ScalpMesh> scalp;
    std::shared_ptr<const GuideHierarchy> hierarchy;
    bool hierarchyAsGiven = false;  // a stroke's preview
    std::shared_ptr<const GuideSet> guides;
    PartSet parts;
    FlowSet flow;
    std::map<std::string, float> controls;
    std::map<std::string, MapCatalogEntry> maps;
};

// A copy of the strands whose instances carry rest distances and rest
// lengths from the rest strands of the same ids; the strands themselves when
// no instance needs the rest pose.
std::shared_ptr<const StrandSet> fitInstancesToRest(const std::shared_ptr<const StrandSet>& strands,
                                                    const StrandSet& rest);

class RestEvaluator {
public:
    // Takes the graph over; adopts the cache of the evaluator it replaces.
    RestEvaluator(std::unique_ptr<GraphDocument> graph, const RestEvaluator* replaced);
    ~RestEvaluator();

    std::shared_ptr<const StrandSet> evaluate(const std::shared_ptr<const StrandSet>& strands,
                                              const std::string& viewNode, const RestInputs& inputs,
                                              const EvalContext& context);
    void setCacheIntermediates(bool on);
    // Rest evaluations in which an operator ran.
    uint64_t evaluations() const { return evaluations_; }

private:
    std::unique_ptr<GraphDocument> graph_;
    bool cacheIntermediates_ = true;
    std::shared_ptr<const ScalpMesh> scalp_;
    uint64_t scalpKey_ = 0;
    std::shared_ptr<const GuideHierarchy> hierarchy_;
    uint64_t hierarchyKey_ = 0;
    std::shared_ptr<const PartLines> partLines_;
    uint64_t partLinesKey_ = 0;
    std::shared_ptr<const FlowField> flowField_;
    uint64_t flowFieldKey_ = 0;
    NodeValue value_;
    uint64_t valueKey_ = 0;
    bool hasValue_ = false;
    std::shared_ptr<const StrandSet> fittedFrom_;
    std::shared_ptr<const StrandSet> fittedRest_;
    std::shared_ptr<const StrandSet> fitted_;
    uint64_t evaluations_ = 0;
};

}  // namespace quorvane

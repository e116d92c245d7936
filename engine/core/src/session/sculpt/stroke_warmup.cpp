// Warming the stroke graph before a stroke starts, so that its first sample
// finds the reduced-density results ready, and answering a request from the
// last view when nothing would evaluate.

#include <quorvane/session/groom_session.h>

#include <quorvane/graph/graph_document.h>
#include <quorvane/graph/operator.h>

#include <utility>

namespace quorvane {
namespace {

uint32_t nodeOrOutput(const GraphDocument& graph, const std::string& name) {
    const auto found = name.empty() ? graph.names.end() : graph.names.find(name);
    return found != graph.names.end() ? found->second : graph.output;
}

}  // namespace

std::shared_ptr<DetachedEvaluation> GroomSession::detachWarmup(const ViewRequest& request) {
    const float density = request.density * request.sculptDensity;
    if (lastResult_.evaluationVersion == 0 || previewHierarchy_ || liveStroke_ || density == request.density)
        return nullptr;
    // A lent stroke graph stays lent: nothing may stand in for it meanwhile.
    if (!evaluationGraph_ || strokeGraphLent()) return nullptr;
    GraphDocument& reduced = *reducedGraph();
    auto evaluation = std::make_shared<DetachedEvaluation>();
    // Inputs changed since the last view would warm results the stroke never asks for.
    prepareQuietly(request.time);
    buildExternalInputs(evaluation->externals_);
    evaluation->resolver_ = pathResolver_;
    evaluation->context_ = contextFor(request, density, &evaluation->externals_);
    evaluation->context_.searchPaths = evaluation->resolver_.get();
    evaluation->node_ = detachedNode(reduced, request);
    evaluation->request_ = request;
    evaluation->graph_ = std::make_unique<GraphDocument>(reduced);
    evaluation->generation_ = evaluationGeneration_;
    evaluation->warmup_ = true;
    evaluation->warmTarget_ = &reduced.graph;
    evaluation->warmCount_ = reduced.graph.evaluationCount();
    evaluation->warmGeneration_ = reducedGeneration_;
    return evaluation;
}

bool GroomSession::adoptWarmup(DetachedEvaluation& evaluation) {
    if (!evaluation.warmup_ || !evaluation.ran() || evaluation.error_ || !evaluation.graph_) return false;
    if (!reducedGraph_ || previewHierarchy_ || liveStroke_) return false;
    Graph& current = reducedGraph_->graph;
    // The stroke graph must be the one copied, untouched since.
    if (&current != evaluation.warmTarget_ || current.evaluationCount() != evaluation.warmCount_ ||
        reducedGeneration_ != evaluation.warmGeneration_)
        return false;
    Graph& warmed = evaluation.graph_->graph;
    runCounters_[0] += warmed.evaluationCount();
    runCounters_[1] += warmed.incrementalCount();
    warmed.addRunCounts(current.evaluationCount(), current.incrementalCount());
    std::swap(reducedGraph_, evaluation.graph_);
    outputMemos_[1] = OutputMemo{};
    return true;
}

bool GroomSession::warmStrokeGraph(const ViewRequest& request) {
    const float density = request.density * request.sculptDensity;
    if (!evaluationGraph_ || previewHierarchy_ || liveStroke_ || density == request.density ||
        lastResult_.evaluationVersion == 0 || strokeGraphLent())
        return false;
    GraphDocument& reduced = *reducedGraph();
    prepareQuietly(request.time);
    ExternalInputs inputs;
    buildExternalInputs(inputs);
    const EvalContext context = contextFor(request, density, &inputs);
    const uint32_t node = nodeOrOutput(reduced, detachedNode(reduced, request));
    const uint64_t runs = reduced.graph.evaluationCount();
    const uint64_t incremental = reduced.graph.incrementalCount();
    try {
        reduced.graph.evaluateOutputs(node, context);
    } catch (...) {
        // A warm-up is a hint: the stroke's own view reports what fails.
    }
    runCounters_[0] += reduced.graph.evaluationCount() - runs;
    runCounters_[1] += reduced.graph.incrementalCount() - incremental;
    return reduced.graph.evaluationCount() != runs;
}

std::shared_ptr<const StrandSet> GroomSession::lastViewStrands(float density, double time) const {
    const ViewResult& last = lastResult_;
    if (!evaluationGraph_ || !graphError_.empty() || !last.sourceStrands || !last.errors.empty()) return nullptr;
    if (previewHierarchy_ || liveStroke_ || lastViewReduced_ || !last.viewedNode.empty()) return nullptr;
    if (lastContext_.previewDensity != density || lastContext_.time != time || lastContext_.buildCards) return nullptr;
    // Nodes whose results may move without any input the session sees.
    const Graph& graph = evaluationGraph_->graph;
    for (const uint32_t id : graph.nodeIds()) {
        const Operator& op = graph.operatorOf(id);
        if (op.typeName() == "Compound" || op.typeName() == "Reference") return nullptr;
        if (lastContext_.viewport && graph.evaluationMode(id) != Evaluation::Always) return nullptr;
        if (lastContext_.maxPoints > 0 && op.holdsPlacement()) return nullptr;
    }
    return last.strands();
}

}  // namespace quorvane

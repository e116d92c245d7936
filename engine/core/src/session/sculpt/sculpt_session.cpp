// The session's side of the Sculpt nodes: their stored and live edits as the
// graph reads them, the view of the targeted node, and what a node is fed.

#include <quorvane/graph/graph_document.h>
#include <quorvane/nodes/graph_edit.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/guides/guide.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/graph/operator.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <stdexcept>
#include <utility>

namespace quorvane {
namespace {

// Walks both maps in step and compares floats through floatBits instead of ==, so a NaN can match
// itself while 0.0 and -0.0 count as different. A false result only costs a re-run; a wrong true
// would leave the graph on stale edits.
bool sameKeys(const SculptEdits& a, const SculptEdits& b) {
    if (a.guides.size() != b.guides.size()) return false;
    // The size check above lets one end test serve for both iterators.
    for (auto i = a.guides.begin(), j = b.guides.begin(); i != a.guides.end(); ++i, ++j) {
        if (i->first != j->first || i->second.size() != j->second.size()) return false;
        for (std::size_t k = 0; k < i->second.size(); ++k) {
            const SculptKey& x = i->second[k];
            const SculptKey& y = j->second[k];
            if (floatBits(x.t) != floatBits(y.t) || floatBits(x.ax) != floatBits(y.ax) ||
                floatBits(x.ay) != floatBits(y.ay) || floatBits(x.scale) != floatBits(y.scale))
                return false;
        }
    }
    return true;
}

}  // namespace

// Parses the whole text at once, so one bad node discards the edits of them all. With throwOnError
// set, a failure leaves the earlier edits and shared objects in place; without it, the session
// ends with no edits and the message in sculptsError_.
void GroomSession::readSculpts(const std::string& text, bool throwOnError) {
    sculptsError_.clear();
    try {
        sculptEdits_ = SculptEdits::fromJson(text);
    } catch (const std::exception& error) {
        // Callers get a std::runtime_error with the same message, whatever type the parser threw.
        if (throwOnError) throw std::runtime_error(error.what());
        // No return here: the loop below then runs over nothing, which also empties the shared map
        // that feeds the graph.
        sculptEdits_.clear();
        sculptsError_ = error.what();
    }
    // An unchanged node keeps its object, so the graph re-runs only the
    // Sculpt nodes whose edits moved.
    std::map<std::string, SharedSculpt> shared;
    for (const auto& [node, edits] : sculptEdits_) {
        const uint64_t h = SculptEdits::hash(edits);
        const auto old = sculptEditsByNode_.find(node);
        // The hash rules out most changed nodes cheaply; the key comparison then guards against
        // two different edits that share a hash.
        if (old != sculptEditsByNode_.end() && old->second.hash == h && old->second.edits &&
            sameKeys(*old->second.edits, edits))
            shared.emplace(node, old->second);
        else
            shared.emplace(node, SharedSculpt{std::make_shared<const SculptEdits>(edits), h});
    }
    // Replacing the whole map drops nodes that the new text no longer names.
    sculptEditsByNode_ = std::move(shared);
}

void GroomSession::setSculptsJson(const std::string& text) {
    if (text == data_.sculptsJson) return;
    // The text is stored before it is parsed and stays stored even if it is refused, so setting
    // the same bad text again returns early.
    data_.sculptsJson = text;
    readSculpts(text, false);
    ++sculptsSerial_;
}

void GroomSession::setSculptTarget(const std::string& node) {
    if (node == sculptTarget_) return;
    sculptTarget_ = node;
    ++sculptsSerial_;
    // The cached hierarchy was built with the old target's name, so it cannot serve the new target
    // even if both put out the same guides object.
    sculptViewHierarchy_.reset();
    sculptViewSource_.reset();
    sculptViewScalp_.reset();
}

// Null edits end the preview, and then node and hierarchy are ignored. The hierarchy may be null
// while edits are live: the graph then gets the live edits and the view is built from the target's
// output.
void GroomSession::setPreviewSculpt(const std::string& node, std::shared_ptr<const SculptEdits> edits,
                                    std::shared_ptr<const GuideHierarchy> hierarchy) {
    if (!edits) {
        previewSculpt_ = SharedSculpt{};
        previewSculptNode_.clear();
        previewSculptHierarchy_.reset();
        return;
    }
    // Hashed first, because the next line moves the pointer away.
    const uint64_t h = SculptEdits::hash(*edits);
    previewSculpt_ = SharedSculpt{std::move(edits), h};
    previewSculptNode_ = node;
    previewSculptHierarchy_ = std::move(hierarchy);
}

void GroomSession::addSculptInputs(ExternalInputs& inputs) const {
    const bool live = previewSculpt_.edits != nullptr;
    for (const auto& [node, shared] : sculptEditsByNode_)
        if (!(live && node == previewSculptNode_)) inputs.set(sculptInputKey(node), shared.edits, shared.hash);
    // Set outside the loop, so a node with live edits but no stored ones gets its input too.
    if (live) inputs.set(sculptInputKey(previewSculptNode_), previewSculpt_.edits, previewSculpt_.hash);
}

void GroomSession::applySculptView(GraphDocument* graph, const EvalContext& context, ViewResult& result,
                                   bool& hierarchyTouched) {
    if (sculptTarget_.empty()) return;
    // Noted before any of the returns below, so a target that fails still counts as viewed and
    // sculptTargetHierarchy does not run another view for it until the serial moves.
    sculptViewSerial_ = sculptsSerial_;
    sculptViewed_ = true;
    if (previewSculptHierarchy_ && previewSculptNode_ == sculptTarget_) {
        result.hierarchy = previewSculptHierarchy_;
        hierarchyTouched = true;
        return;
    }
    if (!graph) return;
    // The target's output guides; a target that fails or is gone shows the
    // active hierarchy, and its error is the evaluation's to report.
    std::shared_ptr<const GuideSet> guides;
    const auto named = graph->names.find(resolveRenamedNode(nodeRenames_, sculptTarget_));
    if (named != graph->names.end()) {
        try {
            const NodeValue value = graph->graph.evaluateOutput(named->second, 0, context);
            guides = guidesFromValue(&value);
        } catch (...) {
            guides.reset();
        }
    }
    // result.hierarchy is left as the caller filled it. Dropping the cache makes
    // sculptTargetHierarchy return null instead of the last good target's guides.
    if (!guides) {
        sculptViewHierarchy_.reset();
        sculptViewSource_.reset();
        return;
    }
    // Compares object identity, not contents. The cache holds shared ownership of its source, so a
    // new guide set cannot turn up at the old address and pass for it.
    if (guides != sculptViewSource_ || evaluatedScalp_ != sculptViewScalp_ || !sculptViewHierarchy_) {
        const ScalpMesh* scalp = following_ ? nullptr : evaluatedScalp_.get();
        sculptViewHierarchy_ = sculptHierarchy(*guides, sculptTarget_, scalp);
        sculptViewSource_ = guides;
        sculptViewScalp_ = evaluatedScalp_;
    }
    result.hierarchy = sculptViewHierarchy_;
}

std::shared_ptr<const GuideHierarchy> GroomSession::sculptTargetHierarchy() {
    if (sculptTarget_.empty()) return nullptr;
    if (previewSculptHierarchy_ && previewSculptNode_ == sculptTarget_) return previewSculptHierarchy_;
    // A moved serial means the edits or the target changed after the last view, so the view is run
    // again with that view's settings, but without bounds.
    if (!sculptViewed_ || sculptViewSerial_ != sculptsSerial_) {
        ViewRequest request;
        request.density = sculptViewRequest_.density;
        request.pointBudget = sculptViewRequest_.pointBudget;
        request.time = sculptViewRequest_.time;
        request.viewport = sculptViewRequest_.viewport;
        request.wantBounds = false;
        view(request);
    }
    return sculptViewHierarchy_;
}

// Checks the node, then evaluates whatever feeds its inputs instead of the node itself, so the
// guides come back as they are before this node's edits. Failures are thrown as
// std::runtime_error, with messages that use the name the caller asked for, not the resolved one.
SculptInput GroomSession::sculptInput(const std::string& name) {
    if (!evaluationGraph_) throw std::runtime_error(graphError_.empty() ? "the groom has no graph" : graphError_);
    const std::string resolved = resolveRenamedNode(nodeRenames_, name);
    const auto named = evaluationGraph_->names.find(resolved);
    if (named == evaluationGraph_->names.end()) throw std::runtime_error("the graph has no node named '" + name + "'");
    const std::string type = evaluationGraph_->graph.operatorOf(named->second).typeName();
    if (type != "Sculpt") throw std::runtime_error("node '" + name + "' is a " + type + ", not a Sculpt node");

    // A scratch copy, so that nothing the session holds changes, even on a throw.
    std::unique_ptr<GraphDocument> scratch = duplicate(evaluationGraph_.get());
    const uint32_t node = scratch->names.at(resolved);
    // The node is fed what a view at the last view's time would feed it, even
    // before the first view or after inputs changed since.
    prepareQuietly(sculptViewRequest_.time);
    ExternalInputs inputs;
    buildExternalInputs(inputs);
    EvalContext context = contextFor(sculptViewRequest_, sculptViewRequest_.density, &inputs);

    SculptInput result;
    result.node = name;
    uint32_t source = 0;
    uint64_t output = 0;
    if (scratch->graph.inputSource(node, 0, &source, &output)) {
        const NodeValue value = scratch->graph.evaluateOutput(source, static_cast<std::size_t>(output), context);
        result.guides = guidesFromValue(&value);
    }
    // Reached both when input 0 is unconnected and when its source puts out something other than
    // guides.
    if (!result.guides) throw std::runtime_error("Sculpt node '" + name + "' is fed no guides");
    // The scalp input is optional: unconnected, it leaves result.scalp null.
    if (scratch->graph.inputSource(node, 1, &source, &output)) {
        const NodeValue value = scratch->graph.evaluateOutput(source, static_cast<std::size_t>(output), context);
        result.scalp = scalpFromValue(&value);
    }
    result.strength = scratch->graph.operatorOf(node).params().getFloat("strength", 0.0);
    // Taken from the stored edits, so a live preview on this node does not show up here. A node
    // without stored edits gets an empty set.
    const auto stored = sculptEdits_.find(resolved);
    if (stored != sculptEdits_.end()) result.edits = stored->second;
    return result;
}

}  // namespace quorvane

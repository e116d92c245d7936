// The StrandMesh nodes' sources of a view: each node's strands at its own
// density, thinned and carried onto the scalp, for hosts to mesh.

#include <quorvane/graph/graph_document.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/graph/operator.h>
#include <quorvane/cards/scalp_carry.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/cards/strand_mesh.h>

namespace quorvane {

// Finds the top-level StrandMesh nodes active upstream of the graph's output and turns each into a
// source: evaluated at the node's own density, thinned to its strand limit, then carried onto the
// scalp. Two stores last between calls: graph copies keyed by density, which nodes of equal
// density share, and a memo per node name of the inputs its strands came from. Each full pass
// builds both anew from the old ones and puts them in place at the end, so entries no longer used
// fall away. strandMeshSources does no preparing itself; evaluateStrandMeshes does that first for
// the same time.
bool GroomSession::hasStrandMeshNode() const {
    const GraphDocument* graph = evaluationGraph_.get();
    if (!graph || !graph->graph.hasNode(graph->output)) return false;
    bool found = false;
    graph->graph.forEachActiveUpstream(graph->output, [&](const std::string& path, const Operator& op) {
        found = op.typeName() == "StrandMesh" && path.find('/') == std::string::npos;
        // found is assigned on every visit, so the walk must end at the first match or a later
        // node would reset it.
        return !found;
    });
    return found;
}

void GroomSession::dropStrandMeshGraphs() {
    strandMeshGraphs_.clear();
    meshSources_.clear();
}

std::vector<StrandMeshSource> GroomSession::evaluateStrandMeshes(double seconds) {
    prepareQuietly(seconds);
    return strandMeshSources(seconds);
}

std::vector<StrandMeshSource> GroomSession::strandMeshSources(double seconds) {
    std::vector<StrandMeshSource> result;
    if (!evaluationGraph_ || !parsedGraph_) return result;
    const GraphDocument& parsed = *parsedGraph_;
    // A node inside a compound (its path holds "/") is the compound's to mesh.
    std::vector<std::string> nodes;
    if (parsed.graph.hasNode(parsed.output))
        parsed.graph.forEachActiveUpstream(parsed.output, [&](const std::string& path, const Operator& op) {
            // The names check keeps the lookup by name in the loop below from throwing.
            if (op.typeName() == "StrandMesh" && path.find('/') == std::string::npos && parsed.names.count(path))
                nodes.push_back(path);
            return true;
        });
    if (nodes.empty()) {
        dropStrandMeshGraphs();
        return result;
    }

    ExternalInputs inputs;
    buildExternalInputs(inputs);
    ViewRequest request;
    request.time = seconds;
    EvalContext context = contextFor(request, 1.0f, &inputs);

    std::map<float, std::unique_ptr<GraphDocument>> graphs;
    std::map<std::string, MeshSourceMemo> sources;
    for (const std::string& name : nodes) {
        const uint32_t id = parsed.names.at(name);
        const StrandMeshParams params = readStrandMeshParams(parsed.graph.operatorOf(id).params());
        // Zero, negative and NaN densities all fail the comparison and count as 1.
        const float density = params.density > 0.0f ? params.density : 1.0f;
        auto& graph = graphs[density];
        if (!graph) {
            const auto kept = strandMeshGraphs_.find(density);
            // Moving a graph out leaves a null entry behind, which stays if a later evaluation
            // throws; the null test then makes the next call duplicate afresh.
            if (kept != strandMeshGraphs_.end() && kept->second) {
                graph = std::move(kept->second);
            } else {
                graph = duplicate(density == 1.0f && renderGraph_ ? renderGraph_.get() : nullptr);
            }
        }
        // The context is shared by all the nodes, so the density is set again before each
        // evaluation.
        context.previewDensity = density;
        const NodeValue value = graph->graph.evaluateOutput(graph->names.at(name), 0, context);
        const std::shared_ptr<const ScalpMesh> rest = following_ ? restScalp_ : nullptr;
        const std::shared_ptr<const ScalpMesh> scalp = following_ ? evaluatedScalp_ : nullptr;

        MeshSourceMemo memo{value, rest, scalp, params.maxStrands, nullptr};
        const auto old = meshSources_.find(name);
        // Settings are not compared because they don't shape the strands; the result takes them
        // fresh from the node each time.
        if (old != meshSources_.end() && sameValue(old->second.value, value) && old->second.rest == rest &&
            old->second.scalp == scalp && old->second.maxStrands == params.maxStrands) {
            memo.strands = old->second.strands;
        } else {
            std::shared_ptr<const StrandSet> strands = strandsFromValue(&value);
            const uint64_t most = static_cast<uint64_t>(params.maxStrands);
            // A limit of 0 means no thinning: with 5000 strands, a limit of 1000 picks a subset,
            // while 0 or 5000 keeps the set whole.
            if (strands && most != 0 && most < strands->strandCount()) {
                const std::vector<uint64_t> picked = pickStrandsById(*strands, most);
                strands = std::make_shared<const StrandSet>(
                    strands->subset(std::vector<std::size_t>(picked.begin(), picked.end())));
            }
            if (strands && rest && scalp) strands = carryOntoScalp(strands, *rest, *scalp);
            memo.strands = strands;
        }
        result.push_back(StrandMeshSource{name, memo.strands, params.settings});
        // The memo is moved only after the result has copied its strands pointer.
        sources[name] = std::move(memo);
    }
    strandMeshGraphs_ = std::move(graphs);
    meshSources_ = std::move(sources);
    return result;
}

}  // namespace quorvane

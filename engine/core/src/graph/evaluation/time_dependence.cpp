#include <quorvane/graph/time_dependence.h>

#include <quorvane/graph/eval_context.h>
#include <quorvane/graph/graph.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/graph/operator.h>

#include <set>
#include <vector>

namespace quorvane {

namespace {

EvalContext probeContext(double seconds, const PathResolver* searchPaths) {
    EvalContext context;
    context.previewDensity = 1.0f;
    context.time = seconds;
    context.framesPerSecond = 24.0;
    context.viewport = false;
    context.externals = nullptr;
    context.searchPaths = searchPaths;
    context.buildCards = false;
    context.maxPoints = 0;
    context.keepPreview = false;
    context.strandSegments = 0;
    context.groomScale = 1.0;
    context.notesSink = nullptr;
    return context;
}

}  // namespace

bool operatorReadsTime(const Operator& op, const EvalContext& atZero, const EvalContext& later) {
    const std::string type = op.typeName();
    if (type == "Jiggle" || type == "Simulate") return true;
    if (op.contextHash(later) != op.contextHash(atZero)) return true;
    // An expression of $frame or $time in a param (an Expression node's text,
    // an expression map) moves the result as surely as the node's own reads.
    return paramsContextHash(op.params(), later) != paramsContextHash(op.params(), atZero);
}

bool graphReadsTime(const Graph& graph, uint32_t node, const PathResolver* searchPaths) {
    if (!graph.hasNode(node)) return false;
    const EvalContext atZero = probeContext(0.0, searchPaths);
    const EvalContext later = probeContext(4.0 / 3.0, searchPaths);
    // Operators resolve their files through the thread's resolver, as they do
    // while the graph evaluates.
    const ResolverScope resolver(searchPaths);

    std::vector<uint32_t> stack{node};
    std::set<uint32_t> visited;
    while (!stack.empty()) {
        const uint32_t id = stack.back();
        stack.pop_back();
        if (!visited.insert(id).second) continue;
        const Operator& op = graph.operatorOf(id);
        if (operatorReadsTime(op, atZero, later)) return true;
        bool innerReads = false;
        op.forEachInnerNode(std::string(), [&](const std::string&, const Operator& inner) {
            innerReads = operatorReadsTime(inner, atZero, later);
            return !innerReads;
        });
        if (innerReads) return true;
        // Exposed params are followed too: a Value or field fed from a node
        // that reads the time makes this node's result move with it.
        const std::size_t slots = graph.inputSpecs(id).size();
        for (std::size_t slot = 0; slot < slots; ++slot) {
            uint32_t source = 0;
            if (graph.inputSource(id, slot, &source) && graph.hasNode(source)) stack.push_back(source);
        }
    }
    return false;
}

uint64_t graphReadsHash(const Graph& graph, const PathResolver* searchPaths) {
    const EvalContext atZero = probeContext(0.0, searchPaths);
    const ResolverScope resolver(searchPaths);
    uint64_t h = 0x6a1f0c3e5b2d9487ull;
    for (uint32_t id : graph.nodeIds()) {
        const Operator& op = graph.operatorOf(id);
        h = hashCombine(h, op.cacheSalt());
        h = hashCombine(h, op.contextHash(atZero));
        h = hashCombine(h, paramsContextHash(op.params(), atZero));
    }
    return h;
}

}  // namespace quorvane

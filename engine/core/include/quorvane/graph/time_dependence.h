#pragma once

// Whether a graph's result can change with the evaluation time, so that
// hosts re-evaluate on a frame change only when it can.

#include <quorvane/foundation/paths.h>

#include <cstdint>

namespace quorvane {

class Graph;
class Operator;
struct EvalContext;

// Whether the node or anything feeding it (its inputs, exposed params and
// the inner nodes of compounds) reads the time. Evaluates nothing. Relative
// paths resolve through searchPaths, as the evaluation's context has them.
bool graphReadsTime(const Graph& graph, uint32_t node, const PathResolver* searchPaths = nullptr);

// A hash of what every node of the graph reads besides its inputs and params,
// taken at time 0: the stamps of the files it reads (images, caches, other
// grooms) and what its params read from the context. A file saved again
// changes it, so whoever holds the graph's results (a groom that references
// this one) can tell they are stale. Evaluates nothing.
uint64_t graphReadsHash(const Graph& graph, const PathResolver* searchPaths = nullptr);

// One operator's test: Jiggle and Simulate by type; otherwise whether its
// context hash, or what its param values read, differs between two
// contexts that differ only in time.
bool operatorReadsTime(const Operator& op, const EvalContext& atZero, const EvalContext& later);

}  // namespace quorvane

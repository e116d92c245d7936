#pragma once

// The places after the graph that allocate per-curve output: export data,
// the curve writers' buffers, a renderer's nodes. Each calls
// outputAllocation with its name before it allocates, so that a test can
// make that place fail as it would when memory runs out, and can list the
// places a run goes through to make each of them fail in turn.

#include <string>
#include <vector>

namespace quorvane {

// Throws std::bad_alloc when a test armed this place; nothing otherwise.
void outputAllocation(const char* place);

// For tests: from now on the places reached are noted, and the one named
// `place` fails at every call ("" for none). Null stops both and forgets
// what was noted.
void failOutputAllocationsAt(const char* place);

// For tests: the places reached since failOutputAllocationsAt, each once,
// in the order first reached.
std::vector<std::string> reachedOutputAllocations();

}  // namespace quorvane

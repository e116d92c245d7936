#pragma once

// The quorvane_procedural node type: its library entry, the one-time start-up
// inside the renderer and the node methods Arnold calls on each node.

#include <ai.h>

#include <vector>

AI_EXPORT_LIB bool NodeLoader(int i, AtNodeLib* node);

namespace quorvane::arnold {

// What ProceduralInit hands Arnold as the node's private data: the child
// nodes in the order they were added. The nodes belong to the universe.
using NodeList = std::vector<AtNode*>;

// tbb beside the library, the built-in registry and the Alembic operators.
bool startUpProcedural();
// How often startUpProcedural has run in this process.
int startUpRuns();

int ProceduralInit(AtNode* node, void** user_ptr);
int ProceduralCleanup(const AtNode* node, void* user_ptr);
int ProceduralNumNodes(const AtNode* node, void* user_ptr);
AtNode* ProceduralGetNode(const AtNode* node, void* user_ptr, int i);

}  // namespace quorvane::arnold

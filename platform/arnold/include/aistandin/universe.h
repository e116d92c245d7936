#pragma once

// Test-only driver of the Arnold stand-in: the universe's state, its render
// session, the log and the registered node libraries. Not part of the SDK;
// only tests include it.

#include <ai.h>

#include <cstddef>
#include <string>
#include <vector>

namespace aistandin {

enum class Severity { Info, Warning, Error };

struct Message {
    Severity severity;
    std::string text;
};

// The default universe (what a null universe means).
AtUniverse* universe();
// Destroys every node and registered library, clears the log and the render
// session, and makes a fresh options node.
void reset();

const std::vector<Message>& log();
void clearLog();
// The messages of that severity whose text holds the fragment.
std::size_t countMessages(Severity severity, const std::string& fragment);

// The options node's camera becomes the new camera node.
AtNode* addCamera(const char* type, const char* name);
void setCamera(AtNode* camera);

void setRenderSession(bool present);
void setRenderStatus(AtRenderStatus status);
int interruptCount();
AtBlockingCall lastInterruptBlocking();

// The node linked into input, or null.
AtNode* linkSource(const AtNode* target, const char* input);
const char* entryName(const AtNodeEntry* entry);
int entryType(const AtNodeEntry* entry);
// The type's parameters in the order they were declared.
std::vector<std::string> parameterNames(const AtNodeEntry* entry);
// Arrays allocated and not yet destroyed (with their node or by hand).
std::size_t liveArrays();
// The nodes AiNodeDestroy has destroyed since the last reset.
std::size_t destroyedNodes();

// Registers the type a NodeLoader filled, running its Parameters method;
// false for a name already known or a library without methods.
bool registerNodeLib(const AtNodeLib& lib);
// What a node library exports as NodeLoader.
using NodeLoaderFunction = bool (*)(int index, AtNodeLib* lib);
// Asks the loader for its entries from index 0 until it answers false and
// registers each (running its Parameters); false when it gives none or one
// does not register.
bool loadNodeLoader(NodeLoaderFunction loader);
// init, num_nodes, get_node for each index and cleanup of a procedural node;
// the children in order, the result that of init.
int runProcedural(AtNode* node, std::vector<AtNode*>* children);

}  // namespace aistandin

#pragma once

struct AtNode;
struct AtUniverse;
struct AtNodeIterator;

// A null universe is the default one.
AtNode* AiUniverseGetCamera(const AtUniverse* universe = nullptr);
AtNode* AiUniverseGetOptions(const AtUniverse* universe = nullptr);
// Nodes whose type matches the mask of AI_NODE_ kinds, in creation order;
// a node destroyed during the walk is skipped.
AtNodeIterator* AiUniverseGetNodeIterator(const AtUniverse* universe, unsigned int node_mask);
AtNode* AiNodeIteratorGetNext(AtNodeIterator* iter);
bool AiNodeIteratorFinished(const AtNodeIterator* iter);
void AiNodeIteratorDestroy(AtNodeIterator* iter);

#pragma once

#include "ai_params.h"
#include "ai_string.h"

#define AI_NODE_UNDEFINED 0x0000
#define AI_NODE_OPTIONS 0x0001
#define AI_NODE_CAMERA 0x0002
#define AI_NODE_SHAPE 0x0008
#define AI_NODE_SHADER 0x0010
#define AI_NODE_SHAPE_PROCEDURAL 0x0100
#define AI_NODE_ALL 0xFFFF

struct AtNodeEntry;
struct AtNode;

struct AtCommonMethods {
    void (*Parameters)(AtList* params, AtNodeEntry* nentry) = nullptr;
    void (*Initialize)(AtNode* node) = nullptr;
    void (*Update)(AtNode* node) = nullptr;
    void (*Finish)(AtNode* node) = nullptr;
};

struct AtNodeMethods {
    const AtCommonMethods* cmethods = nullptr;
    const void* dmethods = nullptr;  // the derived type's table (AtProcNodeMethods)
};

// Null when the type has no parameter of that name.
const AtParamEntry* AiNodeEntryLookUpParameter(const AtNodeEntry* nentry, const AtString param);

// The node type of that name (built-in or registered), or null.
const AtNodeEntry* AiNodeEntryLookUp(const AtString name);

// The type's parameters in the order they were declared.
struct AtParamIterator;
AtParamIterator* AiNodeEntryGetParamIterator(const AtNodeEntry* nentry);
const AtParamEntry* AiParamIteratorGetNext(AtParamIterator* iter);
bool AiParamIteratorFinished(const AtParamIterator* iter);
void AiParamIteratorDestroy(AtParamIterator* iter);

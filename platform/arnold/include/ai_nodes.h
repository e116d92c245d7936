#pragma once

#include "ai_array.h"
#include "ai_color.h"
#include "ai_matrix.h"
#include "ai_node_entry.h"
#include "ai_string.h"
#include "ai_user_params.h"

#include <cstdint>

struct AtNode;
struct AtUniverse;

// Null (and logged) for an unknown type or a name taken in the parent's scope.
// A null universe is the default one.
AtNode* AiNode(AtUniverse* universe, const AtString nentry_name, const AtString name = AtString(),
               const AtNode* parent = nullptr);
bool AiNodeDestroy(AtNode* node);
// With a parent, only its children; without one, any node (top-level first).
AtNode* AiNodeLookUpByName(const AtUniverse* universe, const AtString name, const AtNode* parent = nullptr);
const char* AiNodeGetName(const AtNode* node);
AtUniverse* AiNodeGetUniverse(const AtNode* node);
// The procedural that made the node, or null for a node of the scene.
AtNode* AiNodeGetParent(const AtNode* node);
const AtNodeEntry* AiNodeGetNodeEntry(const AtNode* node);
bool AiNodeIs(const AtNode* node, AtString str);

const AtUserParamEntry* AiNodeLookUpUserParameter(const AtNode* node, const AtString param);
// "constant|uniform|varying|indexed [ARRAY] TYPE"; fails for a name the node
// has (its type's or declared) and for a text it cannot parse.
bool AiNodeDeclare(AtNode* node, const AtString param, const char* declaration);
// The default back and the link dropped; a user parameter is removed.
void AiNodeResetParameter(AtNode* node, const char* param);
// The node's user parameters in name order, as they are when it is made.
AtUserParamIterator* AiNodeGetUserParamIterator(const AtNode* node);

// Each set fails and logs for an unknown name or another type; arrays are
// taken over by the node. AiNodeSetStr sets an enum by one of its words.
void AiNodeSetStr(AtNode* node, const AtString param, const AtString str);
void AiNodeSetInt(AtNode* node, const AtString param, int val);
void AiNodeSetUInt(AtNode* node, const AtString param, unsigned int val);
void AiNodeSetByte(AtNode* node, const AtString param, uint8_t val);
void AiNodeSetBool(AtNode* node, const AtString param, bool val);
void AiNodeSetFlt(AtNode* node, const AtString param, float val);
void AiNodeSetRGB(AtNode* node, const AtString param, float r, float g, float b);
void AiNodeSetArray(AtNode* node, const AtString param, AtArray* array);
void AiNodeSetMatrix(AtNode* node, const AtString param, AtMatrix matrix);

// A get of an unknown name or another type logs and gives zero (null).
AtString AiNodeGetStr(const AtNode* node, const AtString param);
int AiNodeGetInt(const AtNode* node, const AtString param);
unsigned int AiNodeGetUInt(const AtNode* node, const AtString param);
uint8_t AiNodeGetByte(const AtNode* node, const AtString param);
bool AiNodeGetBool(const AtNode* node, const AtString param);
float AiNodeGetFlt(const AtNode* node, const AtString param);
AtRGB AiNodeGetRGB(const AtNode* node, const AtString param);
AtArray* AiNodeGetArray(const AtNode* node, const AtString param);
// A matrix parameter, or the first element of a matrix array.
AtMatrix AiNodeGetMatrix(const AtNode* node, const AtString param);

// The output of src feeds input on target; fails for an input target lacks.
bool AiNodeLink(AtNode* src, const char* input, AtNode* target);
bool AiNodeUnlink(AtNode* node, const char* input);

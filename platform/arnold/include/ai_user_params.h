#pragma once

#include <cstdint>

#define AI_USERDEF_UNDEFINED 0
#define AI_USERDEF_CONSTANT 1
#define AI_USERDEF_UNIFORM 2
#define AI_USERDEF_VARYING 3
#define AI_USERDEF_INDEXED 4

#include "ai_string.h"

struct AtUserParamEntry;
struct AtUserParamIterator;

// Uniform, varying and indexed data are arrays: type AI_TYPE_ARRAY with the
// declared element type as the array type.
uint8_t AiUserParamGetType(const AtUserParamEntry* upentry);
uint8_t AiUserParamGetArrayType(const AtUserParamEntry* upentry);
uint8_t AiUserParamGetCategory(const AtUserParamEntry* upentry);

AtString AiUserParamGetName(const AtUserParamEntry* upentry);

// Null when the walk is over; an entry the node drops meanwhile must not be
// read: take the names first.
const AtUserParamEntry* AiUserParamIteratorGetNext(AtUserParamIterator* iter);
bool AiUserParamIteratorFinished(const AtUserParamIterator* iter);
void AiUserParamIteratorDestroy(AtUserParamIterator* iter);

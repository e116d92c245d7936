#pragma once

#include "ai_color.h"
#include "ai_matrix.h"
#include "ai_vector.h"

#include <cstdint>

struct AtArray;

// nelements per key, nkeys blocks one after the other. Elements start zero.
AtArray* AiArrayAllocate(uint32_t nelements, uint8_t nkeys, uint8_t type);
AtArray* AiArrayConvert(uint32_t nelements, uint8_t nkeys, uint8_t type, const void* data);
// A deep copy, owned by no node.
AtArray* AiArrayCopy(const AtArray* array);
// Refused (and logged) for an array a node owns.
void AiArrayDestroy(AtArray* array);
void* AiArrayMap(AtArray* array);
void* AiArrayMapKey(AtArray* array, uint8_t key);
void AiArrayUnmap(AtArray* array);
// Copies one key's elements from data; false, writing nothing, for a key
// past the key count or a null pointer.
bool AiArraySetKey(AtArray* array, uint8_t key, const void* data);
uint32_t AiArrayGetNumElements(const AtArray* array);
uint8_t AiArrayGetNumKeys(const AtArray* array);
uint8_t AiArrayGetType(const AtArray* array);

// Typed access over all keys' elements (index < elements x keys); a wrong
// type or index is logged: a get gives zero and a set writes nothing.
uint8_t AiArrayGetByte(const AtArray* a, uint32_t i);
int AiArrayGetInt(const AtArray* a, uint32_t i);
uint32_t AiArrayGetUInt(const AtArray* a, uint32_t i);
float AiArrayGetFlt(const AtArray* a, uint32_t i);
AtRGB AiArrayGetRGB(const AtArray* a, uint32_t i);
AtVector AiArrayGetVec(const AtArray* a, uint32_t i);
AtVector2 AiArrayGetVec2(const AtArray* a, uint32_t i);
void* AiArrayGetPtr(const AtArray* a, uint32_t i);
AtMatrix AiArrayGetMtx(const AtArray* a, uint32_t i);
bool AiArraySetByte(AtArray* a, uint32_t i, uint8_t value);
bool AiArraySetInt(AtArray* a, uint32_t i, int value);
bool AiArraySetUInt(AtArray* a, uint32_t i, uint32_t value);
bool AiArraySetFlt(AtArray* a, uint32_t i, float value);
bool AiArraySetRGB(AtArray* a, uint32_t i, AtRGB value);
bool AiArraySetVec(AtArray* a, uint32_t i, AtVector value);
bool AiArraySetVec2(AtArray* a, uint32_t i, AtVector2 value);
bool AiArraySetPtr(AtArray* a, uint32_t i, void* value);
bool AiArraySetMtx(AtArray* a, uint32_t i, const AtMatrix& value);

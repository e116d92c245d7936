#pragma once

#include "ai_enum.h"
#include "ai_string.h"

#include <cstdint>

#define AI_TYPE_BYTE 0x00
#define AI_TYPE_INT 0x01
#define AI_TYPE_UINT 0x02
#define AI_TYPE_BOOLEAN 0x03
#define AI_TYPE_FLOAT 0x04
#define AI_TYPE_RGB 0x05
#define AI_TYPE_RGBA 0x06
#define AI_TYPE_VECTOR 0x07
#define AI_TYPE_VECTOR2 0x09
#define AI_TYPE_STRING 0x0A
#define AI_TYPE_POINTER 0x0B
#define AI_TYPE_NODE 0x0C
#define AI_TYPE_ARRAY 0x0D
#define AI_TYPE_MATRIX 0x0E
#define AI_TYPE_ENUM 0x0F
#define AI_TYPE_NONE 0xFF

struct AtParamEntry;
struct AtList;
struct AtNodeEntry;

// A parameter's default as the typed accessors read it; an enum's is its
// index (INT).
struct AtParamValue {
    bool BOOL() const { return b; }
    uint8_t BYTE() const { return byte; }
    int INT() const { return i; }
    unsigned int UINT() const { return u; }
    float FLT() const { return f; }

    bool b = false;
    uint8_t byte = 0;
    int i = 0;
    unsigned int u = 0;
    float f = 0.0f;
};

uint8_t AiParamGetType(const AtParamEntry* pentry);
AtString AiParamGetName(const AtParamEntry* pentry);
// Null for a null entry.
const AtParamValue* AiParamGetDefault(const AtParamEntry* pentry);
// Null unless the parameter is an enum.
AtEnum AiParamGetEnum(const AtParamEntry* pentry);

// Parameter declaration inside a node type's Parameters method; the offset is
// -1 for types without a parameter structure.
void AiNodeParamStr(AtList* params, int offset, const char* name, const char* value);
void AiNodeParamFlt(AtList* params, int offset, const char* name, float value);
void AiNodeParamInt(AtList* params, int offset, const char* name, int value);
void AiNodeParamBool(AtList* params, int offset, const char* name, bool value);
void AiNodeParamEnum(AtList* params, int offset, const char* name, int value, AtEnum words);

#define AiParameterStr(n, c) AiNodeParamStr(params, -1, n, c)
#define AiParameterFlt(n, c) AiNodeParamFlt(params, -1, n, c)
#define AiParameterInt(n, c) AiNodeParamInt(params, -1, n, c)
#define AiParameterBool(n, c) AiNodeParamBool(params, -1, n, c)
#define AiParameterEnum(n, c, e) AiNodeParamEnum(params, -1, n, c, e)

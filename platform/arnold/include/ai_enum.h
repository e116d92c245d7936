#pragma once

// A null-terminated list of words; a value is an index into it.
typedef const char** AtEnum;

// Null for an index outside the list.
const char* AiEnumGetString(AtEnum enum_type, int index);

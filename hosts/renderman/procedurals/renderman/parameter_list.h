#pragma once

// The newer procedural interface's Ri parameter list: tokens, each with an
// optional inline declaration before its name, and pointers to their values.

#include "procedural_data.h"

#include <ri.h>

#include <string>

namespace quorvane::renderman {

// The text after the token's last space or tab: "constant string filename"
// names "filename".
std::string bareParameterName(const char* token);

// The defaults, then the text of every "data" parameter as a data string,
// then the parameters named exactly as the fields, over both. A parameter
// whose inline declaration gives another type than its field's (a "float
// filename") is left out with a warning; "integer" is "int", and an array of
// one ("float[1] frame") is read as its one value.
ProceduralData parseParameterList(RtInt count, RtToken const tokens[], RtPointer const values[]);

}  // namespace quorvane::renderman

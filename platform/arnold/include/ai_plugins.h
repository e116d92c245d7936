#pragma once

#include "ai_node_entry.h"
#include "ai_string.h"

#include <cstdint>

// What a node library's NodeLoader fills for one node type.
struct AtNodeLib {
    int node_type = AI_NODE_UNDEFINED;
    uint8_t output_type = AI_TYPE_NONE;
    AtString name;
    const AtNodeMethods* methods = nullptr;
    char version[32] = {0};
};

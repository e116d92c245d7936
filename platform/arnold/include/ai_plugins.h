#pragma once

#include "ai_node_entry.h"
#include "ai_string.h"

#include <cstdint>

// How a node library exports its entry: undecorated, visible to the loader.
#define AI_EXPORT_LIB extern "C" __attribute__((visibility("default")))

// What a node library's NodeLoader fills for one node type.
struct AtNodeLib {
    int node_type = AI_NODE_UNDEFINED;
    uint8_t output_type = AI_TYPE_NONE;
    AtString name;
    const AtNodeMethods* methods = nullptr;
    char version[32] = {0};
};

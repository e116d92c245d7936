#pragma once

// The stand-in's in-memory model behind the opaque SDK types.

#include <ai.h>
#include <aistandin/universe.h>

#include <cstdarg>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct AtArray {
    uint8_t type = AI_TYPE_NONE;
    uint32_t elements = 0;
    uint8_t keys = 0;
    std::vector<unsigned char> bytes;
    const AtNode* owner = nullptr;

    AtArray();
    ~AtArray();
    AtArray(const AtArray&) = delete;
    AtArray& operator=(const AtArray&) = delete;
};

namespace aistandin {

struct Scalar {
    bool b = false;
    uint8_t byte = 0;
    int i = 0;  // also an enum's index
    unsigned u = 0;
    float f = 0.0f;
    AtRGB rgb;
    AtString s;
    AtMatrix m;
    AtNode* node = nullptr;
};

struct Value {
    Scalar scalar;
    std::unique_ptr<AtArray> array;  // owned, for array parameters
};

std::size_t elementSize(uint8_t type);
const char* typeName(uint8_t type);
std::unique_ptr<AtArray> makeArray(uint32_t elements, uint8_t keys, uint8_t type);
void logf(Severity severity, const char* format, ...) __attribute__((format(printf, 2, 3)));
void vlogf(Severity severity, const char* format, va_list args);

}  // namespace aistandin

struct AtParamEntry {
    AtString name;
    uint8_t type = AI_TYPE_NONE;
    uint8_t arrayType = AI_TYPE_NONE;  // element type of an array parameter
    AtEnum words = nullptr;
    aistandin::Scalar defaultValue;
    uint32_t defaultElements = 0;  // an array's default: this many elements
    std::vector<unsigned char> defaultBytes;
    mutable AtParamValue publicDefault;  // what AiParamGetDefault hands out
};

struct AtUserParamEntry {
    AtString name;
    uint8_t type = AI_TYPE_NONE;
    uint8_t arrayType = AI_TYPE_NONE;
    uint8_t category = AI_USERDEF_UNDEFINED;
};

struct AtNodeEntry {
    std::string name;
    int type = AI_NODE_UNDEFINED;
    uint8_t outputType = AI_TYPE_NONE;
    std::deque<AtParamEntry> params;  // stable addresses
    std::map<std::string, std::size_t> index;
    const AtNodeMethods* methods = nullptr;
};

struct AtList {
    AtNodeEntry* entry = nullptr;
};

struct AtNode {
    struct UserParam {
        AtUserParamEntry entry;
        aistandin::Value value;
    };

    AtUniverse* universe = nullptr;
    const AtNodeEntry* entry = nullptr;
    std::string name;
    // Scopes compare serials, never addresses: a destroyed parent's address
    // may come back for another node.
    uint64_t serial = 0;
    uint64_t parentSerial = 0;  // 0: top level
    std::map<std::string, aistandin::Value> params;
    std::map<std::string, UserParam> user;
    std::map<std::string, AtNode*> links;
};

struct AtRenderSession {
    AtRenderStatus status = AI_RENDER_STATUS_NOT_STARTED;
    int interrupts = 0;
    AtBlockingCall lastBlocking = AI_NON_BLOCKING;
};

// Procedurals of different nodes expand on several threads at once, each
// making, finding and destroying nodes: the node table and every node's
// links (which a destroyed node is taken out of) change under `mutex`, as
// Arnold's own node creation is safe from any thread.
struct AtUniverse {
    mutable std::mutex mutex;
    std::vector<std::unique_ptr<AtNode>> slots;  // creation order; destroyed nodes leave null
    uint64_t nextSerial = 1;
    AtNode* options = nullptr;
    AtRenderSession session;
    bool hasSession = true;
    std::size_t destroyed = 0;  // under `mutex`
};

struct AtUserParamIterator {
    std::vector<const AtUserParamEntry*> entries;
    std::size_t next = 0;
};

struct AtParamIterator {
    std::vector<const AtParamEntry*> entries;
    std::size_t next = 0;
};

struct AtNodeIterator {
    const AtUniverse* universe = nullptr;
    unsigned mask = 0;
    std::size_t next = 0;
};

namespace aistandin {

// Built-in and registered entries by name; null when unknown.
const AtNodeEntry* findEntry(const std::string& name);
AtNodeEntry* addEntry(const std::string& name, int type, uint8_t outputType);
void dropRegisteredEntries();
// The entry's parameters at their defaults.
void fillDefaults(AtNode* node);
void resetValue(const AtParamEntry& param, Value& value, const AtNode* owner);
AtUniverse* defaultUniverse();

}  // namespace aistandin

// Nodes and their typed parameters, user data and links.

#include "model.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <locale>
#include <sstream>

using aistandin::Severity;
using aistandin::Value;

namespace {

// A parameter slot: the entry's or a declared one.
struct Slot {
    Value* value = nullptr;
    uint8_t type = AI_TYPE_NONE;
    uint8_t arrayType = AI_TYPE_NONE;
    AtEnum words = nullptr;
};

// Looks among the node type's own parameters first and then among the declared ones, so value
// stays null only when neither knows the name. The pointer leads into the node's maps and lasts
// until that parameter is erased or the node dies. The const is cast away so that getters and
// setters can share this search.
Slot findSlot(const AtNode* node, const char* name) {
    Slot slot;
    if (node == nullptr || name == nullptr) return slot;
    auto* mutableNode = const_cast<AtNode*>(node);
    if (const AtParamEntry* p = AiNodeEntryLookUpParameter(node->entry, name)) {
        // Indexing the map adds an empty Value when the name has none yet, so a parameter known to
        // the entry always yields a non-null slot, and even a getter may write to the map here.
        slot.value = &mutableNode->params[name];
        slot.type = p->type;
        slot.arrayType = p->arrayType;
        slot.words = p->words;
        return slot;
    }
    auto u = mutableNode->user.find(name);
    if (u != mutableNode->user.end()) {
        slot.value = &u->second.value;
        slot.type = u->second.entry.type;
        slot.arrayType = u->second.entry.arrayType;
    }
    return slot;
}

const char* nameOf(const AtNode* node) { return node == nullptr ? "(null)" : node->name.c_str(); }

// The slot when it holds the wanted type; otherwise logged and null.
Value* typed(const AtNode* node, const AtString& param, uint8_t type, const char* function, Slot* out = nullptr) {
    if (node == nullptr) {
        aistandin::logf(Severity::Error, "%s: null node", function);
        return nullptr;
    }
    Slot slot = findSlot(node, param.c_str());
    if (slot.value == nullptr) {
        aistandin::logf(Severity::Error, "%s: node '%s' has no parameter '%s'", function, nameOf(node), param.c_str());
        return nullptr;
    }
    // Types must match exactly, with no conversion: asking for FLOAT on an INT parameter is logged
    // and gives null. Enums have their own type too, which is why the string and integer accessors
    // deal with them before coming here.
    if (slot.type != type) {
        aistandin::logf(Severity::Error, "%s: parameter '%s' of node '%s' is %s, not %s", function, param.c_str(),
                        nameOf(node), aistandin::typeName(slot.type), aistandin::typeName(type));
        return nullptr;
    }
    if (out != nullptr) *out = slot;
    return slot.value;
}

// The word list ends with a null pointer. The match is exact and case-sensitive, and -1 stands for
// an unknown word as well as for a null list or word.
int enumIndex(AtEnum words, const char* word) {
    if (words == nullptr || word == nullptr) return -1;
    for (int i = 0; words[i] != nullptr; ++i)
        if (std::strcmp(words[i], word) == 0) return i;
    return -1;
}

// A null parent counts as serial 0. A universe hands out serials from 1, so no node in the table
// can be mistaken for the top level.
bool sameScope(const AtNode* node, const AtNode* parent) {
    return node->parentSerial == (parent == nullptr ? 0 : parent->serial);
}

// Null selects the default universe, which is created if need be. Dropping const lets lookups and
// node creation share this helper.
AtUniverse* universeOr(const AtUniverse* universe) {
    return universe != nullptr ? const_cast<AtUniverse*>(universe) : aistandin::defaultUniverse();
}

// Works on its own upper-cased copy, so "float" and "FLOAT" both match. ARRAY is not in the table
// and gives AI_TYPE_NONE, which is how parseDeclaration refuses an array of arrays.
uint8_t declaredType(std::string word) {
    std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::toupper(c); });
    static const std::pair<const char*, uint8_t> kTypes[] = {
        {"BYTE", AI_TYPE_BYTE},       {"INT", AI_TYPE_INT},         {"UINT", AI_TYPE_UINT},
        {"BOOL", AI_TYPE_BOOLEAN},    {"BOOLEAN", AI_TYPE_BOOLEAN}, {"FLOAT", AI_TYPE_FLOAT},
        {"RGB", AI_TYPE_RGB},         {"RGBA", AI_TYPE_RGBA},       {"VECTOR", AI_TYPE_VECTOR},
        {"VECTOR2", AI_TYPE_VECTOR2}, {"STRING", AI_TYPE_STRING},   {"POINTER", AI_TYPE_POINTER},
        {"NODE", AI_TYPE_NODE},       {"MATRIX", AI_TYPE_MATRIX},
    };
    for (const auto& t : kTypes)
        if (word == t.first) return t.second;
    return AI_TYPE_NONE;
}

// "category [ARRAY] TYPE" into the entry; false for any other text.
bool parseDeclaration(const char* text, AtUserParamEntry& entry) {
    if (text == nullptr) return false;
    std::istringstream in(text);
    // The classic locale keeps the splitting on white space the same whatever global locale the
    // host has set.
    in.imbue(std::locale::classic());
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    if (words.size() < 2 || words.size() > 3) return false;
    // The order must follow the AI_USERDEF_ constants upward from AI_USERDEF_CONSTANT, because the
    // position is added to it: "varying" at position 2 becomes AI_USERDEF_CONSTANT + 2. These
    // words are matched in lower case only.
    static const char* const kCategories[] = {"constant", "uniform", "varying", "indexed"};
    uint8_t category = AI_USERDEF_UNDEFINED;
    for (int i = 0; i < 4; ++i)
        if (words[0] == kCategories[i]) category = static_cast<uint8_t>(AI_USERDEF_CONSTANT + i);
    if (category == AI_USERDEF_UNDEFINED) return false;
    const bool array = words.size() == 3;
    // Three words are accepted just for constant arrays: "constant ARRAY FLOAT" passes, while
    // "uniform ARRAY FLOAT" and "constant FLOAT FLOAT" fail.
    if (array && (category != AI_USERDEF_CONSTANT || declaredType(words[1]) != AI_TYPE_NONE ||
                  (words[1] != "ARRAY" && words[1] != "array")))
        return false;
    const uint8_t type = declaredType(words.back());
    if (type == AI_TYPE_NONE) return false;
    entry.category = category;
    // Only a plain constant keeps its type directly. The other categories carry many values and
    // are stored as arrays: "uniform FLOAT" gives type AI_TYPE_ARRAY with arrayType AI_TYPE_FLOAT,
    // whereas "constant FLOAT" gives type AI_TYPE_FLOAT and leaves arrayType at AI_TYPE_NONE.
    if (category == AI_USERDEF_CONSTANT && !array) {
        entry.type = type;
    } else {
        entry.type = AI_TYPE_ARRAY;
        entry.arrayType = type;
    }
    return true;
}

// The caller holds the universe's lock.
void dropLinksTo(AtUniverse* universe, const AtNode* node) {
    for (auto& slot : universe->slots) {
        if (!slot) continue;
        // One source may feed several inputs of the same node, so the walk goes on after a hit. It
        // takes the iterator that erase returns, since the erased one is no longer valid.
        for (auto it = slot->links.begin(); it != slot->links.end();)
            it = it->second == node ? slot->links.erase(it) : std::next(it);
    }
}

// The node of that name in the parent's scope, or with no parent in any
// scope; the caller holds the universe's lock.
AtNode* lookUpLocked(const AtUniverse* u, const char* name, const AtNode* parent) {
    // Remembers the earliest match from another scope, used only when no parent was given. A
    // top-level node still wins even if it was made later: with "a" under some parent in slot 3
    // and a top-level "a" in slot 7, a search without a parent returns slot 7.
    AtNode* anyScope = nullptr;
    for (const auto& slot : u->slots) {
        if (!slot || slot->name != name) continue;
        if (sameScope(slot.get(), parent)) return slot.get();
        if (parent == nullptr && anyScope == nullptr) anyScope = slot.get();
    }
    return anyScope;
}

}  // namespace

// Builds the whole node privately, then takes the lock to test the name and append. Both happen
// under one hold of the lock, as otherwise two threads could each find the name free and add it
// twice. The caller must not hold the universe's lock, which is not recursive. The returned
// pointer stays the universe's property.
AtNode* AiNode(AtUniverse* universe, const AtString nentry_name, const AtString name, const AtNode* parent) {
    AtUniverse* u = universeOr(universe);
    const AtNodeEntry* entry = aistandin::findEntry(nentry_name.c_str());
    if (entry == nullptr) {
        aistandin::logf(Severity::Error, "AiNode: no node type '%s'", nentry_name.c_str());
        return nullptr;
    }
    // Filled outside the lock; only the name test and the table are shared.
    auto node = std::make_unique<AtNode>();
    node->universe = u;
    node->entry = entry;
    node->name = name.c_str();
    node->parentSerial = parent == nullptr ? 0 : parent->serial;
    aistandin::fillDefaults(node.get());
    std::unique_lock<std::mutex> lock(u->mutex);
    // Names are unique per scope, not per universe, and unnamed nodes skip the test, so any number
    // may coexist. Without a parent the lookup may return a node from a deeper scope, which is no
    // clash; hence the second scope test below.
    const AtNode* taken = name.empty() ? nullptr : lookUpLocked(u, name.c_str(), parent);
    if (taken != nullptr && sameScope(taken, parent)) {
        // The log has a mutex of its own. Letting go first keeps the two locks from being held
        // together.
        lock.unlock();
        aistandin::logf(Severity::Error, "AiNode: a node named '%s' exists already", name.c_str());
        return nullptr;
    }
    // Taken under the lock, so serials are unique and rise with the position in the table. Growing
    // the table moves only the owning pointers, and the nodes' addresses stay as they are.
    node->serial = u->nextSerial++;
    u->slots.push_back(std::move(node));
    return u->slots.back().get();
}

// Empties the node's slot but keeps the slot itself, because node iterators hold an index into the
// table and a removal would shift the nodes after it. False means a null node or one that its
// universe does not list.
bool AiNodeDestroy(AtNode* node) {
    if (node == nullptr) return false;
    AtUniverse* u = node->universe;
    // Declared outside the locked block so that the node's parameters and arrays are freed after
    // the lock is released.
    std::unique_ptr<AtNode> dead;
    {
        std::lock_guard<std::mutex> lock(u->mutex);
        for (auto& slot : u->slots) {
            if (slot.get() != node) continue;
            // Without this, AiUniverseGetOptions would go on handing out the address of a freed
            // node.
            if (u->options == node) u->options = nullptr;
            // The move leaves the slot null before the links are searched, so dropLinksTo passes
            // over the dying node and cleans only the surviving ones.
            dead = std::move(slot);
            dropLinksTo(u, dead.get());
            ++u->destroyed;
            break;
        }
    }
    return dead != nullptr;
}

AtNode* AiNodeLookUpByName(const AtUniverse* universe, const AtString name, const AtNode* parent) {
    if (name.empty()) return nullptr;
    const AtUniverse* u = universeOr(universe);
    std::lock_guard<std::mutex> lock(u->mutex);
    return lookUpLocked(u, name.c_str(), parent);
}

const char* AiNodeGetName(const AtNode* node) { return node == nullptr ? "" : node->name.c_str(); }
AtUniverse* AiNodeGetUniverse(const AtNode* node) { return node == nullptr ? nullptr : node->universe; }

// Finds the parent by serial instead of keeping a pointer. A destroyed parent therefore yields
// null, even if its address now belongs to another node. The cost is a walk through the table on
// each call.
AtNode* AiNodeGetParent(const AtNode* node) {
    if (node == nullptr || node->parentSerial == 0) return nullptr;
    std::lock_guard<std::mutex> lock(node->universe->mutex);
    for (const auto& slot : node->universe->slots)
        if (slot && slot->serial == node->parentSerial) return slot.get();
    return nullptr;
}
const AtNodeEntry* AiNodeGetNodeEntry(const AtNode* node) { return node == nullptr ? nullptr : node->entry; }
bool AiNodeIs(const AtNode* node, AtString str) { return node != nullptr && node->entry->name == str.c_str(); }

// Sees declared parameters only; one that belongs to the node type gives null. The entry lives in
// the node's map, so the pointer dies when the parameter is reset or the node is destroyed.
const AtUserParamEntry* AiNodeLookUpUserParameter(const AtNode* node, const AtString param) {
    if (node == nullptr) return nullptr;
    auto it = node->user.find(param.c_str());
    return it == node->user.end() ? nullptr : &it->second.entry;
}

uint8_t AiUserParamGetType(const AtUserParamEntry* e) { return e == nullptr ? AI_TYPE_NONE : e->type; }
uint8_t AiUserParamGetArrayType(const AtUserParamEntry* e) { return e == nullptr ? AI_TYPE_NONE : e->arrayType; }
uint8_t AiUserParamGetCategory(const AtUserParamEntry* e) { return e == nullptr ? AI_USERDEF_UNDEFINED : e->category; }

// Adds a user parameter unless the node type or an earlier declaration already uses the name, in
// which case the existing value is left alone. The text is parsed into a local entry first, so a
// bad declaration leaves no half-made parameter on the node.
bool AiNodeDeclare(AtNode* node, const AtString param, const char* declaration) {
    if (node == nullptr || param.empty()) {
        aistandin::logf(Severity::Error, "AiNodeDeclare: null node or empty name");
        return false;
    }
    if (findSlot(node, param.c_str()).value != nullptr) {
        aistandin::logf(Severity::Warning, "AiNodeDeclare: node '%s' has '%s' already", nameOf(node), param.c_str());
        return false;
    }
    AtUserParamEntry entry;
    entry.name = param;
    if (!parseDeclaration(declaration, entry)) {
        aistandin::logf(Severity::Error, "AiNodeDeclare: cannot parse \"%s\" for '%s' of node '%s'",
                        declaration == nullptr ? "" : declaration, param.c_str(), nameOf(node));
        return false;
    }
    AtNode::UserParam& user = node->user[param.c_str()];
    user.entry = entry;
    // Array parameters start with an empty array of one key, so AiNodeGetArray has something to
    // return before a value is set. Marking the node as owner makes AiNodeSetArray refuse this
    // array for another node.
    if (entry.type == AI_TYPE_ARRAY) {
        user.value.array = aistandin::makeArray(0, 1, entry.arrayType);
        user.value.array->owner = node;
    }
    return true;
}

// Means two things: a parameter of the node type returns to its default, while a declared one is
// removed together with its declaration. Either way the link on that input goes too.
void AiNodeResetParameter(AtNode* node, const char* param) {
    if (node == nullptr || param == nullptr) return;
    {
        // Only the links need the lock, since destroying some other node may edit them from
        // another thread. The scope ends before the values are touched.
        std::lock_guard<std::mutex> lock(node->universe->mutex);
        node->links.erase(param);
    }
    if (const AtParamEntry* p = AiNodeEntryLookUpParameter(node->entry, param)) {
        aistandin::resetValue(*p, node->params[param], node);
        return;
    }
    if (node->user.erase(param) == 0)
        aistandin::logf(Severity::Warning, "AiNodeResetParameter: node '%s' has no parameter '%s'", nameOf(node),
                        param);
}

// Takes the addresses of the entries at once, in name order. Parameters declared later are not
// visited, and none may be reset until the walk is over, as that frees its entry. The caller
// releases the iterator with AiUserParamIteratorDestroy.
AtUserParamIterator* AiNodeGetUserParamIterator(const AtNode* node) {
    auto* it = new AtUserParamIterator;
    if (node != nullptr)
        for (const auto& user : node->user) it->entries.push_back(&user.second.entry);
    return it;
}

AtString AiUserParamGetName(const AtUserParamEntry* upentry) { return upentry == nullptr ? AtString() : upentry->name; }

// After the last entry it keeps returning null without advancing, so calling it again at the end
// does no harm.
const AtUserParamEntry* AiUserParamIteratorGetNext(AtUserParamIterator* iter) {
    if (iter == nullptr || iter->next >= iter->entries.size()) return nullptr;
    return iter->entries[iter->next++];
}

bool AiUserParamIteratorFinished(const AtUserParamIterator* iter) {
    return iter == nullptr || iter->next >= iter->entries.size();
}

void AiUserParamIteratorDestroy(AtUserParamIterator* iter) { delete iter; }

// An enum is set by word but stored as an index: on the mode parameter of curves, "thick" stores
// 1. An unknown word is logged and the former value stays. Everything else goes on to typed, which
// also reports a null node or a missing parameter.
void AiNodeSetStr(AtNode* node, const AtString param, const AtString str) {
    Slot slot = findSlot(node, param.c_str());
    if (slot.value != nullptr && slot.type == AI_TYPE_ENUM) {
        const int index = enumIndex(slot.words, str.c_str());
        if (index < 0) {
            aistandin::logf(Severity::Error, "AiNodeSetStr: '%s' is not a value of '%s' on node '%s'", str.c_str(),
                            param.c_str(), nameOf(node));
            return;
        }
        slot.value->scalar.i = index;
        return;
    }
    if (Value* v = typed(node, param, AI_TYPE_STRING, "AiNodeSetStr")) v->scalar.s = str;
}

void AiNodeSetInt(AtNode* node, const AtString param, int val) {
    Slot slot = findSlot(node, param.c_str());
    if (slot.value != nullptr && slot.type == AI_TYPE_ENUM) {
        // Lets the word list decide the range, so a negative index or one past the last word is
        // refused and the stored index remains valid.
        if (AiEnumGetString(slot.words, val) == nullptr) {
            aistandin::logf(Severity::Error, "AiNodeSetInt: %d is not a value of '%s' on node '%s'", val, param.c_str(),
                            nameOf(node));
            return;
        }
        slot.value->scalar.i = val;
        return;
    }
    if (Value* v = typed(node, param, AI_TYPE_INT, "AiNodeSetInt")) v->scalar.i = val;
}

// This and the simple setters below write nothing when typed returns null; the log then holds the
// only sign of the failure.
void AiNodeSetUInt(AtNode* node, const AtString param, unsigned int val) {
    if (Value* v = typed(node, param, AI_TYPE_UINT, "AiNodeSetUInt")) v->scalar.u = val;
}
void AiNodeSetByte(AtNode* node, const AtString param, uint8_t val) {
    if (Value* v = typed(node, param, AI_TYPE_BYTE, "AiNodeSetByte")) v->scalar.byte = val;
}
void AiNodeSetBool(AtNode* node, const AtString param, bool val) {
    if (Value* v = typed(node, param, AI_TYPE_BOOLEAN, "AiNodeSetBool")) v->scalar.b = val;
}
void AiNodeSetFlt(AtNode* node, const AtString param, float val) {
    if (Value* v = typed(node, param, AI_TYPE_FLOAT, "AiNodeSetFlt")) v->scalar.f = val;
}
void AiNodeSetRGB(AtNode* node, const AtString param, float r, float g, float b) {
    if (Value* v = typed(node, param, AI_TYPE_RGB, "AiNodeSetRGB")) v->scalar.rgb = AtRGB(r, g, b);
}

// Success passes ownership of the array to the node. On each failure path the array is left
// untouched, so whoever owned it before still does.
void AiNodeSetArray(AtNode* node, const AtString param, AtArray* array) {
    Slot slot;
    Value* v = typed(node, param, AI_TYPE_ARRAY, "AiNodeSetArray", &slot);
    if (v == nullptr) return;
    if (array == nullptr) {
        aistandin::logf(Severity::Error, "AiNodeSetArray: null array for '%s' of node '%s'", param.c_str(),
                        nameOf(node));
        return;
    }
    // Must come before the owner test, which would report an error for an array that is already in
    // place. Nor may it reach reset, which would free the very array being stored.
    if (v->array.get() == array) return;
    // Each array is held by a single owning pointer; accepting one from another node would free it
    // twice.
    if (array->owner != nullptr) {
        aistandin::logf(Severity::Error, "AiNodeSetArray: the array for '%s' of node '%s' belongs to node '%s'",
                        param.c_str(), nameOf(node), nameOf(array->owner));
        return;
    }
    if (slot.arrayType != AI_TYPE_NONE && array->type != slot.arrayType) {
        aistandin::logf(Severity::Error, "AiNodeSetArray: parameter '%s' of node '%s' holds %s, not %s", param.c_str(),
                        nameOf(node), aistandin::typeName(slot.arrayType), aistandin::typeName(array->type));
        return;
    }
    array->owner = node;
    // Frees the array held before, so pointers that AiNodeGetArray returned earlier for this
    // parameter end here.
    v->array.reset(array);
}

// A parameter holding an array of matrices accepts a single matrix as well: it becomes a new array
// of one element and one key, replacing whatever number of keys was there.
void AiNodeSetMatrix(AtNode* node, const AtString param, AtMatrix matrix) {
    Slot slot = findSlot(node, param.c_str());
    if (slot.value != nullptr && slot.type == AI_TYPE_ARRAY && slot.arrayType == AI_TYPE_MATRIX) {
        slot.value->array = aistandin::makeArray(1, 1, AI_TYPE_MATRIX);
        std::memcpy(slot.value->array->bytes.data(), &matrix, sizeof(AtMatrix));
        slot.value->array->owner = node;
        return;
    }
    if (Value* v = typed(node, param, AI_TYPE_MATRIX, "AiNodeSetMatrix")) v->scalar.m = matrix;
}

AtString AiNodeGetStr(const AtNode* node, const AtString param) {
    Slot slot = findSlot(node, param.c_str());
    // Turns the stored index back into its word. An index without a word gives null, from which
    // AtString makes an empty string.
    if (slot.value != nullptr && slot.type == AI_TYPE_ENUM) return AiEnumGetString(slot.words, slot.value->scalar.i);
    const Value* v = typed(node, param, AI_TYPE_STRING, "AiNodeGetStr");
    return v == nullptr ? AtString() : v->scalar.s;
}

int AiNodeGetInt(const AtNode* node, const AtString param) {
    Slot slot = findSlot(node, param.c_str());
    if (slot.value != nullptr && slot.type == AI_TYPE_ENUM) return slot.value->scalar.i;
    const Value* v = typed(node, param, AI_TYPE_INT, "AiNodeGetInt");
    return v == nullptr ? 0 : v->scalar.i;
}

// Like the other simple getters, returns zero or the type's default value on failure, so only the
// log tells a failed read from a stored zero.
unsigned int AiNodeGetUInt(const AtNode* node, const AtString param) {
    const Value* v = typed(node, param, AI_TYPE_UINT, "AiNodeGetUInt");
    return v == nullptr ? 0u : v->scalar.u;
}
uint8_t AiNodeGetByte(const AtNode* node, const AtString param) {
    const Value* v = typed(node, param, AI_TYPE_BYTE, "AiNodeGetByte");
    return v == nullptr ? 0 : v->scalar.byte;
}
bool AiNodeGetBool(const AtNode* node, const AtString param) {
    const Value* v = typed(node, param, AI_TYPE_BOOLEAN, "AiNodeGetBool");
    return v != nullptr && v->scalar.b;
}
float AiNodeGetFlt(const AtNode* node, const AtString param) {
    const Value* v = typed(node, param, AI_TYPE_FLOAT, "AiNodeGetFlt");
    return v == nullptr ? 0.0f : v->scalar.f;
}
AtRGB AiNodeGetRGB(const AtNode* node, const AtString param) {
    const Value* v = typed(node, param, AI_TYPE_RGB, "AiNodeGetRGB");
    return v == nullptr ? AtRGB() : v->scalar.rgb;
}
// Hands out the node's own array, not a copy. The caller must not destroy it, and setting or
// resetting the parameter ends its life.
AtArray* AiNodeGetArray(const AtNode* node, const AtString param) {
    const Value* v = typed(node, param, AI_TYPE_ARRAY, "AiNodeGetArray");
    return v == nullptr ? nullptr : v->array.get();
}

AtMatrix AiNodeGetMatrix(const AtNode* node, const AtString param) {
    Slot slot = findSlot(node, param.c_str());
    // Counterpart of the array case in AiNodeSetMatrix: reads the first matrix, and gives a
    // default-constructed one when the array is missing or empty.
    if (slot.value != nullptr && slot.type == AI_TYPE_ARRAY && slot.arrayType == AI_TYPE_MATRIX) {
        const AtArray* a = slot.value->array.get();
        return a != nullptr && a->elements > 0 ? AiArrayGetMtx(a, 0) : AtMatrix();
    }
    const Value* v = typed(node, param, AI_TYPE_MATRIX, "AiNodeGetMatrix");
    return v == nullptr ? AtMatrix() : v->scalar.m;
}

// Records src under the target's input name. Linking the same input again replaces the former
// source, and the parameter's own value is kept beside the link.
bool AiNodeLink(AtNode* src, const char* input, AtNode* target) {
    if (src == nullptr || target == nullptr || input == nullptr) {
        aistandin::logf(Severity::Error, "AiNodeLink: null node or input");
        return false;
    }
    if (findSlot(target, input).value == nullptr) {
        aistandin::logf(Severity::Error, "AiNodeLink: node '%s' has no input '%s'", nameOf(target), input);
        return false;
    }
    std::lock_guard<std::mutex> lock(target->universe->mutex);
    target->links[input] = src;
    return true;
}

// Returns true for a known input even when nothing was linked to it; false means a null argument
// or an unknown input.
bool AiNodeUnlink(AtNode* node, const char* input) {
    if (node == nullptr || input == nullptr || findSlot(node, input).value == nullptr) return false;
    std::lock_guard<std::mutex> lock(node->universe->mutex);
    node->links.erase(input);
    return true;
}

// Arrays: one block of elements per motion key.

#include "model.h"

#include <atomic>
#include <cstring>

using aistandin::Severity;

namespace {

// Raised and lowered by AtArray's constructor and destructor; atomic so that arrays made or freed
// on several threads are still counted right.
std::atomic<std::size_t> liveCount{0};

// The gate for every typed get and set. Null is tested first because the later tests read the
// array. With 3 elements and 2 keys, index 5 passes and index 6 is logged and refused.
bool checkIndex(const AtArray* a, uint32_t i, uint8_t type, const char* function) {
    if (a == nullptr) {
        aistandin::logf(Severity::Error, "%s: null array", function);
        return false;
    }
    if (a->type != type) {
        aistandin::logf(Severity::Error, "%s: the array holds %s, not %s", function, aistandin::typeName(a->type),
                        aistandin::typeName(type));
        return false;
    }
    // The product is taken in 64 bits: 2^31 elements with 2 keys would wrap to 0 in 32 bits and
    // refuse every index.
    if (static_cast<uint64_t>(i) >= static_cast<uint64_t>(a->elements) * a->keys) {
        aistandin::logf(Severity::Error, "%s: index %u past the %u elements", function, i, a->elements * a->keys);
        return false;
    }
    return true;
}

// A failed check returns T{}: 0 for numbers, null for pointers, but the identity for AtMatrix,
// whose members default to it. The stride is sizeof(T), so T must be the type elementSize sizes
// for this tag.
template <typename T>
T getAt(const AtArray* a, uint32_t i, uint8_t type, const char* function) {
    T value{};
    if (checkIndex(a, i, type, function)) std::memcpy(&value, a->bytes.data() + i * sizeof(T), sizeof(T));
    return value;
}

// Same check and stride as getAt; on failure the bytes stay as they were.
template <typename T>
bool setAt(AtArray* a, uint32_t i, uint8_t type, const T& value, const char* function) {
    if (!checkIndex(a, i, type, function)) return false;
    std::memcpy(a->bytes.data() + i * sizeof(T), &value, sizeof(T));
    return true;
}

}  // namespace

AtArray::AtArray() { ++liveCount; }
AtArray::~AtArray() { --liveCount; }

namespace aistandin {

std::size_t liveArrays() { return liveCount.load(); }

// Sizes the storage that getAt and setAt later step through by sizeof(T), so the two must agree
// for each type. 0 marks a type that cannot be an element, such as AI_TYPE_ARRAY; AiArrayAllocate
// refuses on it.
std::size_t elementSize(uint8_t type) {
    switch (type) {
        case AI_TYPE_BYTE:
            return 1;
        case AI_TYPE_BOOLEAN:
            return sizeof(bool);
        case AI_TYPE_INT:
            return sizeof(int);
        case AI_TYPE_UINT:
            return sizeof(uint32_t);
        case AI_TYPE_ENUM:
            return sizeof(int);
        case AI_TYPE_FLOAT:
            return sizeof(float);
        case AI_TYPE_RGB:
            return sizeof(AtRGB);
        case AI_TYPE_RGBA:
            return 4 * sizeof(float);
        case AI_TYPE_VECTOR:
            return sizeof(AtVector);
        case AI_TYPE_VECTOR2:
            return sizeof(AtVector2);
        case AI_TYPE_STRING:
            return sizeof(AtString);
        case AI_TYPE_POINTER:
        case AI_TYPE_NODE:
            return sizeof(void*);
        case AI_TYPE_MATRIX:
            return sizeof(AtMatrix);
        default:
            return 0;
    }
}

// Does no checking of its own: a type without a size just yields empty bytes. 3 elements, 2 keys
// and AI_TYPE_VECTOR give 3 x 2 x 12 = 72 bytes.
std::unique_ptr<AtArray> makeArray(uint32_t elements, uint8_t keys, uint8_t type) {
    auto array = std::make_unique<AtArray>();
    array->type = type;
    array->elements = elements;
    array->keys = keys;
    array->bytes.assign(static_cast<std::size_t>(elements) * keys * elementSize(type), 0);
    // Zero bytes would be a singular matrix, so each element starts as the identity, like a
    // default AtMatrix.
    if (type == AI_TYPE_MATRIX) {
        const AtMatrix identity;
        for (std::size_t i = 0; i < static_cast<std::size_t>(elements) * keys; ++i)
            std::memcpy(array->bytes.data() + i * sizeof(AtMatrix), &identity, sizeof(AtMatrix));
    }
    // Zero bytes would leave a null text pointer, which empty() dereferences; constructing each
    // AtString in place points it at the empty text.
    if (type == AI_TYPE_STRING)
        for (std::size_t i = 0; i < static_cast<std::size_t>(elements) * keys; ++i)
            new (array->bytes.data() + i * sizeof(AtString)) AtString();
    return array;
}

}  // namespace aistandin

// Zero elements are allowed, zero keys are not. The caller owns the result until a node takes it
// over or AiArrayDestroy frees it.
AtArray* AiArrayAllocate(uint32_t nelements, uint8_t nkeys, uint8_t type) {
    if (aistandin::elementSize(type) == 0 || nkeys == 0) {
        aistandin::logf(Severity::Error, "AiArrayAllocate: no array of %u keys of %s", nkeys,
                        aistandin::typeName(type));
        return nullptr;
    }
    return aistandin::makeArray(nelements, nkeys, type).release();
}

// data must hold nelements x nkeys elements, key after key, in the stored form (AtString objects
// for strings), since the bytes are copied raw. Null data leaves the starting values.
AtArray* AiArrayConvert(uint32_t nelements, uint8_t nkeys, uint8_t type, const void* data) {
    AtArray* array = AiArrayAllocate(nelements, nkeys, type);
    if (array != nullptr && data != nullptr && !array->bytes.empty())
        std::memcpy(array->bytes.data(), data, array->bytes.size());
    return array;
}

// The owner is not carried over, so the copy can be destroyed by hand. Pointer and node elements
// still point to the same targets.
AtArray* AiArrayCopy(const AtArray* array) {
    if (array == nullptr) return nullptr;
    auto copy = aistandin::makeArray(array->elements, array->keys, array->type);
    copy->bytes = array->bytes;
    return copy.release();
}

void AiArrayDestroy(AtArray* array) {
    if (array == nullptr) return;
    if (array->owner != nullptr) {
        aistandin::logf(Severity::Error, "AiArrayDestroy: the array belongs to node '%s'", AiNodeGetName(array->owner));
        return;
    }
    delete array;
}

// Gives the storage itself, not a copy: writes take effect at once and skip the type and index
// checks. The pointer dies with the array.
void* AiArrayMap(AtArray* array) { return array == nullptr ? nullptr : array->bytes.data(); }

void* AiArrayMapKey(AtArray* array, uint8_t key) {
    if (array == nullptr || key >= array->keys) return nullptr;
    // Key blocks lie back to back: key 1 of an array of 3 vectors starts at byte 1 x 3 x 12 = 36.
    return array->bytes.data() + static_cast<std::size_t>(key) * array->elements * aistandin::elementSize(array->type);
}

// Nothing to write back, as mapping hands out the storage itself.
void AiArrayUnmap(AtArray*) {}

bool AiArraySetKey(AtArray* array, uint8_t key, const void* data) {
    if (array == nullptr || data == nullptr) {
        aistandin::logf(Severity::Error, "AiArraySetKey: null %s", array == nullptr ? "array" : "data");
        return false;
    }
    if (key >= array->keys) {
        aistandin::logf(Severity::Error, "AiArraySetKey: key %u past the %u keys", key, array->keys);
        return false;
    }
    const std::size_t block = static_cast<std::size_t>(array->elements) * aistandin::elementSize(array->type);
    // An array without elements has nothing to copy, yet a valid key still counts as success.
    if (block > 0) std::memcpy(array->bytes.data() + key * block, data, block);
    return true;
}

// These three answer for a null array without logging, unlike the typed access below.
uint32_t AiArrayGetNumElements(const AtArray* array) { return array == nullptr ? 0 : array->elements; }
uint8_t AiArrayGetNumKeys(const AtArray* array) { return array == nullptr ? 0 : array->keys; }
uint8_t AiArrayGetType(const AtArray* array) { return array == nullptr ? AI_TYPE_NONE : array->type; }

// The index runs through all keys: element 1 of key 1 in a 3-element array is 1 x 3 + 1 = 4. Each
// getter must pair its T with the matching tag, as only the tag is checked.
uint8_t AiArrayGetByte(const AtArray* a, uint32_t i) { return getAt<uint8_t>(a, i, AI_TYPE_BYTE, "AiArrayGetByte"); }
int AiArrayGetInt(const AtArray* a, uint32_t i) { return getAt<int>(a, i, AI_TYPE_INT, "AiArrayGetInt"); }
uint32_t AiArrayGetUInt(const AtArray* a, uint32_t i) { return getAt<uint32_t>(a, i, AI_TYPE_UINT, "AiArrayGetUInt"); }
float AiArrayGetFlt(const AtArray* a, uint32_t i) { return getAt<float>(a, i, AI_TYPE_FLOAT, "AiArrayGetFlt"); }
AtRGB AiArrayGetRGB(const AtArray* a, uint32_t i) { return getAt<AtRGB>(a, i, AI_TYPE_RGB, "AiArrayGetRGB"); }
AtVector AiArrayGetVec(const AtArray* a, uint32_t i) { return getAt<AtVector>(a, i, AI_TYPE_VECTOR, "AiArrayGetVec"); }
AtVector2 AiArrayGetVec2(const AtArray* a, uint32_t i) {
    return getAt<AtVector2>(a, i, AI_TYPE_VECTOR2, "AiArrayGetVec2");
}
void* AiArrayGetPtr(const AtArray* a, uint32_t i) {
    // Pointer and node arrays are both accepted. Any other array, or null, falls to AI_TYPE_NODE,
    // so that checkIndex refuses and logs it.
    const uint8_t type = a != nullptr && a->type == AI_TYPE_POINTER ? AI_TYPE_POINTER : AI_TYPE_NODE;
    return getAt<void*>(a, i, type, "AiArrayGetPtr");
}
AtMatrix AiArrayGetMtx(const AtArray* a, uint32_t i) { return getAt<AtMatrix>(a, i, AI_TYPE_MATRIX, "AiArrayGetMtx"); }

// Tags must match exactly; no setter converts, so an int array refuses AiArraySetUInt despite the
// equal size.
bool AiArraySetByte(AtArray* a, uint32_t i, uint8_t v) { return setAt(a, i, AI_TYPE_BYTE, v, "AiArraySetByte"); }
bool AiArraySetInt(AtArray* a, uint32_t i, int v) { return setAt(a, i, AI_TYPE_INT, v, "AiArraySetInt"); }
bool AiArraySetUInt(AtArray* a, uint32_t i, uint32_t v) { return setAt(a, i, AI_TYPE_UINT, v, "AiArraySetUInt"); }
bool AiArraySetFlt(AtArray* a, uint32_t i, float v) { return setAt(a, i, AI_TYPE_FLOAT, v, "AiArraySetFlt"); }
bool AiArraySetRGB(AtArray* a, uint32_t i, AtRGB v) { return setAt(a, i, AI_TYPE_RGB, v, "AiArraySetRGB"); }
bool AiArraySetVec(AtArray* a, uint32_t i, AtVector v) { return setAt(a, i, AI_TYPE_VECTOR, v, "AiArraySetVec"); }
bool AiArraySetVec2(AtArray* a, uint32_t i, AtVector2 v) { return setAt(a, i, AI_TYPE_VECTOR2, v, "AiArraySetVec2"); }
bool AiArraySetPtr(AtArray* a, uint32_t i, void* v) {
    // The same choice as in AiArrayGetPtr; the pointer is stored as given, with no test that it is
    // a node.
    const uint8_t type = a != nullptr && a->type == AI_TYPE_POINTER ? AI_TYPE_POINTER : AI_TYPE_NODE;
    return setAt(a, i, type, v, "AiArraySetPtr");
}
bool AiArraySetMtx(AtArray* a, uint32_t i, const AtMatrix& v) {
    return setAt(a, i, AI_TYPE_MATRIX, v, "AiArraySetMtx");
}

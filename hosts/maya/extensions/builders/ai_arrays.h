#pragma once

// Engine buffers to Arnold arrays in bulk: the element layouts are the same.

#include <ai.h>

#include <quorvane/foundation/vec.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace quorvane::arnold {

static_assert(sizeof(Vec3f) == sizeof(AtVector), "Vec3f and AtVector share a layout");
static_assert(sizeof(Vec2f) == sizeof(AtVector2), "Vec2f and AtVector2 share a layout");
static_assert(sizeof(Vec3f) == sizeof(AtRGB), "Vec3f and AtRGB share a layout");

// Arnold keeps at most 255 keys; none asked for still means one.
inline uint8_t keyCount(unsigned keys) { return static_cast<uint8_t>(std::clamp(keys, 1u, 255u)); }

// count elements of the given type, every one of `keys` keys the same block.
inline AtArray* keyedArray(const void* data, std::size_t count, unsigned keys, uint8_t type, std::size_t elementBytes) {
    const uint8_t k = keyCount(keys);
    AtArray* array = AiArrayAllocate(static_cast<uint32_t>(count), k, type);
    if (array == nullptr || count == 0) return array;
    auto* out = static_cast<unsigned char*>(AiArrayMap(array));
    for (uint8_t key = 0; key < k; ++key) std::memcpy(out + key * count * elementBytes, data, count * elementBytes);
    AiArrayUnmap(array);
    return array;
}

inline AtArray* vectorArray(const std::vector<Vec3f>& v, unsigned keys = 1) {
    return keyedArray(v.data(), v.size(), keys, AI_TYPE_VECTOR, sizeof(Vec3f));
}
inline AtArray* rgbArray(const std::vector<Vec3f>& v) {
    return keyedArray(v.data(), v.size(), 1, AI_TYPE_RGB, sizeof(Vec3f));
}
inline AtArray* vector2Array(const std::vector<Vec2f>& v) {
    return keyedArray(v.data(), v.size(), 1, AI_TYPE_VECTOR2, sizeof(Vec2f));
}
inline AtArray* floatArray(const std::vector<float>& v) { return keyedArray(v.data(), v.size(), 1, AI_TYPE_FLOAT, 4); }
inline AtArray* intArray(const std::vector<int32_t>& v) { return keyedArray(v.data(), v.size(), 1, AI_TYPE_INT, 4); }
// Signed counts and indices go to Arnold's unsigned arrays bit for bit.
template <typename Int>
AtArray* uintArray(const std::vector<Int>& v) {
    static_assert(sizeof(Int) == 4, "32-bit elements");
    return keyedArray(v.data(), v.size(), 1, AI_TYPE_UINT, 4);
}
inline AtArray* nodeArray(const std::vector<AtNode*>& nodes) {
    return keyedArray(nodes.data(), nodes.size(), 1, AI_TYPE_NODE, sizeof(AtNode*));
}

// Whether every coordinate is finite: a key writer refuses a key that is not,
// which then keeps the first key's values (Arnold given an infinite point
// makes an infinite bound of the whole node).
inline bool allFinite(const float* values, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (!std::isfinite(values[i])) return false;
    return true;
}
inline bool allFinite(const std::vector<Vec3f>& points) {
    return allFinite(reinterpret_cast<const float*>(points.data()), points.size() * 3);
}

// The node's array parameter when it exists with more than `key` keys and
// `elements` elements, else null.
inline AtArray* keyTarget(const AtNode* node, const char* param, unsigned key, std::size_t elements) {
    if (AiNodeEntryLookUpParameter(AiNodeGetNodeEntry(node), param) == nullptr) return nullptr;
    AtArray* array = AiNodeGetArray(node, param);
    if (array == nullptr || key >= AiArrayGetNumKeys(array) || AiArrayGetNumElements(array) != elements) return nullptr;
    return array;
}

}  // namespace quorvane::arnold

#pragma once

// The ids the Mirror operator gives its images, shared with the look planner
// so that a gather of a Mirror's result never disagrees with the node.

#include <quorvane/foundation/id_hash.h>
#include <quorvane/foundation/hash.h>

#include <cstdint>
#include <unordered_set>

namespace quorvane {

// The first id tried for the image of a strand with that id across axis
// (0 x, 1 y, 2 z).
inline constexpr uint64_t mirroredStrandId(uint64_t id, int axis) {
    return hash64(id ^ ((id >> 2) + (id << 6) + static_cast<uint64_t>(axis) + 0x9E3779B9CC652824ull));
}

// The image's id as the operator gives it: hashed again while taken (the
// input's ids, then every image's before it).
inline uint64_t freeMirroredStrandId(uint64_t id, int axis, const std::unordered_set<uint64_t, IdHash>& taken) {
    uint64_t c = mirroredStrandId(id, axis);
    while (taken.count(c)) c = hash64(c + 1);
    return c;
}

// The same, then taken.
inline uint64_t takeMirroredStrandId(uint64_t id, int axis, std::unordered_set<uint64_t, IdHash>& taken) {
    const uint64_t c = freeMirroredStrandId(id, axis, taken);
    taken.insert(c);
    return c;
}

}  // namespace quorvane

#pragma once

// The texture sides the bake commands hand on, from what the user typed: a
// value below 1 means none was given.

#include <algorithm>
#include <cstdint>

namespace quorvane::maya {

// 0 (the bake's own size) when none was given, else within 16..largest.
inline int32_t givenBakeSize(int32_t requested, int32_t largest) {
    return requested < 1 ? 0 : std::clamp<int32_t>(requested, 16, largest);
}

// Card textures and glTF cards: up to 16384; preset card maps: up to 8192.
inline int32_t cardTextureSize(int32_t requested) { return givenBakeSize(requested, 16384); }
inline int32_t cardMapSize(int32_t requested) { return givenBakeSize(requested, 8192); }
// The glTF scalp cap: its own size when given, else the cards' when given,
// else 2048.
inline int32_t scalpCapSize(int32_t capRequested, int32_t cardSize) {
    return capRequested >= 1 ? std::clamp<int32_t>(capRequested, 16, 16384) : (cardSize > 0 ? cardSize : 2048);
}
// The hair cap: 2048 when none was given.
inline int32_t hairCapSize(int32_t requested) { return requested < 1 ? 2048 : cardTextureSize(requested); }

}  // namespace quorvane::maya

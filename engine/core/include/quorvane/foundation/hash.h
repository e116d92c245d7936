#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace quorvane {

// Every cache key, change stamp and per-strand random decision is built from
// these, so their arithmetic is fixed to the bit.
inline constexpr uint64_t kHashGoldenIncrement = 0x9e3779b97f4a7c15ull;

// The first output of a SplitMix64 generator seeded with x.
inline constexpr uint64_t hash64(uint64_t x) {
    x += kHashGoldenIncrement;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

// One step of a left-to-right content hash: the order values are fed in is
// part of every hash's definition.
inline constexpr uint64_t hashCombine(uint64_t seed, uint64_t value) {
    return hash64(seed ^ (value + kHashGoldenIncrement + (seed << 6) + (seed >> 2)));
}

inline uint32_t floatBits(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// Floats enter by their bit pattern: +0 and -0 differ, each NaN is its own.
inline uint64_t hashCombineFloat(uint64_t seed, float f) { return hashCombine(seed, floatBits(f)); }

// Each byte in turn; the length is not mixed in (see hashCombineString).
inline uint64_t hashCombineBytes(uint64_t seed, std::string_view text) {
    for (unsigned char c : text) seed = hashCombine(seed, c);
    return seed;
}

inline uint64_t hashCombineString(uint64_t seed, std::string_view text) {
    return hashCombineBytes(hashCombine(seed, text.size()), text);
}

// 64-bit FNV-1a of the bytes: each byte XORed in, then multiplied by the
// FNV prime. Hosts fold texts into content keys with it.
inline constexpr uint64_t kFnv1a64Offset = 0xcbf29ce484222325ull;
inline constexpr uint64_t fnv1a64(std::string_view bytes, uint64_t seed = kFnv1a64Offset) {
    for (char c : bytes) {
        seed ^= static_cast<unsigned char>(c);
        seed *= 0x100000001b3ull;
    }
    return seed;
}

// The top 24 bits of a hash as a float in [0, 1), represented exactly.
inline float unitFromHash(uint64_t h) { return static_cast<float>(h >> 40) * 0x1p-24f; }

// Whether a strand survives at a preview density: its fate depends on its id
// alone, so the strands kept at one density are kept at every higher one.
inline bool keepAtDensity(uint64_t id, float density) { return density > unitFromHash(hash64(id)); }

}  // namespace quorvane

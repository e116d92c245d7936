/*
 * Folds a byte buffer into a 64-bit digest, eight bytes at a time, starting from the mixed length;
 * the same bytes give the same digest on any host.
 */
#include <quorvane/cards/buffer_digest.h>

#include <cstring>

namespace quorvane {
namespace {

constexpr uint64_t kGolden = 0x9e3779b97f4a7c15ull;

uint64_t mix(uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ull;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

uint64_t fold(uint64_t h, uint64_t w) { return mix(((w + kGolden + (h << 6) + (h >> 2)) ^ h) + kGolden); }

// Little-endian whatever the host's byte order.
uint64_t wordAt(const unsigned char* p, std::size_t n) {
    uint64_t w = 0;
    for (std::size_t k = 0; k < n; ++k) w |= static_cast<uint64_t>(p[k]) << (8 * k);
    return w;
}

}  // namespace

uint64_t bufferDigest(const void* bytes, std::size_t length) {
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    uint64_t h = mix(static_cast<uint64_t>(length) + kGolden);
    const std::size_t words = length / 8;
    for (std::size_t i = 0; i < words; ++i) h = fold(h, wordAt(p + 8 * i, 8));
    // This fold runs even when no bytes are left over, with a zero word. A short tail is padded
    // with zeros, and the length in the seed tells it from a buffer that really ends in them.
    return fold(h, wordAt(p + 8 * words, length % 8));
}

}  // namespace quorvane

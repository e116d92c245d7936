#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvane {

// The 64-bit digest of a byte buffer: the length, then every little-endian
// 8-byte word, then the zero-padded remainder (a zero word when none), each
// folded in with the golden-ratio combine and the SplitMix64 finaliser.
uint64_t bufferDigest(const void* bytes, std::size_t length);

}  // namespace quorvane

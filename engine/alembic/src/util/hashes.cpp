/*
 * Computes two unrelated 128-bit hashes over byte ranges, each returned as two 64-bit words.
 * murmur3 runs in one pass with a zero seed. Spooky gathers bytes through update, and final hands
 * them all to hash128, which sends input under 192 bytes to spookyShort with four state words and
 * longer input through mix and end with twelve. The results are stored in files, so every
 * constant, rotation and statement order here is part of the format: changing one changes the
 * hashes.
 */
#include "util/hashes.h"

#include <cstring>

namespace quorvane::alembic::detail {
namespace {

// Needs k from 1 to 63, because k = 0 would shift right by 64, which is undefined; the callers
// here all pass constants in that range.
inline uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

// Copying with memcpy allows p to have any alignment. The bytes are taken in the host's order,
// which agrees with the byte-by-byte tail code on a little-endian host.
inline uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Each step can be inverted, so different inputs never give the same output; zero stays zero.
inline uint64_t fmix(uint64_t k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdULL;
    k ^= k >> 33;
    k *= 0xc4ceb9fe1a85ec53ULL;
    k ^= k >> 33;
    return k;
}

// Twelve 8-byte words make a 96-byte block, and two blocks make the 192-byte limit below which the
// short form is used.
constexpr size_t kNumVars = 12;
constexpr size_t kBlockSize = kNumVars * 8;
constexpr size_t kBufSize = 2 * kBlockSize;
constexpr uint64_t kConst = 0xdeadbeefdeadbeefULL;

// Absorbs one block in twelve steps of the same five operations, with the indexes moved on by one
// each time and wrapping at 12. Each step uses what the one before it left, so the lines cannot be
// reordered or grouped.
inline void mix(const uint64_t* data, uint64_t* s) {
    s[0] += data[0];
    s[2] ^= s[10];
    s[11] ^= s[0];
    s[0] = rotl(s[0], 11);
    s[11] += s[1];
    s[1] += data[1];
    s[3] ^= s[11];
    s[0] ^= s[1];
    s[1] = rotl(s[1], 32);
    s[0] += s[2];
    s[2] += data[2];
    s[4] ^= s[0];
    s[1] ^= s[2];
    s[2] = rotl(s[2], 43);
    s[1] += s[3];
    s[3] += data[3];
    s[5] ^= s[1];
    s[2] ^= s[3];
    s[3] = rotl(s[3], 31);
    s[2] += s[4];
    s[4] += data[4];
    s[6] ^= s[2];
    s[3] ^= s[4];
    s[4] = rotl(s[4], 17);
    s[3] += s[5];
    s[5] += data[5];
    s[7] ^= s[3];
    s[4] ^= s[5];
    s[5] = rotl(s[5], 28);
    s[4] += s[6];
    s[6] += data[6];
    s[8] ^= s[4];
    s[5] ^= s[6];
    s[6] = rotl(s[6], 39);
    s[5] += s[7];
    s[7] += data[7];
    s[9] ^= s[5];
    s[6] ^= s[7];
    s[7] = rotl(s[7], 57);
    s[6] += s[8];
    s[8] += data[8];
    s[10] ^= s[6];
    s[7] ^= s[8];
    s[8] = rotl(s[8], 55);
    s[7] += s[9];
    s[9] += data[9];
    s[11] ^= s[7];
    s[8] ^= s[9];
    s[9] = rotl(s[9], 54);
    s[8] += s[10];
    s[10] += data[10];
    s[0] ^= s[8];
    s[9] ^= s[10];
    s[10] = rotl(s[10], 22);
    s[9] += s[11];
    s[11] += data[11];
    s[1] ^= s[9];
    s[10] ^= s[11];
    s[11] = rotl(s[11], 46);
    s[10] += s[0];
}

// One closing round over the twelve words, with no input; end runs it three times so that the last
// block spreads through the state before two words are taken as the hash.
inline void endPartial(uint64_t* h) {
    h[11] += h[1];
    h[2] ^= h[11];
    h[1] = rotl(h[1], 44);
    h[0] += h[2];
    h[3] ^= h[0];
    h[2] = rotl(h[2], 15);
    h[1] += h[3];
    h[4] ^= h[1];
    h[3] = rotl(h[3], 34);
    h[2] += h[4];
    h[5] ^= h[2];
    h[4] = rotl(h[4], 21);
    h[3] += h[5];
    h[6] ^= h[3];
    h[5] = rotl(h[5], 38);
    h[4] += h[6];
    h[7] ^= h[4];
    h[6] = rotl(h[6], 33);
    h[5] += h[7];
    h[8] ^= h[5];
    h[7] = rotl(h[7], 10);
    h[6] += h[8];
    h[9] ^= h[6];
    h[8] = rotl(h[8], 13);
    h[7] += h[9];
    h[10] ^= h[7];
    h[9] = rotl(h[9], 38);
    h[8] += h[10];
    h[11] ^= h[8];
    h[10] = rotl(h[10], 53);
    h[9] += h[11];
    h[0] ^= h[9];
    h[11] = rotl(h[11], 42);
    h[10] += h[0];
    h[1] ^= h[10];
    h[0] = rotl(h[0], 54);
}

// The last block is added straight into the state, without a call to mix, and the three rounds do
// the stirring.
inline void end(const uint64_t* data, uint64_t* h) {
    for (size_t i = 0; i < kNumVars; ++i) h[i] += data[i];
    endPartial(h);
    endPartial(h);
    endPartial(h);
}

inline void shortMix(uint64_t& h0, uint64_t& h1, uint64_t& h2, uint64_t& h3) {
    h2 = rotl(h2, 50);
    h2 += h3;
    h0 ^= h2;
    h3 = rotl(h3, 52);
    h3 += h0;
    h1 ^= h3;
    h0 = rotl(h0, 30);
    h0 += h1;
    h2 ^= h0;
    h1 = rotl(h1, 41);
    h1 += h2;
    h3 ^= h1;
    h2 = rotl(h2, 54);
    h2 += h3;
    h0 ^= h2;
    h3 = rotl(h3, 48);
    h3 += h0;
    h1 ^= h3;
    h0 = rotl(h0, 38);
    h0 += h1;
    h2 ^= h0;
    h1 = rotl(h1, 37);
    h1 += h2;
    h3 ^= h1;
    h2 = rotl(h2, 62);
    h2 += h3;
    h0 ^= h2;
    h3 = rotl(h3, 34);
    h3 += h0;
    h1 ^= h3;
    h0 = rotl(h0, 5);
    h0 += h1;
    h2 ^= h0;
    h1 = rotl(h1, 36);
    h1 += h2;
    h3 ^= h1;
}

// hash1 and hash2 carry the seeds in and the result out. For 60 bytes, one 32-byte pass leaves 28,
// the 16-byte step leaves 12, and the switch enters at case 12.
void spookyShort(const uint8_t* p, size_t length, uint64_t* hash1, uint64_t* hash2) {
    size_t remainder = length % 32;
    uint64_t a = *hash1, b = *hash2, c = kConst, d = kConst;
    // For 16 to 31 bytes the loop runs zero times and only the 16-byte step applies, so no load
    // passes the end of the input.
    if (length > 15) {
        const uint8_t* endp = p + (length / 32) * 32;
        for (; p < endp; p += 32) {
            c += load64(p);
            d += load64(p + 8);
            shortMix(a, b, c, d);
            a += load64(p + 16);
            b += load64(p + 24);
        }
        if (remainder >= 16) {
            c += load64(p);
            d += load64(p + 8);
            shortMix(a, b, c, d);
            p += 16;
            remainder -= 16;
        }
    }
    // Only the low byte of the length survives the shift, enough for the lengths under 192 that
    // hash128 sends. Tail bytes added to d reach bit 55 at most, which leaves the top byte to the
    // length.
    d += static_cast<uint64_t>(length) << 56;
    switch (remainder) {
        case 15:
            d += static_cast<uint64_t>(p[14]) << 48;
            [[fallthrough]];
        case 14:
            d += static_cast<uint64_t>(p[13]) << 40;
            [[fallthrough]];
        case 13:
            d += static_cast<uint64_t>(p[12]) << 32;
            [[fallthrough]];
        case 12:
            // These two loads cover all twelve remaining bytes, so the case must break; falling
            // through would add some of them twice.
            d += load32(p + 8);
            c += load64(p);
            break;
        case 11:
            d += static_cast<uint64_t>(p[10]) << 16;
            [[fallthrough]];
        case 10:
            d += static_cast<uint64_t>(p[9]) << 8;
            [[fallthrough]];
        case 9:
            d += static_cast<uint64_t>(p[8]);
            [[fallthrough]];
        case 8:
            c += load64(p);
            break;
        case 7:
            c += static_cast<uint64_t>(p[6]) << 48;
            [[fallthrough]];
        case 6:
            c += static_cast<uint64_t>(p[5]) << 40;
            [[fallthrough]];
        case 5:
            c += static_cast<uint64_t>(p[4]) << 32;
            [[fallthrough]];
        case 4:
            c += load32(p);
            break;
        case 3:
            c += static_cast<uint64_t>(p[2]) << 16;
            [[fallthrough]];
        case 2:
            c += static_cast<uint64_t>(p[1]) << 8;
            [[fallthrough]];
        case 1:
            c += static_cast<uint64_t>(p[0]);
            break;
        // No tail bytes remain, as with an empty input or a multiple of 16; constants are added in
        // their place.
        case 0:
            c += kConst;
            d += kConst;
    }
    Spooky::shortEnd(a, b, c, d);
    *hash1 = a;
    *hash2 = b;
}

}  // namespace

// For 37 bytes, two 16-byte blocks go through the loop and the switch enters at case 5. Empty
// input gives two zero words.
Digest murmur3(const void* key, size_t len) {
    const uint8_t* data = static_cast<const uint8_t*>(key);
    const size_t nblocks = len / 16;
    uint64_t h1 = 0, h2 = 0;
    const uint64_t c1 = 0x87c37b91114253d5ULL;
    const uint64_t c2 = 0x4cf5ad432745937fULL;
    for (size_t i = 0; i < nblocks; ++i) {
        uint64_t k1 = load64(data + i * 16);
        uint64_t k2 = load64(data + i * 16 + 8);
        k1 *= c1;
        k1 = rotl(k1, 31);
        k1 *= c2;
        h1 ^= k1;
        h1 = rotl(h1, 27);
        h1 += h2;
        h1 = h1 * 5 + 0x52dce729;
        k2 *= c2;
        k2 = rotl(k2, 33);
        k2 *= c1;
        h2 ^= k2;
        h2 = rotl(h2, 31);
        h2 += h1;
        h2 = h2 * 5 + 0x38495ab5;
    }
    const uint8_t* tail = data + nblocks * 16;
    uint64_t k1 = 0, k2 = 0;
    // Entering at the tail's length and falling through gathers each remaining byte once. Tails of
    // nine or more finish k2 at case 9 before going on to k1.
    switch (len & 15) {
        case 15:
            k2 ^= uint64_t(tail[14]) << 48;
            [[fallthrough]];
        case 14:
            k2 ^= uint64_t(tail[13]) << 40;
            [[fallthrough]];
        case 13:
            k2 ^= uint64_t(tail[12]) << 32;
            [[fallthrough]];
        case 12:
            k2 ^= uint64_t(tail[11]) << 24;
            [[fallthrough]];
        case 11:
            k2 ^= uint64_t(tail[10]) << 16;
            [[fallthrough]];
        case 10:
            k2 ^= uint64_t(tail[9]) << 8;
            [[fallthrough]];
        case 9:
            k2 ^= uint64_t(tail[8]);
            k2 *= c2;
            k2 = rotl(k2, 33);
            k2 *= c1;
            h2 ^= k2;
            [[fallthrough]];
        case 8:
            k1 ^= uint64_t(tail[7]) << 56;
            [[fallthrough]];
        case 7:
            k1 ^= uint64_t(tail[6]) << 48;
            [[fallthrough]];
        case 6:
            k1 ^= uint64_t(tail[5]) << 40;
            [[fallthrough]];
        case 5:
            k1 ^= uint64_t(tail[4]) << 32;
            [[fallthrough]];
        case 4:
            k1 ^= uint64_t(tail[3]) << 24;
            [[fallthrough]];
        case 3:
            k1 ^= uint64_t(tail[2]) << 16;
            [[fallthrough]];
        case 2:
            k1 ^= uint64_t(tail[1]) << 8;
            [[fallthrough]];
        case 1:
            k1 ^= uint64_t(tail[0]);
            k1 *= c1;
            k1 = rotl(k1, 31);
            k1 *= c2;
            h1 ^= k1;
    }
    // A zero tail byte leaves the state as it was, so the length is what tells a single zero byte
    // from empty input.
    h1 ^= len;
    h2 ^= len;
    // Adding the halves across, before and after fmix, makes both output words depend on both
    // halves.
    h1 += h2;
    h2 += h1;
    h1 = fmix(h1);
    h2 = fmix(h2);
    h1 += h2;
    h2 += h1;
    Digest d;
    d.words[0] = h1;
    d.words[1] = h2;
    return d;
}

// Stirs the four words in place, without input; spookyShort then keeps only the first two as its
// hash.
void Spooky::shortEnd(uint64_t& h0, uint64_t& h1, uint64_t& h2, uint64_t& h3) {
    h3 ^= h2;
    h2 = rotl(h2, 15);
    h3 += h2;
    h0 ^= h3;
    h3 = rotl(h3, 52);
    h0 += h3;
    h1 ^= h0;
    h0 = rotl(h0, 26);
    h1 += h0;
    h2 ^= h1;
    h1 = rotl(h1, 51);
    h2 += h1;
    h3 ^= h2;
    h2 = rotl(h2, 28);
    h3 += h2;
    h0 ^= h3;
    h3 = rotl(h3, 9);
    h0 += h3;
    h1 ^= h0;
    h0 = rotl(h0, 47);
    h1 += h0;
    h2 ^= h1;
    h1 = rotl(h1, 54);
    h2 += h1;
    h3 ^= h2;
    h2 = rotl(h2, 32);
    h3 += h2;
    h0 ^= h3;
    h3 = rotl(h3, 25);
    h0 += h3;
    h1 ^= h0;
    h0 = rotl(h0, 63);
    h1 += h0;
}

// The values at hash1 and hash2 are read as seeds before being overwritten, so callers must set
// them first. For 200 bytes, two blocks are mixed, 8 bytes are left over, and the last byte of the
// final block becomes 8.
void Spooky::hash128(const void* message, size_t length, uint64_t* hash1, uint64_t* hash2) {
    const uint8_t* p = static_cast<const uint8_t*>(message);
    if (length < kBufSize) {
        spookyShort(p, length, hash1, hash2);
        return;
    }
    uint64_t h[kNumVars];
    h[0] = h[3] = h[6] = h[9] = *hash1;
    h[1] = h[4] = h[7] = h[10] = *hash2;
    h[2] = h[5] = h[8] = h[11] = kConst;
    uint64_t buf[kNumVars];
    const size_t blocks = length / kBlockSize;
    for (size_t i = 0; i < blocks; ++i) {
        std::memcpy(buf, p + i * kBlockSize, kBlockSize);
        mix(buf, h);
    }
    const size_t remainder = length - blocks * kBlockSize;
    // Clearing first removes the previous block's words, which would otherwise follow the leftover
    // bytes into the hash.
    std::memset(buf, 0, kBlockSize);
    std::memcpy(buf, p + blocks * kBlockSize, remainder);
    // The remainder is at most 95, so this byte is never message data. A length that divides by 96
    // still gets a closing block, all zeros.
    reinterpret_cast<uint8_t*>(buf)[kBlockSize - 1] = static_cast<uint8_t>(remainder);
    end(buf, h);
    *hash1 = h[0];
    *hash2 = h[1];
}

// Copies the bytes, so the caller may reuse its buffer at once; memory grows with the total length
// until the object goes.
void Spooky::update(const void* data, size_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + length);
}

// The zeros written first are the seeds that hash128 reads, so they must stay ahead of the call.
// The gathered bytes are kept: calling again gives the same hash, and a later update extends the
// same message.
void Spooky::final(uint64_t* hash1, uint64_t* hash2) const {
    *hash1 = 0;
    *hash2 = 0;
    hash128(bytes_.data(), bytes_.size(), hash1, hash2);
}

}  // namespace quorvane::alembic::detail

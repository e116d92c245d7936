// The checksums of PNG and zlib streams, apart from their encoders: the
// decoder checks a file's chunks and image data with the same functions the
// encoders write them with.

#include <quorvane/image/png.h>
#include <quorvane/image/zlib_stream.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace quorvane {

namespace {

using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

// Table 0 is the byte table; table k holds the CRC of a byte followed by k
// zero bytes, so eight bytes fold in one step. Built by the compiler rather
// than on first use: a table built lazily holds a guard while it is filled,
// and a child forked meanwhile would wait on that guard for ever.
constexpr CrcTables makeCrcTables() {
    CrcTables t{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[0][n] = c;
    }
    for (std::size_t k = 1; k < 8; ++k)
        for (uint32_t n = 0; n < 256; ++n) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFFu];
    return t;
}

constexpr CrcTables kCrcTables = makeCrcTables();

const CrcTables& crcTables() { return kCrcTables; }

}  // namespace

uint32_t crc32(const uint8_t* data, std::size_t size, uint32_t crc) {
    const CrcTables& t = crcTables();
    uint32_t c = crc ^ 0xFFFFFFFFu;
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        const uint32_t lo = c ^ (uint32_t(data[i]) | uint32_t(data[i + 1]) << 8 | uint32_t(data[i + 2]) << 16 |
                                 uint32_t(data[i + 3]) << 24);
        c = t[7][lo & 0xFFu] ^ t[6][(lo >> 8) & 0xFFu] ^ t[5][(lo >> 16) & 0xFFu] ^ t[4][lo >> 24] ^ t[3][data[i + 4]] ^
            t[2][data[i + 5]] ^ t[1][data[i + 6]] ^ t[0][data[i + 7]];
    }
    for (; i < size; ++i) c = t[0][(c ^ data[i]) & 0xFFu] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

uint32_t adler32(const uint8_t* data, std::size_t size, uint32_t adler) {
    // Sums are reduced every 5552 bytes, the longest run whose sums cannot
    // overflow 32 bits.
    uint32_t a = adler & 0xFFFFu, b = adler >> 16;
    std::size_t i = 0;
    while (i < size) {
        const std::size_t run = std::min<std::size_t>(5552, size - i);
        for (std::size_t k = 0; k < run; ++k) {
            a += data[i + k];
            b += a;
        }
        a %= 65521;
        b %= 65521;
        i += run;
    }
    return (b << 16) | a;
}

}  // namespace quorvane

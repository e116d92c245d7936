#include "vrscene_lists.h"

#include <quorvane/foundation/parallel.h>

#include <atomic>
#include <cstring>
#include <string>

namespace quorvane::vrscene {

namespace {

// Bytes of input one formatting task covers (a multiple of 3 for base64).
constexpr std::size_t kChunk = 3 * 65536;

// Runs fn(first, end) over [0, n) in chunks of kChunk, in parallel when there
// is more than one.
template <typename Fn>
void forEachChunk(std::size_t n, const Fn& fn) {
    const std::size_t chunks = (n + kChunk - 1) / kChunk;
    parallelRange(
        0, chunks,
        [&](std::size_t k) {
            const std::size_t first = k * kChunk;
            fn(first, first + kChunk < n ? first + kChunk : n);
        },
        1);
}

// Two uppercase hex digits per byte, high nibble first. Built by the
// compiler: a table built on first use holds a guard while it is filled,
// which a child forked meanwhile would wait on for ever.
struct HexPairs {
    char pairs[256][2] = {};
    constexpr HexPairs() {
        constexpr const char* digits = "0123456789ABCDEF";
        for (int b = 0; b < 256; ++b) {
            pairs[b][0] = digits[b >> 4];
            pairs[b][1] = digits[b & 15];
        }
    }
};

constexpr HexPairs kHexPairs{};

void writeHex(char* out, const uint8_t* bytes, std::size_t n) {
    const HexPairs& table = kHexPairs;
    for (std::size_t i = 0; i < n; ++i) std::memcpy(out + 2 * i, table.pairs[bytes[i]], 2);
}

// RFC 4648 base64 of whole 3-byte groups.
void writeBase64Groups(char* out, const uint8_t* bytes, std::size_t groups) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t g = 0; g < groups; ++g, bytes += 3, out += 4) {
        const uint32_t v = (uint32_t(bytes[0]) << 16) | (uint32_t(bytes[1]) << 8) | bytes[2];
        out[0] = alphabet[v >> 18];
        out[1] = alphabet[(v >> 12) & 63];
        out[2] = alphabet[(v >> 6) & 63];
        out[3] = alphabet[v & 63];
    }
}

// The last one or two bytes, "=" padded.
void writeBase64Tail(char* out, const uint8_t* bytes, std::size_t rest) {
    if (rest == 0) return;
    uint8_t group[3] = {bytes[0], rest == 2 ? bytes[1] : uint8_t(0), 0};
    writeBase64Groups(out, group, 1);
    out[3] = '=';
    if (rest == 1) out[2] = '=';
}

void putLittle32(uint8_t* out, uint32_t v) {
    for (int k = 0; k < 4; ++k) out[k] = static_cast<uint8_t>(v >> (8 * k));
}

}  // namespace

namespace {

// The engine's deflate writes one block of fixed codes, where a byte it
// finds no match for takes up to 9 bits: a list that does not compress grows
// by an eighth, and by the block's 10 bits, the zlib header's 2 bytes and the
// Adler-32's 4. Past this many bytes (a byte to spare for the last bits'
// rounding) the stream's length would no longer fit the header's 32 bits.
constexpr uint64_t kZipcMostBytes = ((0xFFFFFFFFull - 6 - 1) * 8 - 10) / 9;
std::atomic<uint64_t> zipcBound{kZipcMostBytes};

}  // namespace

uint64_t zipcListMostBytes() { return zipcBound.load(std::memory_order_relaxed); }

ZipcListBoundForTesting::ZipcListBoundForTesting(uint64_t bytes) : previous_(zipcBound.exchange(bytes)) {}

ZipcListBoundForTesting::~ZipcListBoundForTesting() { zipcBound.store(previous_); }

bool sameBytes(const Bytes& a, const Bytes& b) {
    if (a.size != b.size) return false;
    const std::size_t n = a.size;
    if (n < 4 * kChunk) return a.sameAs(b);
    std::atomic<bool> differ{false};
    forEachChunk(n, [&](std::size_t first, std::size_t end) {
        if (differ.load(std::memory_order_relaxed)) return;
        if (std::memcmp(a.data.get() + first, b.data.get() + first, end - first) != 0)
            differ.store(true, std::memory_order_relaxed);
    });
    return !differ.load();
}

void writeHexPayload(const uint8_t* bytes, std::size_t n, char* out) {
    forEachChunk(n, [&](std::size_t a, std::size_t b) { writeHex(out + 2 * a, bytes + a, b - a); });
}

std::string listHead(const char* type) { return std::string("List") + type + "Hex(\""; }

std::string zipcHeader(uint32_t rawLength, uint32_t streamLength) {
    uint8_t header[8];
    putLittle32(header, rawLength);
    putLittle32(header + 4, streamLength);
    std::string out = "ZIPC";
    out.resize(4 + 16);
    writeHex(&out[4], header, 8);
    return out;
}

void writeBase64(const uint8_t* bytes, std::size_t n, char* out) {
    const std::size_t whole = n / 3 * 3;
    forEachChunk(whole,
                 [&](std::size_t a, std::size_t b) { writeBase64Groups(out + a / 3 * 4, bytes + a, (b - a) / 3); });
    writeBase64Tail(out + whole / 3 * 4, bytes + whole, n - whole);
}

}  // namespace quorvane::vrscene

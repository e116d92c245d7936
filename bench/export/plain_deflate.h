#pragma once
// A plain program of the engine's deflate, for anchors: greedy LZ77 over a
// 32 KiB window (hash chains of three bytes, at most 48 candidates, the
// nearest of the longest), coded as one fixed-Huffman block in a zlib stream
// (78 01, Adler-32 by zlib's own adler32). Every list is cut into the blocks
// the engine cuts it into for its thread count, each block walked on its own
// from a window primed before it, and the blocks joined in order: where the
// last block's final match ran into the next one, the walk goes on serially
// until it meets a symbol the block itself began, and copies the block's bits
// from there. So the stream is byte for byte the engine's (one serial pass's),
// written without its prefetches, rounds or streaming: whole lists in memory,
// each list's blocks on the engine's threads, the lists side by side.

#include <quorvane/foundation/parallel.h>

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace quorvane::bench {

namespace plain_deflate {

constexpr std::size_t kWindow = 32768;
constexpr std::size_t kMaxMatch = 258;
constexpr int kMaxChain = 48;
// How far into a block its symbols are remembered for the join.
constexpr std::size_t kSyncSpan = 4096;

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistanceBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                        33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                        1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Huffman codes go most significant bit first into a stream packed least
// significant first.
inline uint32_t reversed(uint32_t code, int length) {
    uint32_t r = 0;
    for (int i = 0; i < length; ++i) r |= ((code >> i) & 1u) << (length - 1 - i);
    return r;
}

// The fixed literal/length code of a symbol (RFC 1951, 3.2.6).
inline void fixedLiteral(int s, uint32_t& code, int& length) {
    if (s < 144) {
        code = 0x30u + uint32_t(s), length = 8;
    } else if (s < 256) {
        code = 0x190u + uint32_t(s - 144), length = 9;
    } else if (s < 280) {
        code = uint32_t(s - 256), length = 7;
    } else {
        code = 0xC0u + uint32_t(s - 280), length = 8;
    }
    code = reversed(code, length);
}

// Bits packed least significant first, 32 at a time.
class Bits {
public:
    uint64_t total = 0;

    explicit Bits(std::size_t expectedBytes) : bytes_(expectedBytes + 16) {}

    void put(uint64_t value, int count) {
        held_ |= value << fill_;
        fill_ += count;
        total += uint64_t(count);
        if (fill_ >= 32) {
            if (size_ + 8 > bytes_.size()) bytes_.resize(2 * bytes_.size());
            const uint32_t word = uint32_t(held_);
            std::memcpy(bytes_.data() + size_, &word, 4);
            size_ += 4;
            held_ >>= 32;
            fill_ -= 32;
        }
    }

    // Bits [from, to) of `other`, finished, 32 at a time.
    void copy(const Bits& other, uint64_t from, uint64_t to) {
        while (from < to) {
            const int k = int(std::min<uint64_t>(32, to - from));
            uint64_t word;
            std::memcpy(&word, other.bytes_.data() + from / 8, 8);
            put((word >> (from % 8)) & ((uint64_t(1) << k) - 1), k);
            from += uint64_t(k);
        }
    }

    // The last bits a byte at a time, zero padded; eight zero bytes follow
    // for a copy's whole-word reads.
    void finish() {
        while (fill_ > 0) {
            if (size_ + 8 > bytes_.size()) bytes_.resize(2 * bytes_.size());
            bytes_[size_++] = uint8_t(held_);
            held_ >>= 8;
            fill_ = fill_ > 8 ? fill_ - 8 : 0;
        }
        bytes_.resize(size_);
        bytes_.insert(bytes_.end(), 8, 0);
    }

    // The finished bytes, without the padding.
    std::vector<uint8_t> take() {
        bytes_.resize(size_);
        return std::move(bytes_);
    }

private:
    std::vector<uint8_t> bytes_;
    std::size_t size_ = 0;
    uint64_t held_ = 0;
    int fill_ = 0;
};

class Chains {
public:
    Chains(const uint8_t* data, std::size_t n) : data_(data), n_(n), head_(kWindow, -1), prev_(kWindow, -1) {}

    uint32_t hash(std::size_t p) const {
        const uint32_t v = (uint32_t(data_[p]) << 16) | (uint32_t(data_[p + 1]) << 8) | uint32_t(data_[p + 2]);
        return (v * 0x9E3779B1u) >> 17;
    }

    void insert(std::size_t p) {
        if (p + 3 > n_) return;
        const uint32_t h = hash(p);
        prev_[p % kWindow] = head_[h];
        head_[h] = int32_t(p);
    }

    // (length, distance) of the longest match at pos, the nearest of those;
    // length 0 when none is 3 long.
    std::pair<std::size_t, std::size_t> longest(std::size_t pos) const {
        const std::size_t most = std::min(kMaxMatch, n_ - pos);
        const uint8_t* here = data_ + pos;
        std::size_t best = 0, bestDistance = 0;
        int32_t candidate = head_[hash(pos)];
        for (int visited = 0; candidate >= 0;) {
            const std::size_t distance = pos - std::size_t(candidate);
            if (std::size_t(candidate) >= pos || distance > kWindow) break;
            const uint8_t* there = data_ + candidate;
            // A candidate can beat the best only where it agrees on the first
            // three bytes, or on the four that end one past the best.
            if (best < 3 ? std::memcmp(there, here, 3) == 0 : std::memcmp(there + best - 3, here + best - 3, 4) == 0) {
                std::size_t length = 0;
                while (length + 8 <= most && std::memcmp(there + length, here + length, 8) == 0) length += 8;
                while (length < most && there[length] == here[length]) ++length;
                if (length > best) {
                    best = length;
                    bestDistance = distance;
                    if (best == most) break;
                }
            }
            const int32_t next = prev_[std::size_t(candidate) % kWindow];
            if (next >= candidate || ++visited >= kMaxChain) break;
            candidate = next;
        }
        if (best < 3) return {0, 0};
        return {best, bestDistance};
    }

private:
    const uint8_t* data_;
    std::size_t n_;
    std::vector<int32_t> head_;
    std::vector<int32_t> prev_;
};

// One greedy step at pos, coded into `out`; the position after it.
inline std::size_t step(Chains& chains, const uint8_t* data, std::size_t n, std::size_t pos, Bits& out) {
    uint32_t code = 0;
    int length = 0;
    const auto [matched, distance] = pos + 3 > n ? std::pair<std::size_t, std::size_t>{0, 0} : chains.longest(pos);
    if (pos + 3 <= n) chains.insert(pos);
    if (matched == 0) {
        fixedLiteral(data[pos], code, length);
        out.put(code, length);
        return pos + 1;
    }
    int i = 28;
    while (kLengthBase[i] > matched) --i;
    fixedLiteral(257 + i, code, length);
    out.put(code, length);
    out.put(matched - kLengthBase[i], kLengthExtra[i]);
    int j = 29;
    while (kDistanceBase[j] > distance) --j;
    out.put(reversed(uint32_t(j), 5), 5);
    out.put(distance - kDistanceBase[j], kDistanceExtra[j]);
    for (std::size_t p = pos + 1; p < pos + matched && p + 3 <= n; ++p) chains.insert(p);
    return pos + matched;
}

struct Block {
    std::size_t start = 0, end = 0;
    Bits bits{0};
    std::size_t reached = 0;                                // where its walk stopped, at or past its end
    std::vector<std::pair<std::size_t, uint64_t>> symbols;  // (position, bit) near its start
    uint32_t adler = 0;
};

// The engine's block size for n bytes: 1 MiB, halved down to 256 KiB while
// that gives each of its threads fewer than four blocks.
inline std::size_t blockSize(std::size_t n) {
    std::size_t size = 0x100000;
    while (size > 0x40000 && n / size < 4 * quorvane::threadCount()) size /= 2;
    return size;
}

inline void walkBlock(const uint8_t* data, std::size_t n, Block& block) {
    // Room for nine bits a byte (a literal's most), a last match past its end.
    block.bits = Bits((9 * (block.end - block.start + kMaxMatch)) / 8 + 8);
    Chains chains(data, n);
    for (std::size_t p = block.start > kWindow ? block.start - kWindow : 0; p < block.start; ++p) chains.insert(p);
    std::size_t pos = block.start;
    while (pos < block.end) {
        if (pos < block.start + kSyncSpan) block.symbols.emplace_back(pos, block.bits.total);
        pos = step(chains, data, n, pos, block.bits);
    }
    block.reached = pos;
    block.bits.finish();
    block.adler = uint32_t(adler32(adler32(0L, Z_NULL, 0), data + block.start, uInt(block.end - block.start)));
}

// The blocks of one list joined into its zlib stream.
inline std::vector<uint8_t> joinBlocks(const uint8_t* data, std::size_t n, const std::vector<Block>& blocks) {
    std::size_t expected = 16;
    for (const Block& block : blocks) expected += std::size_t(block.bits.total / 8);
    Bits out(expected);
    out.put(0x78, 8);
    out.put(0x01, 8);
    out.put(3, 3);  // the one block: final, fixed codes
    std::size_t pos = 0;
    for (const Block& block : blocks) {
        if (pos >= block.end) continue;
        if (pos == block.start) {
            out.copy(block.bits, 0, block.bits.total);
            pos = block.reached;
            continue;
        }
        Chains chains(data, n);
        for (std::size_t p = pos > kWindow ? pos - kWindow : 0; p < pos; ++p) chains.insert(p);
        while (pos < block.end) {
            const auto at =
                std::lower_bound(block.symbols.begin(), block.symbols.end(), std::make_pair(pos, uint64_t(0)));
            if (at != block.symbols.end() && at->first == pos) {
                out.copy(block.bits, at->second, block.bits.total);
                pos = block.reached;
                break;
            }
            pos = step(chains, data, n, pos, out);
        }
    }
    out.put(0, 7);  // end of block
    uLong sum = adler32(0L, Z_NULL, 0);
    for (const Block& block : blocks) sum = adler32_combine(sum, block.adler, z_off_t(block.end - block.start));
    // Whole bytes from here: the checksum, most significant first.
    out.finish();
    std::vector<uint8_t> stream = out.take();
    for (int shift = 24; shift >= 0; shift -= 8) stream.push_back(uint8_t(sum >> shift));
    return stream;
}

}  // namespace plain_deflate

// The zlib stream of n bytes: its blocks walked on the engine's threads,
// then joined.
inline std::vector<uint8_t> plainDeflate(const uint8_t* data, std::size_t n) {
    const std::size_t size = plain_deflate::blockSize(n);
    std::vector<plain_deflate::Block> blocks(std::max<std::size_t>(1, (n + size - 1) / size));
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        blocks[b].start = std::min(b * size, n);
        blocks[b].end = std::min(b * size + size, n);
    }
    quorvane::parallelRange(
        0, blocks.size(), [&](std::size_t b) { plain_deflate::walkBlock(data, n, blocks[b]); }, 1);
    return plain_deflate::joinBlocks(data, n, blocks);
}

// The zlib streams of every list, the lists side by side as the scene
// deflates them: one list's serial join runs beside the others' blocks.
inline std::vector<std::vector<uint8_t>> plainDeflateLists(const std::vector<std::vector<uint8_t>>& lists) {
    std::vector<std::vector<uint8_t>> streams(lists.size());
    quorvane::parallelRange(
        0, lists.size(), [&](std::size_t l) { streams[l] = plainDeflate(lists[l].data(), lists[l].size()); }, 1);
    return streams;
}

}  // namespace quorvane::bench

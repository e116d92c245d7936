#include <quorvane/zlib_stream.h>

#include <quorvane/parallel.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace quorvane {

namespace {

constexpr std::size_t kWindow = 32768;
constexpr std::size_t kHashSize = 32768;
constexpr std::size_t kMaxMatch = 258;
constexpr std::size_t kSyncSpan = 4096;
constexpr int kMaxChain = 48;

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistanceBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                        33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                        1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

uint32_t reverseBits(uint32_t code, int length) {
    uint32_t r = 0;
    for (int i = 0; i < length; ++i) r |= ((code >> i) & 1u) << (length - 1 - i);
    return r;
}

struct FixedHuffmanTables {
    uint32_t literalCode[288];
    uint8_t literalLength[288];
    uint32_t distanceCode[30];
    uint8_t lengthIndex[kMaxMatch + 1];
    uint8_t distanceIndex[kWindow + 1];

    FixedHuffmanTables() {
        for (int s = 0; s < 288; ++s) {
            uint32_t code;
            int length;
            if (s < 144) {
                code = 0x30u + static_cast<uint32_t>(s), length = 8;
            } else if (s < 256) {
                code = 0x190u + static_cast<uint32_t>(s - 144), length = 9;
            } else if (s < 280) {
                code = static_cast<uint32_t>(s - 256), length = 7;
            } else {
                code = 0xC0u + static_cast<uint32_t>(s - 280), length = 8;
            }
            literalCode[s] = reverseBits(code, length);
            literalLength[s] = static_cast<uint8_t>(length);
        }
        for (int d = 0; d < 30; ++d) distanceCode[d] = reverseBits(static_cast<uint32_t>(d), 5);
        for (std::size_t len = 0; len <= kMaxMatch; ++len) {
            int index = 0;
            while (index + 1 < 29 && kLengthBase[index + 1] <= len) ++index;
            lengthIndex[len] = static_cast<uint8_t>(len < 3 ? 0 : index);
        }
        for (std::size_t d = 0; d <= kWindow; ++d) {
            int index = 0;
            while (index + 1 < 30 && kDistanceBase[index + 1] <= d) ++index;
            distanceIndex[d] = static_cast<uint8_t>(index);
        }
    }
};

const FixedHuffmanTables& fixedTables() {
    static const FixedHuffmanTables tables;
    return tables;
}

class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}

    void putBits(uint64_t value, int count) {
        accumulator_ |= value << held_;
        held_ += count;
        total_ += static_cast<uint64_t>(count);
        if (held_ >= 32) {
            const uint32_t low = static_cast<uint32_t>(accumulator_);
            const uint8_t bytes[4] = {static_cast<uint8_t>(low), static_cast<uint8_t>(low >> 8),
                                      static_cast<uint8_t>(low >> 16), static_cast<uint8_t>(low >> 24)};
            out_.insert(out_.end(), bytes, bytes + 4);
            accumulator_ >>= 32;
            held_ -= 32;
        }
    }

    void flush() {
        while (held_ > 0) {
            out_.push_back(static_cast<uint8_t>(accumulator_));
            accumulator_ >>= 8;
            held_ = held_ > 8 ? held_ - 8 : 0;
        }
    }

    // The block header (BFINAL 1, BTYPE 01) already held.
    void startFixedBlock() {
        accumulator_ = 3;
        held_ = 3;
        total_ = 3;
    }

    uint64_t total() const { return total_; }

private:
    std::vector<uint8_t>& out_;
    uint64_t accumulator_ = 0;
    int held_ = 0;
    uint64_t total_ = 0;
};

// Positions are kept as 64-bit values so that inputs past 2^31 bytes never
// wrap into false matches.
class MatchFinder {
public:
    MatchFinder(const uint8_t* data, std::size_t n) : data_(data), n_(n), head_(kHashSize, -1), prev_(kWindow, -1) {}

    void insert(std::size_t p) {
        if (p + 3 > n_) return;
        const uint32_t h = hashAt(p);
        prev_[p % kWindow] = head_[h];
        head_[h] = static_cast<int64_t>(p);
    }

    void prime(std::size_t from, std::size_t to) {
        for (std::size_t p = from; p < to; ++p) insert(p);
    }

    // (length, distance); length below 3 means no match.
    std::pair<std::size_t, std::size_t> findMatch(std::size_t pos) const {
        if (pos + 3 > n_) return {0, 0};
        const std::size_t maxLength = std::min(kMaxMatch, n_ - pos);
        std::size_t best = 0, bestDistance = 0;
        int64_t candidate = head_[hashAt(pos)];
        const int64_t here = static_cast<int64_t>(pos);
        for (int visited = 0; candidate >= 0;) {
            const int64_t distance = here - candidate;
            if (distance < 1 || distance > static_cast<int64_t>(kWindow)) break;
            const std::size_t c = static_cast<std::size_t>(candidate);
            if (data_[pos + best] == data_[c + best]) {
                const std::size_t length = commonLength(pos, c, maxLength);
                if (length > best) {
                    best = length;
                    bestDistance = static_cast<std::size_t>(distance);
                    if (best == maxLength) break;
                }
            }
            const int64_t next = prev_[c % kWindow];
            if (next >= candidate || ++visited >= kMaxChain) break;
            candidate = next;
        }
        return {best, bestDistance};
    }

private:
    uint32_t hashAt(std::size_t p) const {
        const uint32_t v = (static_cast<uint32_t>(data_[p]) << 16) | (static_cast<uint32_t>(data_[p + 1]) << 8) |
                           static_cast<uint32_t>(data_[p + 2]);
        return (v * 0x9E3779B1u) >> 17;
    }

    std::size_t commonLength(std::size_t a, std::size_t b, std::size_t maxLength) const {
        std::size_t length = 0;
        while (length + 8 <= maxLength) {
            uint64_t x, y;
            std::memcpy(&x, data_ + a + length, 8);
            std::memcpy(&y, data_ + b + length, 8);
            const uint64_t diff = x ^ y;
            if (diff) return length + static_cast<std::size_t>(__builtin_ctzll(diff) >> 3);
            length += 8;
        }
        while (length < maxLength && data_[a + length] == data_[b + length]) ++length;
        return length;
    }

    const uint8_t* data_;
    std::size_t n_;
    std::vector<int64_t> head_;
    std::vector<int64_t> prev_;
};

std::size_t deflateStep(MatchFinder& finder, const uint8_t* data, std::size_t n, std::size_t pos, BitWriter& out) {
    const FixedHuffmanTables& t = fixedTables();
    const auto [length, distance] = finder.findMatch(pos);
    if (length < 3) {
        const uint8_t literal = data[pos];
        out.putBits(t.literalCode[literal], t.literalLength[literal]);
        finder.insert(pos);
        return pos + 1;
    }
    const int i = t.lengthIndex[length];
    const int symbol = 257 + i;
    out.putBits(t.literalCode[symbol] | (static_cast<uint64_t>(length - kLengthBase[i]) << t.literalLength[symbol]),
                t.literalLength[symbol] + kLengthExtra[i]);
    const int j = t.distanceIndex[distance];
    out.putBits(t.distanceCode[j] | (static_cast<uint64_t>(distance - kDistanceBase[j]) << 5), 5 + kDistanceExtra[j]);
    const std::size_t end = std::min(pos + length, n);
    for (std::size_t p = pos; p < end; ++p) finder.insert(p);
    return pos + length;
}

struct SyncPoint {
    std::size_t position;
    uint64_t bit;
};

struct DeflateBlock {
    std::size_t start = 0;
    std::size_t end = 0;
    std::vector<uint8_t> bytes;
    uint64_t bits = 0;
    std::size_t reached = 0;
    std::vector<SyncPoint> sync;
};

void compressDeflateBlock(const uint8_t* data, std::size_t n, DeflateBlock& block) {
    MatchFinder finder(data, n);
    finder.prime(block.start > kWindow ? block.start - kWindow : 0, block.start);
    BitWriter writer(block.bytes);
    std::size_t pos = block.start;
    while (pos < block.end) {
        if (pos < block.start + kSyncSpan) block.sync.push_back({pos, writer.total()});
        pos = deflateStep(finder, data, n, pos, writer);
    }
    block.bits = writer.total();
    writer.flush();
    // copyBits reads eight bytes at any bit offset.
    block.bytes.insert(block.bytes.end(), 8, 0);
    block.reached = pos;
}

void copyBits(BitWriter& out, const std::vector<uint8_t>& bytes, uint64_t from, uint64_t to) {
    while (from < to) {
        const uint64_t k = std::min<uint64_t>(32, to - from);
        uint64_t word;
        std::memcpy(&word, bytes.data() + from / 8, 8);
        word >>= from % 8;
        out.putBits(word & ((uint64_t{1} << k) - 1), static_cast<int>(k));
        from += k;
    }
}

}  // namespace

void appendBigEndian32(std::vector<uint8_t>& out, uint32_t value) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                              static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    out.insert(out.end(), bytes, bytes + 4);
}

void deflateParallel(const std::vector<uint8_t>& bytes, std::vector<uint8_t>& out, std::size_t blockSize) {
    const std::size_t size = blockSize == 0 ? 0x100000 : blockSize;
    const std::size_t n = bytes.size();
    const uint8_t* data = bytes.data();
    const std::size_t count = std::max<std::size_t>(1, (n + size - 1) / size);
    std::vector<DeflateBlock> blocks(count);
    for (std::size_t i = 0; i < count; ++i) {
        blocks[i].start = std::min(i * size, n);
        blocks[i].end = std::min(i * size + size, n);
    }
    if (count > 1) {
        parallelRange(
            0, count, [&](std::size_t i) { compressDeflateBlock(data, n, blocks[i]); }, 1);
    } else {
        compressDeflateBlock(data, n, blocks[0]);
    }

    BitWriter writer(out);
    writer.startFixedBlock();
    std::size_t pos = 0;
    for (const DeflateBlock& block : blocks) {
        if (pos >= block.end) continue;  // inside a match already written
        if (pos == block.start) {
            copyBits(writer, block.bytes, 0, block.bits);
            pos = block.reached;
            continue;
        }
        // The previous block's last match ran into this one: continue the
        // serial walk until it meets a symbol boundary of this block's own.
        MatchFinder finder(data, n);
        finder.prime(pos > kWindow ? pos - kWindow : 0, pos);
        auto sync = block.sync.begin();
        while (pos < block.end) {
            sync = std::lower_bound(sync, block.sync.end(), pos,
                                    [](const SyncPoint& s, std::size_t p) { return s.position < p; });
            if (sync != block.sync.end() && sync->position == pos) {
                copyBits(writer, block.bytes, sync->bit, block.bits);
                pos = block.reached;
                break;
            }
            pos = deflateStep(finder, data, n, pos, writer);
        }
    }
    writer.putBits(0, 7);  // end of block
    writer.flush();
}

std::vector<uint8_t> zlibCompress(const std::vector<uint8_t>& bytes, std::size_t blockSize) {
    std::vector<uint8_t> out{0x78, 0x01};
    out.reserve(bytes.size() / 4 + 64);
    deflateParallel(bytes, out, blockSize);
    uint32_t a = 1, b = 0;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::size_t run = std::min<std::size_t>(5552, bytes.size() - i);
        for (std::size_t k = 0; k < run; ++k) {
            a += bytes[i + k];
            b += a;
        }
        a %= 65521;
        b %= 65521;
        i += run;
    }
    appendBigEndian32(out, (b << 16) | a);
    return out;
}

}  // namespace quorvane

#include <quorvane/image/zlib_stream.h>

#include <quorvane/foundation/memory_refusal.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/size_arithmetic.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>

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

constexpr uint32_t reverseBits(uint32_t code, int length) {
    uint32_t r = 0;
    for (int i = 0; i < length; ++i) r |= ((code >> i) & 1u) << (length - 1 - i);
    return r;
}

// Built by the compiler, not on first use: a lazily built table is a guard
// that a thread holds while it fills it, and a child forked meanwhile would
// wait on that guard for ever.
struct FixedHuffmanTables {
    uint32_t literalCode[288] = {};
    uint8_t literalLength[288] = {};
    uint32_t distanceCode[30] = {};
    uint8_t lengthIndex[kMaxMatch + 1] = {};
    uint8_t distanceIndex[kWindow + 1] = {};

    constexpr FixedHuffmanTables() {
        for (int s = 0; s < 288; ++s) {
            uint32_t code = 0;
            int length = 0;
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
        // Both bases rise, so each index goes on from the last one's: few
        // enough steps for any compiler's constant evaluation.
        int index = 0;
        for (std::size_t len = 0; len <= kMaxMatch; ++len) {
            while (index + 1 < 29 && kLengthBase[index + 1] <= len) ++index;
            lengthIndex[len] = static_cast<uint8_t>(len < 3 ? 0 : index);
        }
        index = 0;
        for (std::size_t d = 0; d <= kWindow; ++d) {
            while (index + 1 < 30 && kDistanceBase[index + 1] <= d) ++index;
            distanceIndex[d] = static_cast<uint8_t>(index);
        }
    }
};

constexpr FixedHuffmanTables kFixedTables{};

// The Adler-32 of two pieces joined, from the sums of each (the second's
// started fresh at 1) and the second's length.
uint32_t adler32Combine(uint32_t first, uint32_t second, std::size_t secondLength) {
    constexpr uint64_t kBase = 65521;
    const uint64_t a1 = first & 0xFFFFu, b1 = first >> 16;
    const uint64_t a2 = second & 0xFFFFu, b2 = second >> 16;
    const uint64_t length = secondLength % kBase;
    const uint64_t a = (a1 + a2 + kBase - 1) % kBase;
    const uint64_t b = (b1 + b2 + length * ((a1 + kBase - 1) % kBase)) % kBase;
    return static_cast<uint32_t>((b << 16) | a);
}

const FixedHuffmanTables& fixedTables() { return kFixedTables; }

// Writes into room made up front for the bits expected, growing only when
// more come; finish() trims to what was written.
class BitWriter {
public:
    BitWriter(std::vector<uint8_t>& out, uint64_t expectedBits) : out_(out), size_(out.size()) {
        out_.resize(size_ + static_cast<std::size_t>(expectedBits / 8) + 16);
        data_ = out_.data();
    }

    void putBits(uint64_t value, int count) {
        accumulator_ |= value << held_;
        held_ += count;
        total_ += static_cast<uint64_t>(count);
        if (held_ >= 32) {
            if (size_ + 16 > out_.size()) grow();
            const uint32_t low = static_cast<uint32_t>(accumulator_);
            uint8_t* p = data_ + size_;
            p[0] = static_cast<uint8_t>(low);
            p[1] = static_cast<uint8_t>(low >> 8);
            p[2] = static_cast<uint8_t>(low >> 16);
            p[3] = static_cast<uint8_t>(low >> 24);
            size_ += 4;
            accumulator_ >>= 32;
            held_ -= 32;
        }
    }

    // The remaining bits a byte at a time, the last padded with zeros; the
    // buffer is trimmed to what was written.
    void finish() {
        if (size_ + 16 > out_.size()) grow();
        while (held_ > 0) {
            data_[size_++] = static_cast<uint8_t>(accumulator_);
            accumulator_ >>= 8;
            held_ = held_ > 8 ? held_ - 8 : 0;
        }
        out_.resize(size_);
    }

    // The block header (BFINAL 1, BTYPE 01) already held.
    void startFixedBlock() {
        accumulator_ = 3;
        held_ = 3;
        total_ = 3;
    }

    uint64_t total() const { return total_; }

    // Hands the whole bytes written so far to `sink` and writes on from the
    // buffer's start; the bits not yet a whole byte stay held.
    template <typename Sink>
    void drain(const Sink& sink) {
        if (size_ > 0) sink(data_, size_);
        size_ = 0;
    }

    // Appends bits [from, to) of src, which must hold eight readable bytes
    // past the byte of bit `to`. Seven whole bytes go per step: the bits
    // held stay below eight, so a step's 56 fit beside them in the word.
    void putBitsFrom(const uint8_t* src, uint64_t from, uint64_t to) {
        const std::size_t room = size_ + static_cast<std::size_t>((to - from) / 8) + 32;
        if (room > out_.size()) {
            out_.resize(std::max(room, out_.size() + out_.size() / 2));
            data_ = out_.data();
        }
        while (held_ >= 8) {
            data_[size_++] = static_cast<uint8_t>(accumulator_);
            accumulator_ >>= 8;
            held_ -= 8;
        }
        constexpr uint64_t kStep = 56;
        for (; to - from >= kStep; from += kStep) {
            uint64_t word;
            std::memcpy(&word, src + from / 8, 8);
            word = (word >> (from % 8)) & ((uint64_t{1} << kStep) - 1);
            accumulator_ |= word << held_;
            std::memcpy(data_ + size_, &accumulator_, 8);  // the eighth byte is written again later
            size_ += 7;
            accumulator_ >>= kStep;
            total_ += kStep;
        }
        while (from < to) {
            const uint64_t k = std::min<uint64_t>(32, to - from);
            uint64_t word;
            std::memcpy(&word, src + from / 8, 8);
            putBits((word >> (from % 8)) & ((uint64_t{1} << k) - 1), static_cast<int>(k));
            from += k;
        }
    }

private:
    void grow() {
        out_.resize(out_.size() + out_.size() / 2 + 64);
        data_ = out_.data();
    }

    std::vector<uint8_t>& out_;
    uint8_t* data_;
    std::size_t size_;
    uint64_t accumulator_ = 0;
    int held_ = 0;
    uint64_t total_ = 0;
};

// The most bits n input bytes can code to (9 for a literal; a match costs
// less per byte), with room for the block header and end symbol.
uint64_t maxBitsFor(std::size_t n) { return 9 * static_cast<uint64_t>(n) + 16; }

// Positions are kept as Pos: 32-bit for inputs below 2^31 bytes (half the
// tables' size), 64-bit beyond, so large inputs never wrap into false matches.
template <typename Pos>
class MatchFinder {
public:
    MatchFinder(const uint8_t* data, std::size_t n) : data_(data), n_(n), head_(kHashSize), prev_(kWindow) { reset(); }

    // Forgets every position.
    void reset() {
        std::memset(head_.data(), 0xFF, head_.size() * sizeof(Pos));
        std::memset(prev_.data(), 0xFF, prev_.size() * sizeof(Pos));
    }

    void insert(std::size_t p) {
        if (p + 3 > n_) return;
        insertHashed(p, hashAt(p));
    }

    // Starts loading the chain head of the bytes at p, which must lie 3
    // bytes before the end: the next step's, while this one walks its chain.
    void prefetchHead(std::size_t p) const { __builtin_prefetch(head_.data() + hashAt(p)); }

    // insert(p) for every p in [from, end), which must lie 3 bytes before
    // the end. Each hash is made some positions ahead and its chain head
    // loaded meanwhile: the heads are a table too large for the nearest cache.
    void insertRun(std::size_t from, std::size_t end) {
        constexpr std::size_t kAhead = 8;
        uint32_t hashes[kAhead];
        const std::size_t primed = std::min(end, from + kAhead);
        for (std::size_t p = from; p < primed; ++p) hashes[p % kAhead] = hashAt(p);
        for (std::size_t p = from; p < end; ++p) {
            const uint32_t h = hashes[p % kAhead];
            if (p + kAhead < end) {
                const uint32_t ahead = hashAt(p + kAhead);
                __builtin_prefetch(head_.data() + ahead);
                hashes[p % kAhead] = ahead;
            }
            insertHashed(p, h);
        }
    }

    // insert(p) with p's hash already known: a step hashes its position once.
    void insertHashed(std::size_t p, uint32_t h) {
        prev_[p % kWindow] = head_[h];
        head_[h] = static_cast<Pos>(p);
    }

    // The hash of the three bytes at p; p + 3 must not pass the end.
    uint32_t hashAt(std::size_t p) const {
        // Four bytes at once where the fourth exists, the same value either way.
        const uint32_t v = p + 4 <= n_
                               ? __builtin_bswap32(load32(data_ + p)) >> 8
                               : (static_cast<uint32_t>(data_[p]) << 16) | (static_cast<uint32_t>(data_[p + 1]) << 8) |
                                     static_cast<uint32_t>(data_[p + 2]);
        return (v * 0x9E3779B1u) >> 17;
    }

    void prime(std::size_t from, std::size_t to) {
        for (std::size_t p = from; p < to; ++p) insert(p);
    }

    // (length, distance); length below 3 means no match. The nearest of the
    // longest candidates wins. A candidate is measured only when the bytes
    // that would make it longer than both the best so far and 2 agree: one
    // that fails cannot change a result of 3 or more, and shorter results
    // code as a literal all the same. h is hashAt(pos); pos + 3 must not
    // pass the end.
    std::pair<std::size_t, std::size_t> findMatch(std::size_t pos, uint32_t h) const {
        const std::size_t maxLength = std::min(kMaxMatch, n_ - pos);
        std::size_t best = 0, bestDistance = 0;
        const uint8_t* here = data_ + pos;
        // Below 3, the first three bytes must agree.
        const uint32_t first3 = load24(here);
        Pos candidate = head_[h];
        const int64_t at = static_cast<int64_t>(pos);
        for (int visited = 0; candidate >= 0;) {
            const int64_t distance = at - static_cast<int64_t>(candidate);
            if (distance < 1 || distance > static_cast<int64_t>(kWindow)) break;
            const uint8_t* there = data_ + static_cast<std::size_t>(candidate);
            // A candidate lies before pos, so its fourth byte exists.
            const bool worth =
                best < 3 ? (load32(there) & 0xFFFFFFu) == first3 : load32(there + best - 3) == load32(here + best - 3);
            if (worth) {
                const std::size_t length = commonLength(here, there, maxLength);
                if (length > best) {
                    best = length;
                    bestDistance = static_cast<std::size_t>(distance);
                    if (best == maxLength) break;
                }
            }
            const Pos next = prev_[static_cast<std::size_t>(candidate) % kWindow];
            if (next >= candidate || ++visited >= kMaxChain) break;
            candidate = next;
        }
        if (best < 3) return {0, 0};
        return {best, bestDistance};
    }

private:
    static uint32_t load24(const uint8_t* p) {
        return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16);
    }

    static uint32_t load32(const uint8_t* p) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }

    static std::size_t commonLength(const uint8_t* a, const uint8_t* b, std::size_t maxLength) {
        std::size_t length = 0;
        while (length + 8 <= maxLength) {
            uint64_t x, y;
            std::memcpy(&x, a + length, 8);
            std::memcpy(&y, b + length, 8);
            const uint64_t diff = x ^ y;
            if (diff) return length + static_cast<std::size_t>(__builtin_ctzll(diff) >> 3);
            length += 8;
        }
        while (length < maxLength && a[length] == b[length]) ++length;
        return length;
    }

    const uint8_t* data_;
    std::size_t n_;
    std::vector<Pos> head_;
    std::vector<Pos> prev_;
};

template <typename Pos>
std::size_t deflateStep(const FixedHuffmanTables& t, MatchFinder<Pos>& finder, const uint8_t* data, std::size_t n,
                        std::size_t pos, BitWriter& out) {
    if (pos + 3 > n) {
        // Too near the end for a match, or to be one's start.
        const uint8_t literal = data[pos];
        out.putBits(t.literalCode[literal], t.literalLength[literal]);
        return pos + 1;
    }
    const uint32_t h = finder.hashAt(pos);
    if (pos + 4 <= n) finder.prefetchHead(pos + 1);
    const auto [length, distance] = finder.findMatch(pos, h);
    finder.insertHashed(pos, h);
    if (length < 3) {
        const uint8_t literal = data[pos];
        out.putBits(t.literalCode[literal], t.literalLength[literal]);
        return pos + 1;
    }
    const int i = t.lengthIndex[length];
    const int symbol = 257 + i;
    out.putBits(t.literalCode[symbol] | (static_cast<uint64_t>(length - kLengthBase[i]) << t.literalLength[symbol]),
                t.literalLength[symbol] + kLengthExtra[i]);
    const int j = t.distanceIndex[distance];
    out.putBits(t.distanceCode[j] | (static_cast<uint64_t>(distance - kDistanceBase[j]) << 5), 5 + kDistanceExtra[j]);
    // The positions the match covers that start three bytes.
    const std::size_t end = std::min(pos + length, n - 2);
    if (pos + 1 < end) finder.insertRun(pos + 1, end);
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
    uint32_t adler = 1;  // of [start, end), when asked for
};

template <typename Pos>
void compressDeflateBlock(const uint8_t* data, std::size_t n, DeflateBlock& block) {
    const FixedHuffmanTables& t = fixedTables();
    MatchFinder<Pos> finder(data, n);
    finder.prime(block.start > kWindow ? block.start - kWindow : 0, block.start);
    BitWriter writer(block.bytes, maxBitsFor(block.end - block.start + kMaxMatch));
    std::size_t pos = block.start;
    const std::size_t syncEnd = block.start + kSyncSpan;
    block.sync.reserve(std::min(kSyncSpan, block.end - block.start));
    while (pos < block.end) {
        if (pos < syncEnd) block.sync.push_back({pos, writer.total()});
        pos = deflateStep(t, finder, data, n, pos, writer);
    }
    block.bits = writer.total();
    writer.finish();
    // copyBits reads eight bytes at any bit offset.
    block.bytes.insert(block.bytes.end(), 8, 0);
    block.reached = pos;
}

void copyBits(BitWriter& out, const std::vector<uint8_t>& bytes, uint64_t from, uint64_t to) {
    out.putBitsFrom(bytes.data(), from, to);
}

// 1 MiB, or as little as 256 KiB where that gives each worker several
// blocks: a block is the unit of work, and a few large ones leave workers
// idle while the last run. The stream is the same whatever the size.
std::size_t defaultBlockSize(std::size_t n) {
    const std::size_t wanted = 4 * threadCount();
    std::size_t size = 0x100000;
    while (size > 0x40000 && n / size < wanted) size /= 2;
    return size;
}

// The raw deflate stream of the bytes appended to out; with `adler`, also
// the Adler-32 of the bytes, summed block by block on the same workers.
// Joins one block's bits onto the serial walk at `pos`, the place the walk
// has reached; the place after the block. A block the walk has passed adds
// nothing, one it meets at its start is copied whole, and one the previous
// block's last match ran into is walked on until the walk meets a symbol
// boundary of the block's own.
template <typename Pos>
std::size_t joinBlock(const FixedHuffmanTables& t, std::unique_ptr<MatchFinder<Pos>>& finder, const uint8_t* data,
                      std::size_t n, const DeflateBlock& block, std::size_t pos, BitWriter& writer) {
    if (pos >= block.end) return pos;  // inside a match already written
    if (pos == block.start) {
        copyBits(writer, block.bytes, 0, block.bits);
        return block.reached;
    }
    if (finder) {
        finder->reset();
    } else {
        finder = std::make_unique<MatchFinder<Pos>>(data, n);
    }
    finder->prime(pos > kWindow ? pos - kWindow : 0, pos);
    auto sync = block.sync.begin();
    while (pos < block.end) {
        sync = std::lower_bound(sync, block.sync.end(), pos,
                                [](const SyncPoint& s, std::size_t p) { return s.position < p; });
        if (sync != block.sync.end() && sync->position == pos) {
            copyBits(writer, block.bytes, sync->bit, block.bits);
            return block.reached;
        }
        pos = deflateStep(t, *finder, data, n, pos, writer);
    }
    return pos;
}

template <typename Pos>
void deflateBlocks(const uint8_t* data, std::size_t n, std::vector<uint8_t>& out, std::size_t blockSize,
                   uint32_t* adler) {
    const std::size_t size = blockSize == 0 ? defaultBlockSize(n) : blockSize;
    const std::size_t count = std::max<std::size_t>(1, (n + size - 1) / size);
    std::vector<DeflateBlock> blocks(count);
    for (std::size_t i = 0; i < count; ++i) {
        blocks[i].start = std::min(i * size, n);
        blocks[i].end = std::min(i * size + size, n);
    }
    const auto encode = [&](std::size_t i) {
        compressDeflateBlock<Pos>(data, n, blocks[i]);
        if (adler) blocks[i].adler = adler32(data + blocks[i].start, blocks[i].end - blocks[i].start);
    };
    if (count > 1) {
        parallelRange(0, count, encode, 1);
    } else {
        encode(0);
    }

    // Mostly the blocks' own bits; re-encoded stretches are short.
    uint64_t expected = 64;
    for (const DeflateBlock& block : blocks) expected += block.bits;
    BitWriter writer(out, expected);
    writer.startFixedBlock();
    const FixedHuffmanTables& t = fixedTables();
    std::unique_ptr<MatchFinder<Pos>> finder;
    std::size_t pos = 0;
    for (const DeflateBlock& block : blocks) pos = joinBlock(t, finder, data, n, block, pos, writer);
    writer.putBits(0, 7);  // end of block
    writer.finish();
    if (adler) {
        uint32_t sum = 1;
        for (const DeflateBlock& block : blocks) sum = adler32Combine(sum, block.adler, block.end - block.start);
        *adler = sum;
    }
}

void deflateAny(const uint8_t* data, std::size_t n, std::vector<uint8_t>& out, std::size_t blockSize, uint32_t* adler) {
    if (n < (std::size_t{1} << 31)) {
        deflateBlocks<int32_t>(data, n, out, blockSize, adler);
    } else {
        deflateBlocks<int64_t>(data, n, out, blockSize, adler);
    }
}

// A stream writer's blocks a round: one a worker, at least 4, and at most
// kMostBlocksPerRound, so that what a round holds (its input, its stream
// and its blocks' bits, about 2.7 MiB a block) does not grow with the
// machine's cores: writers run several streams at once, and a round of 64
// blocks would hold some 170 MiB each. The stream is the same whatever the
// count.
constexpr std::size_t kMostBlocksPerRound = 16;
std::size_t blocksPerRound() {
    return std::min(kMostBlocksPerRound, std::max<std::size_t>(4, threadCount()));
}

// The bytes a block's walk may read past its end: the longest match, and
// the few bytes a hash and a compare read beyond it.
constexpr std::size_t kLookahead = 1024;

}  // namespace

struct ZlibStreamWriter::State {
    std::size_t total = 0;
    Sink sink;
    std::size_t blockSize = 0;
    std::size_t blocksPerRound = 0;
    // Input bytes [base, received), at buffer[0]: from a window before the
    // next block to compress on.
    std::vector<uint8_t> buffer;
    std::size_t base = 0;
    std::size_t received = 0;
    std::size_t nextBlock = 0;  // the start of the next block to compress
    bool done = false;          // every block is in the stream
    // The serial walk's place and its bits, drained to the sink each round.
    std::size_t pos = 0;
    std::vector<uint8_t> out;
    std::unique_ptr<BitWriter> writer;
    std::vector<DeflateBlock> blocks;  // a round's
    uint32_t adler = 1;
    uint64_t streamed = 0;

    std::size_t roundBytes() const { return blocksPerRound * blockSize; }

    void put(const uint8_t* bytes, std::size_t n) {
        sink(bytes, n);
        streamed += n;
    }

    // Compresses the blocks from nextBlock whose input (and what their walk
    // may read past them) is all there, a round of them at a time.
    void compressReady() {
        while (!done) {
            std::size_t count = 0;
            std::size_t last = nextBlock;
            for (std::size_t start = nextBlock; count < blocksPerRound; start += blockSize) {
                const std::size_t end = std::min(start + blockSize, total);
                if (received < std::min(total, end + kLookahead)) break;
                ++count;
                last = end;
                if (end == total) break;
            }
            // A round of fewer blocks would leave workers idle: the input's
            // end only makes one.
            if (count == 0 || (count < blocksPerRound && received < total)) break;
            // The blocks of the round before are reused, their buffers' pages
            // already the process's.
            if (blocks.size() < count) blocks.resize(count);
            for (std::size_t i = 0; i < count; ++i) {
                DeflateBlock& block = blocks[i];
                block.start = nextBlock + i * blockSize;
                block.end = std::min(block.start + blockSize, total);
                block.bytes.clear();
                block.bits = 0;
                block.reached = 0;
                block.sync.clear();
                block.adler = 1;
            }
            if (total < (std::size_t{1} << 31))
                round<int32_t>(count);
            else
                round<int64_t>(count);
            nextBlock = last;
            done = nextBlock == total;
            // What the next blocks and the walk into them read lies from a
            // window before the next block on.
            const std::size_t keep = nextBlock > kWindow ? nextBlock - kWindow : 0;
            if (keep > base) {
                std::memmove(buffer.data(), buffer.data() + (keep - base), received - keep);
                base = keep;
            }
        }
    }

    // deflateBlocks' work and join over these blocks, the walk carried on
    // from the blocks before.
    template <typename Pos>
    void round(std::size_t count) {
        // Positions stay the input's own: only [base, received) is read.
        const uint8_t* data = buffer.data() - base;
        const auto encode = [&](std::size_t i) {
            compressDeflateBlock<Pos>(data, total, blocks[i]);
            blocks[i].adler = adler32(data + blocks[i].start, blocks[i].end - blocks[i].start);
        };
        if (count > 1) {
            parallelRange(0, count, encode, 1);
        } else {
            encode(0);
        }
        const FixedHuffmanTables& t = fixedTables();
        std::unique_ptr<MatchFinder<Pos>> finder;
        for (std::size_t i = 0; i < count; ++i) pos = joinBlock(t, finder, data, total, blocks[i], pos, *writer);
        for (std::size_t i = 0; i < count; ++i)
            adler = adler32Combine(adler, blocks[i].adler, blocks[i].end - blocks[i].start);
        if (blocks[count - 1].end == total) {
            writer->putBits(0, 7);  // end of block
            writer->finish();
        }
        writer->drain([&](const uint8_t* bytes, std::size_t n) { put(bytes, n); });
    }
};

ZlibStreamWriter::ZlibStreamWriter(std::size_t total, Sink sink, std::size_t blockSize, std::size_t roundBlocks)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.total = total;
    s.sink = std::move(sink);
    s.blockSize = blockSize == 0 ? defaultBlockSize(total) : blockSize;
    // A round gives every worker a block: more would hold more input and
    // stream at once, and the serial join of one round overlaps nothing.
    s.blocksPerRound = roundBlocks == 0 ? blocksPerRound() : roundBlocks;
    // Room made once for a round's stream (about half its input, growing
    // when more comes), so that rounds write into the same pages.
    s.writer = std::make_unique<BitWriter>(s.out, 4 * static_cast<uint64_t>(s.roundBytes()));
    s.writer->startFixedBlock();
    const uint8_t header[2] = {0x78, 0x01};
    s.put(header, 2);
}

ZlibStreamWriter::~ZlibStreamWriter() = default;

uint8_t* ZlibStreamWriter::room(std::size_t n) {
    State& s = *state_;
    const std::size_t used = s.received - s.base;
    // Grown once to what a round reads and a piece beyond it: every later
    // piece lands in the same pages.
    if (s.buffer.size() < used + n)
        s.buffer.resize(std::max(used + n, std::min(s.total, s.roundBytes() + kWindow + kLookahead) + n));
    return s.buffer.data() + used;
}

void ZlibStreamWriter::wrote(std::size_t n) {
    State& s = *state_;
    s.received += n;
    s.compressReady();
}

void ZlibStreamWriter::finish() {
    State& s = *state_;
    s.compressReady();
    // Short of its input the stream would end early and say nothing.
    if (!s.done) throw std::logic_error("a zlib stream finished before all its bytes were given");
    std::vector<uint8_t> trailer;
    appendBigEndian32(trailer, s.adler);
    s.put(trailer.data(), trailer.size());
}

uint64_t ZlibStreamWriter::streamBytes() const { return state_->streamed; }

std::size_t zlibStreamBlocksPerRound() { return blocksPerRound(); }

uint64_t zlibStreamWriterBytes(std::size_t total, std::size_t piece, std::size_t roundBlocks) {
    if (total == 0) return 0;
    const uint64_t blockSize = defaultBlockSize(total);
    const uint64_t perRound = roundBlocks == 0 ? blocksPerRound() : roundBlocks;
    const uint64_t roundBytes = sizeProduct(perRound, blockSize);
    const uint64_t input = sizeSum(std::min<uint64_t>(total, sizeSum(roundBytes, kWindow + kLookahead)), piece);
    // The round's stream, made for 4 bits a byte of its input.
    const uint64_t stream = sizeSum(roundBytes / 2, 16);
    const uint64_t blocks = std::min<uint64_t>(perRound, (total + blockSize - 1) / blockSize);
    const uint64_t block = sizeSum(maxBitsFor(static_cast<std::size_t>(blockSize) + kMaxMatch) / 8 + 16,
                                   std::min<uint64_t>(kSyncSpan, blockSize) * sizeof(SyncPoint));
    const uint64_t pos = total < (std::size_t{1} << 31) ? 4 : 8;
    const uint64_t finder = sizeProduct(kHashSize + kWindow, pos);
    const uint64_t workers = std::min<uint64_t>(blocks, std::max<std::size_t>(1, threadCount()));
    return sizeSum(sizeSum(heapBlockBytes(input), heapBlockBytes(stream)),
                   sizeSum(sizeProduct(blocks, heapBlockBytes(block)), sizeProduct(workers, finder)));
}

uint64_t zlibCompressBytes(std::size_t n) {
    if (n == 0) return 0;
    const uint64_t size = defaultBlockSize(n);
    const uint64_t count = (n + size - 1) / size;
    const uint64_t block = sizeSum(maxBitsFor(static_cast<std::size_t>(size) + kMaxMatch) / 8 + 16,
                                   std::min<uint64_t>(kSyncSpan, size) * sizeof(SyncPoint));
    // The stream's first room, then the room its blocks' bits come to.
    const uint64_t stream = sizeSum(heapBlockBytes(sizeSum(n / 4, 64)), heapBlockBytes(maxBitsFor(n) / 8 + 32));
    return sizeSum(sizeProduct(count, heapBlockBytes(block)), stream);
}

uint64_t zlibMatchTableBytes(std::size_t n) {
    return sizeProduct(kHashSize + kWindow, n < (std::size_t{1} << 31) ? 4 : 8);
}

void appendBigEndian32(std::vector<uint8_t>& out, uint32_t value) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                              static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    out.insert(out.end(), bytes, bytes + 4);
}

void deflateParallel(const std::vector<uint8_t>& bytes, std::vector<uint8_t>& out, std::size_t blockSize) {
    deflateAny(bytes.data(), bytes.size(), out, blockSize, nullptr);
}


std::vector<uint8_t> zlibCompress(const uint8_t* data, std::size_t n, std::size_t blockSize) {
    std::vector<uint8_t> out{0x78, 0x01};
    out.reserve(n / 4 + 64);
    uint32_t adler = 1;
    deflateAny(data, n, out, blockSize, &adler);
    appendBigEndian32(out, adler);
    return out;
}

std::vector<uint8_t> zlibCompress(const std::vector<uint8_t>& bytes, std::size_t blockSize) {
    return zlibCompress(bytes.data(), bytes.size(), blockSize);
}

}  // namespace quorvane

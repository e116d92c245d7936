/*
 * Checks the zlib encoder against fixed bytes, against the symbols it picks, and against two
 * decoders. The generated inputs mix words, copies and noise, or repeat a 12-byte pattern. One
 * reference stream is compared with those made under other block sizes, thread counts, piece sizes
 * and blocks per round, and all must agree byte for byte. The checksums are compared with zlib's
 * own. Tests that change the thread count set it back to 0 at their end, because that setting
 * outlives them.
 */
#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/image/png.h>
#include <quorvane/image/zlib_stream.h>

#include "image/image_reader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>

namespace quorvane {
namespace {

// One symbol of a fixed-Huffman deflate block: a literal (distance 0) or a
// match.
struct Symbol {
    int length;  // the literal byte when distance is 0
    int distance;
    bool operator==(const Symbol& o) const { return length == o.length && distance == o.distance; }
};

// Reads the symbols of the single fixed block of a zlib stream, so that tests
// can state what the encoder chose rather than only that it round-trips.
class FixedBlockReader {
public:
    // Keeps a reference, so the stream must outlive the reader; a named vector is passed, not a
    // temporary that would be gone before symbols() runs.
    explicit FixedBlockReader(const std::vector<uint8_t>& stream) : bytes_(stream) {}

    // Decodes until the end-of-block code, 256, and leaves the checksum behind it unread. It
    // resets the bit position first, so a second call gives the same list. There is no bounds
    // check, so the stream has to hold a complete block.
    std::vector<Symbol> symbols() {
        bit_ = 16;  // past the zlib header
        EXPECT_EQ(bits(1), 1u) << "BFINAL";
        EXPECT_EQ(bits(2), 1u) << "fixed codes";
        std::vector<Symbol> out;
        for (;;) {
            const int s = literalSymbol();
            if (s < 256) {
                out.push_back({s, 0});
                continue;
            }
            if (s == 256) break;
            // Symbols 257 to 285 index these tables: the base is the shortest length of the
            // symbol, and the extra bits are added to it. Symbol 277 has index 20, so base 83 and
            // four extra bits, which covers lengths 83 to 98.
            static const int base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                         31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
            static const int extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                          2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
            static const int dbase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                          33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                          1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
            const int i = s - 257;
            // The stream holds length extra bits, distance code and distance extra bits in that
            // order. Each read moves the shared bit position, so these statements can't be
            // swapped.
            const int length = base[i] + static_cast<int>(bits(extra[i]));
            const int d = static_cast<int>(reversed(5));
            // From code 4 on, each pair of distance codes gains one extra bit: codes 4 and 5 have
            // 1, codes 6 and 7 have 2, codes 28 and 29 have 13. Code 6 thus spans distances 9 to
            // 12.
            const int dextra = d < 4 ? 0 : d / 2 - 1;
            out.push_back({length, dbase[d] + static_cast<int>(bits(dextra))});
        }
        return out;
    }

private:
    // Takes bits from the low end of each byte, the first one read becoming bit 0 of the result. A
    // count of 0 reads nothing and gives 0, which the symbols without extra bits rely on.
    uint32_t bits(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i, ++bit_) v |= ((bytes_[bit_ / 8] >> (bit_ % 8)) & 1u) << i;
        return v;
    }
    // Huffman codes are stored most significant bit first.
    uint32_t reversed(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 1) | bits(1);
        return v;
    }
    // Fixed codes are 7, 8 or 9 bits long, so the code is read at its shortest and lengthened
    // until it falls in a range. For 'a' the first seven bits are 72, above 23; the eighth makes
    // 0x91, and 0x91 - 0x30 is 97. Nine-bit codes start at 0x190 and stand for the literals 144 to
    // 255.
    int literalSymbol() {
        uint32_t code = reversed(7);
        if (code <= 23) return 256 + static_cast<int>(code);
        code = (code << 1) | bits(1);
        if (code >= 0x30 && code <= 0xBF) return static_cast<int>(code - 0x30);
        if (code >= 0xC0 && code <= 0xC7) return 280 + static_cast<int>(code - 0xC0);
        code = (code << 1) | bits(1);
        return 144 + static_cast<int>(code - 0x190);
    }

    const std::vector<uint8_t>& bytes_;
    std::size_t bit_ = 0;
};

std::vector<uint8_t> bytesOf(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Text-like data with repeats near and far, and stretches of noise.
std::vector<uint8_t> mixedInput(std::size_t n, uint32_t seed) {
    // The standard fixes the output of mt19937 but not that of its distributions, so plain
    // remainders keep the bytes the same on every platform. The pinned hash further down depends
    // on the exact order of draws here.
    std::mt19937 random(seed);
    std::vector<uint8_t> out;
    out.reserve(n);
    const std::string words[] = {"strand ", "guide ", "clump ", "scalp ", "noise ", "curl "};
    while (out.size() < n) {
        const uint32_t pick = random() % 10;
        if (pick < 6) {
            const std::string& w = words[pick];
            out.insert(out.end(), w.begin(), w.end());
        } else if (pick < 8 && out.size() > 300) {
            // The source lies 1 to 40000 bytes back, so some copies are beyond deflate's
            // 32768-byte window and can't be matched at that distance.
            const std::size_t from = out.size() - 1 - random() % std::min<std::size_t>(out.size() - 1, 40000);
            const std::size_t len = 3 + random() % 300;
            // Copied byte by byte because the source may run into what is being appended: a
            // distance of 2 and a length of 50 repeats the last two bytes 25 times.
            for (std::size_t i = 0; i < len; ++i) out.push_back(out[from + i]);
        } else {
            for (int i = 0; i < 20; ++i) out.push_back(static_cast<uint8_t>(random()));
        }
    }
    // The last word, copy or noise run may overshoot n, so the surplus is cut.
    out.resize(n);
    return out;
}

std::vector<uint8_t> inflateWithZlib(const std::vector<uint8_t>& stream, std::size_t size) {
    // The spare byte lets a stream that decodes to one byte too many show up as a wrong length in
    // the caller's comparison. uncompress also verifies the header and the Adler-32, so Z_OK
    // covers those too.
    std::vector<uint8_t> out(size + 1);
    uLongf length = static_cast<uLongf>(out.size());
    EXPECT_EQ(uncompress(out.data(), &length, stream.data(), static_cast<uLong>(stream.size())), Z_OK);
    out.resize(length);
    return out;
}

std::vector<uint8_t> inflateWithStb(const std::vector<uint8_t>& stream, std::size_t size) {
    std::vector<uint8_t> out(size);
    // The buffer already has its full size, so a short result would not show in its length; the
    // returned count has to be checked.
    const long long n = detail::inflateZlib(stream.data(), stream.size(), out.data(), out.size());
    EXPECT_EQ(n, static_cast<long long>(size));
    return out;
}

// The empty stream is the two header bytes, then 3 block header bits and the 7 zero bits of the
// end code padded to two bytes, then the Adler-32 of nothing, which is 1. For "abc" the low half
// of the checksum is 1 + 97 + 98 + 99 = 295, or 0x0127.
TEST(ZlibStreamTest, SmallInputsGiveTheirExactStreams) {
    EXPECT_EQ(zlibCompress({}), (std::vector<uint8_t>{0x78, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}));
    EXPECT_EQ(zlibCompress(bytesOf("abc")),
              (std::vector<uint8_t>{0x78, 0x01, 0x4B, 0x4C, 0x4A, 0x06, 0x00, 0x02, 0x4D, 0x01, 0x27}));
    std::vector<uint8_t> appended = {9};
    // The raw block goes behind what the vector already holds, without zlib header or checksum, so
    // the 9 must survive.
    deflateParallel({}, appended);
    EXPECT_EQ(appended, (std::vector<uint8_t>{9, 0x03, 0x00}));
    std::vector<uint8_t> be;
    appendBigEndian32(be, 0x12345678u);
    EXPECT_EQ(be, (std::vector<uint8_t>{0x12, 0x34, 0x56, 0x78}));
}

TEST(ZlibStreamTest, MatchesAreGreedyAndNeedThreeBytesLeft) {
    struct Case {
        std::vector<uint8_t> input;
        std::vector<Symbol> symbols;
    };
    // With 600 equal bytes, one literal is followed by matches of 258, 258 and 83. With 261, the
    // first match ends at 259 and the two bytes left are too few for a match, so they become
    // literals. In the last case the match of 8 at distance 3 overlaps its own output.
    const std::vector<Case> cases = {
        {std::vector<uint8_t>(600, 'x'), {{'x', 0}, {258, 1}, {258, 1}, {83, 1}}},
        {std::vector<uint8_t>(261, 'x'), {{'x', 0}, {258, 1}, {'x', 0}, {'x', 0}}},
        {bytesOf("ab"), {{'a', 0}, {'b', 0}}},
        {bytesOf("abcabcabcab"), {{'a', 0}, {'b', 0}, {'c', 0}, {8, 3}}},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> stream = zlibCompress(c.input);
        EXPECT_EQ(FixedBlockReader(stream).symbols(), c.symbols) << c.input.size();
        EXPECT_EQ(inflateWithZlib(stream, c.input.size()), c.input);
    }
}

// Blocks of 1 and 7 bytes are far shorter than the longest match of 258, so matches have to run
// across many block borders without a change in the symbols.
TEST(ZlibStreamTest, BlockSizeAndThreadCountNeverChangeTheBytes) {
    const std::vector<uint8_t> small = mixedInput(3000, 1);
    const std::vector<uint8_t> large = mixedInput(2621440, 2);  // 2.5 default blocks
    // A block as long as the input leaves no border to join, which makes this the reference for
    // the other sizes.
    const std::vector<uint8_t> smallSerial = zlibCompress(small, small.size());
    const std::vector<uint8_t> largeSerial = zlibCompress(large, large.size());
    for (std::size_t threads : {std::size_t(1), std::size_t(0)}) {
        setThreadCount(threads);
        for (std::size_t blockSize : {std::size_t(1), std::size_t(7), std::size_t(0), std::size_t(1000)})
            EXPECT_EQ(zlibCompress(small, blockSize), smallSerial) << blockSize << " threads " << threads;
        for (std::size_t blockSize : {std::size_t(0), std::size_t(65536), std::size_t(1000003)})
            EXPECT_EQ(zlibCompress(large, blockSize), largeSerial) << blockSize << " threads " << threads;
    }
    setThreadCount(0);
    EXPECT_EQ(inflateWithZlib(largeSerial, large.size()), large);
    // The stream's bytes are pinned: a faster encoder must choose the same symbols.
    EXPECT_EQ(hashCombineString(0, std::string_view(reinterpret_cast<const char*>(largeSerial.data()), largeSerial.size())),
              0xb5681b16602aea5aull);
    // A block size equal to the input is one block.
    EXPECT_EQ(zlibCompress(small, 3000), smallSerial);
}

// The stream made from pieces is zlibCompress's, whatever the pieces' sizes,
// the block size and the thread count, and it is handed out as it is made:
// long before the input ends, most of the stream of its start is out.
TEST(ZlibStreamTest, AStreamWrittenInPiecesIsTheWholeInputsStream) {
    const std::vector<uint8_t> large = mixedInput(2621440, 2);
    std::vector<uint8_t> periodic(700000);
    const uint8_t pattern[12] = {0x9a, 0x99, 0x99, 0x3e, 0xcd, 0xcc, 0x4c, 0x3e, 0xcd, 0xcc, 0xcc, 0x3d};
    for (std::size_t i = 0; i < periodic.size(); ++i) periodic[i] = pattern[i % 12];
    const std::vector<uint8_t> tiny = mixedInput(5, 3);
    const std::vector<uint8_t> none;
    // The empty input never enters the piece loop, so finish() alone has to produce its whole
    // stream.
    const std::vector<uint8_t>* inputs[] = {&large, &periodic, &tiny, &none};
    for (const std::vector<uint8_t>* input : inputs) {
        const std::vector<uint8_t> whole = zlibCompress(*input);
        for (std::size_t threads : {std::size_t(1), std::size_t(0)}) {
            setThreadCount(threads);
            for (std::size_t blockSize : {std::size_t(0), std::size_t(65536), std::size_t(200003)}) {
                // The largest piece exceeds every input, so the whole input then arrives in a
                // single room() and wrote() pair.
                for (std::size_t piece : {std::size_t(1000), std::size_t(333333), std::size_t(4000000)}) {
                    std::vector<uint8_t> stream;
                    std::size_t outBeforeEnd = 0;
                    ZlibStreamWriter writer(
                        input->size(), [&](const uint8_t* b, std::size_t n) { stream.insert(stream.end(), b, b + n); },
                        blockSize);
                    // Each piece asks for room, fills it and then reports the count; finish()
                    // comes once, after the last piece.
                    for (std::size_t at = 0; at < input->size(); at += piece) {
                        const std::size_t n = std::min(piece, input->size() - at);
                        std::memcpy(writer.room(n), input->data() + at, n);
                        writer.wrote(n);
                        // Sampled after every piece but the last, so it ends up as the output size
                        // just before the final piece goes in.
                        if (at + n < input->size()) outBeforeEnd = stream.size();
                    }
                    writer.finish();
                    EXPECT_EQ(stream, whole) << input->size() << " bytes, block " << blockSize << ", piece " << piece
                                             << ", threads " << threads;
                    EXPECT_EQ(writer.streamBytes(), whole.size());
                    // Only checked with small pieces and small blocks: the large input makes 40
                    // blocks of 65536 bytes, so output has many chances to leave early. A piece
                    // that holds the whole input would leave the count at 0.
                    if (input == &large && piece == 1000 && blockSize == 65536) {
                        EXPECT_GT(outBeforeEnd, whole.size() / 2) << "threads " << threads;
                    }
                }
            }
        }
    }
    setThreadCount(0);
}

// A writer short of room deflates fewer blocks at once, down to one: the
// stream is zlibCompress's whatever the blocks a round and the workers, a
// round of one block and a round of more blocks than there are workers too.
TEST(ZlibStreamTest, EveryBlocksARoundGivesTheWholeInputsStream) {
    // This size makes 92 blocks of 65536 bytes, more than twice the largest round of 40, so a
    // writer has to carry its state from one round to the next.
    const std::vector<uint8_t> large = mixedInput(6000000, 5);
    std::vector<uint8_t> periodic(900000);
    const uint8_t pattern[12] = {0x9a, 0x99, 0x99, 0x3e, 0xcd, 0xcc, 0x4c, 0x3e, 0xcd, 0xcc, 0xcc, 0x3d};
    for (std::size_t i = 0; i < periodic.size(); ++i) periodic[i] = pattern[i % 12];
    const std::vector<uint8_t> tiny = mixedInput(7, 4);
    const std::vector<uint8_t>* inputs[] = {&large, &periodic, &tiny};
    for (const std::vector<uint8_t>* input : inputs) {
        const std::vector<uint8_t> whole = zlibCompress(*input);
        for (std::size_t threads : {std::size_t(1), std::size_t(2), std::size_t(15)}) {
            setThreadCount(threads);
            // With 15 threads, the rounds of 15 and 16 blocks sit on either side of one block for
            // each worker.
            for (std::size_t perRound : {std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(7),
                                         std::size_t(15), std::size_t(16), std::size_t(40)}) {
                for (std::size_t blockSize : {std::size_t(0), std::size_t(65536)}) {
                    for (std::size_t piece : {std::size_t(4096), std::size_t(1000003)}) {
                        std::vector<uint8_t> stream;
                        ZlibStreamWriter writer(
                            input->size(),
                            [&](const uint8_t* b, std::size_t n) { stream.insert(stream.end(), b, b + n); },
                            blockSize, perRound);
                        for (std::size_t at = 0; at < input->size(); at += piece) {
                            const std::size_t n = std::min(piece, input->size() - at);
                            std::memcpy(writer.room(n), input->data() + at, n);
                            writer.wrote(n);
                        }
                        writer.finish();
                        EXPECT_EQ(stream, whole) << input->size() << " bytes, " << perRound << " blocks a round, block "
                                                 << blockSize << ", piece " << piece << ", threads " << threads;
                    }
                }
            }
        }
    }
    setThreadCount(0);
}

// Long matches of a period the block size is not a multiple of keep a
// block's own walk out of step with the serial one, so joining it walks the
// block again; that walk must choose the serial symbols too.
TEST(ZlibStreamTest, BlocksOutOfStepWithTheSerialWalkGiveItsBytes) {
    // After 12 literals, greedy matches of 258 put the serial symbol starts at 12 + 258k. The
    // block at 65536 begins inside a match, and the next serial start is 65544. A walk from the
    // block's first byte also steps by 258, so it stays 8 bytes off.
    std::vector<uint8_t> periodic(700000);
    const uint8_t pattern[12] = {0x9a, 0x99, 0x99, 0x3e, 0xcd, 0xcc, 0x4c, 0x3e, 0xcd, 0xcc, 0xcc, 0x3d};
    for (std::size_t i = 0; i < periodic.size(); ++i) periodic[i] = pattern[i % 12];
    // A stretch of other bytes now and then, far apart.
    std::vector<uint8_t> patched = periodic;
    // The first patch byte is 0, which the pattern lacks, so matches in the run before it stop
    // there and both walks meet. The patches are 150001 bytes apart, beyond the deflate window, so
    // one can't be matched against the last.
    for (std::size_t i = 100000; i + 40 < patched.size(); i += 150001)
        for (std::size_t k = 0; k < 40; ++k) patched[i + k] = static_cast<uint8_t>(k * 7);
    for (const std::vector<uint8_t>* input : {&periodic, &patched}) {
        const std::vector<uint8_t> serial = zlibCompress(*input, input->size());
        for (std::size_t threads : {std::size_t(1), std::size_t(0)}) {
            setThreadCount(threads);
            for (std::size_t blockSize : {std::size_t(65536), std::size_t(200003), std::size_t(0)})
                EXPECT_EQ(zlibCompress(*input, blockSize), serial) << blockSize << " threads " << threads;
        }
        EXPECT_EQ(inflateWithZlib(serial, input->size()), *input);
    }
    setThreadCount(0);
}

TEST(ZlibStreamTest, RandomInputsRoundTripThroughBothInflaters) {
    std::mt19937 random(7);
    for (int trial = 0; trial < 40; ++trial) {
        const std::size_t n = random() % 5000;
        std::vector<uint8_t> input(n);
        // An alphabet of 1 gives a single run of zeros, while one near 256 leaves little to match.
        // The length may be 0, and blocks range from 1 to 700 bytes.
        const uint32_t alphabet = 1 + random() % 256;
        for (uint8_t& b : input) b = static_cast<uint8_t>(random() % alphabet);
        const std::vector<uint8_t> stream = zlibCompress(input, 1 + random() % 700);
        EXPECT_EQ(inflateWithZlib(stream, n), input) << trial;
        EXPECT_EQ(inflateWithStb(stream, n), input) << trial;
    }
}

// The eight-byte CRC step and the running Adler-32 agree with zlib at every
// length around the step and the 5552-byte reduction, whole or in pieces.
TEST(ZlibStreamTest, ChecksumsMatchZlibWholeAndInPieces) {
    std::mt19937 random(7);
    // Three full reductions of 5552 bytes, then 17 more: two eight-byte steps and a single byte.
    std::vector<uint8_t> bytes(3 * 5552 + 17);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    for (std::size_t size : {std::size_t(0), std::size_t(1), std::size_t(7), std::size_t(8), std::size_t(9),
                             std::size_t(5551), std::size_t(5552), std::size_t(5553), bytes.size()}) {
        // The leading colons are needed, since inside this namespace the plain name would find the
        // engine's function. zlib takes the running value first, the engine's functions take it
        // last.
        const uLong crc = ::crc32(0, bytes.data(), static_cast<uInt>(size));
        const uLong adler = ::adler32(1, bytes.data(), static_cast<uInt>(size));
        EXPECT_EQ(quorvane::crc32(bytes.data(), size), crc) << size;
        EXPECT_EQ(quorvane::adler32(bytes.data(), size), adler) << size;
        // Sizes 0 and 1 give a cut of 0, so an empty first piece must return the starting value.
        // Size 8 splits into 2 and 6, both too short for an eight-byte step.
        const std::size_t cut = size / 3;
        EXPECT_EQ(quorvane::crc32(bytes.data() + cut, size - cut, quorvane::crc32(bytes.data(), cut)), crc) << size;
        EXPECT_EQ(quorvane::adler32(bytes.data() + cut, size - cut, quorvane::adler32(bytes.data(), cut)), adler)
            << size;
    }
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // The well-known CRC-32 check value for these nine digits, which holds without relying on the
    // linked zlib.
    EXPECT_EQ(quorvane::crc32(check, 9), 0xCBF43926u);
}

}  // namespace
}  // namespace quorvane

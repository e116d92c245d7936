#pragma once

// The engine's own deflate: one fixed-Huffman block filled by greedy LZ77
// matching over a 32 KiB window, the input matched in parallel blocks whose
// bit streams are joined into exactly the bytes of one serial pass, whatever
// the block size and thread count. PNG, OpenEXR and V-Ray writers rely on
// that exact stream.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace quorvane {

// A complete zlib stream (header 78 01, deflate data, Adler-32) of the bytes.
// blockSize 0 means 1 MiB, less for inputs that would make few blocks per
// thread; the bytes never depend on it.
std::vector<uint8_t> zlibCompress(const std::vector<uint8_t>& bytes, std::size_t blockSize = 0);
// The same of n bytes at data, for callers whose bytes live elsewhere.
std::vector<uint8_t> zlibCompress(const uint8_t* data, std::size_t n, std::size_t blockSize = 0);

// zlibCompress's stream of `total` bytes that are given a piece at a time,
// handed to `sink` a piece at a time as its blocks are done: its bytes are
// exactly zlibCompress's, while it holds only a few blocks of the input and
// of the stream, whatever `total` is. blockSize as zlibCompress's;
// roundBlocks, the blocks deflated at once (0 for
// zlibStreamBlocksPerRound()), fewer where the room is short: the stream is
// the same whatever the count.
class ZlibStreamWriter {
public:
    using Sink = std::function<void(const uint8_t* bytes, std::size_t n)>;
    ZlibStreamWriter(std::size_t total, Sink sink, std::size_t blockSize = 0, std::size_t roundBlocks = 0);
    ~ZlibStreamWriter();
    ZlibStreamWriter(const ZlibStreamWriter&) = delete;
    ZlibStreamWriter& operator=(const ZlibStreamWriter&) = delete;

    // Room for the next n input bytes, valid until wrote(); wrote(n) says
    // they are there.
    uint8_t* room(std::size_t n);
    void wrote(std::size_t n);
    // Once all `total` bytes were given: the rest of the stream.
    void finish();
    // The stream's bytes handed to the sink so far.
    uint64_t streamBytes() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// What a ZlibStreamWriter of `total` input bytes, given at most `piece` at a
// time, holds at its peak: its input (a round of blocks for every worker,
// the window before them and a piece), the round's stream and each block's
// bits, and the match tables of the workers deflating them. For an ask made
// before the writer is, with the writer's roundBlocks.
uint64_t zlibStreamWriterBytes(std::size_t total, std::size_t piece, std::size_t roundBlocks = 0);
// The blocks a stream writer deflates at once by default: one a worker, 4
// at least and 16 at most, so that what a round holds does not grow with
// the machine's cores.
std::size_t zlibStreamBlocksPerRound();

// What zlibCompress of n bytes holds at its peak beside them: every block's
// bits at once and the joined stream. Each worker deflating a block holds a
// match table of zlibMatchTableBytes(n) besides; the workers are the
// engine's, shared by streams compressed at once.
uint64_t zlibCompressBytes(std::size_t n);
uint64_t zlibMatchTableBytes(std::size_t n);

// Appends the raw deflate stream of the bytes to out.
void deflateParallel(const std::vector<uint8_t>& bytes, std::vector<uint8_t>& out, std::size_t blockSize = 0);

// Adler-32 (RFC 1950) of the bytes, continuing from a previous value (1 for
// a fresh one), so a stream can be summed piece by piece.
uint32_t adler32(const uint8_t* data, std::size_t size, uint32_t adler = 1);

// Appends the value most significant byte first.
void appendBigEndian32(std::vector<uint8_t>& out, uint32_t value);

}  // namespace quorvane

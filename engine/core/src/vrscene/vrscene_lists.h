#pragma once
// The pieces of one V-Ray list parameter's text: little-endian 32-bit
// elements as hexadecimal, or deflated and in base64 behind a "ZIPC" header.
// A list's text is spelled a piece at a time as the scene is written, each
// piece formatted in independent chunks on the worker threads, so the text
// never depends on the thread count or the piece size.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace quorvane::vrscene {

// A buffer whose new room is not zero-filled: what fills it touches its
// fresh pages first, on the worker threads that format in parallel. Its
// contents do not survive a resize past the room it has.
template <typename T>
struct PlainBuffer {
    std::unique_ptr<T[]> data;
    std::size_t size = 0;
    std::size_t capacity = 0;

    void resize(std::size_t n) {
        if (n > capacity) {
            data.reset(new T[n]);
            capacity = n;
        }
        size = n;
    }

    bool sameAs(const PlainBuffer& o) const {
        return size == o.size && (size == 0 || std::memcmp(data.get(), o.data.get(), size * sizeof(T)) == 0);
    }
};

using Bytes = PlainBuffer<uint8_t>;

// Whether two buffers hold the same bytes, compared in parallel pieces.
bool sameBytes(const Bytes& a, const Bytes& b);

// The hexadecimal payload of n bytes (2n characters) written at out, in
// parallel chunks: the uncompressed list's text between its head and tail.
void writeHexPayload(const uint8_t* bytes, std::size_t n, char* out);

// "List<type>Hex(\"", the head of every list's text.
std::string listHead(const char* type);

// "ZIPC" and the hexadecimal of the 8-byte header: the list's byte count,
// then its zlib stream's, each 32-bit little-endian. A compressed list's
// payload begins with it; the stream in base64 follows.
std::string zipcHeader(uint32_t rawLength, uint32_t streamLength);

// The most bytes a compressed list takes: its header gives them, and its
// stream's (a little more for bytes that do not compress), in 32 bits.
uint64_t zipcListMostBytes();
// Sets that bound for a test's lifetime, so that a list past it need not
// hold gigabytes.
class ZipcListBoundForTesting {
public:
    explicit ZipcListBoundForTesting(uint64_t bytes);
    ~ZipcListBoundForTesting();
    ZipcListBoundForTesting(const ZipcListBoundForTesting&) = delete;
    ZipcListBoundForTesting& operator=(const ZipcListBoundForTesting&) = delete;

private:
    uint64_t previous_;
};

// The base64 (RFC 4648, "=" padded) of n bytes, 4 * ceil(n / 3) characters
// written at out, in parallel chunks. A stream spelled in pieces gives the
// same text when every piece but the last is a multiple of 3 bytes.
void writeBase64(const uint8_t* bytes, std::size_t n, char* out);

}  // namespace quorvane::vrscene

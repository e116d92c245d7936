#pragma once
// The text of one V-Ray list parameter: little-endian 32-bit elements as
// hexadecimal, or deflated and in base64 behind a "ZIPC" header. Large lists
// are formatted in independent chunks on the worker threads, each straight
// into its place in the one output string, so the text never depends on the
// thread count.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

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

struct ListText : PlainBuffer<char> {
    std::string_view view() const { return {data.get(), size}; }
};

// Whether two buffers hold the same bytes, compared in parallel pieces.
bool sameBytes(const Bytes& a, const Bytes& b);

// The hexadecimal payload of n bytes (2n characters) written at out, in
// parallel chunks: the uncompressed list's text between its head and tail.
void writeHexPayload(const uint8_t* bytes, std::size_t n, char* out);

// "List<type>Hex(\"", the head of an uncompressed list's text.
std::string listHead(const char* type);

// "List<type>Hex(\"<payload>\")", in place of what `out` held (its room is
// reused, so a buffer recycled from the last frame takes no new pages).
void listText(const char* type, const Bytes& bytes, bool compress, ListText& out);

}  // namespace quorvane::vrscene

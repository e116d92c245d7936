// libFuzzer target: any bytes either decode into a picture whose pixel count
// matches its size, or fail with TextureError. Anything else (a crash, a
// sanitizer report, another exception) is a bug.
#include "image/image_reader.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The bytes as a read-only stream that seeks like a file on disk: past the
// end is a valid place where reads find nothing (fmemopen refuses such seeks,
// so the decoder would read on from where it stood, as no real file makes it).
struct Bytes {
    const uint8_t* data;
    std::size_t size;
    off64_t at = 0;
};

ssize_t readBytes(void* cookie, char* out, std::size_t n) {
    Bytes& b = *static_cast<Bytes*>(cookie);
    if (b.at >= off64_t(b.size)) return 0;
    const std::size_t count = std::min(n, b.size - std::size_t(b.at));
    std::memcpy(out, b.data + b.at, count);
    b.at += off64_t(count);
    return ssize_t(count);
}

int seekBytes(void* cookie, off64_t* offset, int whence) {
    Bytes& b = *static_cast<Bytes*>(cookie);
    const off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? b.at : off64_t(b.size);
    if (*offset < -base) return -1;
    b.at = base + *offset;
    *offset = b.at;
    return 0;
}

int closeBytes(void* cookie) {
    delete static_cast<Bytes*>(cookie);
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // Pictures up to a megapixel: the cap's check is what is fuzzed, not the
    // host's memory.
    constexpr uint64_t kCap = 1u << 20;
    const auto open = [&]() -> std::FILE* {
        if (size == 0) return nullptr;
        const cookie_io_functions_t io = {readBytes, nullptr, seekBytes, closeBytes};
        return fopencookie(new Bytes{data, size}, "rb", io);
    };
    try {
        const auto image = quorvane::detail::decodeImageFrom("fuzz", open, kCap);
        if (image->width <= 0 || image->height <= 0 ||
            image->pixels.size() != std::size_t(image->width) * std::size_t(image->height) * 4)
            std::abort();
    } catch (const quorvane::TextureError&) {
    }
    return 0;
}

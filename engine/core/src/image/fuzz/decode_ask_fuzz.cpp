// libFuzzer target: the memory a picture's decoding asks for before it
// takes anything covers what the decoding then holds at its peak (the
// decoder's blocks, the checks' buffers and the image of floats, beside the
// file's bytes), whatever header field a file bends: a decode past its ask
// is a header the ask reads otherwise than the decoder does. A file whose
// header the ask cannot read asks for nothing, and its decoding (refused or
// not) holds no more than the decoder's own state. Anything else (a crash, a
// sanitizer report, another exception) is a bug too.
#include "image/image_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // Pictures up to a megapixel: the ask's reading is what is fuzzed, not
    // the host's memory.
    constexpr uint64_t kCap = 1u << 20;
    // What a file whose header gives no size may hold: the decoder's state.
    constexpr uint64_t kUnasked = 1u << 20;
    const std::vector<unsigned char> bytes(data, data + size);
    const auto open = [&]() -> std::FILE* {
        return size == 0 ? nullptr : fmemopen(const_cast<uint8_t*>(data), size, "rb");
    };
    int width = 0, height = 0;
    const uint64_t ask = quorvane::detail::decodePeakBytes(bytes, open, kCap, width, height);
    const uint64_t before = quorvane::detail::decodeHeld().now;
    quorvane::detail::restartDecodePeak();
    try {
        const auto image = quorvane::detail::decodeImageBytes("fuzz", bytes, open, kCap);
        if (image->width <= 0 || image->height <= 0 ||
            image->pixels.size() != std::size_t(image->width) * std::size_t(image->height) * 4)
            std::abort();
    } catch (const quorvane::TextureError&) {
    }
    const uint64_t took = quorvane::detail::decodeHeld().peak - before + size;
    if (took > (ask != 0 ? ask : size + kUnasked)) {
        std::fprintf(stderr, "decoding took %llu bytes against an ask of %llu (header %d x %d)\n",
                     static_cast<unsigned long long>(took), static_cast<unsigned long long>(ask), width, height);
        std::abort();
    }
    return 0;
}

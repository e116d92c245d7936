// libFuzzer target: any bytes either decode into a picture whose pixel count
// matches its size, or fail with TextureError. Anything else (a crash, a
// sanitizer report, another exception) is a bug.
#include "image/image_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // Pictures up to a megapixel: the cap's check is what is fuzzed, not the
    // host's memory.
    constexpr uint64_t kCap = 1u << 20;
    const auto open = [&]() -> std::FILE* {
        return size == 0 ? nullptr : fmemopen(const_cast<uint8_t*>(data), size, "rb");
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

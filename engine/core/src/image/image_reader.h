#pragma once

// The engine's private face of stb_image, whose symbols stay inside one
// source (static linkage) so no other copy in a host can clash with it.

#include <quorvane/image/texture.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvane::detail {

// The largest picture decoded, in pixels: 16384 × 16384 still passes. The
// header's size is checked against it before anything is decoded, so a file
// that claims billions of pixels fails without allocating them.
inline constexpr uint64_t kImagePixelCap = 16384ull * 16384ull;

// The largest image file read for a picture of at most `pixelCap` pixels:
// no format stores a pixel in more than its four float channels, and the
// slack holds headers and metadata of a small picture.
inline constexpr uint64_t imageFileByteCap(uint64_t pixelCap) { return pixelCap * 16 + (64ull << 20); }

// Opens the image afresh for binary reading; null when it can't be opened.
using ImageOpener = std::function<std::FILE*()>;

// decodeImage on files that `open` gives; `path` names them in messages.
std::unique_ptr<Texture::Image> decodeImageFrom(const std::string& path, const ImageOpener& open,
                                                uint64_t pixelCap = kImagePixelCap);

// decodeImageFrom on the file's bytes, read whole beforehand; `open` is used
// only for a file too large to decode from memory.
std::unique_ptr<Texture::Image> decodeImageBytes(const std::string& path, const std::vector<unsigned char>& bytes,
                                                 const ImageOpener& open, uint64_t pixelCap = kImagePixelCap);

// What decoding the file's bytes takes at its peak, by the size its header
// gives (set in width and height): the bytes, the decoder's buffer of the
// pixels and the image of floats made from it. 0 when the header cannot be read or passes
// `pixelCap`, which the decoder then refuses in its own words.
uint64_t decodePeakBytes(const std::vector<unsigned char>& bytes, const ImageOpener& open, uint64_t pixelCap,
                         int& width, int& height);

// What the decoding of pictures in this thread holds: the decoder's blocks,
// the checks' buffers and the images of floats made (which their callers
// then hold), now and at most since restartDecodePeak. The tests and the
// fuzz target compare a decode's ask with it; the file's bytes are the
// caller's and not among it.
struct DecodeHeld {
    uint64_t now = 0;
    uint64_t peak = 0;
};
DecodeHeld decodeHeld() noexcept;
// Sets the peak to what is held now.
void restartDecodePeak() noexcept;

// Inflates a zlib stream into exactly `outSize` bytes of out; the count
// written, or -1 on a corrupt stream or one that would overflow the output.
long long inflateZlib(const uint8_t* in, std::size_t inSize, uint8_t* out, std::size_t outSize);

}  // namespace quorvane::detail

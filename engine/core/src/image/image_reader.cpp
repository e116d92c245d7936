#include "image/image_reader.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

// The implementation is compiled here alone, with static linkage, so that the
// sanitizer and fuzz builds instrument it with the rest of the engine.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
// Failure texts in their long, readable form.
#define STBI_FAILURE_USERMSG
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace quorvane::detail {

namespace {

struct ClosedFile {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, ClosedFile>;

struct FreedBuffer {
    void operator()(void* p) const { stbi_image_free(p); }
};

[[noreturn]] void fail(const std::string& path, const std::string& reason) {
    throw TextureError("cannot read '" + path + "': " + reason);
}

[[noreturn]] void failDecoder(const std::string& path) {
    const char* reason = stbi_failure_reason();
    fail(path, reason ? reason : "Unable to open file");
}

// Channels of a source pixel to RGBA: grey, grey with alpha, RGB or RGBA.
template <typename Sample, typename Convert>
void expandToRgba(const Sample* source, int channels, std::size_t pixels, float* out, Convert convert) {
    for (std::size_t i = 0; i < pixels; ++i) {
        const Sample* p = source + i * static_cast<std::size_t>(channels);
        float* q = out + i * 4;
        if (channels <= 2) {
            q[0] = q[1] = q[2] = convert(p[0]);
            q[3] = channels == 2 ? convert(p[1]) : 1.0f;
        } else {
            q[0] = convert(p[0]);
            q[1] = convert(p[1]);
            q[2] = convert(p[2]);
            q[3] = channels == 4 ? convert(p[3]) : 1.0f;
        }
    }
}

std::unique_ptr<Texture::Image> newImage(const std::string& path, int width, int height, int bits) {
    if (width <= 0 || height <= 0) fail(path, "empty image");
    auto image = std::make_unique<Texture::Image>();
    image->width = width;
    image->height = height;
    image->bits = bits;
    image->pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    return image;
}

// Binary PGM and PPM store their 16-bit samples big-endian.
bool isBinaryPnm(const ImageOpener& open) {
    File f(open());
    if (!f) return false;
    unsigned char magic[2] = {0, 0};
    if (std::fread(magic, 1, 2, f.get()) != 2) return false;
    return magic[0] == 'P' && (magic[1] == '5' || magic[1] == '6');
}

std::vector<unsigned char> wholeFile(const ImageOpener& open) {
    std::vector<unsigned char> bytes;
    File f(open());
    if (!f) return bytes;
    unsigned char chunk[65536];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, f.get())) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    return bytes;
}

// stb_image 2.27 copies a JPEG Huffman table's symbols into room for 256
// without checking the table's count, so a table claiming more overruns the
// decoder's state. Every FF C4 pair is checked as a table definition, since
// the decoder may take one for a marker wherever it stands.
bool jpegTablesFit(const std::vector<unsigned char>& bytes) {
    // The decoder takes any file that opens with FF (fill bytes may precede
    // the start marker) for a JPEG.
    if (bytes.empty() || bytes[0] != 0xFF) return true;
    for (std::size_t at = 1; at + 2 < bytes.size(); ++at) {
        if (bytes[at] != 0xC4 || bytes[at - 1] != 0xFF) continue;
        std::size_t p = at + 1;
        long length = (long(bytes[p]) << 8 | long(bytes[p + 1])) - 2;
        p += 2;
        while (length > 0 && p < bytes.size()) {
            const unsigned char q = bytes[p++];
            if ((q >> 4) > 1 || (q & 15) > 3) break;  // refused by the decoder itself
            long symbols = 0;
            for (int i = 0; i < 16 && p < bytes.size(); ++i) symbols += bytes[p++];
            if (symbols > 256) return false;
            p += std::size_t(symbols);
            length -= 17 + symbols;
        }
    }
    return true;
}

// The decoder reads a binary PNM header's numbers into an int without a
// bound; numbers that would overflow it are refused first.
bool pnmNumbersFit(const std::vector<unsigned char>& bytes) {
    if (bytes.size() < 2 || bytes[0] != 'P' || (bytes[1] != '5' && bytes[1] != '6')) return true;
    std::size_t at = 2;
    const auto next = [&]() -> char { return at < bytes.size() ? char(bytes[at++]) : '\0'; };
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
    const auto atEnd = [&] { return at >= bytes.size(); };
    char c = next();
    for (int number = 0; number < 3; ++number) {
        for (;;) {
            while (!atEnd() && space(c)) c = next();
            if (atEnd() || c != '#') break;
            while (!atEnd() && c != '\n' && c != '\r') c = next();
        }
        int value = 0;
        while (c >= '0' && c <= '9') {
            if (value > (INT_MAX - 9) / 10) return false;
            value = value * 10 + (c - '0');
            if (atEnd()) break;
            c = next();
        }
    }
    return true;
}

}  // namespace

std::unique_ptr<Texture::Image> decodeImageFrom(const std::string& path, const ImageOpener& open, uint64_t pixelCap) {
    {
        const std::vector<unsigned char> bytes = wholeFile(open);
        if (!jpegTablesFit(bytes)) fail(path, "Corrupt JPEG");
        if (!pnmNumbersFit(bytes)) fail(path, "Corrupt PNM header");
    }
    bool hdr = false;
    {
        File f(open());
        if (f) {
            hdr = stbi_is_hdr_from_file(f.get()) != 0;
            // The size the header claims, checked before any pixel is allocated.
            int w = 0, h = 0, comp = 0;
            if (stbi_info_from_file(f.get(), &w, &h, &comp) &&
                static_cast<uint64_t>(w > 0 ? w : 0) * static_cast<uint64_t>(h > 0 ? h : 0) > pixelCap)
                fail(path, "image too large (" + std::to_string(w) + " x " + std::to_string(h) + " pixels)");
        }
    }

    int w = 0, h = 0, comp = 0;
    if (hdr) {
        File f(open());
        std::unique_ptr<float, FreedBuffer> data(f ? stbi_loadf_from_file(f.get(), &w, &h, &comp, 4) : nullptr);
        if (!f) fail(path, "Unable to open file");
        if (!data) failDecoder(path);
        auto image = newImage(path, w, h, 32);
        std::memcpy(image->pixels.data(), data.get(), image->pixels.size() * sizeof(float));
        return image;
    }

    bool sixteen = false;
    {
        File f(open());
        if (f) sixteen = stbi_is_16_bit_from_file(f.get()) != 0;
    }
    if (sixteen) {
        const bool pnm = isBinaryPnm(open);
        File f(open());
        // PNM is read at its own channel count: the decoder's conversion of
        // 16-bit PNM to other counts runs its 8-bit converter on the samples.
        std::unique_ptr<stbi_us, FreedBuffer> data(f ? stbi_load_from_file_16(f.get(), &w, &h, &comp, pnm ? 0 : 4)
                                                     : nullptr);
        if (!f) fail(path, "Unable to open file");
        if (!data) failDecoder(path);
        const int channels = pnm ? comp : 4;
        if (channels < 1 || channels > 4) fail(path, "unsupported channel count");
        auto image = newImage(path, w, h, 16);
        const std::size_t pixels = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
        if (pnm) {
            expandToRgba(data.get(), channels, pixels, image->pixels.data(), [](stbi_us s) {
                return static_cast<float>(static_cast<stbi_us>((s >> 8) | (s << 8))) / 65535.0f;
            });
        } else {
            expandToRgba(data.get(), 4, pixels, image->pixels.data(),
                         [](stbi_us s) { return static_cast<float>(s) / 65535.0f; });
        }
        return image;
    }

    File f(open());
    std::unique_ptr<stbi_uc, FreedBuffer> data(f ? stbi_load_from_file(f.get(), &w, &h, &comp, 4) : nullptr);
    if (!f) fail(path, "Unable to open file");
    if (!data) failDecoder(path);
    auto image = newImage(path, w, h, 8);
    const std::size_t pixels = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    expandToRgba(data.get(), 4, pixels, image->pixels.data(), [](stbi_uc s) { return static_cast<float>(s) / 255.0f; });
    return image;
}

long long inflateZlib(const uint8_t* in, std::size_t inSize, uint8_t* out, std::size_t outSize) {
    if (inSize > static_cast<std::size_t>(INT_MAX) || outSize > static_cast<std::size_t>(INT_MAX)) return -1;
    return stbi_zlib_decode_buffer(reinterpret_cast<char*>(out), static_cast<int>(outSize),
                                   reinterpret_cast<const char*>(in), static_cast<int>(inSize));
}

}  // namespace quorvane::detail

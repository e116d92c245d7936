#include "image/image_reader.h"

#include <quorvane/foundation/large_block_gate.h>
#include <quorvane/foundation/memory_refusal.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/stat.h>

// The implementation is compiled here alone, with static linkage, so that the
// sanitizer and fuzz builds instrument it with the rest of the engine.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
// Failure texts in their long, readable form.
#define STBI_FAILURE_USERMSG
namespace quorvane::detail {
namespace {

// What the decoding in this thread holds (see decodeHeld), counted as its
// blocks are taken and given back.
thread_local uint64_t tHeldNow = 0;
thread_local uint64_t tHeldPeak = 0;

void heldMore(uint64_t bytes) noexcept {
    tHeldNow += bytes;
    tHeldPeak = std::max(tHeldPeak, tHeldNow);
}
void heldLess(uint64_t bytes) noexcept { tHeldNow -= std::min(tHeldNow, bytes); }

// Each of the decoder's blocks carries its size before it, in a step that
// keeps the decoder's own alignment of 16.
constexpr std::size_t kBlockHead = 16;

// The block the gate last refused this thread's decoding, and the room it
// found: kept where the decoder is given null, before another block's
// granting clears the gate's own note, for the words its failure ends in.
// Each null the decoder is given says its own cause: one the heap gave
// after an earlier refusal is not said as that refusal.
thread_local uint64_t tRefusedBytes = 0;
thread_local uint64_t tRefusedRoom = 0;

// The room noted for a block the gate let be taken and the system then gave
// none of (a commit limit, a map count, a bound the room's records do not
// show): the block is said without a room no reading found.
constexpr uint64_t kSystemGaveNone = UINT64_MAX;

void noteRefusal(uint64_t block) noexcept {
    uint64_t bytes = 0, room = 0;
    if (!lastCBlockRefusal(bytes, room)) {
        bytes = block;
        room = kSystemGaveNone;
    }
    tRefusedBytes = bytes;
    tRefusedRoom = room;
}

// The decoder's blocks pass the large-block gate, as the engine's own do:
// its inflater's output and its pictures are read against the room where
// they are taken, and a block that does not fit is the decoder's null.
// Zeroed, so that whatever a damaged file leaves unwritten (a component no
// scan covers, a table the checks missed) reads the same on every run
// instead of what the heap held.
void* decoderAllocate(std::size_t size) noexcept {
    if (size > SIZE_MAX - kBlockHead) {
        noteRefusal(size);
        return nullptr;
    }
    auto* block = static_cast<unsigned char*>(quorvane_gated_calloc(1, size + kBlockHead));
    if (!block) {
        noteRefusal(size + kBlockHead);
        return nullptr;
    }
    std::memcpy(block, &size, sizeof size);
    heldMore(size);
    return block + kBlockHead;
}

void decoderFree(void* pointer) noexcept {
    if (!pointer) return;
    auto* block = static_cast<unsigned char*>(pointer) - kBlockHead;
    std::size_t size = 0;
    std::memcpy(&size, block, sizeof size);
    heldLess(size);
    quorvane_gated_free(block);
}

void* decoderReallocate(void* pointer, std::size_t size) noexcept {
    if (!pointer) return decoderAllocate(size);
    if (size > SIZE_MAX - kBlockHead) {
        noteRefusal(size);
        return nullptr;
    }
    auto* block = static_cast<unsigned char*>(pointer) - kBlockHead;
    std::size_t old = 0;
    std::memcpy(&old, block, sizeof old);
    auto* moved = static_cast<unsigned char*>(quorvane_gated_realloc(block, size + kBlockHead));
    if (!moved) {
        noteRefusal(size + kBlockHead);
        return nullptr;
    }
    std::memcpy(moved, &size, sizeof size);
    // A large block is moved by remapping its pages, not copied: the two
    // are never held at once.
    heldLess(old);
    heldMore(size);
    return moved + kBlockHead;
}

// A buffer of the checks', counted while it lives.
class HeldWhile {
public:
    explicit HeldWhile(uint64_t bytes) noexcept : bytes_(bytes) { heldMore(bytes); }
    ~HeldWhile() { heldLess(bytes_); }
    HeldWhile(const HeldWhile&) = delete;
    HeldWhile& operator=(const HeldWhile&) = delete;

private:
    uint64_t bytes_;
};

}  // namespace
}  // namespace quorvane::detail

#define STBI_MALLOC(size) quorvane::detail::decoderAllocate(size)
#define STBI_REALLOC(pointer, size) quorvane::detail::decoderReallocate(pointer, size)
#define STBI_FREE(pointer) quorvane::detail::decoderFree(pointer)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

#include "image/decoder_prescan.h"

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

// A decoding that failed for a block the gate refused says so with the
// block and the room, as the decoding's own ask would have, and one the
// system gave none of after the gate let it be taken says that block: the
// decoder's own words for either are a bare "Out of memory".
[[noreturn]] void failDecoder(const std::string& path) {
    if (tRefusedBytes != 0) {
        const uint64_t bytes = tRefusedBytes, room = tRefusedRoom;
        tRefusedBytes = tRefusedRoom = 0;
        if (room == kSystemGaveNone)
            throw TextureError("reading '" + path + "': a block of its decoding of " + memoryAmountText(bytes) +
                               " was not given by the system, which has no memory left for it");
        throw TextureError(memoryRefusalWithRoom("reading '" + path + "': a block of its decoding", bytes, room));
    }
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
    // The caller's from now on; counted as made while the decoder's own
    // pixels are still held.
    heldMore(image->pixels.size() * sizeof(float));
    return image;
}



// The file, or false when it holds more than `maxBytes` (a device such as
// /dev/zero never ends, so the bound is what stops the read).
bool readWholeFile(std::FILE* f, uint64_t maxBytes, std::vector<unsigned char>& bytes) {
    // A file known too large is refused before a byte of it is read.
    struct stat info;
    if (::fstat(::fileno(f), &info) == 0 && S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) > maxBytes)
        return false;
    unsigned char chunk[65536];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        if (n > maxBytes - std::min<uint64_t>(maxBytes, bytes.size())) return false;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    return true;
}

// The decoder's calls on one file, made on the bytes read once: the checks
// then see exactly what the decoder sees (its file-handle readers rewind
// only within their first buffer, and a file may change between opens). A
// file too large for the decoder's int sizes is read through fresh opens.
class DecoderInput {
public:
    DecoderInput(const FileBytes& bytes, const ImageOpener& open)
        : bytes_(bytes), open_(open), inMemory_(bytes.size() <= std::size_t(INT_MAX)) {}

    bool isHdr() const {
        if (inMemory_) return stbi_is_hdr_from_memory(data(), size()) != 0;
        File f(open_());
        return f && stbi_is_hdr_from_file(f.get()) != 0;
    }
    bool info(int& w, int& h, int& comp) const {
        if (inMemory_) return stbi_info_from_memory(data(), size(), &w, &h, &comp) != 0;
        File f(open_());
        return f && stbi_info_from_file(f.get(), &w, &h, &comp) != 0;
    }
    bool isSixteen() const {
        if (inMemory_) return stbi_is_16_bit_from_memory(data(), size()) != 0;
        File f(open_());
        return f && stbi_is_16_bit_from_file(f.get()) != 0;
    }
    float* loadFloats(int& w, int& h, int& comp) const {
        if (inMemory_) return stbi_loadf_from_memory(data(), size(), &w, &h, &comp, 4);
        File f(open_());
        return f ? stbi_loadf_from_file(f.get(), &w, &h, &comp, 4) : nullptr;
    }
    stbi_us* loadSixteen(int& w, int& h, int& comp, int channels) const {
        if (inMemory_) return stbi_load_16_from_memory(data(), size(), &w, &h, &comp, channels);
        File f(open_());
        return f ? stbi_load_from_file_16(f.get(), &w, &h, &comp, channels) : nullptr;
    }
    stbi_uc* loadBytes(int& w, int& h, int& comp) const {
        if (inMemory_) return stbi_load_from_memory(data(), size(), &w, &h, &comp, 4);
        File f(open_());
        return f ? stbi_load_from_file(f.get(), &w, &h, &comp, 4) : nullptr;
    }
    // Binary PGM and PPM store their 16-bit samples big-endian.
    bool isBinaryPnm() const {
        return bytes_.size() >= 2 && bytes_[0] == 'P' && (bytes_[1] == '5' || bytes_[1] == '6');
    }

private:
    const stbi_uc* data() const { return bytes_.data(); }
    int size() const { return static_cast<int>(bytes_.size()); }

    const FileBytes& bytes_;
    const ImageOpener& open_;
    bool inMemory_;
};

// The size the decoder takes a picture's header for: stb_image's own header
// reader, but a BMP stored top-down (a negative height) is as tall as its
// height's magnitude, as the decoder reads it, not a picture of no pixels
// that would pass every bound.
bool headerSize(const DecoderInput& input, const FileBytes& bytes, int& width, int& height, int& comp) {
    if (!input.info(width, height, comp)) return false;
    if (height < 0 && bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M')
        height = static_cast<int>(std::min<int64_t>(-static_cast<int64_t>(height), INT_MAX));
    return true;
}

}  // namespace

std::unique_ptr<Texture::Image> decodeImageFrom(const std::string& path, const ImageOpener& open, uint64_t pixelCap) {
    FileBytes bytes;
    {
        File f(open());
        if (!f) fail(path, "Unable to open file");
        if (!readWholeFile(f.get(), imageFileByteCap(pixelCap), bytes)) fail(path, "file too large");
    }
    return decodeImageBytes(path, bytes, open, pixelCap);
}

std::unique_ptr<Texture::Image> decodeImageBytes(const std::string& path, const std::vector<unsigned char>& bytes,
                                                 const ImageOpener& open, uint64_t pixelCap) {
    // A refusal an earlier decoding recovered from is not this one's.
    tRefusedBytes = tRefusedRoom = 0;
    const DecoderInput input(bytes, open);
    {
        const std::string crc = pngChunkCrcs(bytes);
        if (!crc.empty()) fail(path, crc);
    }
    // Checks the header readers need, then the size the header claims
    // against the cap, then what the pixels need, all before any pixel is
    // allocated.
    if (!jpegTablesFit(bytes)) fail(path, "Corrupt JPEG");
    if (!pnmNumbersFit(bytes)) fail(path, "Corrupt PNM header");
    const bool hdr = input.isHdr();
    {
        int w = 0, h = 0, comp = 0;
        if (headerSize(input, bytes, w, h, comp) &&
            static_cast<uint64_t>(w > 0 ? w : 0) * static_cast<uint64_t>(h > 0 ? h : 0) > pixelCap)
            fail(path, "image too large (" + std::to_string(w) + " x " + std::to_string(h) + " pixels)");
    }
    for (const auto check : {hdrScanlinesEnd, jpegScansCheck, pixelsFitFile}) {
        const std::string reason = check(bytes);
        if (!reason.empty()) fail(path, reason);
    }
    // A PNG whose image data runs past its rows is decoded from a stream of
    // its rows alone, let go of as soon as the decoder has its pixels.
    FileBytes withinRows;
    {
        const std::string reason = pngImageData(bytes, withinRows);
        if (!reason.empty()) fail(path, reason);
    }
    heldMore(withinRows.capacity());
    struct LetGo {
        FileBytes& bytes;
        void now() {
            heldLess(bytes.capacity());
            FileBytes().swap(bytes);
        }
        ~LetGo() { now(); }
    } rewritten{withinRows};
    const DecoderInput rowsInput(withinRows, open);
    const DecoderInput& decoder = withinRows.empty() ? input : rowsInput;

    int w = 0, h = 0, comp = 0;
    if (hdr) {
        std::unique_ptr<float, FreedBuffer> data(input.loadFloats(w, h, comp));
        if (!data) failDecoder(path);
        auto image = newImage(path, w, h, 32);
        std::memcpy(image->pixels.data(), data.get(), image->pixels.size() * sizeof(float));
        return image;
    }

    if (decoder.isSixteen()) {
        const bool pnm = decoder.isBinaryPnm();
        // PNM is read at its own channel count: the decoder's conversion of
        // 16-bit PNM to other counts runs its 8-bit converter on the samples.
        std::unique_ptr<stbi_us, FreedBuffer> data(decoder.loadSixteen(w, h, comp, pnm ? 0 : 4));
        if (!data) failDecoder(path);
        rewritten.now();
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

    std::unique_ptr<stbi_uc, FreedBuffer> data(decoder.loadBytes(w, h, comp));
    if (!data) failDecoder(path);
    rewritten.now();
    auto image = newImage(path, w, h, 8);
    const std::size_t pixels = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    expandToRgba(data.get(), 4, pixels, image->pixels.data(), [](stbi_uc s) { return static_cast<float>(s) / 255.0f; });
    return image;
}

uint64_t decodePeakBytes(const std::vector<unsigned char>& bytes, const ImageOpener& open, uint64_t pixelCap,
                         int& width, int& height) {
    width = height = 0;
    // The header reader overruns its tables on what these checks refuse:
    // such a file asks for nothing and its decoding refuses it by name.
    if (!jpegTablesFit(bytes) || !pnmNumbersFit(bytes)) return 0;
    const DecoderInput input(bytes, open);
    int comp = 0;
    if (!headerSize(input, bytes, width, height, comp) || width <= 0 || height <= 0) return 0;
    const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    if (pixels > pixelCap) return 0;
    // The file's bytes, held throughout; the decoder's pixels at their depth
    // in four channels, beside its unfiltered rows of them (an HDR file's
    // rows are a scanline at a time), then the image of four floats a pixel
    // made from them while they are still held: a block freed in the heap
    // is not always taken again by a larger one. A megabyte for the
    // decoder's own state (its tables, the inflater's window and buffers)
    // and the pages of the blocks mapped on their own, which a small image
    // would otherwise pass.
    // A JPEG's planes are sized by its frame's sampling, not by its pixels
    // (see jpegDecoderBytes). A PNG's image data is copied whole into one
    // buffer before it is inflated, beside the file.
    const bool hdr = input.isHdr();
    const uint64_t sample = hdr ? 16 : input.isSixteen() ? 8 : 4;
    constexpr uint64_t kDecoderState = 1u << 20;
    const uint64_t file = static_cast<uint64_t>(bytes.size());
    if (const uint64_t planes = jpegDecoderBytes(bytes)) return file + planes + pixels * (sample + 16) + kDecoderState;
    const bool png = bytes.size() >= 8 && std::memcmp(bytes.data(), "\x89PNG", 4) == 0;
    return (png ? 2 : 1) * file + pixels * ((hdr ? 1 : 2) * sample + 16) + kDecoderState;
}

DecodeHeld decodeHeld() noexcept { return DecodeHeld{tHeldNow, tHeldPeak}; }

void restartDecodePeak() noexcept { tHeldPeak = tHeldNow; }

long long inflateZlib(const uint8_t* in, std::size_t inSize, uint8_t* out, std::size_t outSize) {
    if (inSize > static_cast<std::size_t>(INT_MAX) || outSize > static_cast<std::size_t>(INT_MAX)) return -1;
    return stbi_zlib_decode_buffer(reinterpret_cast<char*>(out), static_cast<int>(outSize),
                                   reinterpret_cast<const char*>(in), static_cast<int>(inSize));
}

}  // namespace quorvane::detail

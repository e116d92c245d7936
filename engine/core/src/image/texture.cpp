#include <quorvane/image/texture.h>

#include <quorvane/foundation/built_once.h>
#include <quorvane/foundation/file_look.h>
#include <quorvane/foundation/out_of_memory_error.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/path_nul.h>
#include <quorvane/foundation/paths.h>
#include <quorvane/foundation/step_memory_ask.h>

#include "foundation/text/path_text.h"
#include "foundation/text/regular_file.h"
#include "image/image_reader.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

namespace quorvane {

namespace {

const std::string kUdimToken = "<UDIM>";

// A decoded texel is four floats.
constexpr uint64_t kDecodedBytesPerPixel = 16;

std::atomic<uint64_t> gDecodedBudget{0};

std::unique_ptr<Texture::Image> decodeWithin(const std::string& path, uint64_t held);

// Modulo that is never negative.
inline int wrapIndex(int i, int n) {
    const int m = i % n;
    return m < 0 ? m + n : m;
}

}  // namespace

const Texture::Image* missingTileImage() {
    static BuiltOnce<const Texture::Image> marker;
    return &marker.get([] { return Texture::Image(); });
}

Rgba Texture::Image::sample(float u, float v) const {
    const float x = static_cast<float>(width) * u - 0.5f;
    const float y = (1.0f - v) * static_cast<float>(height) - 0.5f;
    // A coordinate that is not finite reads texel 0 rather than an index
    // that no cast can hold.
    const bool finite = std::isfinite(x) && std::isfinite(y);
    const float fx0 = finite ? std::floor(x) : 0.0f;
    const float fy0 = finite ? std::floor(y) : 0.0f;
    const float fx = finite ? x - fx0 : 0.0f;
    const float fy = finite ? y - fy0 : 0.0f;
    // Far coordinates are reduced in double so that the cast never overflows.
    const int x0 = static_cast<int>(std::fmod(static_cast<double>(fx0), static_cast<double>(width)));
    const int y0 = static_cast<int>(std::fmod(static_cast<double>(fy0), static_cast<double>(height)));
    const int c0 = wrapIndex(x0, width);
    const int c1 = wrapIndex(x0 + 1, width);
    const int r0 = wrapIndex(y0, height);
    const int r1 = wrapIndex(y0 + 1, height);
    const std::size_t w = static_cast<std::size_t>(width);
    const float* p00 = pixels.data() + (static_cast<std::size_t>(r0) * w + static_cast<std::size_t>(c0)) * 4;
    const float* p10 = pixels.data() + (static_cast<std::size_t>(r0) * w + static_cast<std::size_t>(c1)) * 4;
    const float* p01 = pixels.data() + (static_cast<std::size_t>(r1) * w + static_cast<std::size_t>(c0)) * 4;
    const float* p11 = pixels.data() + (static_cast<std::size_t>(r1) * w + static_cast<std::size_t>(c1)) * 4;
    float out[4];
    for (int c = 0; c < 4; ++c) {
        const float top = p00[c] + (p10[c] - p00[c]) * fx;
        const float bottom = p01[c] + (p11[c] - p01[c]) * fx;
        out[c] = top + (bottom - top) * fy;
    }
    return Rgba(out[0], out[1], out[2], out[3]);
}

Texture::Texture(int width, int height, std::vector<float> rgba, int bits) {
    if (width <= 0 || height <= 0 ||
        rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
        throw TextureError("Texture: size does not match its data");
    auto image = std::make_shared<Image>();
    image->width = width;
    image->height = height;
    image->pixels = std::move(rgba);
    image->bits = bits;
    image_ = std::move(image);
}

Texture::Texture(std::string pattern, const std::array<bool, kTileCount>& listed)
    : pattern_(std::move(pattern)), listed_(listed) {
    if (pattern_.find(kUdimToken) == std::string::npos) throw TextureError("Texture: a UDIM pattern needs <UDIM>");
    for (auto& slot : tiles_) slot.store(nullptr, std::memory_order_relaxed);
}

const Texture::Image* Texture::tile(int index) const {
    if (index < 0 || index >= kTileCount) return missingTileImage();
    std::atomic<const Image*>& slot = tiles_[static_cast<std::size_t>(index)];
    if (const Image* found = slot.load(std::memory_order_acquire)) return found;
    const std::lock_guard<std::mutex> lock(mutex_);
    if (const Image* found = slot.load(std::memory_order_acquire)) return found;
    const std::string path = udimTilePath(pattern_, 1001 + index);
    const Image* answer = missingTileImage();
    // A tile is a path like any other: the guard judges it before it is
    // looked at, so a tile linked out of a confined folder stays unread.
    try {
        checkPathGuard(path);
    } catch (const std::exception& refused) {
        tileError_ = refused.what();
        slot.store(answer, std::memory_order_release);
        return answer;
    }
    // Looked at as it is read: a refused look is the tile's error, not a
    // tile that is missing.
    const FileLook look = lookAtFile(detail::toPlatformPath(path).string());
    if (look.error != 0 && !look.absent()) {
        tileError_ = "cannot read '" + path + "': " + std::strerror(look.error);
    } else if (look.found()) {
        answer = decodeTile(path);
    } else if (listed_[static_cast<std::size_t>(index)]) {
        answer = listedTileAgain(index, path);
    }
    slot.store(answer, std::memory_order_release);
    return answer;
}

const Texture::Image* Texture::decodeTile(const std::string& path) const {
    try {
        // The budget is the whole set's: each tile gets what the tiles read
        // before it left.
        std::unique_ptr<Image> image = decodeWithin(path, tileBytes_.load());
        ownedTiles_.reserve(ownedTiles_.size() + 1);
        tileBytes_.fetch_add(static_cast<uint64_t>(image->pixels.size()) * sizeof(float));
        const Image* answer = image.get();
        ownedTiles_.push_back(std::move(image));
        return answer;
    } catch (const TextureError& error) {
        tileError_ = error.what();
        return missingTileImage();
    }
}

const Texture::Image* Texture::listedTileAgain(int index, const std::string& path) const {
    // The set's listing had the tile and its read found nothing: a publisher
    // deletes a tile and writes it again. The set is listed again, and a
    // tile it still holds is looked at once more, a little later each time.
    constexpr int kAttempts = 4;
    const std::string native = detail::toPlatformPath(path).string();
    for (int attempt = 1; attempt < kAttempts; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1 << (2 * (attempt - 1))));
        if (!udimTiles(pattern_)[static_cast<std::size_t>(index)]) break;
        const FileLook look = lookAtFile(native);
        if (look.error != 0 && !look.absent()) {
            tileError_ = "cannot read '" + path + "': " + std::strerror(look.error);
            return missingTileImage();
        }
        if (look.found()) return decodeTile(path);
    }
    tileError_ = "cannot read '" + path + "': the tile set listed it, but it is gone";
    return missingTileImage();
}

Rgba Texture::sample(float u, float v) const {
    if (image_) return image_->sample(u, v);
    const float fu = std::floor(u);
    const float fv = std::floor(v);
    if (!(fu >= 0.0f && fu < 10.0f && fv >= 0.0f && fv < 10.0f)) return Rgba();
    const Image* found = tile(static_cast<int>(fu) + 10 * static_cast<int>(fv));
    if (found == missingTileImage()) return Rgba();
    return found->sample(u - fu, v - fv);
}

int Texture::width() const {
    if (image_) return image_->width;
    const Image* first = tiles_[0].load(std::memory_order_acquire);
    return first && first != missingTileImage() ? first->width : 0;
}

int Texture::height() const {
    if (image_) return image_->height;
    const Image* first = tiles_[0].load(std::memory_order_acquire);
    return first && first != missingTileImage() ? first->height : 0;
}

uint64_t Texture::bytes() const {
    if (image_) return static_cast<uint64_t>(image_->pixels.size()) * sizeof(float);
    return tileBytes_.load();
}

std::string Texture::error() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return tileError_;
}

std::shared_ptr<const Texture> textureFromPixels(int width, int height, int channels, const uint8_t* pixels,
                                                 std::size_t count) {
    if (width <= 0 || height <= 0 || channels < 1 || channels > 4 || !pixels ||
        count !=
            static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * static_cast<std::size_t>(channels))
        throw TextureError("textureFromPixels: size does not match its pixels");
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::vector<float> rgba(n * 4);
    const std::size_t stride = static_cast<std::size_t>(channels);
    constexpr std::size_t kGrain = 16384;
    const auto convert = [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const uint8_t* p = pixels + i * stride;
            float* q = rgba.data() + i * 4;
            if (channels <= 2) {
                q[0] = q[1] = q[2] = static_cast<float>(p[0]) / 255.0f;
                q[3] = channels == 2 ? static_cast<float>(p[1]) / 255.0f : 1.0f;
            } else {
                q[0] = static_cast<float>(p[0]) / 255.0f;
                q[1] = static_cast<float>(p[1]) / 255.0f;
                q[2] = static_cast<float>(p[2]) / 255.0f;
                q[3] = channels == 4 ? static_cast<float>(p[3]) / 255.0f : 1.0f;
            }
        }
    };
    if (n > kGrain) {
        const std::size_t chunks = (n + kGrain - 1) / kGrain;
        parallelRange(
            0, chunks, [&](std::size_t c) { convert(c * kGrain, std::min(n, (c + 1) * kGrain)); }, 1);
    } else {
        convert(0, n);
    }
    return std::make_shared<const Texture>(width, height, std::move(rgba), 8);
}

void setDecodedImageBudget(uint64_t bytes) { gDecodedBudget.store(bytes); }

uint64_t decodedImageBudget() { return gDecodedBudget.load(); }

namespace {

// decodeImage for a picture that joins `held` bytes already decoded (the
// other tiles of its set): together they stay within the budget.
std::unique_ptr<Texture::Image> decodeWithin(const std::string& path, uint64_t held) {
    refuseNulInPath<TextureError>(path);
    const std::filesystem::path native = detail::toPlatformPath(path);
    // A pipe or a device in a picture's place (a UDIM tile made by mkfifo)
    // would block the open, or never end, under the texture's lock.
    bool regular = true;
    const auto open = [&native, &regular]() -> std::FILE* {
        detail::FileReadFault fault = detail::FileReadFault::None;
        std::FILE* file = detail::openRegularFile(native, fault);
        if (fault == detail::FileReadFault::NotRegular) regular = false;
        return file;
    };
    const auto decodeWhole = [&](uint64_t cap) {
        // Read whole once through the engine's reader, which reads again a
        // file rewritten meanwhile: the decoder sees one version's bytes.
        std::vector<unsigned char> bytes;
        const std::string named = "cannot read '" + path + "': ";
        switch (detail::readRegularFile(native, detail::imageFileByteCap(cap), bytes)) {
            case detail::FileReadFault::None:
                break;
            case detail::FileReadFault::NotRegular:
                throw TextureError(named + "not a regular file");
            case detail::FileReadFault::TooLarge:
                throw TextureError(named + "file too large");
            case detail::FileReadFault::Changing:
                throw TextureError(named + detail::changingWhileReadText());
            default:
                throw TextureError(named + "Unable to open file");
        }
        // A header of a few bytes sizes what the decoding takes, which a
        // small file can make gigabytes: asked for before any of it is taken.
        int width = 0, height = 0;
        const uint64_t peak = detail::decodePeakBytes(bytes, open, cap, width, height);
        if (peak != 0) {
            const std::string refusal = stepMemoryRefusal(
                "reading '" + path + "' (" + std::to_string(width) + " x " + std::to_string(height) + " pixels)", peak);
            if (!refusal.empty()) throw TextureError(refusal);
        }
        try {
            return detail::decodeImageBytes(path, bytes, open, cap);
        } catch (const TextureError&) {
            if (!regular) throw TextureError("cannot read '" + path + "': not a regular file");
            throw;
        }
    };
    // A shortage on the way (the file's bytes, the pixels made of its
    // samples) is said as this file's reading, still a shortage to every
    // caller: its words are written into fixed storage first, which takes no
    // memory.
    char reading[640];
    std::snprintf(reading, sizeof reading, "read '%s'", path.c_str());
    const auto decode = [&](uint64_t cap) {
        try {
            return decodeWhole(cap);
        } catch (const OutOfMemoryError&) {
            throw;
        } catch (const std::bad_alloc&) {
            throw OutOfMemoryError::toDo(reading);
        }
    };
    const uint64_t budget = gDecodedBudget.load();
    if (budget == 0) return decode(detail::kImagePixelCap);
    const uint64_t room = budget > held ? budget - held : 0;
    // The room left becomes the decoder's pixel cap, so the header is judged
    // before a single pixel is allocated.
    const uint64_t cap = std::min(detail::kImagePixelCap, room / kDecodedBytesPerPixel);
    try {
        return decode(cap);
    } catch (const TextureError& error) {
        long long w = 0, h = 0;
        const char* size = std::strstr(error.what(), "image too large (");
        if (!size || std::sscanf(size, "image too large (%lld x %lld pixels)", &w, &h) != 2) throw;
        if (static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * kDecodedBytesPerPixel <= room) throw;
        throw TextureError("'" + path + "' is " + std::to_string(w) + " x " + std::to_string(h) +
                           " pixels: " + (held == 0 ? "" : "its tile set would hold ") +
                           "more than this server decodes (" + std::to_string(budget >> 20) + " MB)");
    }
}

}  // namespace

std::unique_ptr<Texture::Image> decodeImage(const std::string& path) { return decodeWithin(path, 0); }

std::string udimTilePath(const std::string& pattern, int tile) {
    const std::size_t at = pattern.find(kUdimToken);
    if (at == std::string::npos) return pattern;
    std::string path = pattern;
    path.replace(at, kUdimToken.size(), std::to_string(tile));
    return path;
}

}  // namespace quorvane

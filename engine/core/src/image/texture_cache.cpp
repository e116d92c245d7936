#include <quorvane/platform/keyed_hash.h>
#include <quorvane/image/texture_cache.h>

#include <quorvane/foundation/built_once.h>
#include <quorvane/foundation/file_look.h>
#include <quorvane/foundation/fork_guard.h>
#include <quorvane/foundation/frame_files.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/named_cache.h>
#include <quorvane/foundation/path_nul.h>
#include <quorvane/foundation/paths.h>

#include "foundation/text/path_text.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace quorvane {

namespace {

const std::string kUdimToken = "<UDIM>";

// What one look at a path's files found: the pattern of its tile set and the
// tiles its one listing held (none for a single image), and the stamp made of
// exactly those tiles. A load makes its set of the same listing its stamp
// came from, so a tile the publisher deletes between two listings is never
// taken for one the set never had.
struct ImageFiles {
    std::string pattern;
    std::array<bool, Texture::kTileCount> tiles{};
    uint64_t stamp = 0;
};

thread_local std::unordered_map<std::string, std::shared_ptr<const ImageFiles>, platform::KeyedStringHash>* stampMemo =
    nullptr;
thread_local std::vector<std::function<void()>>* stampMemoClosers = nullptr;
thread_local TileSetReads* tileSetReads = nullptr;

inline bool isSeparator(char c) { return c == '/' || c == '\\'; }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
inline bool isGroupEdge(char c) { return c == '-' || c == '.' || c == '_'; }
inline char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalFolded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    return true;
}

std::size_t nameStart(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? 0 : slash + 1;
}

// A tile the path guard refuses is left unstamped: the texture reports the
// refusal when the tile is sampled.
bool tileAllowed(const std::string& path) {
    try {
        checkPathGuard(path);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The pattern behind a path. A tile's name is told for one of a set by a
// listing of its folder: that listing is handed out (`listing` set) so
// that the set is not listed a second time.
std::string patternListed(const std::string& path, std::optional<std::array<bool, Texture::kTileCount>>* listing) {
    const std::size_t start = nameStart(path);
    const std::string folder = path.substr(0, start);
    std::string name = path.substr(start);
    for (const char* token : {"<UDIM>", "<udim>", "%(UDIM)d"}) {
        const std::size_t at = name.find(token);
        if (at == std::string::npos) continue;
        name.replace(at, std::char_traits<char>::length(token), kUdimToken);
        return folder + name;
    }
    for (std::size_t i = 0; i + 4 <= name.size(); ++i) {
        if (!isDigit(name[i]) || !isDigit(name[i + 1]) || !isDigit(name[i + 2]) || !isDigit(name[i + 3])) continue;
        if (i > 0 && !isGroupEdge(name[i - 1])) continue;
        if (i + 4 < name.size() && !isGroupEdge(name[i + 4])) continue;
        const int number = std::atoi(name.substr(i, 4).c_str());
        if (number < 1001 || number > 1100) continue;
        const std::string candidate = folder + name.substr(0, i) + kUdimToken + name.substr(i + 4);
        const std::array<bool, Texture::kTileCount> tiles = udimTiles(candidate);
        for (int t = 0; t < Texture::kTileCount; ++t) {
            if (tiles[static_cast<std::size_t>(t)] && 1001 + t != number) {
                if (listing) *listing = tiles;
                return candidate;
            }
        }
        return std::string();
    }
    return std::string();
}

uint64_t tilesStamp(const std::string& pattern, const std::array<bool, Texture::kTileCount>& tiles);

// The pattern, the one listing and the content stamp of a path's files
// (the stamp not yet mixed with the key).
ImageFiles lookAtContent(const std::string& path) {
    ImageFiles files;
    std::optional<std::array<bool, Texture::kTileCount>> listing;
    files.pattern = patternListed(path, &listing);
    if (files.pattern.empty()) {
        files.stamp = fileStamp(path);
        return files;
    }
    files.tiles = listing ? *listing : udimTiles(files.pattern);
    files.stamp = tilesStamp(files.pattern, files.tiles);
    return files;
}

std::shared_ptr<const ImageFiles> lookAtImageFiles(const std::string& path) {
    // A text holding a NUL names no file (its load refuses it): its folder
    // and tiles are not looked at by the name before the NUL.
    if (holdsNul(path)) return std::make_shared<const ImageFiles>();
    auto files = std::make_shared<ImageFiles>(lookAtContent(path));
    if (files->stamp == 0) return files;
    const std::string& key = files->pattern.empty() ? path : files->pattern;
    uint64_t h = hashCombine(files->stamp, key.size());
    for (unsigned char b : key) h = hashCombine(h, b);
    files->stamp = h == 0 ? 1 : h;
    return files;
}

}  // namespace

std::string udimPatternOf(const std::string& path) { return patternListed(path, nullptr); }

std::array<bool, Texture::kTileCount> udimTiles(const std::string& pattern) {
    std::array<bool, Texture::kTileCount> flags{};
    const std::size_t start = nameStart(pattern);
    const std::size_t token = pattern.find(kUdimToken);
    if (token != std::string::npos && token >= start) {
        const std::string prefix = pattern.substr(start, token - start);
        const std::string suffix = pattern.substr(token + kUdimToken.size());
        const std::string folder = start == 0 ? std::string(".") : pattern.substr(0, start);
        std::vector<std::string> names;
        const int error = listFolder(detail::toPlatformPath(folder).string(), names);
        for (const std::string& name : names) {
            if (name.size() != prefix.size() + 4 + suffix.size()) continue;
            if (!equalFolded(std::string_view(name).substr(0, prefix.size()), prefix)) continue;
            if (!equalFolded(std::string_view(name).substr(prefix.size() + 4), suffix)) continue;
            const std::string digits = name.substr(prefix.size(), 4);
            if (!isDigit(digits[0]) || !isDigit(digits[1]) || !isDigit(digits[2]) || !isDigit(digits[3])) continue;
            const int n = std::atoi(digits.c_str());
            if (n >= 1001 && n <= 1100) flags[static_cast<std::size_t>(n - 1001)] = true;
        }
        if (error == 0) return flags;
        // No folder, no tiles.
        if (error == ENOENT) return flags;
    }
    // A folder that may be entered but not listed (a drop box), or a
    // pattern whose number sits in a folder's name: each tile is looked at.
    // One whose look is refused counts as there, so that its use reports the
    // refusal rather than taking the tile for missing; a name too long for
    // the system names no file anyone could put there, and a pattern of
    // such names is one with no tile, never a set of tiles none can read.
    for (int n = 1001; n <= 1100; ++n) {
        const std::string tile = udimTilePath(pattern, n);
        if (!tileAllowed(tile)) continue;
        const FileLook look = lookAtFile(tile);
        flags[static_cast<std::size_t>(n - 1001)] = !look.absent() && look.error != ENAMETOOLONG;
    }
    return flags;
}

uint64_t fileStamp(const std::string& path) { return lookAtFileContent(detail::toPlatformPath(path).string()).stamp; }

uint64_t contentStamp(const std::string& path) { return lookAtContent(path).stamp; }

namespace {

uint64_t tilesStamp(const std::string& pattern, const std::array<bool, Texture::kTileCount>& tiles) {
    uint64_t h = 0;
    for (int n = 1001; n <= 1100; ++n) {
        if (!tiles[static_cast<std::size_t>(n - 1001)]) continue;
        const std::string tile = udimTilePath(pattern, n);
        if (!tileAllowed(tile)) continue;
        const FileLook look = lookAtFileContent(detail::toPlatformPath(tile).string());
        if (look.stamp != 0) {
            h = hashCombine(hashCombine(h, static_cast<uint64_t>(n)), look.stamp);
        } else if (look.error != 0 && !look.absent()) {
            // Refused, not gone: the set is one with this tile, which reports
            // why it cannot be read when it is sampled.
            h = hashCombine(hashCombine(h, static_cast<uint64_t>(n)), hashCombine(0x7e11ull, look.error));
        }
    }
    return h;
}

std::shared_ptr<const ImageFiles> memoImageFiles(const std::string& resolvedPath) {
    if (!stampMemo) return lookAtImageFiles(resolvedPath);
    auto it = stampMemo->find(resolvedPath);
    if (it != stampMemo->end()) return it->second;
    std::shared_ptr<const ImageFiles> files = lookAtImageFiles(resolvedPath);
    stampMemo->emplace(resolvedPath, files);
    return files;
}

// Within a held frame the look is the one its first look found: every key's
// cache keys and reads name that version, and its tile set that listing.
std::shared_ptr<const ImageFiles> imageFiles(const std::string& resolvedPath) {
    if (!heldFrameFiles()) return memoImageFiles(resolvedPath);
    return frameFileRead<ImageFiles>("stamp\n" + resolvedPath, [&] { return memoImageFiles(resolvedPath); });
}

}  // namespace

uint64_t imageFileStamp(const std::string& resolvedPath) { return imageFiles(resolvedPath)->stamp; }

ImageStampMemoScope::ImageStampMemoScope() {
    if (!stampMemo) {
        stampMemo = new std::unordered_map<std::string, std::shared_ptr<const ImageFiles>, platform::KeyedStringHash>();
        opened_ = true;
    }
}

ImageStampMemoScope::~ImageStampMemoScope() {
    if (!opened_) return;
    delete stampMemo;
    stampMemo = nullptr;
    // Run with the memo closed, so that what they release opens its own.
    std::unique_ptr<std::vector<std::function<void()>>> closers(stampMemoClosers);
    stampMemoClosers = nullptr;
    if (!closers) return;
    for (auto it = closers->rbegin(); it != closers->rend(); ++it) {
        try {
            (*it)();
        } catch (...) {
            // A closer only releases; nothing of it may escape a destructor.
        }
    }
}

bool atImageStampMemoClose(std::function<void()> atClose) {
    if (!stampMemo) return false;
    if (!stampMemoClosers) stampMemoClosers = new std::vector<std::function<void()>>();
    stampMemoClosers->push_back(std::move(atClose));
    return true;
}

uint64_t textureCacheBudgetFromEnvironment() {
    constexpr uint64_t kMiB = 1048576;
    const std::optional<std::string> text = environmentVariable("QUORVANE_TEXTURE_CACHE_MB");
    if (!text) return 1024 * kMiB;
    // Leading digits as atoll reads them, but saturated: a count too large
    // for the byte total would otherwise wrap (2^44 MiB is 0 bytes).
    constexpr uint64_t kMostMiB = UINT64_MAX / kMiB;
    const char* at = text->c_str();
    while (*at == ' ' || (*at >= '\t' && *at <= '\r')) ++at;
    const bool negative = *at == '-';
    if (*at == '-' || *at == '+') ++at;
    uint64_t mib = 0;
    for (; *at >= '0' && *at <= '9'; ++at) mib = std::min(kMostMiB, mib * 10 + static_cast<uint64_t>(*at - '0'));
    return (negative || mib == 0 ? 1 : mib) * kMiB;
}

uint64_t TextureCache::budget() const {
    if (budget_ != 0) return budget_;
    static BuiltOnce<const uint64_t> fromEnvironment;
    return fromEnvironment.get(textureCacheBudgetFromEnvironment);
}

std::shared_ptr<const Texture> TextureCache::get(const std::string& key, uint64_t stamp) {
    std::shared_ptr<const Texture> stale;  // released after unlocking
    const std::lock_guard<CacheLock> lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return nullptr;
    if (it->second.stamp == stamp) {
        lru_.splice(lru_.begin(), lru_, it->second.lruPosition);
        return it->second.texture;
    }
    stale = std::move(it->second.texture);
    lru_.erase(it->second.lruPosition);
    entries_.erase(it);
    return nullptr;
}

uint64_t TextureCache::totalLocked() const {
    uint64_t total = 0;
    for (const auto& [key, entry] : entries_) total += entry.texture ? entry.texture->bytes() : 0;
    return total;
}

void TextureCache::put(const std::string& key, uint64_t stamp, std::shared_ptr<const Texture> texture) {
    std::vector<std::shared_ptr<const Texture>> dropped;  // released after unlocking
    const uint64_t limit = budget();
    const std::lock_guard<CacheLock> lock(mutex_);
    auto it = entries_.find(key);
    if (it != entries_.end()) {
        dropped.push_back(std::move(it->second.texture));
        lru_.erase(it->second.lruPosition);
        entries_.erase(it);
    }
    lru_.push_front(key);
    entries_.emplace(key, Entry{stamp, std::move(texture), lru_.begin()});
    while (entries_.size() > 1 && totalLocked() > limit) {
        auto oldest = entries_.find(lru_.back());
        dropped.push_back(std::move(oldest->second.texture));
        entries_.erase(oldest);
        lru_.pop_back();
    }
}

void TextureCache::clear() { clear(true); }

bool TextureCache::clear(bool wait) {
    std::map<std::string, Entry> old;  // released after unlocking
    const std::unique_lock<CacheLock> lock = clearingLock(mutex_, wait);
    if (!lock.owns_lock()) return false;
    if (wait) {
        old.swap(entries_);
        lru_.clear();
        return true;
    }
    // Giving way to a block that does not fit: a texture a user still holds
    // stays, since letting it go frees nothing and the next load of its file
    // would decode a second copy just as room is short. Moved out whole,
    // with no allocation.
    for (auto it = entries_.begin(); it != entries_.end();) {
        const auto next = std::next(it);
        if (it->second.texture.use_count() <= 1) {
            lru_.erase(it->second.lruPosition);
            old.insert(entries_.extract(it));
        }
        it = next;
    }
    return true;
}

uint64_t TextureCache::bytes() const {
    const std::lock_guard<CacheLock> lock(mutex_);
    return totalLocked();
}

void TextureCache::forgetInForkedChild() {
    detail::remakeInPlace(entries_);
    detail::remakeInPlace(lru_);
    detail::remakeInPlace(mutex_);
}

TextureCache& textureCache() {
    static BuiltOnce<TextureCache> cache;
    return cache.getAllocated([] {
        auto* made = new TextureCache;
        registerNamedCacheGivingWay(
            "textures", [made](bool wait) { return made->clear(wait); },
            [made] { return static_cast<std::size_t>(made->bytes()); });
        detail::forgetInForkedChild([](void* forgotten) { static_cast<TextureCache*>(forgotten)->forgetInForkedChild(); },
                                    made);
        return made;
    });
}

TileSetReads::TileSetReads() : outer_(tileSetReads) { tileSetReads = this; }

TileSetReads::~TileSetReads() { tileSetReads = outer_; }

std::vector<std::string> TileSetReads::failures() const {
    std::vector<std::string> said;
    for (const std::shared_ptr<const Texture>& set : sets_) {
        const std::string error = set->error();
        if (error.empty()) continue;
        const std::string text = error + kUnreadTileTail;
        if (std::find(said.begin(), said.end(), text) == said.end()) said.push_back(text);
    }
    return said;
}

std::shared_ptr<const Texture> loadTexture(const std::string& resolvedPath) {
    // Before the path is taken apart for its tile set: the name after a NUL
    // would be listed and its tiles read.
    refuseNulInPath<TextureError>(resolvedPath);
    const std::shared_ptr<const ImageFiles> files = imageFiles(resolvedPath);
    const std::string& pattern = files->pattern;
    const std::string& key = pattern.empty() ? resolvedPath : pattern;
    const uint64_t stamp = files->stamp;
    if (stamp == 0) throw TextureError("cannot read '" + resolvedPath + "': file not found");
    // A held frame's later keys get the texture its first read made (a tile
    // set's tiles loaded as they were then), never the cache's newer one.
    const std::shared_ptr<const Texture> texture =
        frameFileRead<Texture>("texture\n" + key + "\n" + std::to_string(stamp), [&] {
            TextureCache& cache = textureCache();
            std::shared_ptr<const Texture> made = cache.get(key, stamp);
            if (made) return made;
            if (!pattern.empty()) {
                made = std::make_shared<const Texture>(pattern, files->tiles);
            } else {
                std::unique_ptr<Texture::Image> image = decodeImage(resolvedPath);
                made =
                    std::make_shared<const Texture>(image->width, image->height, std::move(image->pixels), image->bits);
            }
            cache.put(key, stamp, made);
            return made;
        });
    if (tileSetReads && texture->isUdim()) {
        std::vector<std::shared_ptr<const Texture>>& sets = tileSetReads->sets_;
        if (std::find(sets.begin(), sets.end(), texture) == sets.end()) sets.push_back(texture);
    }
    return texture;
}

std::shared_ptr<const Texture> cachedTexture(const std::string& path) {
    const std::shared_ptr<const ImageFiles> files = imageFiles(path);
    if (!files->pattern.empty() || files->stamp == 0) return nullptr;
    return textureCache().get(path, files->stamp);
}

std::string cachedTileSetError(const std::string& path) {
    // The pattern and the stamp of one listing, as a load takes them.
    const std::shared_ptr<const ImageFiles> files = imageFiles(path);
    if (files->pattern.empty() || files->stamp == 0) return std::string();
    const std::shared_ptr<const Texture> texture = textureCache().get(files->pattern, files->stamp);
    return texture ? texture->error() : std::string();
}

bool storeTexture(const std::string& path, uint64_t stamp, std::shared_ptr<const Texture> texture) {
    if (!texture || stamp == 0 || texture->isUdim() || !udimPatternOf(path).empty()) return false;
    textureCache().put(path, stamp, std::move(texture));
    return true;
}

bool isTexturePath(const std::string& path) {
    if (path.find(kUdimToken) != std::string::npos) return true;
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = path.substr(dot + 1);
    if (ext.find_first_of("/\\") != std::string::npos) return false;
    for (char& c : ext) c = asciiLower(c);
    for (const char* known : {"png", "jpg", "jpeg", "tga", "bmp", "psd", "gif", "hdr", "pic", "pnm", "ppm", "pgm"})
        if (ext == known) return true;
    return false;
}

}  // namespace quorvane

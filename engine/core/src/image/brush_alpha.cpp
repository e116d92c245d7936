#include <quorvane/foundation/built_once.h>
#include <quorvane/image/brush_alpha.h>

#include <quorvane/foundation/file_look.h>
#include <quorvane/foundation/fork_guard.h>
#include <quorvane/foundation/named_cache.h>
#include <quorvane/foundation/path_nul.h>
#include <quorvane/image/texture.h>

#include "foundation/float_range.h"
#include "foundation/text/path_text.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>

namespace quorvane {

namespace {

float clampUnit(float v) { return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; }  // a NaN stays

}  // namespace

BrushAlpha::BrushAlpha(const Texture& texture, std::string name) : name_(std::move(name)) {
    const std::shared_ptr<const Texture::Image>& image = texture.image();
    if (!image || image->width <= 0 || image->height <= 0)
        throw std::invalid_argument("a brush alpha needs one image (not a tile set)");
    const std::size_t n = std::size_t(image->width) * std::size_t(image->height);
    const std::vector<float>& px = image->pixels;
    bool useAlpha = false;
    for (std::size_t i = 0; i < n && !useAlpha; ++i) useAlpha = px[i * 4 + 3] < 0.999f;
    Level level;
    level.width = image->width;
    level.height = image->height;
    level.values.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const float* p = &px[i * 4];
        level.values[i] = clampUnit(useAlpha ? p[3] : 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2]);
    }
    levels_.push_back(std::move(level));
    buildLevels();
}

BrushAlpha::BrushAlpha(int width, int height, std::vector<float> values, std::string name) : name_(std::move(name)) {
    if (width <= 0 || height <= 0 || values.size() != std::size_t(width) * std::size_t(height))
        throw std::invalid_argument("a brush alpha needs width x height values");
    for (float& v : values) v = clampUnit(v);
    levels_.push_back(Level{width, height, std::move(values)});
    buildLevels();
}

void BrushAlpha::buildLevels() {
    while (levels_.back().width > 1 || levels_.back().height > 1) {
        const Level& last = levels_.back();
        const int w = last.width, h = last.height;
        Level next;
        next.width = std::max(1, w / 2);
        next.height = std::max(1, h / 2);
        next.values.resize(std::size_t(next.width) * std::size_t(next.height));
        const auto at = [&](int x, int y) { return last.values[std::size_t(y) * std::size_t(w) + std::size_t(x)]; };
        for (int y = 0; y < next.height; ++y) {
            const int r0 = std::min(2 * y, h - 1), r1 = std::min(2 * y + 1, h - 1);
            for (int x = 0; x < next.width; ++x) {
                const int c0 = std::min(2 * x, w - 1), c1 = std::min(2 * x + 1, w - 1);
                next.values[std::size_t(y) * std::size_t(next.width) + std::size_t(x)] =
                    0.25f * (at(c0, r0) + at(c1, r0) + at(c0, r1) + at(c1, r1));
            }
        }
        levels_.push_back(std::move(next));
    }
}

int BrushAlpha::levelFor(float radius) const {
    const int last = int(levels_.size()) - 1;
    const float s = float(std::max(levels_[0].width, levels_[0].height)) / std::max(1.0f, 2.0f * radius);
    if (!(s > 1.0f)) return 0;
    const float level = std::floor(std::log2(s));
    return level >= float(last) ? last : std::max(0, int(level));
}

float BrushAlpha::texel(int level, int column, int row) const {
    const Level& l = levels_[std::size_t(std::clamp(level, 0, int(levels_.size()) - 1))];
    const int x = std::clamp(column, 0, l.width - 1), y = std::clamp(row, 0, l.height - 1);
    return l.values[std::size_t(y) * std::size_t(l.width) + std::size_t(x)];
}

float BrushAlpha::sampleLevel(int level, float u, float v) const {
    const Level& l = levels_[std::size_t(std::clamp(level, 0, int(levels_.size()) - 1))];
    // Far outside the image (or NaN) reads its edge: the coordinates are
    // clamped as floats, so the fractions below are numbers too.
    const auto edge = [](float c, int size) { return c > -1.0f ? std::min(c, float(size)) : -1.0f; };
    const float x = edge((u + 1.0f) * 0.5f * float(l.width) - 0.5f, l.width);
    const float y = edge((1.0f - v) * 0.5f * float(l.height) - 0.5f, l.height);
    const float fx0 = std::floor(x), fy0 = std::floor(y);
    const float fx = x - fx0, fy = y - fy0;
    const int x0 = detail::clampedInteger<int>(fx0, -1, l.width);
    const int y0 = detail::clampedInteger<int>(fy0, -1, l.height);
    const float t00 = texel(level, x0, y0), t10 = texel(level, x0 + 1, y0);
    const float t01 = texel(level, x0, y0 + 1), t11 = texel(level, x0 + 1, y0 + 1);
    const float top = t00 + (t10 - t00) * fx;
    const float bottom = t01 + (t11 - t01) * fx;
    return top + (bottom - top) * fy;
}

float BrushAlpha::sample(float u, float v, float radius) const {
    if (!(u >= -1.0f && u <= 1.0f && v >= -1.0f && v <= 1.0f)) return 0.0f;
    return sampleLevel(levelFor(radius), u, v);
}

std::vector<uint8_t> BrushAlpha::thumbnail(int size) const {
    if (size > kMaxThumbnailSize)
        throw std::invalid_argument("a thumbnail is at most " + std::to_string(kMaxThumbnailSize) + " pixels across, not " +
                                    std::to_string(size));
    const int n = size <= 0 ? 1 : size;
    std::vector<uint8_t> out(std::size_t(n) * std::size_t(n));
    const float half = float(n) * 0.5f;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const float value = sample((float(j) + 0.5f) / half - 1.0f, 1.0f - (float(i) + 0.5f) / half, half);
            out[std::size_t(i) * std::size_t(n) + std::size_t(j)] =
                detail::roundedInteger<uint8_t>(value * 255.0f, 0, 255);
        }
    return out;
}

float AlphaStamp::weight(float dx, float dy, float radius) const {
    if (!alpha) return 1.0f;
    const float r = std::max(0.000001f, radius);
    const float c = float(std::cos(double(angle))), s = float(std::sin(double(angle)));
    const float u = (c * dx + s * dy) / r;
    const float v = (c * dy - s * dx) / r;
    const float a = alpha->sample(u, v, radius);
    return invert ? 1.0f - a : a;
}

namespace {

struct BrushAlphaCache {
    struct Entry {
        std::shared_ptr<const Texture> texture;
        std::shared_ptr<const BrushAlpha> alpha;
    };
    CacheLock mutex;  // held while an alpha is built
    std::map<std::string, Entry> entries;
    // The file each path shown escaped was found to be, so that a brush
    // given that path again (one stroke after another) does not list its
    // folders again: kept while the file is still there and nothing stands
    // where the text itself leads. Bounded: emptied when it grows past this.
    std::map<std::string, std::string> listedFiles;
    static constexpr std::size_t kListedFilesKept = 1024;
};

// Never destroyed; a forked child begins it empty, since a thread of the
// parent may have been building an alpha under its lock.
BrushAlphaCache& brushAlphaCache() {
    static BuiltOnce<BrushAlphaCache> cache;
    return cache.getAllocated([] {
        auto* made = new BrushAlphaCache;
        detail::forgetInForkedChild([](void* c) { detail::remakeInPlace(*static_cast<BrushAlphaCache*>(c)); }, made);
        // Its lock is held while an alpha is built: the gate passes it over then.
        registerNamedCacheGivingWay(
            "brush alphas",
            [made](bool wait) {
                std::map<std::string, BrushAlphaCache::Entry> old;  // freed after unlocking
                std::map<std::string, std::string> oldListed;
                const std::unique_lock<CacheLock> lock = clearingLock(made->mutex, wait);
                if (!lock.owns_lock()) return false;
                oldListed.swap(made->listedFiles);
                if (wait) {
                    old.swap(made->entries);
                    return true;
                }
                // Giving way to a block that does not fit: an alpha a brush
                // still holds stays, since letting it go frees nothing and
                // the next stroke would build it a second time just as room
                // is short. Moved out whole, with no allocation.
                for (auto it = made->entries.begin(); it != made->entries.end();) {
                    const auto next = std::next(it);
                    if (it->second.alpha.use_count() <= 1) old.insert(made->entries.extract(it));
                    it = next;
                }
                return true;
            },
            nullptr);
        return made;
    });
}

// Each name of a path shown escaped, found in its folder (nameShownAs) by
// the names found before it: a folder shown escaped is listed by its own
// name. The text itself when one of its names finds no entry.
std::string folderWalkOf(const std::string& shown) {
    std::string real;
    for (std::size_t start = 0;;) {
        const std::size_t slash = std::min(shown.find('/', start), shown.size());
        std::string name = shown.substr(start, slash - start);
        // Each folder is looked at by the names found before it: a folder
        // shown escaped is listed by its own name.
        if (name.find("\\x") != std::string::npos) {
            std::string listed = nameShownAs(real.empty() ? std::string(".") : real, name);
            if (listed.empty()) return shown;
            name = std::move(listed);
        }
        real += name;
        if (slash == shown.size()) return real;
        real += '/';
        start = slash + 1;
    }
}

// The file an alpha listed under this path is: listBrushAlphas shows a
// folder or file name that is not UTF-8 escaped, and a brush takes the alpha
// by the path the listing gave. Each name of it shown escaped is found in
// its folder; the text itself when anything stands where a reader takes it
// to lead, or when one of its names finds no entry.
std::string listedAlphaFile(const std::string& shown, BrushAlphaCache& cache) {
    // What a reader opens by the text itself (its backslashes separators)
    // is that file; a text that leads nowhere (through a file, or to a name
    // too long once escaped) is the listing's.
    if (shown.find("\\x") == std::string::npos || holdsNul(shown) ||
        lookAtFile(detail::toPlatformPath(shown).string()).found())
        return shown;
    std::string known;
    {
        const std::lock_guard<CacheLock> lock(cache.mutex);
        const auto found = cache.listedFiles.find(shown);
        if (found != cache.listedFiles.end()) known = found->second;
    }
    if (!known.empty() && !lookAtFile(known).absent()) return known;
    const std::string real = folderWalkOf(shown);
    if (real != shown) {
        const std::lock_guard<CacheLock> lock(cache.mutex);
        if (cache.listedFiles.size() >= BrushAlphaCache::kListedFilesKept) cache.listedFiles.clear();
        cache.listedFiles[shown] = real;
    }
    return real;
}

}  // namespace

std::shared_ptr<const BrushAlpha> loadBrushAlpha(const std::string& listed) {
    BrushAlphaCache& cache = brushAlphaCache();
    const std::string path = listedAlphaFile(listed, cache);
    const std::shared_ptr<const Texture> texture = loadTexture(path);
    const std::lock_guard<CacheLock> lock(cache.mutex);
    BrushAlphaCache::Entry& entry = cache.entries[path];
    if (!entry.alpha || entry.texture != texture) {
        auto alpha = std::make_shared<const BrushAlpha>(*texture, path);
        entry.alpha = std::move(alpha);
        entry.texture = texture;
    }
    return entry.alpha;
}

}  // namespace quorvane

#include <quorvane/collision/distance_field_cache.h>

#include <quorvane/collision/distance_field.h>
#include <quorvane/foundation/fork_guard.h>
#include <quorvane/foundation/named_cache.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace quorvane {

namespace {

struct FieldEntry {
    uint64_t shapeHash = 0;
    float cellSize = 0.0f;
    float band = 0.0f;
    int32_t nearCells = 0;
    std::shared_ptr<const MeshDistanceField> field;
};

struct FieldCache {
    CacheLock mutex;
    std::vector<FieldEntry> entries;  // most recently used first
    uint64_t budget = 0;
};

// The caller holds the cache's mutex.
uint64_t cachedBytes(const FieldCache& cache) {
    uint64_t total = 0;
    for (const FieldEntry& e : cache.entries) total += e.field->approximateBytes();
    return total;
}

// In a forked child: a thread of the parent may have been building a field
// under the lock, so the entries are let go of unread; the budget stays.
void forgetFieldsInChild(void* cache) {
    FieldCache& fields = *static_cast<FieldCache*>(cache);
    detail::remakeInPlace(fields.entries);
    detail::remakeInPlace(fields.mutex);
}

FieldCache& fieldCache() {
    static BuiltOnce<FieldCache> cache;
    return cache.getAllocated([] {
        FieldCache* made = new FieldCache;  // lives to the end of the process
        made->budget = detail::fieldCacheBudgetFromText(std::getenv("QUORVANE_FIELD_CACHE_MB"));
        detail::forgetInForkedChild(forgetFieldsInChild, made);
        registerNamedCacheGivingWay(
            "distance fields",
            [made](bool wait) {
                std::vector<FieldEntry> old;  // freed after unlocking
                const std::unique_lock<CacheLock> lock = clearingLock(made->mutex, wait);
                if (!lock.owns_lock()) return false;
                if (wait) {
                    old.swap(made->entries);
                    return true;
                }
                // Giving way to a block that does not fit: a field a user
                // still holds stays, since letting it go frees nothing and
                // the next ask would build it a second time just as room is
                // short. The room for what goes is had before anything moves.
                std::vector<FieldEntry>& entries = made->entries;
                old.reserve(entries.size());
                std::size_t kept = 0;
                for (FieldEntry& entry : entries) {
                    if (entry.field.use_count() <= 1)
                        old.push_back(std::move(entry));
                    else if (&entries[kept++] != &entry)
                        entries[kept - 1] = std::move(entry);
                }
                entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(kept), entries.end());
                return true;
            },
            [made]() -> std::size_t {
                std::lock_guard<CacheLock> lock(made->mutex);
                return static_cast<std::size_t>(cachedBytes(*made));
            });
        return made;
    });
}

// Drops least recently used entries into `dropped` (released by the caller
// after unlocking); the newest entry always stays.
void trim(FieldCache& cache, std::vector<FieldEntry>& dropped) {
    uint64_t total = cachedBytes(cache);
    while (cache.entries.size() > 1 && (cache.entries.size() > 4 || total > cache.budget)) {
        const uint64_t bytes = cache.entries.back().field->approximateBytes();
        total = bytes < total ? total - bytes : 0;
        dropped.push_back(std::move(cache.entries.back()));
        cache.entries.pop_back();
    }
}

}  // namespace

namespace detail {

uint64_t fieldCacheBudgetFromText(const char* text) {
    constexpr uint64_t kMiB = uint64_t(1) << 20;
    if (!text) return 768 * kMiB;
    constexpr uint64_t kMax = ~uint64_t(0);
    uint64_t mib = 0;
    for (const char* c = text; *c >= '0' && *c <= '9'; ++c) {
        const uint64_t digit = static_cast<uint64_t>(*c - '0');
        mib = mib > (kMax - digit) / 10 ? kMax : mib * 10 + digit;
    }
    // A huge budget saturates rather than wrapping round to a small one.
    return mib > kMax / kMiB ? kMax : mib * kMiB;
}

}  // namespace detail

std::shared_ptr<const MeshDistanceField> sharedDistanceField(const std::shared_ptr<const ScalpMesh>& mesh,
                                                             float cellSize, float band, int32_t nearCells) {
    FieldCache& cache = fieldCache();
    std::vector<FieldEntry> dropped;
    std::shared_ptr<const MeshDistanceField> field;
    {
        std::lock_guard<CacheLock> lock(cache.mutex);
        const uint64_t shape = mesh->shapeHash;
        auto hit = std::find_if(cache.entries.begin(), cache.entries.end(), [&](const FieldEntry& e) {
            return e.shapeHash == shape && e.nearCells == nearCells && e.cellSize == cellSize && e.band == band;
        });
        if (hit != cache.entries.end()) {
            std::rotate(cache.entries.begin(), hit, hit + 1);
        } else {
            FieldEntry entry;
            entry.shapeHash = shape;
            entry.cellSize = cellSize;
            entry.band = band;
            entry.nearCells = nearCells;
            entry.field = std::make_shared<const MeshDistanceField>(mesh, cellSize, band, nearCells);
            cache.entries.insert(cache.entries.begin(), std::move(entry));
        }
        field = cache.entries.front().field;
        trim(cache, dropped);
    }
    return field;
}

float detail::distanceFieldBand(float band) {
    const float exponent = std::ceil(static_cast<float>(std::log2(static_cast<double>(std::max(band, 1e-6f)))));
    return static_cast<float>(std::pow(2.0, static_cast<double>(exponent)));
}

float distanceFieldCellSize(const ScalpMesh& mesh, float requested) {
    float diagonal = 1.0f;
    if (!mesh.points.empty()) {
        Vec3f lo = mesh.points.front(), hi = mesh.points.front();
        for (const Vec3f& p : mesh.points) {
            lo = componentMin(lo, p);
            hi = componentMax(hi, p);
        }
        diagonal = std::max((hi - lo).length(), 1e-6f);
    }
    float x = requested;
    if (requested > diagonal / 128.0f) {
        x = diagonal / 128.0f;
    } else if (requested < diagonal / 1024.0f) {
        x = diagonal / 1024.0f;
    }
    const float exponent = std::round(static_cast<float>(std::log2(static_cast<double>(x))));
    return static_cast<float>(std::pow(2.0, static_cast<double>(exponent)));
}

namespace {

bool restEqualsPoints(const ScalpMesh& mesh) {
    if (mesh.restPoints.size() != mesh.points.size()) return false;
    for (size_t i = 0; i < mesh.points.size(); ++i)
        if (mesh.restPoints[i] != mesh.points[i]) return false;
    return true;
}

}  // namespace

std::shared_ptr<const MeshDistanceField> meshDistanceField(const std::shared_ptr<const ScalpMesh>& mesh, float cellHint,
                                                           float band, const DistanceFieldSettings& settings) {
    if (!mesh || mesh->triangles.empty()) return nullptr;
    if (mesh->hasRest() && !restEqualsPoints(*mesh)) return nullptr;
    const float cell = settings.cellSize > 0.0f ? settings.cellSize : distanceFieldCellSize(*mesh, cellHint);
    return sharedDistanceField(mesh, cell, detail::distanceFieldBand(band), settings.nearCells);
}

}  // namespace quorvane

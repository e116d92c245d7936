#include "curves_cache.h"

#include <atomic>
#include <cstdint>
#include <locale>
#include <map>
#include <mutex>
#include <sstream>
#include <unordered_map>
#include <utility>

namespace quorvane::renderman {
namespace {

struct Entry {
    std::string frame;
    std::shared_ptr<const RenderCurves> curves;
    std::string failure;  // the error Bound reported, when the evaluation failed
    std::size_t bytes = 0;
    uint64_t age = 0;
};

struct CurvesCache {
    std::mutex mutex;
    std::unordered_map<std::string, Entry> entries;  // by the key without its frame
    std::map<uint64_t, std::string> ages;            // the entries' keys, oldest first
    std::size_t bytes = 0;
    std::size_t budget = kCurvesCacheBudget;
    uint64_t nextAge = 0;

    void erase(std::unordered_map<std::string, Entry>::iterator at) {
        bytes -= at->second.bytes;
        ages.erase(at->second.age);
        entries.erase(at);
    }

    // The newest entry stays even alone over the budget: its subdivision
    // takes it instead of evaluating again.
    void store(const std::string& key, Entry entry) {
        const auto found = entries.find(key);
        if (found != entries.end()) erase(found);
        entry.age = nextAge++;
        entry.bytes = sizeof(Entry) + 2 * key.size() + entry.frame.size() + entry.failure.size() +
                      (entry.curves ? curvesBytes(*entry.curves) : 0);
        bytes += entry.bytes;
        ages.emplace(entry.age, key);
        entries.emplace(key, std::move(entry));
        evict();
    }

    void evict() {
        while (bytes > budget && ages.size() > 1) erase(entries.find(ages.begin()->second));
    }
};

CurvesCache& theCache() {
    static CurvesCache cache;
    return cache;
}

std::atomic<std::size_t> evaluations{0};

// The classic locale: a host's global C++ locale may group digits or write
// a decimal comma.
std::ostringstream keyStream() {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out.precision(9);
    return out;
}

template <typename T>
std::size_t bytesOf(const std::vector<T>& values) {
    return values.capacity() * sizeof(T);
}

}  // namespace

CurvesCacheKey curvesCacheKey(const ProceduralData& data) {
    std::ostringstream head = keyStream(), frame = keyStream(), tail = keyStream();
    head << data.fileName << '|' << data.searchPaths << '|' << data.name << '|';
    frame << data.frame;
    tail << '|' << data.fps << '|' << data.density << '|' << data.widthScale << '|' << data.lengthScale << '|'
         << data.motionStart << '|' << data.motionEnd << '|' << data.motionKeys;
    CurvesCacheKey key;
    key.procedural = head.str() + tail.str().substr(1);
    key.frame = frame.str();
    key.text = head.str() + key.frame + tail.str();
    return key;
}

std::size_t curvesBytes(const RenderCurves& curves) {
    std::size_t bytes = sizeof(RenderCurves) + bytesOf(curves.vertexCounts) + bytesOf(curves.keyPoints) +
                        bytesOf(curves.keyTimes) + bytesOf(curves.widths) + bytesOf(curves.primvars);
    for (const std::vector<float>& points : curves.keyPoints) bytes += bytesOf(points);
    for (const Primvar& p : curves.primvars) bytes += p.name.capacity() + bytesOf(p.floats) + bytesOf(p.ints);
    return bytes;
}

std::shared_ptr<const RenderCurves> takeKeptCurves(const ProceduralData& data) {
    const CurvesCacheKey key = curvesCacheKey(data);
    CurvesCache& cache = theCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    const auto found = cache.entries.find(key.procedural);
    if (found == cache.entries.end() || found->second.frame != key.frame) return nullptr;
    std::shared_ptr<const RenderCurves> curves = found->second.curves;
    const std::string failure = found->second.failure;
    cache.erase(found);
    if (!curves) throw ReportedFailure(failure);
    return curves;
}

std::shared_ptr<const RenderCurves> loadCurves(const ProceduralData& data, bool keep) {
    // A Bound never takes an entry: it may be the next render's, after a
    // map, a referenced file or the groom itself changed or a missing one
    // came back, and a failure is reported again there.
    if (!keep)
        if (std::shared_ptr<const RenderCurves> kept = takeKeptCurves(data)) return kept;
    const CurvesCacheKey key = curvesCacheKey(data);
    CurvesCache& cache = theCache();
    // Outside the lock: other procedurals go on meanwhile. Two threads that
    // bound the same key both evaluate, and the later store wins.
    std::shared_ptr<const RenderCurves> curves;
    try {
        curves = evaluateCurves(data);
    } catch (const std::exception& error) {
        ++evaluations;
        if (keep) {
            std::lock_guard<std::mutex> lock(cache.mutex);
            cache.store(key.procedural, Entry{key.frame, nullptr, error.what()});
        }
        throw;
    }
    ++evaluations;
    if (keep) {
        std::lock_guard<std::mutex> lock(cache.mutex);
        cache.store(key.procedural, Entry{key.frame, curves, std::string()});
    }
    return curves;
}

std::size_t curvesCacheSize() {
    CurvesCache& cache = theCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    return cache.entries.size();
}

std::size_t curvesCacheBytes() {
    CurvesCache& cache = theCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    return cache.bytes;
}

std::size_t curvesEvaluations() { return evaluations.load(); }

void clearCurvesCache() {
    CurvesCache& cache = theCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    cache.entries.clear();
    cache.ages.clear();
    cache.bytes = 0;
}

void setCurvesCacheBudget(std::size_t bytes) {
    CurvesCache& cache = theCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    cache.budget = bytes;
    cache.evict();
}

}  // namespace quorvane::renderman

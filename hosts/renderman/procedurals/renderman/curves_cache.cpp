#include "curves_cache.h"

#include <atomic>
#include <locale>
#include <mutex>
#include <sstream>
#include <unordered_map>
#include <utility>

namespace quorvane::renderman {
namespace {

struct Entry {
    std::string frame;
    std::shared_ptr<const RenderCurves> curves;
};

struct CurvesCache {
    std::mutex mutex;
    std::unordered_map<std::string, Entry> entries;  // by the key without its frame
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

std::shared_ptr<const RenderCurves> loadCurves(const ProceduralData& data, bool keep) {
    const CurvesCacheKey key = curvesCacheKey(data);
    CurvesCache& cache = theCache();
    {
        std::lock_guard<std::mutex> lock(cache.mutex);
        const auto found = cache.entries.find(key.procedural);
        if (found != cache.entries.end() && found->second.frame == key.frame) {
            std::shared_ptr<const RenderCurves> curves = found->second.curves;
            if (!keep) cache.entries.erase(found);
            return curves;
        }
    }
    // Outside the lock: other procedurals go on meanwhile. Two threads that
    // miss the same key both evaluate, and the later store wins.
    std::shared_ptr<const RenderCurves> curves = evaluateCurves(data);
    ++evaluations;
    if (keep) {
        std::lock_guard<std::mutex> lock(cache.mutex);
        cache.entries[key.procedural] = Entry{key.frame, curves};
    }
    return curves;
}

std::size_t curvesCacheSize() {
    CurvesCache& cache = theCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    return cache.entries.size();
}

std::size_t curvesEvaluations() { return evaluations.load(); }

void clearCurvesCache() {
    CurvesCache& cache = theCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    cache.entries.clear();
}

}  // namespace quorvane::renderman

#include "curves_cache.h"

#include <ri.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <future>
#include <locale>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <unordered_map>
#include <utility>

namespace quorvane::renderman {
namespace {

// What one evaluation gave: its curves, or the error it was reported with.
struct Outcome {
    std::shared_ptr<const RenderCurves> curves;
    std::string failure;
};

struct Entry {
    uint64_t serial = 0;  // tells this entry from a later one of its key
    std::shared_future<Outcome> outcome;
    bool done = false;  // only finished entries count against the budget
    std::size_t bytes = 0;
    uint64_t age = 0;
};

struct CurvesCache {
    std::mutex mutex;
    std::unordered_map<std::string, Entry> entries;  // the render's, by the whole key
    std::map<uint64_t, std::string> ages;            // finished entries' keys, oldest first
    std::size_t bytes = 0;
    std::size_t budget = kCurvesCacheBudget;
    uint64_t nextAge = 0;
    uint64_t nextSerial = 1;
    RtContextHandle render = nullptr;
    bool anyRender = false;

    void erase(std::unordered_map<std::string, Entry>::iterator at) {
        if (at->second.done) {
            bytes -= at->second.bytes;
            ages.erase(at->second.age);
        }
        entries.erase(at);
    }

    void clear() {
        entries.clear();
        ages.clear();
        bytes = 0;
    }

    // Another render's calls: nothing of the earlier render serves them. An
    // evaluation still running hands its outcome to its own waiters only.
    void enter(RtContextHandle current) {
        if (anyRender && current == render) return;
        clear();
        render = current;
        anyRender = true;
    }

    // The newest entry stays even alone over the budget: the procedurals
    // waiting for it take it instead of evaluating again.
    void finish(const std::string& key, uint64_t serial, const Outcome& outcome) {
        const auto found = entries.find(key);
        if (found == entries.end() || found->second.serial != serial) return;
        Entry& entry = found->second;
        entry.done = true;
        entry.age = nextAge++;
        entry.bytes = sizeof(Entry) + 2 * key.size() + outcome.failure.size() +
                      (outcome.curves ? curvesBytes(*outcome.curves) : 0);
        bytes += entry.bytes;
        ages.emplace(entry.age, key);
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

namespace {

// The render's outcome of the key, or none; under the cache's lock, after
// the render was entered.
std::optional<std::shared_future<Outcome>> findLocked(CurvesCache& cache, const std::string& key) {
    const auto found = cache.entries.find(key);
    if (found == cache.entries.end()) return std::nullopt;
    return found->second.outcome;
}

std::shared_ptr<const RenderCurves> curvesOf(const Outcome& outcome) {
    if (!outcome.curves) throw ReportedFailure(outcome.failure);
    return outcome.curves;
}

Outcome evaluateOutcome(const ProceduralData& data, std::exception_ptr& error) {
    Outcome outcome;
    try {
        outcome.curves = evaluateCurves(data);
    } catch (const std::exception& e) {
        outcome.failure = e.what();
        error = std::current_exception();
    } catch (...) {
        outcome.failure = "unknown error";
        error = std::current_exception();
    }
    ++evaluations;
    return outcome;
}

}  // namespace

std::shared_ptr<const RenderCurves> keptCurves(const ProceduralData& data) {
    const std::string key = curvesCacheKey(data).text;
    // Asked before the lock: the renderer's own calls take locks of theirs.
    const RtContextHandle render = RiGetContext();
    CurvesCache& cache = theCache();
    std::optional<std::shared_future<Outcome>> outcome;
    {
        std::lock_guard<std::mutex> lock(cache.mutex);
        cache.enter(render);
        outcome = findLocked(cache, key);
    }
    if (!outcome) return nullptr;
    return curvesOf(outcome->get());
}

std::shared_ptr<const RenderCurves> loadCurves(const ProceduralData& data, bool keep) {
    const std::string key = curvesCacheKey(data).text;
    const RtContextHandle render = RiGetContext();
    CurvesCache& cache = theCache();
    std::promise<Outcome> promise;
    uint64_t serial = 0;
    std::unique_lock<std::mutex> lock(cache.mutex);
    cache.enter(render);
    if (std::optional<std::shared_future<Outcome>> found = findLocked(cache, key)) {
        // Waited for outside the lock: other procedurals go on meanwhile.
        lock.unlock();
        return curvesOf(found->get());
    }
    if (keep) {
        Entry entry;
        entry.serial = serial = cache.nextSerial++;
        entry.outcome = promise.get_future().share();
        cache.entries.emplace(key, std::move(entry));
    }
    lock.unlock();

    // Outside the lock; the procedurals of the same settings wait for it.
    std::exception_ptr error;
    Outcome outcome = evaluateOutcome(data, error);
    if (keep) {
        promise.set_value(outcome);
        lock.lock();
        cache.finish(key, serial, outcome);
        lock.unlock();
    }
    // This call reports its own failure; the others that take it stay silent.
    if (error) std::rethrow_exception(error);
    return outcome.curves;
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
    cache.clear();
}

void setCurvesCacheBudget(std::size_t bytes) {
    CurvesCache& cache = theCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    cache.budget = bytes;
    cache.evict();
}

}  // namespace quorvane::renderman

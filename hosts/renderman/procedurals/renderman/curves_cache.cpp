#include "curves_cache.h"

#include "render_end.h"

#include <quorvane/foundation/id_hash.h>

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
#include <vector>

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

// One render's entries, by the whole key.
struct RenderEntries {
    uint64_t heard = 0;  // when the render last called
    std::unordered_map<std::string, Entry, TextHash> entries;
    std::map<uint64_t, std::string> ages;  // finished entries' keys, oldest first
};

using Renders = std::unordered_map<RtContextHandle, RenderEntries>;

// What a record holds besides its entries, counted against the budget so
// that renders that keep calling and never end stay within it as well: the
// record, its place among the renders and among the renders by when heard.
constexpr std::size_t kRecordBytes = sizeof(RenderEntries) + sizeof(RtContextHandle) + sizeof(uint64_t) + 64;

// The renders whose end the renderer was asked to tell, until it tells it.
// Kept apart from their records: a record the bounds dropped comes back
// when its render calls again, and asking again each time would leave one
// more request in the renderer's storage at every return. A render whose
// request failed stays here as well: its renderer cannot tell ends.
constexpr std::size_t kEndRequestsKept = 1024;

struct CurvesCache {
    std::mutex mutex;
    Renders renders;
    std::map<uint64_t, RtContextHandle> byHeard;  // every record's render, heard from longest ago first
    std::size_t bytes = 0;
    std::size_t budget = kCurvesCacheBudget;
    uint64_t nextAge = 0;
    uint64_t newestAge = 0;  // the newest finished entry's, of any render
    uint64_t nextSerial = 1;
    uint64_t nextHeard = 0;
    uint64_t nextRequest = 1;
    std::unordered_map<RtContextHandle, uint64_t> requestOf;  // the render's pending request
    std::map<uint64_t, RtContextHandle> requests;             // by request, oldest first

    void erase(RenderEntries& render, std::unordered_map<std::string, Entry, TextHash>::iterator at) {
        if (at->second.done) {
            bytes -= at->second.bytes;
            render.ages.erase(at->second.age);
        }
        render.entries.erase(at);
    }

    // An evaluation still running hands its outcome to its own waiters only.
    void drop(Renders::iterator at) {
        for (const auto& [key, entry] : at->second.entries)
            if (entry.done) bytes -= entry.bytes;
        bytes -= kRecordBytes;
        byHeard.erase(at->second.heard);
        renders.erase(at);
    }

    // The requests stay: they are the renderer's, still in its storage.
    void clear() {
        renders.clear();
        byHeard.clear();
        bytes = 0;
    }

    // The render's record, or null before it kept anything. Moves the
    // record's node in the order by when heard: no allocation.
    RenderEntries* heardFrom(RtContextHandle render) {
        const auto found = renders.find(render);
        if (found == renders.end()) return nullptr;
        auto node = byHeard.extract(found->second.heard);
        found->second.heard = node.key() = nextHeard++;
        byHeard.insert(std::move(node));
        return &found->second;
    }

    // The render's record, made for its first entry, however many others
    // are kept: only the budget takes records.
    RenderEntries& enter(RtContextHandle render) {
        if (RenderEntries* known = heardFrom(render)) return *known;
        // Placed in the order first and taken out again should the record
        // find no room: a record the order does not hold would be met as
        // one when next heard from.
        const uint64_t heard = nextHeard++;
        const auto placed = byHeard.emplace(heard, render).first;
        try {
            RenderEntries& made = renders[render];
            made.heard = heard;
            bytes += kRecordBytes;
            return made;
        } catch (...) {
            byHeard.erase(placed);
            throw;
        }
    }

    // A new request of the render's end, or 0 when one is pending. Past
    // the requests kept the oldest is forgotten: its render, should it
    // call again, asks once more.
    uint64_t requestEnd(RtContextHandle render) {
        if (requestOf.count(render) != 0) return 0;
        if (requests.size() >= kEndRequestsKept) {
            requestOf.erase(requests.begin()->second);
            requests.erase(requests.begin());
        }
        const uint64_t request = nextRequest++;
        requestOf.emplace(render, request);
        requests.emplace(request, render);
        return request;
    }

    // The render of the request ended: its record goes, whichever record
    // it has now. A forgotten request names nothing.
    void ended(uint64_t request) {
        const auto found = requests.find(request);
        if (found == requests.end()) return;
        const RtContextHandle render = found->second;
        requests.erase(found);
        requestOf.erase(render);
        const auto record = renders.find(render);
        if (record != renders.end()) drop(record);
    }

    // The newest entry stays even alone over the budget: the procedurals
    // waiting for it take it instead of evaluating again.
    void finish(RtContextHandle render, const std::string& key, uint64_t serial, const Outcome& outcome) {
        const auto owner = renders.find(render);
        if (owner == renders.end()) return;
        const auto found = owner->second.entries.find(key);
        if (found == owner->second.entries.end() || found->second.serial != serial) return;
        Entry& entry = found->second;
        entry.done = true;
        entry.age = newestAge = nextAge++;
        entry.bytes = sizeof(Entry) + 2 * key.size() + outcome.failure.size() +
                      (outcome.curves ? curvesBytes(*outcome.curves) : 0);
        bytes += entry.bytes;
        owner->second.ages.emplace(entry.age, key);
        evict();
    }

    // The renders heard from longest ago lose their oldest entries first,
    // and a record left with none goes. A record whose evaluation still runs
    // keeps it (its waiters take it). Allocates nothing: it runs after an
    // evaluation was handed out.
    void evict() {
        for (auto at = byHeard.begin(); at != byHeard.end() && bytes > budget;) {
            const auto record = renders.find(at->second);
            ++at;
            RenderEntries& render = record->second;
            while (bytes > budget && !render.ages.empty() && render.ages.begin()->first != newestAge)
                erase(render, render.entries.find(render.ages.begin()->second));
            if (render.entries.empty()) drop(record);
        }
    }
};

// Never destroyed: the renderer may tell a render's end while the process
// exits, after this library's statics would have gone.
CurvesCache& theCache() {
    static CurvesCache* const cache = new CurvesCache;
    return *cache;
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

// The render's outcome of the key, or none; under the cache's lock.
std::optional<std::shared_future<Outcome>> findLocked(const RenderEntries& render, const std::string& key) {
    const auto found = render.entries.find(key);
    if (found == render.entries.end()) return std::nullopt;
    return found->second.outcome;
}

void renderEnded(uint64_t request) noexcept {
    try {
        CurvesCache& cache = theCache();
        std::lock_guard<std::mutex> lock(cache.mutex);
        cache.ended(request);
    } catch (...) {
        // The lock refused: the entries stay until the bounds take them.
    }
}

// Outside the cache's lock: the renderer's storage takes a lock of its own,
// which it may hold while it runs the cleanup that takes the cache's.
void askEnd(uint64_t request) {
    if (request != 0) askRenderEnd(request, &renderEnded);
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
        if (RenderEntries* entries = cache.heardFrom(render)) outcome = findLocked(*entries, key);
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
    uint64_t ask = 0;
    std::unique_lock<std::mutex> lock(cache.mutex);
    // The older interface keeps nothing: it makes no record of its own.
    RenderEntries* entries = keep ? &cache.enter(render) : cache.heardFrom(render);
    if (entries != nullptr) {
        if (std::optional<std::shared_future<Outcome>> found = findLocked(*entries, key)) {
            // Waited for outside the lock: other procedurals go on meanwhile.
            lock.unlock();
            return curvesOf(found->get());
        }
    }
    if (keep) {
        Entry entry;
        entry.serial = serial = cache.nextSerial++;
        entry.outcome = promise.get_future().share();
        entries->entries.emplace(key, std::move(entry));
        ask = cache.requestEnd(render);
    }
    lock.unlock();
    askEnd(ask);

    // Outside the lock; the procedurals of the same settings wait for it.
    std::exception_ptr error;
    Outcome outcome = evaluateOutcome(data, error);
    if (keep) {
        promise.set_value(outcome);
        lock.lock();
        cache.finish(render, key, serial, outcome);
        lock.unlock();
    }
    // This call reports its own failure; the others that take it stay silent.
    if (error) std::rethrow_exception(error);
    return outcome.curves;
}

std::size_t curvesCacheSize() {
    CurvesCache& cache = theCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    std::size_t size = 0;
    for (const auto& [handle, render] : cache.renders) size += render.entries.size();
    return size;
}

std::size_t curvesCacheRenders() {
    CurvesCache& cache = theCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    return cache.renders.size();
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

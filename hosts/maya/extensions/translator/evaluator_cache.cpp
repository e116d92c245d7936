/*
 * Hands out shared evaluators by key and drops those that nobody but the table holds. A lease
 * makes or reuses an entry and stamps it; a release gives up the caller's pointer and trims by
 * those stamps, oldest first. The armed flag tells one releasing caller to set up the idle trim,
 * and stays set until a disarm.
 */
#include "evaluator_cache.h"

#include <algorithm>
#include <tuple>

namespace quorvane::maya {

// The factory runs with the mutex held, so it must not call back into this cache. The stamp rises
// on every lease, also when the evaluator already exists.
EvaluatorCache::Evaluator EvaluatorCache::lease(const std::string& key, const Factory& make) {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry& entry = entries_[key];
    if (!entry.evaluator) entry.evaluator = make();
    entry.stamp = ++stamps_;
    return entry.evaluator;
}

bool EvaluatorCache::release(Evaluator& lease, std::size_t keep) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Reset before the trim; otherwise the caller's own pointer would still count and its
    // evaluator could not be trimmed here.
    lease.reset();
    trimLocked(keep);
    if (armed_) return false;
    armed_ = true;
    return true;
}

void EvaluatorCache::disarm() {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = false;
}

void EvaluatorCache::trim(std::size_t keep) {
    std::lock_guard<std::mutex> lock(mutex_);
    trimLocked(keep);
}

void EvaluatorCache::trimAllAndDisarm() {
    std::lock_guard<std::mutex> lock(mutex_);
    trimLocked(0);
    armed_ = false;
}

// The caller holds the mutex. A use count of 1 means that only the table holds the evaluator.
void EvaluatorCache::trimLocked(std::size_t keep) {
    // Counted first: a release usually finds nothing to trim, and then needs
    // no list.
    std::size_t count = 0;
    for (const auto& entry : entries_) count += entry.second.evaluator && entry.second.evaluator.use_count() == 1;
    if (count <= keep) return;
    std::vector<std::pair<std::uint64_t, const std::string*>> unreferenced;
    unreferenced.reserve(count);
    for (const auto& [key, entry] : entries_)
        if (entry.evaluator && entry.evaluator.use_count() == 1) unreferenced.emplace_back(entry.stamp, &key);
    // Checked again because a holder may drop its pointer outside the lock between the two passes,
    // making this list longer than the count.
    if (unreferenced.size() <= keep) return;
    // Oldest lease first, with the key deciding ties. With stamps 4, 9 and 6 and keep 1, the
    // entries stamped 4 and 6 go.
    std::sort(unreferenced.begin(), unreferenced.end(),
              [](const auto& a, const auto& b) { return std::tie(a.first, *a.second) < std::tie(b.first, *b.second); });
    const std::size_t erase = unreferenced.size() - keep;
    // Keys are copied because the list points into the map's own nodes, which the erasing
    // destroys.
    std::vector<std::string> doomed;
    for (std::size_t i = 0; i < erase; ++i) doomed.push_back(*unreferenced[i].second);
    for (const std::string& key : doomed) entries_.erase(key);
}

// Keys are sorted, so the matches form one run from lower_bound. Entries in use go too; their
// holders keep the evaluator alive, but the next lease makes a new one.
void EvaluatorCache::eraseWithPrefix(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.lower_bound(prefix);
    while (it != entries_.end() && it->first.compare(0, prefix.size(), prefix) == 0) it = entries_.erase(it);
}

void EvaluatorCache::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
}

bool EvaluatorCache::armed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return armed_;
}

std::vector<std::string> EvaluatorCache::keys() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const auto& entry : entries_) out.push_back(entry.first);
    return out;
}

// The returned pointer counts as a use, so a trim passes the entry over while it is held; the
// stamp stays as it was.
EvaluatorCache::Evaluator EvaluatorCache::find(const std::string& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : it->second.evaluator;
}

}  // namespace quorvane::maya

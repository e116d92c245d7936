#pragma once

// The table of warm node evaluators the translators share: one entry per
// groom node instance, keyed "<uuid>#<instance>". Successive translators of
// the same instance (every render, every interactive update) reuse one
// evaluator and its engine state; evaluators nothing leases any more are
// trimmed. Every call takes the table's one mutex.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorvane::maya {

class NodeEvaluator;

class EvaluatorCache {
public:
    using Evaluator = std::shared_ptr<NodeEvaluator>;
    using Factory = std::function<Evaluator()>;

    // The entry's evaluator, made by the factory when the entry has none; the
    // lease's stamp is the entry's. A throwing factory leaves the entry
    // without an evaluator.
    Evaluator lease(const std::string& key, const Factory& make);
    // Drops the lease, then trims keeping `keep` unreferenced evaluators.
    // True when the caller should arm the idle trim (it was not armed; it is
    // now).
    bool release(Evaluator& lease, std::size_t keep);
    // The idle trim's failed registration: the next release arms it again.
    void disarm();
    // Keeps the `keep` most recently leased unreferenced evaluators; entries
    // in use and entries without an evaluator always stay.
    void trim(std::size_t keep);
    // trim(0) and disarm in one step, as the idle moment does.
    void trimAllAndDisarm();
    // Every entry whose key begins with the prefix.
    void eraseWithPrefix(const std::string& prefix);
    void clear();

    bool armed() const;
    std::vector<std::string> keys() const;
    // The cached evaluator of a key, or null.
    Evaluator find(const std::string& key) const;

private:
    struct Entry {
        Evaluator evaluator;
        std::uint64_t stamp = 0;
    };
    void trimLocked(std::size_t keep);

    mutable std::mutex mutex_;
    std::map<std::string, Entry> entries_;
    std::uint64_t stamps_ = 0;
    bool armed_ = false;
};

}  // namespace quorvane::maya

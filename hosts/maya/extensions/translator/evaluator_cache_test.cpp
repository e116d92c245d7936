// The cache's own rules, on hand-made keys: which evaluators a trim keeps,
// and that a node's prefix never reaches another node's keys.

#include "evaluator_cache.h"

#include "node_evaluator.h"

#include <maya/MObject.h>

#include <gtest/gtest.h>

#include <stdexcept>

namespace quorvane::maya {
namespace {

// The null node is enough here, as these tests compare evaluators by pointer and never evaluate
// one.
EvaluatorCache::Evaluator makeEvaluator() { return std::make_shared<NodeEvaluator>(MObject(), 1); }

TEST(EvaluatorCache, TrimKeepsTheMostRecentlyLeasedAndNeverTouchesLeasedOrEmptyEntries) {
    EvaluatorCache cache;
    auto held = cache.lease("held#0", makeEvaluator);
    // A factory that throws passes its exception on but leaves the key behind without an
    // evaluator, which is why "empty#0" appears in the key lists below.
    EXPECT_THROW(cache.lease("empty#0", []() -> EvaluatorCache::Evaluator { throw std::runtime_error("no"); }),
                 std::runtime_error);
    for (const char* key : {"c#0", "a#0", "b#0"}) {
        auto lease = cache.lease(key, makeEvaluator);
        // Only the first release arms the trim and returns true; the later two return false while
        // the cache stays armed. Keeping 10 is more than there are entries, so no release trims
        // anything by itself.
        EXPECT_TRUE(cache.release(lease, 10) || cache.armed());
    }
    // "a" was leased again last, so "c" is the least recent.
    auto again = cache.lease("a#0", makeEvaluator);
    cache.release(again, 10);
    // The unreferenced evaluators are now, oldest first, c, b and a. Two may stay, so c goes; the
    // held and the empty entry do not count towards the two.
    cache.trim(2);
    EXPECT_EQ(cache.keys(), (std::vector<std::string>{"a#0", "b#0", "empty#0", "held#0"}));
    cache.trim(0);
    EXPECT_EQ(cache.keys(), (std::vector<std::string>{"empty#0", "held#0"}));
    EXPECT_EQ(cache.find("held#0"), held);

    // A lease of an entry without an evaluator makes one.
    auto filled = cache.lease("empty#0", makeEvaluator);
    EXPECT_NE(filled, nullptr);
}

TEST(EvaluatorCache, ALeaseGivesTheCachedEvaluatorBack) {
    EvaluatorCache cache;
    auto first = cache.lease("n#0", makeEvaluator);
    NodeEvaluator* object = first.get();
    cache.release(first, 4);
    EXPECT_EQ(first, nullptr) << "the lease is dropped";
    auto second = cache.lease("n#0", []() -> EvaluatorCache::Evaluator {
        ADD_FAILURE() << "made again";
        return nullptr;
    });
    EXPECT_EQ(second.get(), object);
}

TEST(EvaluatorCache, ReleaseArmsTheIdleTrimOnceUntilDisarmed) {
    EvaluatorCache cache;
    auto a = cache.lease("a#0", makeEvaluator);
    auto b = cache.lease("b#0", makeEvaluator);
    EXPECT_TRUE(cache.release(a, 4));
    EXPECT_FALSE(cache.release(b, 4)) << "already armed";
    cache.disarm();
    // After a disarm the next release must report true again, since that result is what tells the
    // caller to register an idle callback.
    auto c = cache.lease("c#0", makeEvaluator);
    EXPECT_TRUE(cache.release(c, 4));
    cache.trimAllAndDisarm();
    EXPECT_FALSE(cache.armed());
    EXPECT_TRUE(cache.keys().empty());
}

TEST(EvaluatorCache, ANodesPrefixErasesOnlyItsOwnInstances) {
    EvaluatorCache cache;
    std::vector<EvaluatorCache::Evaluator> leases;
    for (const char* key : {"ab#0", "ab#1", "abc#0", "abd#0", "a#0"}) leases.push_back(cache.lease(key, makeEvaluator));
    cache.eraseWithPrefix("ab#");
    // The "#" closes the node's part of the key, so "ab#" matches ab#0 and ab#1 but not abc#0,
    // although that also starts with "ab".
    EXPECT_EQ(cache.keys(), (std::vector<std::string>{"a#0", "abc#0", "abd#0"}));
    EXPECT_NE(leases[0], nullptr) << "a leased evaluator lives on through its lease";
    cache.clear();
    EXPECT_TRUE(cache.keys().empty());
}

}  // namespace
}  // namespace quorvane::maya

#include <quorvane/foundation/named_cache.h>

#include "foundation/text/test_files.h"
#include "foundation/threads/address_space_held.h"
#include "foundation/threads/system_memory_room.h"

#include <quorvane/foundation/cow_array.h>
#include <quorvane/foundation/memory_refusal.h>
#include <quorvane/foundation/memory_reserve.h>
#include <quorvane/foundation/strand_root.h>
#include <quorvane/foundation/vec.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quorvane {
namespace {

// A stand-in for a process-wide cache. Entries outlive every test (the
// registry never forgets them), so their state is shared and the fixture
// empties it after each test.
struct FakeCache {
    std::mutex mutex;
    std::size_t held = 0;
    int clears = 0;
    bool throwOnClear = false;
    bool throwOnBytes = false;
    std::vector<std::string>* log = nullptr;
    std::string name;
};

std::size_t poolBytes() {
    return detail::ArrayPool<Vec3f>::instance().bytesHeld() + detail::ArrayPool<float>::instance().bytesHeld() +
           detail::ArrayPool<uint64_t>::instance().bytesHeld() + detail::ArrayPool<StrandRoot>::instance().bytesHeld();
}

class NamedCaches : public ::testing::Test {
protected:
    void TearDown() override {
        for (const auto& cache : caches_) {
            const std::lock_guard<std::mutex> lock(cache->mutex);
            cache->held = 0;
            cache->throwOnClear = cache->throwOnBytes = false;
            cache->log = nullptr;
        }
        releaseArrayPools();
    }

    std::shared_ptr<FakeCache> add(const char* name, std::size_t held, bool withBytes = true) {
        auto cache = std::make_shared<FakeCache>();
        cache->held = held;
        cache->name = name ? name : "";
        caches_.push_back(cache);
        std::function<std::size_t()> bytes;
        if (withBytes)
            bytes = [cache] {
                const std::lock_guard<std::mutex> lock(cache->mutex);
                if (cache->throwOnBytes) throw std::runtime_error("bytes failed");
                return cache->held;
            };
        registerNamedCache(
            name,
            [cache] {
                const std::lock_guard<std::mutex> lock(cache->mutex);
                if (cache->throwOnClear) throw std::runtime_error("clear failed");
                if (cache->log) cache->log->push_back(cache->name);
                cache->held = 0;
                ++cache->clears;
            },
            std::move(bytes));
        return cache;
    }

    // A float array big enough for its pool, dropped at once.
    static void poolOneFloatArray() {
        CowArray<float> array;
        array.resetSized(1048576, nullptr);
    }

    std::vector<std::shared_ptr<FakeCache>> caches_;
};

TEST_F(NamedCaches, BytesAddReportsAndPools) {
    releaseArrayPools();
    EXPECT_EQ(processCacheBytes(), 0u);  // only the (empty) pools before any cache reports

    const auto textures = add("textures", 1000);
    const auto fields = add("distance fields", 250);
    const auto plans = add("subdivision plans", 777, false);  // clear only: counts as nothing
    EXPECT_EQ(processCacheBytes(), 1250u);

    poolOneFloatArray();
    ASSERT_EQ(poolBytes(), 1048576u * sizeof(float));
    EXPECT_EQ(processCacheBytes(), 1250u + 1048576u * sizeof(float));

    releaseProcessCaches();
    EXPECT_EQ(textures->clears, 1);
    EXPECT_EQ(fields->clears, 1);
    EXPECT_EQ(plans->clears, 1);
    EXPECT_EQ(plans->held, 0u);
    EXPECT_EQ(poolBytes(), 0u);
    EXPECT_EQ(processCacheBytes(), 0u);

    // A second release finds everything empty and clears again harmlessly.
    releaseProcessCaches();
    EXPECT_EQ(textures->clears, 2);
    EXPECT_EQ(processCacheBytes(), 0u);
}

TEST_F(NamedCaches, ReleasingPoolsLeavesCachesAlone) {
    const auto textures = add("textures", 64);
    poolOneFloatArray();
    releaseArrayPools();
    EXPECT_EQ(poolBytes(), 0u);
    EXPECT_EQ(textures->clears, 0);
    EXPECT_EQ(textures->held, 64u);
}

TEST_F(NamedCaches, ClearsInRegistrationOrderAndCountsDuplicateNames) {
    std::vector<std::string> log;
    const auto a = add("scalp mirrors", 1);
    const auto b = add("scalp pieces", 2);
    const auto c = add("scalp pieces", 4);  // same name: a second entry
    const auto d = add(nullptr, 8);
    EXPECT_EQ(d->name, "");
    for (const auto& cache : {a, b, c, d}) cache->log = &log;
    EXPECT_EQ(processCacheBytes(), 15u);
    releaseProcessCaches();
    EXPECT_EQ(log, (std::vector<std::string>{"scalp mirrors", "scalp pieces", "scalp pieces", ""}));
}

TEST_F(NamedCaches, AClearThatRegistersAnotherCacheDoesNotWait) {
    std::shared_ptr<FakeCache> late;
    std::shared_ptr<std::once_flag> once = std::make_shared<std::once_flag>();
    const auto outer = add("referenced grooms", 10);
    registerNamedCache(
        "surface graphs", [this, once, &late] { std::call_once(*once, [&] { late = add("textures", 5); }); }, nullptr);
    releaseProcessCaches();
    ASSERT_TRUE(late);
    EXPECT_EQ(late->clears, 0);  // added during the release: not cleared by it
    EXPECT_EQ(processCacheBytes(), 5u);
    releaseProcessCaches();
    EXPECT_EQ(late->clears, 1);
}

TEST_F(NamedCaches, ACallbackExceptionStopsTheOperation) {
    const auto first = add("textures", 1);
    const auto failing = add("distance fields", 2);
    const auto after = add("scalp pieces", 4);
    poolOneFloatArray();

    failing->throwOnClear = true;
    EXPECT_THROW(releaseProcessCaches(), std::runtime_error);
    EXPECT_EQ(first->clears, 1);
    EXPECT_EQ(after->clears, 0);
    EXPECT_EQ(poolBytes(), 1048576u * sizeof(float));  // pools not emptied

    failing->throwOnClear = false;
    failing->throwOnBytes = true;
    EXPECT_THROW(processCacheBytes(), std::runtime_error);

    // The registry lock was let go on the way out.
    failing->throwOnBytes = false;
    const auto more = add("scalp mirrors", 16);
    EXPECT_EQ(processCacheBytes(), 2u + 4u + 16u + 1048576u * sizeof(float));
}

// Before the memory rule refuses, what the process holds idle goes, and what
// the pools held counts as room: a job whose last groom left its arrays in
// the pools is not refused the next one its group can hold.
TEST_F(NamedCaches, WhatIsIdleGoesBeforeTheRuleRefusesAndCountsAsRoom) {
    if (testing::heldToAnAddressSpace()) GTEST_SKIP() << "run under an address-space limit, which the rule counts too";
    constexpr uint64_t MB = uint64_t(1) << 20;
    const std::filesystem::path root = std::filesystem::path(QUORVANE_TEST_OUTPUT_DIR) / "idle_before_refusal";
    std::filesystem::remove_all(root);
    const std::pair<const char*, std::string> records[] = {
        {"proc/meminfo", "MemTotal: 24678064 kB\nMemAvailable: 20971520 kB\nSwapFree: 0 kB\n"},
        {"proc/self/cgroup", "0::/job\n"},
        // A 1 GB group with 40 MB left.
        {"sys/fs/cgroup/job/memory.max", std::to_string(1024 * MB) + "\n"},
        {"sys/fs/cgroup/job/memory.current", std::to_string(984 * MB) + "\n"},
    };
    for (const auto& [path, text] : records) {
        std::filesystem::create_directories((root / path).parent_path());
        testing::writeTestFile(root / path, text);
    }
    const std::string rootText = root.string();
    const detail::SystemRecordsForTesting stand(rootText.c_str());

    const auto textures = add("textures", 1000);
    // Two arrays of 32 MB each, kept for reuse.
    const auto poolTwoArrays = [] {
        CowArray<float> first, second;
        first.resetSized(8 * 1048576, nullptr);
        second.resetSized(8 * 1048576, nullptr);
    };
    poolTwoArrays();
    ASSERT_EQ(poolBytes(), 64 * MB);
    // Nothing idle is let go of for a need that fits as it is.
    EXPECT_EQ(memoryRefusal("w", 30 * MB), "");
    EXPECT_EQ(poolBytes(), 64 * MB);
    EXPECT_EQ(textures->clears, 0);

    EXPECT_EQ(memoryRefusal("w", 90 * MB), "");
    EXPECT_EQ(poolBytes(), 0u);
    EXPECT_EQ(textures->clears, 1);

    // Past what they held too, the refusal counts it.
    poolTwoArrays();
    EXPECT_EQ(memoryRefusal("w", 200 * MB), "w needs 0.2 GB of memory, more than the 0.1 GB this process can take");
    EXPECT_EQ(poolBytes(), 0u);
    // With nothing idle, the group's room alone.
    EXPECT_EQ(memoryRefusal("w", 200 * MB), "w needs 0.2 GB of memory, more than the 40.0 MB this process can take");
}

// A failed allocation has the pools' arrays let go of and is tried again
// before the memory reserve goes and before anything fails.
TEST_F(NamedCaches, AFailedAllocationLetsThePoolsGoBeforeTheReserve) {
    holdMemoryReserve();
    const std::new_handler handler = std::get_new_handler();
    ASSERT_NE(handler, nullptr);
    poolOneFloatArray();
    const auto textures = add("textures", 64);
    handler();
    EXPECT_EQ(poolBytes(), 0u);
    // A cache's clear may take a lock the failed allocation is under: only
    // the rule and the caught shortages clear the caches.
    EXPECT_EQ(textures->clears, 0);
    holdMemoryReserve();
}

TEST_F(NamedCaches, RegisterCountAndReleaseFromManyThreads) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 25;
    std::vector<std::vector<std::shared_ptr<FakeCache>>> made(kThreads);
    std::mutex madeMutex;
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop.load()) {
            (void)processCacheBytes();
            releaseProcessCaches();
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                auto cache = std::make_shared<FakeCache>();
                registerNamedCache(
                    "threaded",
                    [cache] {
                        const std::lock_guard<std::mutex> lock(cache->mutex);
                        cache->held = 0;
                        ++cache->clears;
                    },
                    [cache] {
                        const std::lock_guard<std::mutex> lock(cache->mutex);
                        return cache->held;
                    });
                made[t].push_back(cache);
            }
        });
    for (std::thread& w : writers) w.join();
    stop = true;
    reader.join();

    {
        const std::lock_guard<std::mutex> lock(madeMutex);
        for (const auto& list : made)
            for (const auto& cache : list) {
                cache->held = 3;
                caches_.push_back(cache);
            }
    }
    EXPECT_EQ(processCacheBytes(), 3u * kThreads * kPerThread);
    releaseProcessCaches();
    EXPECT_EQ(processCacheBytes(), 0u);
}

// Entries that leave a process cache must be freed, not leaked or kept: each
// one counts its live copies through a shared token.
TEST(ProcessCache, KeepsTheNewestPromotesOnRequestAndIsReleasedByName) {
    using Entry = std::pair<int, std::shared_ptr<int>>;
    static BuiltOnce<ProcessCache<Entry>> made;
    ProcessCache<Entry>* const cache = &processCacheOnce(made, "test entries");
    const auto token = std::make_shared<int>(0);
    const auto keyIs = [](int key) { return [key](const Entry& e) { return e.first == key; }; };
    for (int key = 1; key <= 3; ++key) cache->pushNewest(Entry(key, token), 3);

    ASSERT_TRUE(cache->find(keyIs(1)));  // a plain find leaves 1 the oldest
    cache->pushNewest(Entry(4, token), 3);
    EXPECT_FALSE(cache->find(keyIs(1)));

    ASSERT_TRUE(cache->findAndPromote(keyIs(2)));  // now the newest: 3 goes next
    cache->pushNewest(Entry(5, token), 3);
    EXPECT_FALSE(cache->find(keyIs(3)));
    EXPECT_EQ(cache->find(keyIs(2))->first, 2);
    EXPECT_TRUE(cache->find(keyIs(4)));
    EXPECT_TRUE(cache->find(keyIs(5)));
    EXPECT_EQ(token.use_count(), 4);  // three entries and the token

    releaseProcessCaches();
    EXPECT_FALSE(cache->find(keyIs(5)));
    EXPECT_EQ(token.use_count(), 1);
}

// Let go of without waiting (as the large-block gate does): passed over while
// the asking thread itself holds the cache's lock (a lookup under way), and
// emptied once that lock is free, an entry a caller copied out staying alive.
TEST(ProcessCache, GivesWayWithoutWaitingOnlyWhereItsLockIsFree) {
    using Entry = std::pair<int, std::shared_ptr<int>>;
    static BuiltOnce<ProcessCache<Entry>> made;
    ProcessCache<Entry>* const cache = &processCacheOnce(made, "test entries giving way");
    cache->pushNewest(Entry(1, std::make_shared<int>(7)), 3);
    const auto any = [](const Entry&) { return true; };
    const std::optional<Entry> copied = cache->find([&](const Entry&) {
        EXPECT_FALSE(cache->clear(false));
        releaseNamedCachesUnlessBusy();
        return true;
    });
    EXPECT_TRUE(cache->find(any));
    ASSERT_TRUE(copied);
    EXPECT_GE(releaseNamedCachesUnlessBusy(), 1u);
    EXPECT_FALSE(cache->find(any));
    EXPECT_EQ(*copied->second, 7);
    EXPECT_EQ(copied->second.use_count(), 1);
}

// Every cache let go of, awaited, by a thread that holds one cache's own
// lock (a shortage met while that cache is read): the held one is passed
// over, never waited for by its own holder, and the others still go.
TEST(ProcessCache, AReleaseOfEveryCacheByTheHolderOfOnePassesItOver) {
    using Entry = std::pair<int, std::shared_ptr<int>>;
    static BuiltOnce<ProcessCache<Entry>> heldSlot, otherSlot;
    ProcessCache<Entry>* const held = &processCacheOnce(heldSlot, "test entries held while all go");
    ProcessCache<Entry>* const other = &processCacheOnce(otherSlot, "test entries let go beside a held one");
    const auto any = [](const Entry&) { return true; };
    held->pushNewest(Entry(1, std::make_shared<int>(1)), 3);
    other->pushNewest(Entry(2, std::make_shared<int>(2)), 3);
    std::atomic<bool> answered{false};
    std::thread releasing([&] {
        (void)held->find([&](const Entry&) {
            releaseProcessCaches();
            return true;
        });
        answered = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!answered && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!answered) {
        ADD_FAILURE() << "the release waited on the cache lock its own thread holds";
        std::_Exit(1);
    }
    releasing.join();
    EXPECT_TRUE(held->find(any));
    EXPECT_FALSE(other->find(any));
    held->clear();
    EXPECT_FALSE(held->find(any));
}

// A cache's lock read for giving way: busy to the thread that holds it
// (never tried by it, which a plain mutex leaves undefined), busy to a thread
// while another holds it, and had at once when free, for that thread alone.
TEST(CacheLock, GivesWayOnlyWhereNoThreadHoldsIt) {
    CacheLock lock;
    EXPECT_FALSE(lock.heldHere());
    {
        const std::lock_guard<CacheLock> held(lock);
        EXPECT_TRUE(lock.heldHere());
        EXPECT_FALSE(clearingLock(lock, false).owns_lock());
        EXPECT_TRUE(lock.heldHere());  // still this thread's, and still locked
        bool otherHad = true, otherSawItsOwn = true;
        std::thread other([&] {
            otherHad = clearingLock(lock, false).owns_lock();
            otherSawItsOwn = lock.heldHere();
        });
        other.join();
        EXPECT_FALSE(otherHad);
        EXPECT_FALSE(otherSawItsOwn);
    }
    EXPECT_FALSE(lock.heldHere());
    {
        const std::unique_lock<CacheLock> had = clearingLock(lock, false);
        EXPECT_TRUE(had.owns_lock());
        EXPECT_TRUE(lock.heldHere());
        bool otherSawItsOwn = true;
        std::thread other([&] { otherSawItsOwn = lock.heldHere(); });
        other.join();
        EXPECT_FALSE(otherSawItsOwn);
    }
    EXPECT_FALSE(lock.heldHere());
    EXPECT_TRUE(clearingLock(lock, true).owns_lock());
}

}  // namespace
}  // namespace quorvane

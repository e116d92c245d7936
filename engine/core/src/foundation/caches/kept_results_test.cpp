#include <quorvane/foundation/kept_results.h>

#include "foundation/text/test_files.h"
#include "foundation/threads/address_space_held.h"
#include "foundation/threads/machine_memory.h"
#include "foundation/threads/system_memory_room.h"

#include <quorvane/foundation/memory_refusal.h>
#include <quorvane/foundation/named_cache.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quorvane {
namespace {

constexpr uint64_t kMiB = uint64_t(1) << 20;

// Work whose results are a block of `bytes`, touched so that it is really
// taken, and made again by `remake`.
struct Work {
    explicit Work(uint64_t bytes)
        : size(bytes),
          kept(
              [this] {
                  held.reset();
                  ++releases;
              },
              [this] { return held ? size : 0; }) {
        remake();
    }
    void remake() {
        held.reset(new char[size]);
        std::memset(held.get(), 1, size);
    }
    uint64_t size;
    std::unique_ptr<char[]> held;
    int releases = 0;
    KeptResults kept;
};

TEST(KeptResults, ParkedWorkGivesWayLeastRecentlyWorkedFirstAndWorkInHandNever) {
    Work older(8 * kMiB), newer(8 * kMiB), inHand(8 * kMiB);
    older.kept.park();
    newer.kept.park();
    // Parked and unparked again: the owner's once more.
    inHand.kept.park();
    inHand.kept.unpark();
    EXPECT_EQ(parkedResultBytes(), 16 * kMiB);

    // The least recently worked on goes first, and what went is what the
    // heap got back.
    const uint64_t freed = releaseParkedResults(1);
    EXPECT_EQ(older.releases, 1);
    EXPECT_EQ(newer.releases, 0);
    EXPECT_GE(freed, 8 * kMiB);
    EXPECT_EQ(parkedResultBytes(), 8 * kMiB);

    releaseIdleMemory();
    EXPECT_EQ(newer.releases, 1);
    EXPECT_EQ(inHand.releases, 0);
    EXPECT_TRUE(inHand.held);

    // Unparked, results are made again when next asked, and kept.
    newer.kept.unpark();
    newer.remake();
    releaseIdleMemory();
    EXPECT_TRUE(newer.held);
}

TEST(KeptResults, TheRuleLetsParkedResultsGoBeforeItRefusesAndCountsThemAsRoom) {
    if (testing::heldToAnAddressSpace()) GTEST_SKIP() << "run under an address-space limit, which the rule counts too";
    const std::filesystem::path root = std::filesystem::path(QUORVANE_TEST_OUTPUT_DIR) / "kept_results_room";
    std::filesystem::remove_all(root);
    const std::pair<const char*, std::string> records[] = {
        {"proc/meminfo", "MemTotal: 24678064 kB\nMemAvailable: 20971520 kB\nSwapFree: 0 kB\n"},
        {"proc/self/cgroup", "0::/job\n"},
        // A 1 GB group with 40 MB left.
        {"sys/fs/cgroup/job/memory.max", std::to_string(1024 * kMiB) + "\n"},
        {"sys/fs/cgroup/job/memory.current", std::to_string(984 * kMiB) + "\n"},
    };
    for (const auto& [path, text] : records) {
        std::filesystem::create_directories((root / path).parent_path());
        testing::writeTestFile(root / path, text);
    }
    const std::string rootText = root.string();
    Work inHand(64 * kMiB), parked(64 * kMiB);
    parked.kept.park();
    const detail::SystemRecordsForTesting stand(rootText.c_str());

    // What fits as it is leaves the parked results.
    EXPECT_EQ(memoryRefusal("w", 30 * kMiB), "");
    EXPECT_EQ(parked.releases, 0);
    // What fits once they went is taken.
    EXPECT_EQ(memoryRefusal("w", 90 * kMiB), "");
    EXPECT_EQ(parked.releases, 1);
    EXPECT_EQ(inHand.releases, 0);
    // The work in hand keeps its results, and is refused past the room.
    EXPECT_NE(memoryRefusal("w", 90 * kMiB), "");
    EXPECT_EQ(inHand.releases, 0);
}

TEST(KeptResults, WhatParkedWorkKeepsStaysWithinItsShareOfTheMachine) {
    // A machine of 400 MB: kept results may hold 100 MB.
    const detail::MachineMemoryForTesting machine(400 * kMiB);
    ASSERT_EQ(keptResultsRoom(), 100 * kMiB);
    std::vector<std::unique_ptr<Work>> works;
    for (int i = 0; i < 4; ++i) {
        works.push_back(std::make_unique<Work>(40 * kMiB));
        works.back()->kept.park();
    }
    boundKeptResults();
    // 160 MB parked: the two least recently worked on go.
    EXPECT_EQ(works[0]->releases, 1);
    EXPECT_EQ(works[1]->releases, 1);
    EXPECT_EQ(works[2]->releases, 0);
    EXPECT_EQ(works[3]->releases, 0);
    EXPECT_EQ(parkedResultBytes(), 80 * kMiB);
    // The first worked on again is the newest now: the next oldest goes.
    works[0]->kept.unpark();
    works[0]->remake();
    works[0]->kept.park();
    boundKeptResults();
    EXPECT_EQ(works[2]->releases, 1);
    EXPECT_EQ(works[0]->releases, 1);
}

TEST(KeptResults, WorkParkedBehindTheGateGoesOnlyWhereTheGateIsOpen) {
    Work behind(8 * kMiB), plain(8 * kMiB);
    behind.kept.parkBehindGate();
    plain.kept.park();
    releaseIdleMemory();
    EXPECT_EQ(behind.releases, 0);
    EXPECT_EQ(plain.releases, 1);
    // Nor on another thread while this one has it open.
    const KeptResultsGateOpen open;
    std::thread([] { releaseParkedResults(); }).join();
    EXPECT_EQ(behind.releases, 0);
    releaseParkedResults();
    EXPECT_EQ(behind.releases, 1);
}

TEST(KeptResults, UnparkingWaitsForAReleaseUnderWay) {
    std::atomic<bool> releasing{false}, letGo{false};
    std::atomic<int> released{0};
    auto kept = std::make_unique<KeptResults>(
        [&] {
            releasing = true;
            while (!letGo) std::this_thread::yield();
            ++released;
        },
        [] { return uint64_t(1); });
    kept->park();
    std::thread releaser([] { releaseParkedResults(); });
    while (!releasing) std::this_thread::yield();
    std::atomic<bool> unparked{false};
    std::thread owner([&] {
        kept->unpark();
        unparked = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(unparked);
    letGo = true;
    owner.join();
    releaser.join();
    EXPECT_TRUE(unparked);
    EXPECT_EQ(released, 1);
    EXPECT_FALSE(kept->parked());
    // Parked work that goes is no longer released.
    kept->park();
    kept.reset();
    releaseParkedResults();
    EXPECT_EQ(released, 1);
}

// Owners park and unpark their work on their own threads while another
// thread lists the parked work in its order again and again: each listing
// keeps to one order, however the work's turns change meanwhile.
TEST(KeptResults, ParkedWorkIsOrderedWhileItsOwnersParkAndUnparkIt) {
    constexpr int kOwners = 4, kEach = 64;
    std::vector<std::unique_ptr<KeptResults>> works;
    for (int i = 0; i < kOwners * kEach; ++i)
        works.push_back(std::make_unique<KeptResults>([] {}, [] { return uint64_t(0); }));
    for (auto& work : works) work->park();
    std::atomic<bool> done{false};
    std::vector<std::thread> owners;
    for (int owner = 0; owner < kOwners; ++owner)
        owners.emplace_back([&, owner] {
            uint32_t turn = uint32_t(owner) * 2654435761u;
            while (!done) {
                turn = turn * 1664525u + 1013904223u;
                KeptResults& work = *works[std::size_t(owner) * kEach + (turn >> 8) % kEach];
                work.unpark();
                work.park();
            }
        });
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    int listings = 0;
    while (std::chrono::steady_clock::now() < end) {
        releaseParkedResults(0);
        ++listings;
    }
    done = true;
    for (std::thread& owner : owners) owner.join();
    EXPECT_GT(listings, 0);
}

}  // namespace
}  // namespace quorvane

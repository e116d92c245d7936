// The gate every large block passes, against stand-in kernel records: a
// block the group's room holds is granted with every page of it touched, one
// it does not is refused with the block and the room in a node's words, the
// idle pools going first; and jobs of one group take the gate in turn.

#include "foundation/threads/address_space_held.h"
#include "foundation/threads/system_memory_room.h"

#include "foundation/text/test_files.h"

#include <quorvane/foundation/cow_array.h>
#include <quorvane/foundation/large_block_gate.h>
#include <quorvane/foundation/named_cache.h>
#include <quorvane/foundation/out_of_memory_error.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace quorvane {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t MB = uint64_t(1) << 20;

using Records = std::vector<std::pair<std::string, std::string>>;

// Stand-in records of a roomy machine whose job's group leaves `room` bytes,
// as cgroup v2 (`version` 2) or v1 writes them, in a fresh folder.
std::string groupRecords(const std::string& name, int version, uint64_t room, const std::string& group = "/farm/job") {
    const fs::path root = fs::path(QUORVANE_TEST_OUTPUT_DIR) / "gate_records" / name;
    fs::remove_all(root);
    const uint64_t limit = 4096 * MB;
    Records records = {{"proc/meminfo", "MemTotal: 67108864 kB\nMemAvailable: 67108864 kB\nSwapFree: 0 kB\n"}};
    if (version == 2) {
        records.push_back({"proc/self/cgroup", "0::" + group + "\n"});
        records.push_back({"sys/fs/cgroup" + group + "/memory.max", std::to_string(limit) + "\n"});
        records.push_back({"sys/fs/cgroup" + group + "/memory.current", std::to_string(limit - room) + "\n"});
    } else {
        records.push_back({"proc/self/cgroup", "4:memory:" + group + "\n1:cpu:/\n"});
        records.push_back({"sys/fs/cgroup/memory" + group + "/memory.limit_in_bytes", std::to_string(limit) + "\n"});
        records.push_back({"sys/fs/cgroup/memory" + group + "/memory.usage_in_bytes", std::to_string(limit - room) + "\n"});
    }
    for (const auto& [path, text] : records) {
        fs::create_directories((root / path).parent_path());
        testing::writeTestFile(root / path, text);
    }
    fs::create_directories(root / "dev/shm");
    return root.string();
}

void* plainTake(std::size_t bytes, std::size_t) { return std::malloc(bytes); }

// How many of the block's whole pages are resident.
std::size_t residentPages(void* block, std::size_t bytes) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(block) + page - 1) / page * page;
    const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + bytes) / page * page;
    std::vector<unsigned char> map((end - begin) / page);
    if (::mincore(reinterpret_cast<void*>(begin), end - begin, map.data()) != 0) return 0;
    std::size_t resident = 0;
    for (unsigned char flag : map) resident += flag & 1;
    return resident;
}

TEST(LargeBlockGate, GrantsWhatTheGroupHoldsTouchedAndRefusesWhatItDoesNot) {
    if (testing::heldToAnAddressSpace()) GTEST_SKIP() << "run under an address-space limit, which the gate counts too";
    releaseProcessCaches();
    for (int version : {1, 2}) {
        SCOPED_TRACE(version);
        const std::string records = groupRecords("room_v" + std::to_string(version), version, 100 * MB);
        const detail::SystemRecordsForTesting stand(records.c_str());
        // With its slack beside it, 64 MB fits in 100 MB of room, and every
        // page of it is charged to the group before the gate is let go of.
        const std::size_t fits = 64 * MB;
        void* block = gatedBlock(fits, plainTake, 0);
        ASSERT_NE(block, nullptr);
        const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        EXPECT_GE(residentPages(block, fits), fits / page - 2);
        std::free(block);
        uint64_t bytes = 0, room = 0;
        EXPECT_FALSE(lastGateRefusal(bytes, room));
        // 90 MB and the slack do not: refused, and said with the node.
        EXPECT_EQ(gatedBlock(90 * MB, plainTake, 0), nullptr);
        const std::string words = OutOfMemoryError::inNode("interp", "Interpolate").what();
        EXPECT_EQ(words,
                  "interp (Interpolate): not enough memory to evaluate this node: a block of 90.0 MB needs more than "
                  "the 84.0 MB this process can take: fewer strands or points, or more memory");
        // Said once: a later shortage of another kind has its own words.
        EXPECT_FALSE(lastGateRefusal(bytes, room));
        // A small block is taken without the records read.
        void* small = gatedBlock(4096, plainTake, 0);
        EXPECT_NE(small, nullptr);
        std::free(small);
    }
}

// C code's allocator (a decoder's, an inflater's): every entry of it takes
// what the group holds and gives null for what it does not, with the block
// and the room said after; a refused realloc keeps its block whole; and its
// blocks are malloc's, which free and realloc take too.
TEST(LargeBlockGate, CCodesAllocatorPassesTheGate) {
    if (testing::heldToAnAddressSpace()) GTEST_SKIP() << "run under an address-space limit, which the gate counts too";
    releaseProcessCaches();
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // A small block of malloc's with known bytes, as a realloc's start.
    const auto plainStart = [] {
        auto* start = static_cast<unsigned char*>(std::malloc(4096));
        for (int i = 0; i < 4096; ++i) start[i] = static_cast<unsigned char>(i * 7);
        return start;
    };
    const auto keptStart = [](const unsigned char* block) {
        for (int i = 0; i < 4096; ++i)
            if (block[i] != static_cast<unsigned char>(i * 7)) return false;
        return true;
    };
    struct Case {
        const char* name;
        std::size_t bytes;  // what the block holds once granted
        std::function<void*(unsigned char* start)> take;
        bool fromStart;        // a realloc of `start`
        uint64_t refused;      // the block refused, 0 where granted
    };
    const std::vector<Case> cases = {
        {"malloc that fits", 64 * MB, [](unsigned char*) { return quorvane_gated_malloc(64 * MB); }, false, 0},
        {"malloc past the room", 90 * MB, [](unsigned char*) { return quorvane_gated_malloc(90 * MB); }, false, 90 * MB},
        {"small malloc", 4096, [](unsigned char*) { return quorvane_gated_malloc(4096); }, false, 0},
        {"calloc that fits", 64 * MB, [](unsigned char*) { return quorvane_gated_calloc(64, MB); }, false, 0},
        {"calloc past the room", 90 * MB, [](unsigned char*) { return quorvane_gated_calloc(90, MB); }, false, 90 * MB},
        {"realloc growing past the line", 64 * MB, [](unsigned char* start) { return quorvane_gated_realloc(start, 64 * MB); },
         true, 0},
        {"realloc growing past the room", 90 * MB,
         [](unsigned char* start) { return quorvane_gated_realloc(start, 90 * MB); }, true, 90 * MB},
        {"realloc of none", 64 * MB, [](unsigned char*) { return quorvane_gated_realloc(nullptr, 64 * MB); }, false, 0},
    };
    for (int version : {1, 2}) {
        const std::string records = groupRecords("c_allocator_v" + std::to_string(version), version, 100 * MB);
        const detail::SystemRecordsForTesting stand(records.c_str());
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", cgroup v" + std::to_string(version));
            unsigned char* start = c.fromStart ? plainStart() : nullptr;
            void* block = c.take(start);
            uint64_t bytes = 0, room = 0;
            if (c.refused != 0) {
                EXPECT_EQ(block, nullptr);
                ASSERT_TRUE(lastCBlockRefusal(bytes, room));
                EXPECT_EQ(bytes, c.refused);
                EXPECT_EQ(room, 84 * MB);
                // The block a refused realloc was given stays where it was.
                if (start) {
                    EXPECT_TRUE(keptStart(start));
                }
                std::free(start);
                continue;
            }
            ASSERT_NE(block, nullptr);
            EXPECT_FALSE(lastCBlockRefusal(bytes, room));
            if (c.bytes >= kGatedBlockBytes) {
                EXPECT_GE(residentPages(block, c.bytes), c.bytes / page - 2);
            }
            if (start) {
                EXPECT_TRUE(keptStart(static_cast<unsigned char*>(block)));
            }
            // Given back through the plain realloc and free: malloc's block.
            block = std::realloc(block, 8192);
            ASSERT_NE(block, nullptr);
            quorvane_gated_free(block);
        }
        // A calloc's count and size whose product wraps is no block, nor a
        // refusal of the room.
        errno = 0;
        EXPECT_EQ(quorvane_gated_calloc(SIZE_MAX / 2, 3), nullptr);
        EXPECT_EQ(errno, ENOMEM);
        uint64_t bytes = 0, room = 0;
        EXPECT_FALSE(lastCBlockRefusal(bytes, room));
        // A calloc's block reads zero where the heap gave back written pages.
        auto* zeroed = static_cast<unsigned char*>(quorvane_gated_calloc(2, MB));
        ASSERT_NE(zeroed, nullptr);
        EXPECT_EQ(std::count(zeroed, zeroed + 2 * MB, 0), std::ptrdiff_t(2 * MB));
        // Shrinking a large block needs no room, even where none is left.
        const std::string none = groupRecords("c_allocator_none_v" + std::to_string(version), version, 0);
        const detail::SystemRecordsForTesting standNone(none.c_str());
        void* shrunk = quorvane_gated_realloc(zeroed, MB / 2);
        ASSERT_NE(shrunk, nullptr);
        quorvane_gated_free(shrunk);
        quorvane_gated_free(nullptr);
    }
}

// A block of C code's refused on one thread is said on that thread alone:
// not in another thread's shortage (an operator new's, whose words read the
// process's note), and not cleared by a block another thread is granted
// before the refused thread's words are made.
TEST(LargeBlockGate, ACBlocksRefusalIsSaidOnItsOwnThreadAlone) {
    if (testing::heldToAnAddressSpace()) GTEST_SKIP() << "run under an address-space limit, which the gate counts too";
    releaseProcessCaches();
    const std::string records = groupRecords("c_refusal_threads", 2, 100 * MB);
    const detail::SystemRecordsForTesting stand(records.c_str());
    uint64_t bytes = 0, room = 0;
    (void)lastGateRefusal(bytes, room);
    std::atomic<int> step{0};
    uint64_t ownBytes = 0, ownRoom = 0;
    bool said = false;
    void* refusedBlock = reinterpret_cast<void*>(1);
    std::thread decoder([&] {
        refusedBlock = quorvane_gated_malloc(90 * MB);
        step.store(1);
        while (step.load() != 2) std::this_thread::yield();
        said = lastCBlockRefusal(ownBytes, ownRoom);
    });
    while (step.load() != 1) std::this_thread::yield();
    EXPECT_EQ(refusedBlock, nullptr);
    // This thread's shortage does not name the other thread's block.
    EXPECT_FALSE(lastGateRefusal(bytes, room)) << bytes;
    EXPECT_FALSE(lastCBlockRefusal(bytes, room)) << bytes;
    EXPECT_EQ(std::string(OutOfMemoryError::inNode("interp", "Interpolate").what()),
              "interp (Interpolate): not enough memory to evaluate this node: fewer strands or points, or more memory");
    // Blocks granted here, of C code's and an operator new's, leave the
    // other thread's refusal for its own words.
    void* granted = quorvane_gated_malloc(32 * MB);
    EXPECT_NE(granted, nullptr);
    std::free(granted);
    granted = gatedBlock(32 * MB, plainTake, 0);
    EXPECT_NE(granted, nullptr);
    std::free(granted);
    step.store(2);
    decoder.join();
    EXPECT_TRUE(said);
    EXPECT_EQ(ownBytes, 90 * MB);
    EXPECT_EQ(ownRoom, 84 * MB);
}

// One block of C code's grown and shrunk across the small blocks' line and
// the gate's, each time its bytes kept up to the smaller size, a size of 0
// a block still, and the block freed on another thread than took it.
TEST(LargeBlockGate, ACBlockKeepsItsBytesAcrossEveryLine) {
    if (testing::heldToAnAddressSpace()) GTEST_SKIP() << "run under an address-space limit, which the gate counts too";
    const std::string records = groupRecords("c_realloc_lines", 2, 1024 * MB);
    const detail::SystemRecordsForTesting stand(records.c_str());
    const auto byteAt = [](std::size_t i) { return static_cast<unsigned char>(i * 31 + i / 4099); };
    std::size_t held = 100;
    auto* block = static_cast<unsigned char*>(quorvane_gated_malloc(held));
    ASSERT_NE(block, nullptr);
    for (std::size_t i = 0; i < held; ++i) block[i] = byteAt(i);
    for (const std::size_t size : {std::size_t(70) << 10, 2 * MB, std::size_t(60) << 10, 3 * MB, std::size_t(1),
                                   5 * MB, MB - 1, MB, MB + 1, std::size_t(64) << 10, std::size_t(0), 4 * MB}) {
        SCOPED_TRACE(size);
        auto* moved = static_cast<unsigned char*>(quorvane_gated_realloc(block, size));
        ASSERT_NE(moved, nullptr);
        const std::size_t kept = std::min(held, size);
        std::size_t unlike = 0;
        for (std::size_t i = 0; i < kept; ++i) unlike += moved[i] != byteAt(i);
        EXPECT_EQ(unlike, 0u);
        for (std::size_t i = kept; i < size; ++i) moved[i] = byteAt(i);
        block = moved;
        held = size;
    }
    std::thread([block] { quorvane_gated_free(block); }).join();
    uint64_t bytes = 0, room = 0;
    EXPECT_FALSE(lastCBlockRefusal(bytes, room));
}

// A process forked while another thread takes blocks of C code's through
// the gate over and over: each child takes its own block and ends, never
// left waiting on a lock the thread held at the fork.
TEST(LargeBlockGate, AChildForkedWhileAThreadIsInTheGateTakesItsOwnBlock) {
    if (testing::heldToAnAddressSpace()) GTEST_SKIP() << "run under an address-space limit, which the gate counts too";
    const std::string records = groupRecords("c_fork", 1, 1024 * MB);
    const detail::SystemRecordsForTesting stand(records.c_str());
    std::atomic<bool> stop{false};
    std::thread taker([&] {
        // A breath between blocks, so that the children's turns at the
        // group's lock come soon.
        const timespec breath{0, 200000};
        while (!stop.load()) {
            quorvane_gated_free(quorvane_gated_malloc(2 * MB));
            ::nanosleep(&breath, nullptr);
        }
    });
    int ended = 0;
    for (int round = 0; round < 40; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            void* block = quorvane_gated_calloc(1, 2 * MB);
            ::_exit(block ? 0 : 1);
        }
        int status = -1;
        for (int waited = 0; waited < 5000 && ::waitpid(child, &status, WNOHANG) == 0; ++waited) {
            const timespec pause{0, 1000000};
            ::nanosleep(&pause, nullptr);
        }
        if (::waitpid(child, &status, WNOHANG) == 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            ADD_FAILURE() << "a child forked in round " << round << " waited for ever";
            continue;
        }
        ended += WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    stop.store(true);
    taker.join();
    EXPECT_EQ(ended, 40);
}

// The descriptor of this process open on `path`, -1 where none is.
int descriptorOn(const std::string& path) {
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (fs::read_symlink(entry.path(), error).string() == path) return std::stoi(entry.path().filename().string());
    }
    return -1;
}

// A host that closes the descriptors it did not open (a daemon's start, a
// sandbox's) and gives the gate lock's number to a file of its own, which it
// holds a lock on: the gate's next block neither lets that lock go nor takes
// the host's file for the group's lock, and takes the group's lock again
// through a descriptor of its own.
TEST(LargeBlockGate, AHostsFileGivenTheLocksNumberKeepsItsLock) {
    if (testing::heldToAnAddressSpace()) GTEST_SKIP() << "run under an address-space limit, which the gate counts too";
    const std::string records = groupRecords("lock_number_reused", 2, 1024 * MB);
    const detail::SystemRecordsForTesting stand(records.c_str());
    std::free(gatedBlock(2 * MB, plainTake, 0));
    char group[1024], name[1200];
    ASSERT_GT(detail::sharedMemoryGroup(group, sizeof group), 0u);
    ASSERT_TRUE(detail::gateLockName(group, name, sizeof name));
    const int number = descriptorOn(name);
    ASSERT_GE(number, 0) << name;
    const std::string hostFile = records + "/host.lock";
    const int host = ::open(hostFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(host, 0);
    ASSERT_EQ(::dup2(host, number), number);
    ::close(host);
    ASSERT_EQ(::flock(number, LOCK_EX), 0);
    std::free(gatedBlock(2 * MB, plainTake, 0));
    const int other = ::open(hostFile.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0) << "the host's lock was let go of";
    ::close(other);
    const int again = descriptorOn(name);
    EXPECT_GE(again, 0);
    EXPECT_NE(again, number);
    ::close(number);
}

TEST(LargeBlockGate, TheIdlePoolsGoBeforeABlockIsRefused) {
    if (testing::heldToAnAddressSpace()) GTEST_SKIP() << "run under an address-space limit, which the gate counts too";
    releaseProcessCaches();
    {
        // An array of 8 MB let go of stays in its pool for reuse.
        CowArray<float> array;
        array.resetSized(2 * 1024 * 1024);
    }
    ASSERT_GT(processCacheBytes(), 0u);
    const std::string records = groupRecords("pools", 2, 40 * MB);
    const detail::SystemRecordsForTesting stand(records.c_str());
    EXPECT_EQ(gatedBlock(64 * MB, plainTake, 0), nullptr);
    EXPECT_EQ(processCacheBytes(), 0u);
    uint64_t bytes = 0, room = 0;
    EXPECT_TRUE(lastGateRefusal(bytes, room));
    EXPECT_EQ(bytes, 64 * MB);
}

// A named cache of the tests' own, holding one block, that gives way
// without waiting; emptied, it lets the stand-in group's use fall by what it
// held, as the kernel's count would.
struct FilledCache {
    CacheLock mutex;
    std::vector<char> block;
    std::string usageRecord;  // the stand-in group's use, rewritten as it goes
    uint64_t roomAfter = 0;

    explicit FilledCache(const char* name) {
        registerNamedCacheGivingWay(
            name,
            [this](bool wait) {
                std::vector<char> old;  // freed after unlocking
                const std::unique_lock<CacheLock> lock = clearingLock(mutex, wait);
                if (!lock.owns_lock()) return false;
                old.swap(block);
                // Once: a later test's clear leaves this one's records be.
                if (!usageRecord.empty())
                    testing::writeTestFile(usageRecord, std::to_string(4096 * MB - roomAfter) + "\n");
                usageRecord.clear();
                return true;
            },
            [this] {
                const std::lock_guard<CacheLock> lock(mutex);
                return block.size();
            });
    }
    void fill(const std::string& records, uint64_t room) {
        const std::lock_guard<CacheLock> lock(mutex);
        block.assign(32 * MB, 1);
        usageRecord = records + "/sys/fs/cgroup/farm/job/memory.current";
        roomAfter = room;
    }
    bool filled() {
        const std::lock_guard<CacheLock> lock(mutex);
        return !block.empty();
    }
};

FilledCache& firstCache() {
    static FilledCache* const cache = new FilledCache("gate test first");
    return *cache;
}

FilledCache& secondCache() {
    static FilledCache* const cache = new FilledCache("gate test second");
    return *cache;
}

// A block that fits only once what the named caches hold has gone is
// granted: the gate lets them go before it refuses.
TEST(LargeBlockGate, TheNamedCachesGoBeforeABlockIsRefused) {
    if (testing::heldToAnAddressSpace()) GTEST_SKIP() << "run under an address-space limit, which the gate counts too";
    releaseProcessCaches();
    const std::string records = groupRecords("named_caches", 2, 40 * MB);
    firstCache().fill(records, 40 * MB);
    secondCache().fill(records, 200 * MB);
    const detail::SystemRecordsForTesting stand(records.c_str());
    void* block = gatedBlock(64 * MB, plainTake, 0);
    EXPECT_NE(block, nullptr);
    std::free(block);
    EXPECT_FALSE(firstCache().filled());
    EXPECT_FALSE(secondCache().filled());
}

// A thread that holds a cache's lock and asks for a block that does not fit
// is refused, never left waiting on its own lock, and the caches whose lock
// is free still go.
TEST(LargeBlockGate, ACacheWhoseLockTheAskingThreadHoldsIsPassedOver) {
    if (testing::heldToAnAddressSpace()) GTEST_SKIP() << "run under an address-space limit, which the gate counts too";
    releaseProcessCaches();
    const std::string records = groupRecords("named_cache_held", 2, 40 * MB);
    firstCache().fill(records, 40 * MB);
    secondCache().fill(records, 40 * MB);
    const detail::SystemRecordsForTesting stand(records.c_str());
    std::atomic<bool> answered{false};
    void* block = reinterpret_cast<void*>(1);
    std::thread asking([&] {
        const std::lock_guard<CacheLock> held(firstCache().mutex);
        block = gatedBlock(64 * MB, plainTake, 0);
        answered = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!answered && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!answered) {
        ADD_FAILURE() << "the gate waited on the lock its own thread holds";
        std::_Exit(1);
    }
    asking.join();
    EXPECT_EQ(block, nullptr);
    EXPECT_TRUE(firstCache().filled());
    EXPECT_FALSE(secondCache().filled());
    uint64_t bytes = 0, room = 0;
    EXPECT_TRUE(lastGateRefusal(bytes, room));
    EXPECT_EQ(bytes, 64 * MB);
    releaseProcessCaches();
}

TEST(LargeBlockGate, TheLockIsTheGroupsOutermostLimitedOne) {
    const std::string records = groupRecords("names", 1, 100 * MB);
    // The mount's root and the farm's group above the job, as cgroup v1
    // writes them without a limit.
    for (const char* above : {"sys/fs/cgroup/memory/memory.limit_in_bytes", "sys/fs/cgroup/memory/farm/memory.limit_in_bytes"})
        testing::writeTestFile(fs::path(records) / above, "9223372036854771712\n");
    const detail::SystemRecordsForTesting stand(records.c_str());
    char group[1024];
    ASSERT_GT(detail::sharedMemoryGroup(group, sizeof group), 0u);
    EXPECT_EQ(std::string(group), "/sys/fs/cgroup/memory/farm/job");
    char a[1200], b[1200], c[1200];
    ASSERT_TRUE(detail::gateLockName("/sys/fs/cgroup/memory/farm/job", a, sizeof a));
    ASSERT_TRUE(detail::gateLockName("/sys/fs/cgroup/memory/farm/job", b, sizeof b));
    ASSERT_TRUE(detail::gateLockName("/sys/fs/cgroup/memory/farm/other", c, sizeof c));
    EXPECT_EQ(std::string(a), std::string(b));
    EXPECT_NE(std::string(a), std::string(c));
    EXPECT_EQ(std::string(a).rfind(records + "/dev/shm/quorvane-memory-", 0), 0u) << a;
}

TEST(LargeBlockGate, AProcessOutOfDescriptorsStillReadsItsRoom) {
    if (testing::heldToAnAddressSpace()) GTEST_SKIP() << "run under an address-space limit, which the gate counts too";
    const std::string records = groupRecords("descriptors", 1, 100 * MB);
    const detail::SystemRecordsForTesting stand(records.c_str());
    // Every descriptor the process may have taken, as by a host holding
    // thousands of files: the block the group cannot hold is still refused,
    // not granted to be ended by the kernel, and one it holds is granted.
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit fewer = before;
    fewer.rlim_cur = std::min<rlim_t>(before.rlim_cur, 512);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &fewer), 0);
    std::vector<int> taken;
    for (int fd; (fd = ::dup(2)) >= 0;) taken.push_back(fd);
    void* refused = gatedBlock(90 * MB, plainTake, 0);
    void* granted = gatedBlock(16 * MB, plainTake, 0);
    for (int fd : taken) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &before);
    EXPECT_EQ(refused, nullptr);
    std::free(refused);
    EXPECT_NE(granted, nullptr);
    std::free(granted);
    uint64_t bytes = 0, room = 0;
    (void)lastGateRefusal(bytes, room);
}

// A host that closed the records' spare descriptor and gave its number to a
// file of its own: a process out of descriptors, reading its room, leaves
// the host's file open where it was (the host's writes to it would go
// elsewhere were it closed), and once descriptors are free again a spare of
// its own is made and the room read.
TEST(LargeBlockGate, AHostsFileGivenTheSparesNumberStaysOpen) {
    if (testing::heldToAnAddressSpace()) GTEST_SKIP() << "run under an address-space limit, which the gate counts too";
    const std::string records = groupRecords("spare_number_reused", 1, 100 * MB);
    const detail::SystemRecordsForTesting stand(records.c_str());
    // The spare, opened as the process started: its own file's, or the
    // lowest number past the standard streams on /dev/null.
    int spare = -1, ownSpare = -1;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string link = fs::read_symlink(entry.path(), error).string();
        const int number = std::stoi(entry.path().filename().string());
        if (link.rfind("/memfd:quorvane-spare", 0) == 0) ownSpare = number;
        if (number > 2 && link == "/dev/null" && (spare < 0 || number < spare)) spare = number;
    }
    if (ownSpare >= 0) spare = ownSpare;
    ASSERT_GE(spare, 0);
    const std::string hostFile = records + "/host.data";
    testing::writeTestFile(hostFile, "the host's\n");
    const int host = ::open(hostFile.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(host, 0);
    struct stat hostStatus {};
    ASSERT_EQ(::fstat(host, &hostStatus), 0);
    ASSERT_EQ(::dup2(host, spare), spare);
    ::close(host);
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit fewer = before;
    fewer.rlim_cur = std::min<rlim_t>(before.rlim_cur, 512);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &fewer), 0);
    std::vector<int> taken;
    for (int fd; (fd = ::dup(2)) >= 0;) taken.push_back(fd);
    void* refused = gatedBlock(90 * MB, plainTake, 0);
    struct stat now {};
    const bool hostsStill = ::fstat(spare, &now) == 0 && now.st_ino == hostStatus.st_ino && now.st_dev == hostStatus.st_dev;
    for (int fd : taken) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &before);
    EXPECT_TRUE(hostsStill);
    std::free(refused);
    EXPECT_EQ(gatedBlock(90 * MB, plainTake, 0), nullptr);
    int madeAgain = -1;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (fs::read_symlink(entry.path(), error).string().rfind("/memfd:quorvane-spare", 0) == 0)
            madeAgain = std::stoi(entry.path().filename().string());
    }
    // Where the system makes no file of the spare's own, it is /dev/null's.
    if (ownSpare >= 0) {
        EXPECT_GE(madeAgain, 0);
        EXPECT_NE(madeAgain, spare);
    }
    ::close(spare);
    uint64_t bytes = 0, room = 0;
    (void)lastGateRefusal(bytes, room);
}

double now() {
    timespec at{};
    ::clock_gettime(CLOCK_MONOTONIC, &at);
    return double(at.tv_sec) + 1e-9 * double(at.tv_nsec);
}

// When each of two jobs began and ended taking its block, in memory both
// processes share.
struct Takes {
    double began[2], ended[2];
};
Takes* shared = nullptr;
int taker = 0;

void* slowTake(std::size_t bytes, std::size_t) {
    shared->began[taker] = now();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    void* block = std::malloc(bytes);
    shared->ended[taker] = now();
    return block;
}

// Two jobs, each forked into the group `groups[i]` names, take a block at
// once: how far the second's taking began after the first's ended
// (negative where they overlapped).
double secondAfterFirst(const std::string (&groups)[2]) {
    shared = static_cast<Takes*>(::mmap(nullptr, sizeof(Takes), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    EXPECT_NE(shared, MAP_FAILED);
    pid_t children[2];
    for (int i = 0; i < 2; ++i) {
        children[i] = ::fork();
        if (children[i] == 0) {
            if (i == 1) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const detail::SystemRecordsForTesting stand(groups[i].c_str());
            taker = i;
            void* block = gatedBlock(8 * MB, slowTake, 0);
            ::_exit(block ? 0 : 1);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const double gap = shared->began[1] - shared->ended[0];
    ::munmap(shared, sizeof(Takes));
    return gap;
}

TEST(LargeBlockGate, JobsOfOneGroupTakeTheirRoomInTurn) {
    if (testing::heldToAnAddressSpace()) GTEST_SKIP() << "run under an address-space limit, which the gate counts too";
    const std::string one = groupRecords("turn_a", 2, 1024 * MB, "/farm/job");
    // The second job of one group waits while the first reads the room and
    // takes its block; a job of another group does not.
    EXPECT_GE(secondAfterFirst({one, one}), 0.0);
    const std::string other = groupRecords("turn_b", 2, 1024 * MB, "/farm/other");
    EXPECT_LT(secondAfterFirst({one, other}), 0.0);
}

// Where /dev/shm gives the lock no file (read-only, or its name taken by a
// folder, a FIFO or another user's file; a folder stands for them all here,
// since the tests may run as root, whom a read-only mode does not stop),
// jobs of one group take their lock under /tmp and still take the gate in
// turn.
TEST(LargeBlockGate, JobsOfOneGroupTakeTheirRoomInTurnWhereDevShmGivesNoFile) {
    if (testing::heldToAnAddressSpace()) GTEST_SKIP() << "run under an address-space limit, which the gate counts too";
    const std::string one = groupRecords("turn_no_shm", 2, 1024 * MB, "/farm/job");
    fs::create_directories(fs::path(one) / "tmp");
    char group[1024], name[1200], fallback[1200];
    {
        const detail::SystemRecordsForTesting stand(one.c_str());
        ASSERT_GT(detail::sharedMemoryGroup(group, sizeof group), 0u);
        ASSERT_TRUE(detail::gateLockName(group, name, sizeof name));
        ASSERT_TRUE(detail::gateLockName(group, fallback, sizeof fallback, true));
    }
    EXPECT_EQ(std::string(fallback).rfind(one + "/tmp/quorvane-memory-", 0), 0u) << fallback;
    fs::create_directories(name);
    EXPECT_GE(secondAfterFirst({one, one}), 0.0);
    EXPECT_TRUE(fs::is_regular_file(fallback));
    // A FIFO at the fallback's name is no lock either: the gate serves the
    // job alone rather than wait on it.
    fs::remove(fallback);
    ASSERT_EQ(::mkfifo(fallback, 0600), 0);
    {
        const detail::SystemRecordsForTesting stand(one.c_str());
        void* taken = gatedBlock(2 * MB, plainTake, 0);
        EXPECT_NE(taken, nullptr);
        std::free(taken);
    }
}

TEST(LargeBlockGate, AHolderStuckWithTheLockCostsOneWaitNotOneABlock) {
    if (testing::heldToAnAddressSpace()) GTEST_SKIP() << "run under an address-space limit, which the gate counts too";
    const std::string records = groupRecords("stuck", 2, 1024 * MB, "/farm/stuck");
    const detail::SystemRecordsForTesting stand(records.c_str());
    char group[1024], name[1200];
    ASSERT_GT(detail::sharedMemoryGroup(group, sizeof group), 0u);
    ASSERT_TRUE(detail::gateLockName(group, name, sizeof name));
    // Another job of the group, stopped while it holds the lock: a second
    // open of the file is another holder to flock.
    const int held = ::open(name, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    // The first block waits out the bound; the others do not wait it again.
    const double began = now();
    for (int block = 0; block < 5; ++block) {
        void* taken = gatedBlock(2 * MB, plainTake, 0);
        ASSERT_NE(taken, nullptr);
        std::free(taken);
    }
    EXPECT_LT(now() - began, 5.0);
    // Once the lock is let go of, it is had again and waited for in full.
    ::flock(held, LOCK_UN);
    void* taken = gatedBlock(2 * MB, plainTake, 0);
    EXPECT_NE(taken, nullptr);
    std::free(taken);
    ::close(held);
}

}  // namespace
}  // namespace quorvane

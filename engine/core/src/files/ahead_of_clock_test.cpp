// A file whose times lie ahead of this machine's clock, as a publisher whose
// clock runs ahead leaves one on a shared mount: it is never settled while
// the clocks disagree. Its bytes are hashed at most once a tick of the clock
// for as long as its size, times and identity stay as they were, and a
// rewrite within a tick that kept them all is told by the next tick's hash.
// The clock is stood at chosen times, so that each look falls in the tick
// the test says.
#include <quorvane/foundation/file_look.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvane::ahead_of_clock {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kSecond = 1000000000;
constexpr std::size_t kBytes = 1 << 16;

int64_t realNow() {
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * kSecond + now.tv_nsec;
}

// One way a reader stamps what a file holds: by its path, or by a
// descriptor it holds open.
struct Stamper {
    const char* what;
    std::function<uint64_t(const fs::path& file, int fd)> stamp;
};

const Stamper kStampers[] = {
    {"by path", [](const fs::path& file, int) { return lookAtFileContent(file.string()).stamp; }},
    {"by open descriptor", [](const fs::path&, int fd) { return openFileContentStamp(fd); }},
};

class AheadOfTheClock : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ =
            fs::path(QUORVANE_TEST_OUTPUT_DIR) / ("ahead_of_clock_" + std::to_string(::getpid()) + "_" +
                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override {
        detail::standFileClockForTests(0);
        if (mapped_ != nullptr) ::munmap(mapped_, kBytes);
        if (fd_ >= 0) ::close(fd_);
        fs::remove_all(folder_);
    }

    // A file of `fill` bytes, open and mapped for writing, its page written
    // through the mapping once (a later write there changes no time), its
    // modification time set `ahead` nanoseconds past now (0: now; its change
    // time is now; each file's has a fraction of its own, so that no two
    // files of a run look alike to a stamp that leaves the change time out).
    // The clock is then stood `sinceChange` past the change, or, `toTick`,
    // at a quarter into the second after that.
    void makeFile(char fill, int64_t ahead, int64_t sinceChange, bool toTick) {
        static long made = 0;
        const long fraction = 123456789 + made++;
        file_ = folder_ / "density.png";
        fd_ = ::open(file_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd_, 0);
        ASSERT_EQ(::ftruncate(fd_, kBytes), 0);
        mapped_ = static_cast<char*>(::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0));
        ASSERT_NE(mapped_, MAP_FAILED);
        std::memset(mapped_, fill, kBytes);
        const int64_t when = realNow() + ahead;
        // A fraction of a second: times of a clock that keeps them finely.
        struct timespec times[2] = {{static_cast<time_t>(when / kSecond), fraction},
                                    {static_cast<time_t>(when / kSecond), fraction}};
        if (ahead == 0) times[0].tv_nsec = times[1].tv_nsec = UTIME_NOW;
        ASSERT_EQ(::futimens(fd_, times), 0);
        struct stat info;
        ASSERT_EQ(::fstat(fd_, &info), 0);
        clock_ = static_cast<int64_t>(info.st_ctim.tv_sec) * kSecond + info.st_ctim.tv_nsec + sinceChange;
        if (toTick) clock_ = clock_ / kSecond * kSecond + kSecond + kSecond / 4;
        detail::standFileClockForTests(clock_);
    }
    void standClock(int64_t after) { detail::standFileClockForTests(clock_ + after); }

    // The stamp, and how many hashes of the bytes it took.
    uint64_t stamp(const Stamper& stamper, uint64_t& hashes) const {
        const uint64_t before = detail::contentHashesTaken();
        const uint64_t taken = stamper.stamp(file_, fd_);
        hashes = detail::contentHashesTaken() - before;
        return taken;
    }

    fs::path folder_, file_;
    int fd_ = -1;
    char* mapped_ = nullptr;
    int64_t clock_ = 0;
};

TEST_F(AheadOfTheClock, ItsBytesAreHashedAtMostOnceATick) {
    for (const Stamper& stamper : kStampers) {
        SCOPED_TRACE(stamper.what);
        makeFile('a', 3600 * kSecond, 10 * kSecond, true);
        ASSERT_FALSE(lookAtFile(file_.string()).settled);
        uint64_t hashes = 0;
        const uint64_t first = stamp(stamper, hashes);
        EXPECT_EQ(hashes, 1u);
        for (const int64_t at : {int64_t(0), kSecond / 2, kSecond / 2 + kSecond / 4 - 1}) {
            standClock(at);
            EXPECT_EQ(stamp(stamper, hashes), first) << at;
            EXPECT_EQ(hashes, 0u) << "hashed again within the tick, at " << at;
        }
        for (int tick = 1; tick <= 3; ++tick) {
            standClock(tick * kSecond);
            EXPECT_EQ(stamp(stamper, hashes), first) << tick;
            EXPECT_EQ(hashes, 1u) << "tick " << tick;
            EXPECT_EQ(stamp(stamper, hashes), first) << tick;
            EXPECT_EQ(hashes, 0u) << "tick " << tick;
        }
        TearDown();
        SetUp();
    }
}

// A rewrite that keeps size, times and identity: the tick it was made in
// may keep the stamp taken before it, the next one tells it, and the old
// bytes put back have the old stamp again.
TEST_F(AheadOfTheClock, ARewriteThatKeepsItsTimesIsToldAtTheNextTick) {
    for (const Stamper& stamper : kStampers) {
        SCOPED_TRACE(stamper.what);
        makeFile('a', 3600 * kSecond, 10 * kSecond, true);
        const uint64_t plain = lookAtFile(file_.string()).stamp;
        uint64_t hashes = 0;
        const uint64_t first = stamp(stamper, hashes);
        std::memset(mapped_, 'b', kBytes);
        ASSERT_EQ(lookAtFile(file_.string()).stamp, plain) << "the rewrite changed the file's times";
        standClock(kSecond);
        const uint64_t second = stamp(stamper, hashes);
        EXPECT_NE(second, first);
        EXPECT_EQ(hashes, 1u);
        std::memset(mapped_, 'a', kBytes);
        standClock(2 * kSecond);
        EXPECT_EQ(stamp(stamper, hashes), first);
        TearDown();
        SetUp();
    }
}

// Times within the last tick, not ahead of it: the file may be rewritten
// within the tick still, and every look hashes it. Once its tick is past,
// one more hash, then none.
TEST_F(AheadOfTheClock, AFileWithinItsTickIsHashedAtEveryLook) {
    for (const Stamper& stamper : kStampers) {
        SCOPED_TRACE(stamper.what);
        // Written now, by this clock.
        makeFile('a', 0, 0, false);
        ASSERT_FALSE(lookAtFile(file_.string()).settled);
        uint64_t hashes = 0;
        const uint64_t first = stamp(stamper, hashes);
        for (int look = 0; look < 3; ++look) {
            EXPECT_EQ(stamp(stamper, hashes), first);
            EXPECT_EQ(hashes, 1u) << look;
        }
        standClock(3 * kSecond);
        EXPECT_EQ(stamp(stamper, hashes), first);
        EXPECT_EQ(hashes, 1u);
        EXPECT_EQ(stamp(stamper, hashes), first);
        EXPECT_EQ(hashes, 0u);
        TearDown();
        SetUp();
    }
}

}  // namespace
}  // namespace quorvane::ahead_of_clock

// Two writers of one target at once (two farm jobs refreshing one shared
// cache, two threads saving one file): they share the temporary's name, so
// each must leave the other's temporary alone. At least one of them wins
// every time, and the target is always one writer's whole bytes.
#include <quorvane/foundation/file_replace.h>

#include "held_temporaries.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvane {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBytes = 1 << 20;
constexpr int kRounds = 100;

class ConcurrentWriters : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ =
            fs::path(QUORVANE_TEST_OUTPUT_DIR) / ("quorvane_concurrent_writers_" + std::to_string(::getpid()) + "_" +
                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        target_ = folder_ / "cache.bin";
    }
    void TearDown() override {
        detail::setWriterWaitMilliseconds(120000);
        fs::remove_all(folder_);
    }

    fs::path folder_;
    fs::path target_;
};

// One whole write of kBytes of `fill`; false when it failed.
bool writeAll(const fs::path& target, char fill) {
    try {
        ReplacingWrite write(target);
        std::ostream& out = write.open();
        const std::string block(64 << 10, fill);
        for (std::size_t done = 0; done < kBytes; done += block.size()) out.write(block.data(), block.size());
        write.commit();
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

// What a writer left at `path`: only a regular file is read, so a special
// file at the name fails the check instead of holding the test up.
std::string readAll(const fs::path& path) {
    std::error_code failed;
    if (!fs::is_regular_file(path, failed)) return std::string();
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The target holds one writer's bytes, whole: kBytes of one of the fills.
::testing::AssertionResult oneWritersBytes(const fs::path& target, const std::string& fills) {
    const std::string bytes = readAll(target);
    if (bytes.size() != kBytes) return ::testing::AssertionFailure() << bytes.size() << " bytes";
    if (fills.find(bytes[0]) == std::string::npos) return ::testing::AssertionFailure() << "a fill of no writer";
    if (bytes.find_first_not_of(bytes[0]) != std::string::npos)
        return ::testing::AssertionFailure() << "bytes of two writers";
    return ::testing::AssertionSuccess();
}

TEST_F(ConcurrentWriters, TwoProcessesEachRoundAtLeastOneWinsWhole) {
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        // Both children start when the pipe closes.
        int start[2];
        ASSERT_EQ(::pipe(start), 0);
        pid_t children[2];
        for (int k = 0; k < 2; ++k) {
            children[k] = ::fork();
            ASSERT_GE(children[k], 0);
            if (children[k] == 0) {
                ::close(start[1]);
                char c;
                while (::read(start[0], &c, 1) < 0) {
                }
                ::_exit(writeAll(target_, k == 0 ? 'a' : 'b') ? 0 : 1);
            }
        }
        ::close(start[0]);
        ::close(start[1]);
        int wins = 0;
        for (pid_t child : children) {
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status));
            if (WEXITSTATUS(status) == 0) ++wins;
        }
        EXPECT_GE(wins, 1);
        EXPECT_TRUE(oneWritersBytes(target_, "ab"));
        EXPECT_FALSE(fs::exists(fs::symlink_status(temporaryPath(target_))));
    }
}

TEST_F(ConcurrentWriters, TwoThreadsEachRoundAtLeastOneWinsWhole) {
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        std::atomic<bool> go{false};
        std::atomic<int> wins{0};
        auto writer = [&](char fill) {
            while (!go.load()) std::this_thread::yield();
            if (writeAll(target_, fill)) ++wins;
        };
        std::thread a(writer, 'a'), b(writer, 'b');
        go = true;
        a.join();
        b.join();
        EXPECT_GE(wins.load(), 1);
        EXPECT_EQ(detail::heldCount(), 0u) << "a closed temporary is still counted as held";
        EXPECT_TRUE(oneWritersBytes(target_, "ab"));
        EXPECT_FALSE(fs::exists(fs::symlink_status(temporaryPath(target_))));
    }
}

// A writer that died mid-write left its temporary behind: nobody holds it,
// so the next writer takes the name over.
TEST_F(ConcurrentWriters, ATemporaryLeftByADeadWriterIsTakenOver) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ReplacingWrite write(target_);
        std::ostream& out = write.open();
        out << "half of a doc";
        out.flush();
        ::_exit(0);  // no unwinding: the temporary stays
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(readAll(temporaryPath(target_)), "half of a doc");
    ASSERT_TRUE(writeAll(target_, 'c'));
    EXPECT_TRUE(oneWritersBytes(target_, "c"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(temporaryPath(target_))));
}

// Whether a writer could lock `path` now: no writer (in any process) holds it.
bool unheld(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

// A child forked while a write is under way (a pool of worker processes
// started then) holds copies of the writer's descriptors for as long as it
// lives. The locks they share go when the writer is done with its files,
// not when the child ends: later writers of the target, or of the
// temporary's name, wait for nobody.
TEST_F(ConcurrentWriters, AChildForkedDuringAWriteHoldsNoWritersLock) {
    {
        ReplacingWrite old(target_);
        old.open() << "old";
        old.commit();
    }
    int release[2];
    ASSERT_EQ(::pipe(release), 0);
    const auto forkWaiting = [&] {
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(release[1]);
            char c;
            while (::read(release[0], &c, 1) < 0) {
            }
            ::_exit(0);
        }
        return child;
    };
    std::vector<pid_t> children;
    {
        ReplacingWrite write(target_);
        write.open() << "moved";
        children.push_back(forkWaiting());
        write.commit();
    }
    EXPECT_TRUE(unheld(target_)) << "the moved file is still locked";

    // A temporary closed unmoved, as a writer that moves its file by name
    // leaves it: the next writer of the name takes it over at once.
    const fs::path named = folder_ / "named.tmp";
    {
        ExclusiveFile file = createExclusiveFile(named);
        ASSERT_TRUE(file.isOpen());
        children.push_back(forkWaiting());
        ASSERT_EQ(file.close(), 0);
    }
    EXPECT_TRUE(unheld(named)) << "the closed temporary is still locked";
    detail::setWriterWaitMilliseconds(0);
    EXPECT_TRUE(createExclusiveFile(named).isOpen());

    ::close(release[0]);
    ::close(release[1]);
    for (const pid_t child : children) {
        ASSERT_GT(child, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
    }
}

// A live writer's temporary is neither removed nor written over by a second
// writer in another thread: that one waits for it, and gives up after its
// bound with a reason.
TEST_F(ConcurrentWriters, ALiveWritersTemporaryIsWaitedForWithinABound) {
    detail::setWriterWaitMilliseconds(100);
    ReplacingWrite first(target_);
    first.open() << "first";
    std::thread([&] {
        ReplacingWrite second(target_);
        try {
            second.open();
            ADD_FAILURE() << "opened a temporary another writer holds";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "cannot write '" + target_.string() + "': Device or resource busy");
        }
    }).join();  // abandoned: the first writer's temporary stays
    EXPECT_TRUE(fs::exists(temporaryPath(target_)));
    // Nor does a move by name take it from its writer.
    EXPECT_THROW(replaceFromTemporary(temporaryPath(target_), target_), std::runtime_error);
    EXPECT_TRUE(fs::exists(temporaryPath(target_)));
    EXPECT_FALSE(fs::exists(target_));

    detail::setWriterWaitMilliseconds(120000);
    std::thread waiting([&] { EXPECT_TRUE(writeAll(target_, 'd')); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    first.commit();
    waiting.join();
    EXPECT_TRUE(oneWritersBytes(target_, "d"));
}

// The text of write `index` of writer `writer`: its own, and long enough
// that a mix of two would show.
std::string writeText(int writer, int index) {
    std::string text = "writer " + std::to_string(writer) + " write " + std::to_string(index) + "\n";
    text.resize(8192, static_cast<char>('a' + (writer * 7 + index) % 26));
    return text;
}

// Whether `bytes` is one write's whole text.
bool oneWholeWrite(const std::string& bytes) {
    int writer = -1, index = -1;
    if (std::sscanf(bytes.c_str(), "writer %d write %d", &writer, &index) != 2 || writer < 0 || index < 0) return false;
    return bytes == writeText(writer, index);
}

constexpr int kWriterThreads = 12;
constexpr int kWritesEach = 100;

// Runs `write(writer, index)` kWritesEach times on each of kWriterThreads
// threads let go at once; after each write the target must be one write's
// whole text. Answers the failures, each naming its writer and write.
std::vector<std::string> writeAtOnce(const fs::path& target, const std::function<void(int, int)>& write) {
    std::mutex mutex;
    std::vector<std::string> failures;
    std::atomic<bool> go{false};
    std::vector<std::thread> writers;
    for (int writer = 0; writer < kWriterThreads; ++writer) {
        writers.emplace_back([&, writer] {
            while (!go.load()) std::this_thread::yield();
            for (int index = 0; index < kWritesEach; ++index) {
                std::string failure;
                try {
                    write(writer, index);
                    // Whatever is there now is a whole write: this one's or
                    // a later writer's.
                    if (!oneWholeWrite(readAll(target))) failure = "the target is no whole write";
                } catch (const std::runtime_error& e) {
                    failure = e.what();
                }
                if (!failure.empty()) {
                    const std::lock_guard<std::mutex> lock(mutex);
                    failures.push_back("writer " + std::to_string(writer) + " write " + std::to_string(index) + ": " +
                                       failure);
                }
            }
        });
    }
    go = true;
    for (std::thread& writer : writers) writer.join();
    return failures;
}

// Many writers of one target in one process, one thread each, in a bounded
// loop: the name of the temporary is free again from the moment a writer's
// rename goes through, so the next writer can rename its own file onto the
// target while the first still checks its move. That first writer then
// must neither take the newer file for one swapped in and put its own older
// bytes back over it, nor report that its file was swapped: every write
// reports success, and the target is always one write's whole text.
TEST(ConcurrentWriterThreads, EveryWriteWhoseRenameWentThroughSucceeds) {
    const fs::path folder = fs::path(QUORVANE_TEST_OUTPUT_DIR) / "concurrent_writer_threads";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path target = folder / "shared.groom";
    std::atomic<int> successes{0};
    const std::vector<std::string> failures = writeAtOnce(target, [&](int writer, int index) {
        ReplacingWrite write(target);
        write.open() << writeText(writer, index);
        write.commit();
        ++successes;
    });
    EXPECT_EQ(successes.load(), kWriterThreads * kWritesEach);
    EXPECT_TRUE(failures.empty()) << failures.size() << " failed, the first: " << failures.front();
    EXPECT_TRUE(oneWholeWrite(readAll(target)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(temporaryPath(target))));
    EXPECT_EQ(detail::heldCount(), 0u);
    fs::remove_all(folder);
}

// Writers that each fill a temporary of their own name (as a cache keyed by
// the process does) and move it onto one target: they reach their renames
// at the same time, and each still reports success with the target one
// write's whole text.
TEST(ConcurrentWriterThreads, WritersOfTheirOwnTemporariesEachSucceed) {
    const fs::path folder = fs::path(QUORVANE_TEST_OUTPUT_DIR) / "own_temporaries";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path target = folder / "kernel.bin";
    const std::vector<std::string> failures = writeAtOnce(target, [&](int writer, int index) {
        const fs::path temporary = folder / ("kernel.bin." + std::to_string(writer));
        ExclusiveFileStream out;
        if (!out.open(temporary)) throw std::runtime_error("cannot make " + temporary.string());
        out << writeText(writer, index);
        replaceHeldTemporary(out.release(), temporary, target);
    });
    EXPECT_TRUE(failures.empty()) << failures.size() << " failed, the first: " << failures.front();
    EXPECT_TRUE(oneWholeWrite(readAll(target)));
    EXPECT_EQ(detail::heldCount(), 0u);
    fs::remove_all(folder);
}

}  // namespace
}  // namespace quorvane

// The engine notes each thread_local destructor itself (to make room for the
// note first). A program that carries the C++ runtime in itself, as a module
// built to load into any host may, still runs every such destructor as its
// thread ends.
#include "../address_space_room.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::atomic<int> destroyed{0};

struct Counted {
    std::string text = "held by a thread";
    ~Counted() { ++destroyed; }
};

TEST(ThreadLocalExit, EveryThreadsDestructorsRunAsItEnds) {
    destroyed = 0;
    for (int i = 0; i < 4; ++i) {
        std::thread([] {
            thread_local Counted counted;
            EXPECT_FALSE(counted.text.empty());
        }).join();
    }
    EXPECT_EQ(destroyed.load(), 4);
}

}  // namespace

namespace {

std::atomic<int> endedHere{0};

// Allocates nothing itself: only its note for the thread's end could.
template <int>
struct Noted {
    int value = 1;
    ~Noted() { endedHere += value; }
};

// Takes every block malloc can still give under the limit (each size in
// turn, so that the smallest room goes too), and keeps them.
void takeEveryBlock() {
    for (std::size_t size : {std::size_t(1) << 20, std::size_t(64) << 10, std::size_t(4) << 10, std::size_t(32)})
        for (int i = 0; i < (1 << 20) && std::malloc(size); ++i) {
        }
}

// A thread that meets its thread_local objects only once the memory is gone
// still has each noted for its end and destroyed then: the C library's note
// allocates, and ends the process when it cannot.
TEST(ThreadLocalExit, AThreadMeetsItsObjectsWithNoMemoryLeft) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::atomic<bool> go{false};
        std::thread thread([&] {
            while (!go.load()) std::this_thread::yield();
            thread_local Noted<0> a;
            thread_local Noted<1> b;
            thread_local Noted<2> c;
            endedHere += a.value + b.value + c.value - 3;
        });
        if (!quorvane::testing::holdAddressSpaceTo(uint64_t(64) << 20)) ::_exit(3);
        takeEveryBlock();
        go = true;
        thread.join();
        ::_exit(endedHere.load() == 3 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

namespace {

int endedPipe = -1;

// Says it was destroyed through a pipe: the process's exit runs it, after
// which nothing of the process can be asked.
struct SaysItEnded {
    int value = 1;
    ~SaysItEnded() {
        if (::write(endedPipe, "e", 1) != 1) {
            // The parent then reads nothing.
        }
    }
};

// The main thread meets its first thread_local object of the engine's only
// once the memory is gone, as in the middle of an export: its note for the
// process's exit was made as the program loaded, so the object is noted
// without an allocation, and destroyed as the process exits.
TEST(ThreadLocalExit, TheMainThreadMeetsItsObjectsWithNoMemoryLeft) {
    int ended[2];
    ASSERT_EQ(::pipe(ended), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ended[0]);
        endedPipe = ended[1];
        // The forking thread is the child's main thread.
        if (::getpid() != static_cast<pid_t>(::syscall(SYS_gettid))) ::_exit(4);
        if (!quorvane::testing::holdAddressSpaceTo(uint64_t(64) << 20)) ::_exit(3);
        takeEveryBlock();
        thread_local SaysItEnded said;
        std::exit(said.value == 1 ? 0 : 1);
    }
    ::close(ended[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    char c = 0;
    const bool said = ::read(ended[0], &c, 1) == 1;
    ::close(ended[0]);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(said) << "its thread_local object was not destroyed at the exit";
}

}  // namespace

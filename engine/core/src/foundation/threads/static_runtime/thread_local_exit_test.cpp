// The engine notes each thread_local destructor itself (to make room for the
// note first). A program that carries the C++ runtime in itself, as a module
// built to load into any host may, still runs every such destructor as its
// thread ends.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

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

#include <quorvane/foundation/built_once.h>

#include "forked_child_end.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvane {
namespace {

// A value no run of the test has made yet, each run its own, in storage
// that is never destroyed, as a function's static is: a run after the first
// (--gtest_repeat) would find one static's value made.
template <class T>
BuiltOnce<T>& unmadeValue() {
    static auto* const values = new std::deque<BuiltOnce<T>>();
    return values->emplace_back();
}

TEST(BuiltOnce, AChildForkedWhileAnotherThreadMakesTheValueMakesItsOwn) {
    BuiltOnce<const std::string>& value = unmadeValue<const std::string>();
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    std::thread maker([&] {
        value.get([&] {
            inside = true;
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return std::string("made in the parent's thread");
        });
    });
    while (!inside) std::this_thread::yield();
    const pid_t child = ::fork();
    if (child == 0) {
        const std::string& seen = value.get([] { return std::string("made in the child"); });
        ::_exit(seen == "made in the child" ? 0 : 3);
    }
    release = true;
    maker.join();
    ASSERT_GT(child, 0);
    EXPECT_EQ(testing::forkedChildEnd(child), 0);
    EXPECT_EQ(value.get([] { return std::string("made again"); }), "made in the parent's thread");
}

TEST(BuiltOnce, ThreadsMakingAtOnceAllSeeOneValueAndAFailedMakingLeavesNone) {
    BuiltOnce<std::vector<int>>& value = unmadeValue<std::vector<int>>();
    EXPECT_THROW(value.get([]() -> std::vector<int> { throw std::runtime_error("no room"); }), std::runtime_error);
    std::atomic<int> makings{0};
    std::vector<const std::vector<int>*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < seen.size(); ++t)
        threads.emplace_back([&, t] {
            seen[t] = &value.get([&] {
                ++makings;
                return std::vector<int>(1000, static_cast<int>(t));
            });
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_GE(makings.load(), 1);
    for (const std::vector<int>* one : seen) EXPECT_EQ(one, seen[0]);
    EXPECT_EQ(seen[0]->size(), 1000u);
}

// A value that registers itself as it is made: each making registers, the
// one published is what every caller sees, and the others stay alive for
// what they registered.
TEST(BuiltOnce, ARegisteredValueThatLostStaysAliveForWhatItRegistered) {
    BuiltOnce<std::vector<int>>& value = unmadeValue<std::vector<int>>();
    // Where the values register: like the engine's fork hooks, storage that
    // is never destroyed, so that the leak check at exit still sees them;
    // each run its own.
    constexpr int kThreads = 8;
    static auto* const runs = new std::deque<std::array<std::vector<int>*, kThreads + 1>>();
    std::array<std::vector<int>*, kThreads + 1>& registered = runs->emplace_back();
    std::atomic<int> registeredCount{0};
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            ++ready;
            while (ready < kThreads) std::this_thread::yield();
            value.getAllocated([&] {
                auto* made = new std::vector<int>(100, t);
                registered[registeredCount++] = made;
                return made;
            });
        });
    for (std::thread& thread : threads) thread.join();
    std::vector<int>& published = value.getAllocated([] { return new std::vector<int>(); });
    ASSERT_GT(registeredCount.load(), 0);
    bool found = false;
    for (int i = 0; i < registeredCount; ++i) {
        EXPECT_EQ(registered[i]->size(), 100u);  // each still alive and whole
        found = found || registered[i] == &published;
    }
    EXPECT_TRUE(found);
}

}  // namespace
}  // namespace quorvane

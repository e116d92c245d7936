#include "groom_shape/background_worker.h"

#include <quorvane/foundation/parallel.h>
#include <quorvane/session/groom_session.h>

#include "foundation/address_sanitizer.h"
#include "session/session_test_operators.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvane::maya {
namespace {

std::string errorText(const DetachedEvaluation& job) {
    try {
        if (job.error()) std::rethrow_exception(job.error());
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

// The threads this process has now, as the system counts them.
int threadCount() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "Threads:") {
            int count = 0;
            status >> count;
            return count;
        }
    }
    return -1;
}

class BackgroundWorkerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { session_testing::registerSessionTestOperators(); }
    static GroomData chainData() {
        GroomData data;
        data.graphJson = session_testing::chainGraph();
        return data;
    }
};

TEST_F(BackgroundWorkerTest, ChainedLaunchesRunInLaunchOrder) {
    GroomSession session(chainData());
    std::atomic<int> started{0};
    BackgroundWorker worker([&](uint64_t, DetachedEvaluation& job) {
        if (started.fetch_add(1) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        job.run();
    });
    std::vector<std::shared_ptr<DetachedEvaluation>> jobs;
    for (int i = 0; i < 100; ++i) {
        auto job = session.detachView(ViewRequest{}, worker.job());
        ASSERT_TRUE(job) << i;
        jobs.push_back(job);
        worker.launch(job);
        EXPECT_EQ(worker.job(), job);
    }
    EXPECT_EQ(worker.launches(), 100u);
    const auto newest = worker.take();
    EXPECT_EQ(newest, jobs.back());
    EXPECT_EQ(worker.job(), nullptr);
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        EXPECT_TRUE(jobs[i]->ran()) << i;
        EXPECT_EQ(errorText(*jobs[i]), "") << i;
    }
    EXPECT_TRUE(session.adoptView(*newest));
    EXPECT_EQ(worker.take(), nullptr);
}

TEST_F(BackgroundWorkerTest, TheArenaSizeIsTheWorkersThreads) {
    GroomSession session(chainData());
    std::mutex mutex;
    std::vector<uint64_t> sizes;
    BackgroundWorker worker([&](uint64_t threads, DetachedEvaluation& job) {
        std::lock_guard<std::mutex> lock(mutex);
        sizes.push_back(threads);
        job.run();
    });
    for (uint64_t threads : {3u, 0u}) {
        worker.threads = threads;
        worker.launch(session.detachView(ViewRequest{}, worker.job()));
    }
    worker.take();
    EXPECT_EQ(sizes, (std::vector<uint64_t>{3, 0}));

    // The default runner with no arena of its own and with one of two threads.
    for (uint64_t threads : {0u, 2u}) {
        BackgroundWorker plain;
        plain.threads = threads;
        plain.launch(session.detachView(ViewRequest{}));
        const auto job = plain.take();
        ASSERT_TRUE(job);
        EXPECT_TRUE(job->ran());
        EXPECT_EQ(errorText(*job), "");
    }
}

TEST_F(BackgroundWorkerTest, TakeFromTheWorkersOwnThreadIsADeadlockError) {
    GroomSession session(chainData());
    std::promise<void> launched;
    std::shared_future<void> ready = launched.get_future().share();
    BackgroundWorker* self = nullptr;
    std::error_code code;
    BackgroundWorker worker([&](uint64_t, DetachedEvaluation& job) {
        ready.wait();
        try {
            self->take();
        } catch (const std::system_error& error) {
            code = error.code();
        }
        job.run();
    });
    self = &worker;
    worker.launch(session.detachView(ViewRequest{}));
    launched.set_value();
    ASSERT_TRUE(worker.take());
    EXPECT_EQ(code, std::errc::resource_deadlock_would_occur);
}

TEST_F(BackgroundWorkerTest, DestructionWaitsForARunningJob) {
    GroomSession session(chainData());
    const auto job = session.detachView(ViewRequest{});
    std::atomic<bool> finished{false};
    {
        BackgroundWorker worker([&](uint64_t, DetachedEvaluation& j) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            j.run();
            finished = true;
        });
        worker.launch(job);
    }
    EXPECT_TRUE(finished);
    EXPECT_TRUE(job->ran());
}

TEST_F(BackgroundWorkerTest, QueuedLaunchesHoldNoThreadEach) {
    GroomSession session(chainData());
    std::promise<void> release;
    std::shared_future<void> go = release.get_future().share();
    std::atomic<int> started{0};
    BackgroundWorker worker([&](uint64_t, DetachedEvaluation& job) {
        if (started.fetch_add(1) == 0) go.wait();
        job.run();
    });
    const int before = threadCount();
    ASSERT_GT(before, 0);
    std::vector<std::shared_ptr<DetachedEvaluation>> jobs;
    for (int i = 0; i < 2000; ++i) {
        auto job = session.detachView(ViewRequest{}, worker.job());
        ASSERT_TRUE(job) << i;
        jobs.push_back(job);
        worker.launch(job);
    }
    // 2,000 launches wait behind the first one on the worker's one thread.
    EXPECT_LE(threadCount() - before, 1);
    release.set_value();
    EXPECT_EQ(worker.take(), jobs.back());
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        ASSERT_TRUE(jobs[i]->ran()) << i;
        ASSERT_EQ(errorText(*jobs[i]), "") << i;
    }
    // After a take the next launch starts a thread again.
    worker.launch(session.detachView(ViewRequest{}, jobs.back()));
    const auto last = worker.take();
    ASSERT_TRUE(last);
    EXPECT_TRUE(last->ran());
    EXPECT_EQ(worker.launches(), 2001u);
}

TEST_F(BackgroundWorkerTest, AFailedThreadStartIsASystemErrorAndKeepsTheOldJob) {
    GroomSession session(chainData());
    BackgroundWorker worker([](uint64_t, DetachedEvaluation& job) { job.run(); });
    const auto first = session.detachView(ViewRequest{});
    worker.launch(first);
    while (!first->ran()) std::this_thread::yield();

    // A stack no system can map makes every new thread fail to start.
    pthread_attr_t saved, huge;
    ASSERT_EQ(pthread_getattr_default_np(&saved), 0);
    ASSERT_EQ(pthread_attr_init(&huge), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&huge, std::size_t(1) << 46), 0);
    ASSERT_EQ(pthread_setattr_default_np(&huge), 0);
    bool failed = false;
    try {
        worker.launch(session.detachView(ViewRequest{}, first));
    } catch (const std::system_error&) {
        failed = true;
    }
    ASSERT_EQ(pthread_setattr_default_np(&saved), 0);
    pthread_attr_destroy(&huge);
    pthread_attr_destroy(&saved);
    EXPECT_TRUE(failed);
    EXPECT_EQ(worker.job(), first);
    EXPECT_EQ(worker.launches(), 1u);

    const auto second = session.detachView(ViewRequest{}, first);
    worker.launch(second);
    EXPECT_EQ(worker.take(), second);
    EXPECT_TRUE(second->ran());
    EXPECT_EQ(errorText(*second), "");
}

// A worker thread with no room to ready itself for the engine (its entry
// hook's shortage stands for its thread-local data's) takes no job: the
// launch fails as one whose thread could not start, the old job stays, and
// a later launch starts a thread that can.
std::thread::id gHookCaller;
std::atomic<bool> gRefuseEntry{false};
std::atomic<int> gRefusals{0};
void refuseEntryOffTheCaller() {
    if (!gRefuseEntry.load() || std::this_thread::get_id() == gHookCaller) return;
    ++gRefusals;
    throw std::bad_alloc();
}

TEST_F(BackgroundWorkerTest, AThreadThatCannotReadyItselfFailsTheLaunchAndKeepsTheOldJob) {
    GroomSession session(chainData());
    std::atomic<int> runs{0};
    BackgroundWorker worker([&](uint64_t, DetachedEvaluation& job) {
        ++runs;
        job.run();
    });
    const auto first = session.detachView(ViewRequest{});
    worker.launch(first);
    // Its thread has run out of jobs and ended: the next launch starts one.
    EXPECT_EQ(worker.take(), first);

    gHookCaller = std::this_thread::get_id();
    gRefuseEntry.store(true);
    setThreadEntryHook(&refuseEntryOffTheCaller);
    bool failed = false;
    try {
        worker.launch(session.detachView(ViewRequest{}, first));
    } catch (const std::bad_alloc&) {
        failed = true;
    }
    // The thread has met its shortage before the next one may start.
    while (gRefusals.load() == 0) std::this_thread::yield();
    gRefuseEntry.store(false);
    EXPECT_TRUE(failed);
    EXPECT_EQ(worker.job(), nullptr);
    EXPECT_EQ(worker.launches(), 1u);
    EXPECT_EQ(runs.load(), 1);

    const auto second = session.detachView(ViewRequest{}, first);
    worker.launch(second);
    EXPECT_EQ(worker.take(), second);
    setThreadEntryHook(nullptr);
    EXPECT_TRUE(second->ran());
    EXPECT_EQ(errorText(*second), "");
    EXPECT_EQ(runs.load(), 2);
}

}  // namespace
}  // namespace quorvane::maya

namespace quorvane::maya {
namespace {

// How a child forked while the worker stands as named ends: 0 when its take
// came back at once with what it should (the job the parent's thread was
// running is the parent's) and a launch of its own then ran, else the
// failed check; "hung" for one still there after the bound.
std::string childEnd(pid_t child) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) != child) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return "hung";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? std::to_string(WEXITSTATUS(status)) : "signal " + std::to_string(WTERMSIG(status));
}

TEST_F(BackgroundWorkerTest, AForkedChildLetsGoOfTheParentsThread) {
    enum class Stand { Running, RanOut, NeverLaunched };
    for (const Stand stand : {Stand::Running, Stand::RanOut, Stand::NeverLaunched}) {
        GroomSession session(chainData());
        const pid_t parent = ::getpid();
        std::atomic<bool> inside{false}, go{false};
        BackgroundWorker worker([&](uint64_t, DetachedEvaluation& job) {
            // Only the parent's thread stops in its job, holding it running.
            if (::getpid() == parent && stand == Stand::Running) {
                inside = true;
                while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            job.run();
        });
        std::shared_ptr<DetachedEvaluation> launched;
        if (stand != Stand::NeverLaunched) {
            launched = session.detachView(ViewRequest{});
            worker.launch(launched);
        }
        if (stand == Stand::Running)
            while (!inside) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (stand == Stand::RanOut)
            while (!launched->ran()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const std::shared_ptr<DetachedEvaluation> taken = worker.take();
            if (taken != (stand == Stand::RanOut ? launched : nullptr)) std::_Exit(1);
            const auto own = session.detachView(ViewRequest{});
            worker.launch(own);
            if (worker.take() != own || !own->ran() || !errorText(*own).empty()) std::_Exit(2);
                // The worker's end at the child's exit waits for nothing. Under
                // LeakSanitizer the child skips the exit's check: the worker let
                // go of the parent's queue and job unread, on purpose.
#ifdef QV_UNDER_ASAN
            std::_Exit(0);
#else
            std::exit(0);
#endif
        }
        go = true;
        EXPECT_EQ(childEnd(child), "0") << static_cast<int>(stand);
        EXPECT_EQ(worker.take(), launched);
        if (launched) EXPECT_TRUE(launched->ran());
    }
}

}  // namespace
}  // namespace quorvane::maya

#include "groom_shape/background_worker.h"

#include <quorvane/groom_session.h>

#include "session/session_test_operators.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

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

}  // namespace
}  // namespace quorvane::maya

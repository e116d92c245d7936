#pragma once
// For the tests that a path text is taken once: the process's working folder
// starts in `a` and a thread of its own swaps it between `a` and `b` every
// tenth of a millisecond, until stop() (or the end of the scope) puts back
// the folder it started in.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <thread>

#include <unistd.h>

namespace quorvane::testing {

class SwappingWorkingFolder {
public:
    SwappingWorkingFolder(const std::filesystem::path& a, const std::filesystem::path& b)
        : a_(a), b_(b), before_(std::filesystem::current_path()) {
        std::filesystem::current_path(a_);
        changer_ = std::thread([this] {
            for (bool inA = true; changing_; inA = !inA) {
                ::chdir((inA ? b_ : a_).c_str());
                changes_.fetch_add(1, std::memory_order_relaxed);
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });
    }
    SwappingWorkingFolder(const SwappingWorkingFolder&) = delete;
    SwappingWorkingFolder& operator=(const SwappingWorkingFolder&) = delete;
    ~SwappingWorkingFolder() { stop(); }

    void stop() {
        if (!changer_.joinable()) return;
        changing_ = false;
        changer_.join();
        std::filesystem::current_path(before_);
    }
    // How many times the folder was swapped so far.
    uint64_t changes() const { return changes_.load(std::memory_order_relaxed); }

private:
    const std::filesystem::path a_, b_, before_;
    std::atomic<bool> changing_{true};
    std::atomic<uint64_t> changes_{0};
    std::thread changer_;
};

}  // namespace quorvane::testing

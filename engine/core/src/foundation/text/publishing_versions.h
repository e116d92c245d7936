#pragma once
// For the tests that a groom opens one version of its folder: a thread of
// its own publishes as studios do, every `interval`, until stop() (or the
// end of the scope). Exchanging: the folders `a` and `b` trade places in one
// step (renameat2's exchange). Relinking: the link `current` is made to name
// the other folder by a new link renamed over it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quorvane::testing {

enum class Publish { exchanging, relinking };

inline const char* publishName(Publish publish) {
    return publish == Publish::exchanging ? "folders exchanged" : "link renamed over";
}

// The kernel's exchange of two names; false where it has none.
inline bool exchangeNames(const std::filesystem::path& a, const std::filesystem::path& b) {
#if defined(SYS_renameat2)
    return ::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), 2u /* RENAME_EXCHANGE */) == 0;
#else
    (void)a;
    (void)b;
    return false;
#endif
}

// The intervals a publishing test publishes at, each with its rounds of
// opens: 300 us and 20 ms, a few rounds each, by default; QV_PUBLISH_ROUNDS=N
// asks for N rounds at each of 300 us, 20 ms and 200 ms, for a longer look
// (scripts/published_versions_stress.sh).
inline std::vector<std::pair<int, int>> publishRates() {
    const char* asked = std::getenv("QV_PUBLISH_ROUNDS");
    const long rounds = asked ? std::strtol(asked, nullptr, 10) : 0;
    if (rounds > 0 && rounds <= 100000) {
        const int n = static_cast<int>(rounds);
        return {{300, n}, {20000, n}, {200000, n}};
    }
    return {{300, 12}, {20000, 5}};
}

class PublishingVersions {
public:
    // `a` and `b` are folders side by side; for relinking, `current` (beside
    // them) is made a link to `a` first.
    PublishingVersions(Publish publish, const std::filesystem::path& a, const std::filesystem::path& b,
                       const std::filesystem::path& current, std::chrono::microseconds interval)
        : publish_(publish), a_(a), b_(b), current_(current), interval_(interval) {
        if (publish_ == Publish::relinking) {
            std::error_code ec;
            std::filesystem::remove(current_, ec);
            std::filesystem::create_directory_symlink(a_.filename(), current_);
        }
        publisher_ = std::thread([this] {
            const std::filesystem::path fresh = current_.string() + ".new";
            for (bool toB = true; publishing_; toB = !toB) {
                bool done = false;
                if (publish_ == Publish::exchanging) {
                    done = exchangeNames(a_, b_);
                } else {
                    std::error_code ec;
                    std::filesystem::remove(fresh, ec);
                    std::filesystem::create_directory_symlink((toB ? b_ : a_).filename(), fresh, ec);
                    done = !ec && ::rename(fresh.c_str(), current_.c_str()) == 0;
                }
                if (done) changes_.fetch_add(1, std::memory_order_relaxed);
                std::this_thread::sleep_for(interval_);
            }
        });
    }
    PublishingVersions(const PublishingVersions&) = delete;
    PublishingVersions& operator=(const PublishingVersions&) = delete;
    ~PublishingVersions() { stop(); }

    void stop() {
        if (!publisher_.joinable()) return;
        publishing_ = false;
        publisher_.join();
    }
    // How many times a new version was published so far.
    uint64_t changes() const { return changes_.load(std::memory_order_relaxed); }

private:
    const Publish publish_;
    const std::filesystem::path a_, b_, current_;
    const std::chrono::microseconds interval_;
    std::atomic<bool> publishing_{true};
    std::atomic<uint64_t> changes_{0};
    std::thread publisher_;
};

}  // namespace quorvane::testing

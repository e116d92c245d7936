/*
 * Hands shared references to the release thread, waits, and only then reads the plain ints and
 * thread ids the destructors wrote: the wait orders those writes before the reads.
 */
#include "foundation/background_release.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace quorvane::detail {
namespace {

// Records the thread and the turn its destructor ran on.
struct Tracked {
    std::atomic<int>* turn;
    int* at;
    std::thread::id* on;
    ~Tracked() {
        *at = turn->fetch_add(1);
        *on = std::this_thread::get_id();
    }
};

TEST(BackgroundRelease, DropsTheLastReferencesOffTheCallingThreadInOrder) {
    std::atomic<int> turn{0};
    int at[3] = {-1, -1, -1};
    std::thread::id on[3];
    std::vector<std::shared_ptr<const void>> held;
    for (int k = 0; k < 3; ++k) held.push_back(std::shared_ptr<const Tracked>(new Tracked{&turn, &at[k], &on[k]}));
    // Taken before the move empties `held`; a weak reference adds no use, so it expires once the
    // release thread has dropped the last share.
    std::weak_ptr<const void> first = held[0];
    releaseInBackground(std::move(held));
    waitForBackgroundReleases();
    EXPECT_TRUE(first.expired());
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(at[k], k);
        EXPECT_NE(on[k], std::this_thread::get_id());
    }
}

TEST(BackgroundRelease, AShareStillHeldElsewhereStaysAlive) {
    auto kept = std::make_shared<int>(7);
    releaseInBackground({kept, std::make_shared<int>(8)});
    waitForBackgroundReleases();
    // The handed-over copies are gone and only the test's own share is left, so the int was not
    // destroyed.
    EXPECT_EQ(kept.use_count(), 1);
    EXPECT_EQ(*kept, 7);
    releaseInBackground({});  // nothing to hand over
    waitForBackgroundReleases();
}

}  // namespace
}  // namespace quorvane::detail

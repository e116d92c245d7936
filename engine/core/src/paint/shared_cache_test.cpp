#include "shared_cache.h"

#include <quorvane/foundation/named_cache.h>

#include <gtest/gtest.h>

#include <memory>

namespace quorvane {
namespace {

// The last table built stays held for the next user; letting the process's
// caches go lets it go too, while a table a user holds stays theirs.
TEST(SharedCache, TheLastBuildIsLetGoWithTheProcessCaches) {
    static auto* const cache = new detail::SharedCache<int, int>("test tables");
    const std::shared_ptr<const int> held = cache->get(1, [] { return std::make_shared<const int>(1); });
    const std::weak_ptr<const int> onlyCached = cache->get(2, [] { return std::make_shared<const int>(2); });
    EXPECT_FALSE(onlyCached.expired());  // the cache's last build
    releaseProcessCaches();
    EXPECT_TRUE(onlyCached.expired());
    EXPECT_EQ(*held, 1);  // still the user's
    EXPECT_EQ(*cache->get(2, [] { return std::make_shared<const int>(-2); }), -2);  // built again
}

// Giving way to a block that does not fit, the cache lets its last build go
// but still hands out a table a user holds, never building a second copy.
TEST(SharedCache, GivingWayLetsTheLastBuildGoAndStillSharesWhatUsersHold) {
    static auto* const cache = new detail::SharedCache<int, int>("test tables giving way");
    const std::shared_ptr<const int> held = cache->get(1, [] { return std::make_shared<const int>(1); });
    const std::weak_ptr<const int> onlyCached = cache->get(2, [] { return std::make_shared<const int>(2); });
    EXPECT_GE(releaseNamedCachesUnlessBusy(), 1u);
    EXPECT_TRUE(onlyCached.expired());
    EXPECT_EQ(cache->get(1, [] { return std::make_shared<const int>(-1); }), held);
    EXPECT_EQ(*cache->get(2, [] { return std::make_shared<const int>(-2); }), -2);
}

}  // namespace
}  // namespace quorvane

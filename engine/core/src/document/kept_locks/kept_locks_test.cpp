// The fork guard's rule that every kept lock is a leaf, watched over the
// engine's own takings: the fork takes every kept lock one after another, so
// a thread that holds one while it waits on another can hang a fork for
// ever. Each test runs in a program of its own, where the engine's
// process-wide state is made for the first time.

#include "kept_lock_watch.h"

#include <quorvane/foundation/fork_guard.h>
#include <quorvane/foundation/named_cache.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/paths.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/image/brush_alpha.h>
#include <quorvane/nodes/node_folders.h>

#include "nodes/node_library_state.h"
#include <quorvane/graph/graph_json_library.h>
#include <quorvane/nodes/graph_edit.h>
#include <quorvane/platform/json.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

namespace quorvane {
namespace {

std::string described(const testing::KeptLockNesting& n) {
    char text[128];
    std::snprintf(text, sizeof text, "%zu takings; first: %p taken while %p was held", n.count, n.taken, n.held);
    return text;
}

// The node type table is made, with the operator registry's first making
// (which installs the library resolver under that kept lock), and read
// again; then each of the engine's other kept locks is taken by what uses
// it: the library resolver, the node and brush alpha folders, the path
// guard, the thread setting and the loops under it, the array pools and the
// process caches.
TEST(KeptLocks, NoneIsTakenWhileTheNodeTypeTableOrAnotherIsHeld) {
    testing::watchKeptLocks(true);
    const std::shared_ptr<const NodeTypeTable> table = operatorSpecTable();
    ASSERT_TRUE(table && !table->empty());
    EXPECT_EQ(operatorSpecTable(), table);
    EXPECT_NO_THROW(operatorSpec(table->begin()->first));
    std::string type;
    resolveLibraryNode("some.library.node", "{}", type);
    setShippedNodeDir(shippedNodeDir());
    refreshNodeLibrary();
    detail::nodeLibraryClock();
    setShippedBrushAlphaDir(shippedBrushAlphaDir());
    checkPathGuard("some/file");
    setThreadCount(2);
    std::atomic<std::size_t> visited{0};
    parallelRange(0, 1000, [&](std::size_t) { ++visited; }, 10);
    EXPECT_EQ(visited.load(), 1000u);
    setThreadCount(0);
    {
        StrandSet strands;
        strands.addStrand(1, {Vec3f(0, 0, 0), Vec3f(0, 0, 1)}, {}, StrandRoot{});
        StrandSet copy = strands;
        copy.positionsForOverwrite()[0] = Vec3f(1, 0, 0);
    }
    processCacheBytes();
    releaseProcessCaches();
    const testing::KeptLockNesting nesting = testing::keptLockNesting();
    testing::watchKeptLocks(false);
    EXPECT_GE(nesting.takings, 12u);  // the walk took the kept locks it meant to
    EXPECT_EQ(nesting.count, 0u) << described(nesting);
}

// The watch itself sees a kept lock taken under another.
TEST(KeptLocks, TheWatchSeesOneTakenUnderAnother) {
    static std::mutex outer, inner;
    static const bool registered = (detail::keepAcrossFork(outer), detail::keepAcrossFork(inner), true);
    ASSERT_TRUE(registered);
    testing::watchKeptLocks(true);
    {
        std::lock_guard<std::mutex> a(outer);
    }
    {
        std::lock_guard<std::mutex> b(inner);
    }
    EXPECT_EQ(testing::keptLockNesting().count, 0u);
    {
        std::lock_guard<std::mutex> a(outer);
        std::lock_guard<std::mutex> b(inner);
    }
    const testing::KeptLockNesting nesting = testing::keptLockNesting();
    testing::watchKeptLocks(false);
    EXPECT_EQ(nesting.count, 1u);
    EXPECT_EQ(nesting.held, &outer);
    EXPECT_EQ(nesting.taken, &inner);
}

}  // namespace
}  // namespace quorvane

// The shipped example's Alembic and USD bytes, pinned: a faster growth road
// or writer must write the same files, on one thread and on all. The USD
// layer of one frame and of three, which the writer assembles alike.

#include "cli_test_support.h"
#include "commands.h"

#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/named_cache.h>
#include <quorvane/foundation/parallel.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

namespace quorvane::cli {
namespace {

const std::string kExample = std::string(QUORVANE_EXAMPLES_DIR) + "/patch/patch.groom";

class ShippedExampleBytes : public testing::CliScratch {};

struct PinnedExport {
    const char* extension;
    const char* frames;
    const char* hash;
};
const PinnedExport kPinned[] = {{".abc", "1", "0xbc5e183a5fb79f50"},
                                {".usda", "1", "0x0c0a020b3b2db913"},
                                {".usda", "1-3", "0x18ff3df15697d7c8"}};

TEST_F(ShippedExampleBytes, TheFilesAreTheSameOnOneThreadAndOnAll) {
    const auto& cases = kPinned;
    for (const auto& c : cases) {
        for (std::size_t threads : {1u, 0u}) {
            setThreadCount(threads);
            const std::string target = path("out" + std::to_string(threads) + c.extension);
            std::ostringstream out, err;
            ASSERT_EQ(runCli({"eval", kExample, "-o", target, "-f", c.frames}, out, err), 0) << err.str();
            std::ifstream in(target, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            char hex[32];
            std::snprintf(hex, sizeof hex, "0x%016" PRIx64, hashCombineString(0, bytes));
            EXPECT_EQ(std::string(hex), c.hash) << c.extension << ", frames " << c.frames << ", " << threads
                                                << " threads (0: all), " << bytes.size() << " bytes";
        }
    }
    setThreadCount(0);
}

// A long process lets its idle memory go whenever another of its threads
// asks (a server's release, the gate before it refuses): the look engines
// of threads between runs, the caches and pools, while the export's own
// steps run on all threads. The files stay the same.
TEST_F(ShippedExampleBytes, TheFilesAreTheSameWhileIdleMemoryIsLetGoBesideThem) {
    std::atomic<bool> stop{false};
    std::thread releasing([&] {
        for (int i = 0; !stop; ++i) {
            if (i % 2) releaseIdleMemory();
            else releaseNamedCachesUnlessBusy();
            std::this_thread::yield();
        }
    });
    for (const auto& c : kPinned) {
        const std::string target = path(std::string("released") + c.extension);
        std::ostringstream out, err;
        EXPECT_EQ(runCli({"eval", kExample, "-o", target, "-f", c.frames}, out, err), 0) << err.str();
        std::ifstream in(target, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        char hex[32];
        std::snprintf(hex, sizeof hex, "0x%016" PRIx64, hashCombineString(0, bytes));
        EXPECT_EQ(std::string(hex), c.hash) << c.extension << ", frames " << c.frames;
    }
    stop = true;
    releasing.join();
}

}  // namespace
}  // namespace quorvane::cli

// The shipped example's Alembic and USD bytes, pinned: a faster growth road
// or writer must write the same files, on one thread and on all. The USD
// layer of one frame and of three, which the writer assembles alike.

#include "cli_test_support.h"
#include "commands.h"

#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/parallel.h>

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace quorvane::cli {
namespace {

const std::string kExample = std::string(QUORVANE_EXAMPLES_DIR) + "/patch/patch.groom";

class ShippedExampleBytes : public testing::CliScratch {};

TEST_F(ShippedExampleBytes, TheFilesAreTheSameOnOneThreadAndOnAll) {
    const struct {
        const char* extension;
        const char* frames;
        const char* hash;
    } cases[] = {{".abc", "1", "0xbc5e183a5fb79f50"},
                 {".usda", "1", "0x0c0a020b3b2db913"},
                 {".usda", "1-3", "0x18ff3df15697d7c8"}};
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

}  // namespace
}  // namespace quorvane::cli

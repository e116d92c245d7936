// The shipped example's V-Ray scene bytes, pinned: a faster writer must
// write the same file, on one thread and on all, for one frame and for a
// range of frames.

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

class ShippedExampleScene : public testing::CliScratch {};

TEST_F(ShippedExampleScene, TheVraySceneIsTheSameOnOneThreadAndOnAll) {
    struct Case {
        const char* frames;
        const char* hash;
    };
    for (const Case& c : {Case{"1", "0x94a71a240cc4ac6d"}, Case{"1-8", "0x89e9c1600ab2b7ff"}}) {
        for (std::size_t threads : {1u, 0u}) {
            setThreadCount(threads);
            const std::string target = path("out" + std::to_string(threads) + ".vrscene");
            std::ostringstream out, err;
            ASSERT_EQ(runCli({"eval", kExample, "-o", target, "-f", c.frames}, out, err), 0) << err.str();
            std::ifstream in(target, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            char hex[32];
            std::snprintf(hex, sizeof hex, "0x%016" PRIx64, hashCombineString(0, bytes));
            EXPECT_EQ(std::string(hex), c.hash)
                << "frames " << c.frames << ", " << threads << " threads (0: all), " << bytes.size() << " bytes";
        }
    }
    setThreadCount(0);
}

}  // namespace
}  // namespace quorvane::cli

/*
 * Checks the parsing of the settings directly and their once-per-process reading through forked
 * children. The accessors keep their first answer in statics, so calling one in this process would
 * fix its value for each child forked later. Every such call therefore sits in a lambda handed to
 * inChild. A last test pins the text hash to known values.
 */
#include "groom_shape/background_settings.h"

#include <quorvane/foundation/hash.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvane::maya {
namespace {

TEST(BackgroundSettings, ThreadCountFromText) {
    // 16 threads give 16 - 4 = 12, while 3 / 4 rounds down to 0 and leaves 3; 0 threads count as
    // 1.
    const std::pair<unsigned, uint64_t> unset[] = {{16, 12}, {8, 6}, {3, 3}, {2, 2}, {1, 1}, {0, 1}};
    for (const auto& [hardware, expected] : unset) EXPECT_EQ(asyncThreadsFromText(nullptr, hardware), expected) << hardware;
    const std::pair<const char*, uint64_t> set[] = {
        {"8x", 8}, {"abc", 0}, {"0", 0}, {"", 0}, {"  4", 4}, {"99999999999", 4294967295ull}};
    for (const auto& [text, expected] : set) EXPECT_EQ(asyncThreadsFromText(text, 16), expected) << text;
}

TEST(BackgroundSettings, Switches) {
    EXPECT_TRUE(switchOn(nullptr));
    for (const char* on : {"", "00", "1", "off"}) EXPECT_TRUE(switchOn(on)) << on;
    EXPECT_FALSE(switchOn("0"));
}

// Runs check in a child process with one variable set (value null: unset),
// so the once-per-process reads see it fresh (this program itself never
// reads them).
bool inChild(const char* name, const char* value, const std::function<bool()>& check) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (value) setenv(name, value, 1);
        else unsetenv(name);
        // Leaves by _exit so that the child neither runs the parent's exit handlers nor flushes
        // its copied output buffers a second time.
        _exit(check() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal counts as a failed check, not only one with a nonzero code.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(BackgroundSettings, ReadFromTheEnvironmentOncePerProcess) {
    EXPECT_TRUE(inChild("QUORVANE_ASYNC_THREADS", "8x", [] { return asyncThreadCount() == 8; }));
    EXPECT_TRUE(inChild("QUORVANE_ASYNC_THREADS", "abc", [] { return asyncThreadCount() == 0; }));
    EXPECT_TRUE(inChild("QUORVANE_ASYNC_THREADS", "5", [] {
        const bool first = asyncThreadCount() == 5;
        // The static already holds 5, so the new text must go unnoticed.
        setenv("QUORVANE_ASYNC_THREADS", "7", 1);
        return first && asyncThreadCount() == 5;
    }));
    EXPECT_TRUE(inChild("QUORVANE_ASYNC_COMMIT", "00", [] { return asyncCommitEnabled(true); }));
    EXPECT_TRUE(inChild("QUORVANE_ASYNC_COMMIT", nullptr, [] { return asyncCommitEnabled(true) && !asyncCommitEnabled(false); }));
    EXPECT_TRUE(inChild("QUORVANE_ASYNC_COMMIT", "0", [] { return !asyncCommitEnabled(true); }));
    EXPECT_TRUE(inChild("QUORVANE_ASYNC_WARM", "0", [] { return !asyncWarmEnabled(); }));
    EXPECT_TRUE(inChild("QUORVANE_STROKE_WARMUP", "1", [] { return strokeWarmupEnabled(); }));
    EXPECT_TRUE(inChild("QUORVANE_STROKE_WARMUP", "0", [] { return !strokeWarmupEnabled(); }));
}

TEST(BackgroundSettings, TextHash) {
    EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cull);
    // Starting from 0, the xor leaves the byte 0x61 itself, so one step is just that byte times
    // the FNV prime.
    EXPECT_EQ(fnv1a64("a", 0), 0x61ull * 0x100000001b3ull);
}

}  // namespace
}  // namespace quorvane::maya

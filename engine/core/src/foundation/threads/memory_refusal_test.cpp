// The words of a refusal for want of memory: both amounts in a unit and to
// as many decimals as tell them apart, however small the shortage.

#include <quorvane/foundation/memory_refusal.h>
#include <quorvane/foundation/step_memory_ask.h>

#include "foundation/threads/machine_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace quorvane {
namespace {

TEST(MemoryRefusalWords, EachAmountIsShownInAUnitThatTellsItApart) {
    constexpr uint64_t MB = uint64_t(1) << 20, GB = uint64_t(1) << 30;
    const struct {
        uint64_t available, wanted;
        std::string words;
    } cases[] = {
        {GB, 3 * GB, "w needs 3.0 GB of memory, more than the 1.0 GB this process can take"},
        {GB, GB / 5 * 7, "w needs 1.4 GB of memory, more than the 1.0 GB this process can take"},
        {16 * MB, 5 * GB, "w needs 5.0 GB of memory, more than the 16.0 MB this process can take"},
        {MB, 12 * MB, "w needs 12.0 MB of memory, more than the 1.0 MB this process can take"},
        {40 * 1024, 3 * MB / 2, "w needs 1.5 MB of memory, more than the 40960 bytes this process can take"},
        {64, 100, "w needs 100 bytes of memory, more than the 64 bytes this process can take"},
        // Amounts a tenth would show alike: more decimals, as many as tell
        // them apart, then bytes.
        {GB / 100 * 28, GB / 100 * 32, "w needs 0.32 GB of memory, more than the 0.28 GB this process can take"},
        {GB + GB / 2 - 20 * MB, GB + GB / 2, "w needs 1.50 GB of memory, more than the 1.48 GB this process can take"},
        {GB / 5 - 3 * MB, GB / 5, "w needs 0.200 GB of memory, more than the 0.197 GB this process can take"},
        {50 * MB, 50 * MB + 2048, "w needs 50.002 MB of memory, more than the 50.000 MB this process can take"},
        {3 * GB, 3 * GB + 4096,
         "w needs 3221229568 bytes of memory, more than the 3221225472 bytes this process can take"},
        // Across a unit's edge the two are told apart as one unit shows
        // them: 102.4 MB is the 0.1 GB a needed amount rounds to.
        {GB / 10 - 1, GB / 10 + 1,
         "w needs 107374183 bytes of memory, more than the 107374181 bytes this process can take"},
        {100 * MB, 150 * MB, "w needs 0.15 GB of memory, more than the 100.00 MB this process can take"},
        {GB, GB, ""},
    };
    for (const auto& c : cases) {
        const detail::MachineMemoryForTesting machine(c.available);
        EXPECT_EQ(memoryRefusal("w", c.wanted), c.words) << c.available << " for " << c.wanted;
    }
}

// A step that already holds part of its ask is judged by the rest alone,
// and its words give the room with what it holds, as the whole ask is.
TEST(MemoryRefusalWords, AStepHoldingPartOfItsAskIsJudgedByTheRestAndSaysTheWhole) {
    constexpr uint64_t MB = uint64_t(1) << 20;
    const struct {
        uint64_t available, bytes, held;
        std::string words;
    } cases[] = {
        {10 * MB, 40 * MB, 30 * MB, ""},
        {10 * MB, 40 * MB, 0, "w needs 40.0 MB of memory, more than the 10.0 MB this process can take"},
        {10 * MB, 41 * MB, 30 * MB, "w needs 41.0 MB of memory, more than the 40.0 MB this process can take"},
        // What it says it holds never passes its ask.
        {10 * MB, 12 * MB, 50 * MB, ""},
        {0, 5 * MB, 5 * MB, ""},
    };
    for (const auto& c : cases) {
        const detail::MachineMemoryForTesting machine(c.available);
        const StepAsksForMeasuring asks;
        EXPECT_EQ(stepMemoryRefusalHolding("w", c.bytes, c.held), c.words) << c.bytes << " holding " << c.held;
        ASSERT_EQ(asks.asks().size(), 1u);
        EXPECT_EQ(asks.asks().front().second, c.bytes);
    }
}

}  // namespace
}  // namespace quorvane

// The words of a refusal for want of memory: both amounts in a unit that
// tells them apart, however small the shortage.

#include <quorvane/foundation/memory_refusal.h>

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
        {GB, GB, ""},
    };
    for (const auto& c : cases) {
        const detail::MachineMemoryForTesting machine(c.available);
        EXPECT_EQ(memoryRefusal("w", c.wanted), c.words) << c.available << " for " << c.wanted;
    }
}

}  // namespace
}  // namespace quorvane

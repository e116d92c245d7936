// The program's operator new in its malloc form, where nothing limits the
// room: a request whose size rounded up to its alignment passes what a size
// can hold is refused as a failed allocation, never wrapped to a small block
// the caller would write its whole request into.

#include "foundation/threads/machine_memory.h"
#include "foundation/threads/system_memory_room.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <new>

namespace {

namespace fs = std::filesystem;

// Each block kept where the compiler cannot see it unused, so that no call
// is left out.
void* volatile kept = nullptr;
void* keep(void* block) { return kept = block; }

TEST(GatedNewMalloc, ASizeThatWouldWrapWhenAlignedIsRefused) {
    // Records of no group, and a machine whose room is without bound: the
    // gate lets any size by, as where nothing limits the room.
    const fs::path root = fs::path(QUORVANE_TEST_OUTPUT_DIR) / "gated_new_malloc_unlimited";
    fs::remove_all(root);
    fs::create_directories(root);
    const quorvane::detail::SystemRecordsForTesting stand(root.c_str());
    const quorvane::detail::MachineMemoryForTesting unbounded(UINT64_MAX);
    for (const std::size_t alignment : {std::size_t(64), std::size_t(4096)}) {
        for (const std::size_t size : {SIZE_MAX, SIZE_MAX - 1, SIZE_MAX - alignment + 2}) {
            SCOPED_TRACE(std::to_string(size) + " at " + std::to_string(alignment));
            EXPECT_THROW(keep(::operator new(size, std::align_val_t(alignment))), std::bad_alloc);
            EXPECT_THROW(keep(::operator new[](size, std::align_val_t(alignment))), std::bad_alloc);
            EXPECT_EQ(keep(::operator new(size, std::align_val_t(alignment), std::nothrow)), nullptr);
            EXPECT_EQ(keep(::operator new[](size, std::align_val_t(alignment), std::nothrow)), nullptr);
        }
    }
    // An aligned block of a size that fits is still had.
    void* block = ::operator new(std::size_t(3) << 20, std::align_val_t(4096));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 4096, 0u);
    ::operator delete(block, std::align_val_t(4096));
}

}  // namespace

// The forwarding operator new where the loader finds no operator new after
// it: every block, small, mid-sized and gated, plain and aligned, is had
// from malloc and freed by the runtime's operator delete, where the gate
// called through null.

#include "foundation/threads/system_memory_room.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <new>

namespace {

namespace fs = std::filesystem;

void* volatile kept = nullptr;

TEST(GatedNewUnfound, EveryBlockIsMallocsAndFreedByTheRuntimesDelete) {
    const fs::path root = fs::path(QUORVANE_TEST_OUTPUT_DIR) / "gated_new_unfound";
    fs::remove_all(root);
    fs::create_directories(root);
    const quorvane::detail::SystemRecordsForTesting stand(root.c_str());
    for (const std::size_t size : {std::size_t(24), std::size_t(100) << 10, std::size_t(2) << 20}) {
        SCOPED_TRACE(size);
        void* plain = kept = ::operator new(size);
        std::memset(plain, 1, size);
        ::operator delete(plain);
        char* array = new char[size];
        kept = array;
        std::memset(array, 2, size);
        delete[] array;
        for (const std::size_t alignment : {std::size_t(64), std::size_t(4096)}) {
            void* aligned = kept = ::operator new(size, std::align_val_t(alignment));
            EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % alignment, 0u);
            std::memset(aligned, 3, size);
            ::operator delete(aligned, std::align_val_t(alignment));
            void* alignedArray = kept = ::operator new[](size, std::align_val_t(alignment));
            EXPECT_EQ(reinterpret_cast<uintptr_t>(alignedArray) % alignment, 0u);
            ::operator delete[](alignedArray, std::align_val_t(alignment));
        }
        EXPECT_NE(kept = ::operator new(size, std::nothrow), nullptr);
        ::operator delete(kept);
    }
}

}  // namespace

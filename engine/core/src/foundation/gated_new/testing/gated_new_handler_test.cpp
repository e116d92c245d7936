// The console program's operator new (its forwarding form, the runtime's
// operator new after it): where the heap gives no block the gate granted,
// the new handler runs outside the gate, so a handler that has another
// thread take a large block (as the memory reserve's lets the pools and the
// reserve go, and a host's may wait on its threads) is not left waiting on
// the gate for ever, and one that takes a large block itself passes.

#include "foundation/threads/machine_memory.h"
#include "foundation/threads/system_memory_room.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <new>
#include <thread>

#include <sys/resource.h>

namespace {

namespace fs = std::filesystem;

void* volatile kept = nullptr;
rlimit unbounded{};
bool otherThreadTook = false;
bool handlerTook = false;
int handled = 0;

void handler() {
    ++handled;
    // The heap's room back, for the retry.
    ::setrlimit(RLIMIT_AS, &unbounded);
    void* own = kept = ::operator new(std::size_t(2) << 20);
    handlerTook = own != nullptr;
    ::operator delete(own);
    std::packaged_task<bool()> task([] {
        void* block = kept = ::operator new(std::size_t(3) << 20);
        ::operator delete(block);
        return true;
    });
    std::future<bool> done = task.get_future();
    std::thread other(std::move(task));
    otherThreadTook = done.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
    other.detach();
    std::set_new_handler(nullptr);
}

TEST(GatedNewHandler, TheNewHandlerRunsOutsideTheGate) {
    const fs::path root = fs::path(QUORVANE_TEST_OUTPUT_DIR) / "gated_new_handler";
    fs::remove_all(root);
    fs::create_directories(root);
    const quorvane::detail::SystemRecordsForTesting stand(root.c_str());
    // The gate finds room for any block; the address space gives the heap
    // none for a large one.
    const quorvane::detail::MachineMemoryForTesting roomy(uint64_t(1) << 40);
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &unbounded), 0);
    std::set_new_handler(handler);
    rlimit tight = unbounded;
    tight.rlim_cur = 64 << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &tight), 0) << "the test needs an address-space limit to lower";
    void* block = kept = ::operator new(std::size_t(256) << 20);
    ::setrlimit(RLIMIT_AS, &unbounded);
    EXPECT_NE(block, nullptr);
    ::operator delete(block);
    EXPECT_EQ(handled, 1);
    EXPECT_TRUE(handlerTook);
    EXPECT_TRUE(otherThreadTook);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

}  // namespace

// The last binding unit of a test build whose C++ allocations can be made
// to fail one at a time: the module's own operator new (its C++ runtime is
// linked into it, so this one serves the engine, the bindings and the
// runtime inside, and none of the interpreter's) counts the allocations from
// the moment a test arms it, and the armed one fails once.

#include "foundation/failing_new.h"
#include "module_body.h"
#include "tools/reference_unit.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#include <execinfo.h>
#include <unistd.h>

namespace {

std::atomic<unsigned long> counted{0};
std::atomic<unsigned long> failAt{0};  // 0: count only
std::atomic<bool> retryOnce{false};
std::atomic<bool> failed{false};
// Those of the module's static initialisers, as the library loads: counted
// until the module's entry is called.
std::atomic<bool> entered{false};
std::atomic<unsigned long> beforeEntry{0};

void* allocate(std::size_t size, std::size_t alignment, bool nothrow) {
    if (!entered.load(std::memory_order_relaxed)) beforeEntry.fetch_add(1, std::memory_order_relaxed);
    const unsigned long at = failAt.load(std::memory_order_relaxed);
    const bool failNow = at != 0 && counted.fetch_add(1, std::memory_order_relaxed) + 1 == at;
    if (failNow) {
        failed.store(true);
        if (std::getenv("QV_ALLOCATION_BACKTRACE")) {
            // Where the failing one was asked for, on stderr (for a person
            // reading a walk's failure; writes without allocating).
            void* frames[48];
            ::backtrace_symbols_fd(frames, ::backtrace(frames, 48), 2);
            ::write(2, "--\n", 3);
        }
    }
    return quorvane::testing::failingAllocate(size, alignment, nothrow, failNow, retryOnce.load());
}

constexpr unsigned long kCountOnly = ~0ul;

}  // namespace

QUORVANE_FAILING_NEW_OPERATORS

// Called first thing by this build's module entry.
extern "C" void allocationWalkModuleEntered() { entered.store(true); }

namespace quorvane::py_bind {

void bindReference(pybind11::module_& module) {
    bindReferenceUnits(module);
    // n from 1 fails the n-th allocation from now; 0 counts them only.
    module.def(
        "fail_allocation_at",
        [](unsigned long n, bool reserveAnswers) {
            failAt.store(0);
            counted.store(0);
            failed.store(false);
            retryOnce.store(reserveAnswers);
            failAt.store(n == 0 ? kCountOnly : n);
        },
        pybind11::arg("n"), pybind11::arg("reserve_answers"));
    // Stops the count and says how many there were and whether the armed
    // one failed.
    module.def("allocations_before_entry", [] { return beforeEntry.load(); });
    module.def("stop_allocation_count", [] {
        const unsigned long n = counted.load();
        failAt.store(0);
        return pybind11::make_tuple(n, failed.load());
    });
}

}  // namespace quorvane::py_bind
